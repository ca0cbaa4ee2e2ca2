// "/api/projekt/bild": the project's logo pictures.
#include "base/json_record.h"
#include "base/text_trim.h"
#include "project/bilder.h"
#include "server/antwort.h"
#include "server/gleisplan/bild_aufbereiten.h"
#include "server/gleisplan/plan.h"
#include "server/server.h"

namespace talvor::server {

// Answer to an accepted upload, built by projektBildAnnehmen. breite and hoehe are the size after
// scaling down, and bytes is the length of the re-encoded PNG, not of the file that was sent.
struct BildAngenommen {
  bool ok = true;
  std::string id;
  int64_t breite = 0;
  int64_t hoehe = 0;
  int64_t bytes = 0;
};
TALVOR_JSON_DECLARE(BildAngenommen);
TALVOR_JSON_FIELDS(BildAngenommen, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(id, "id"),
                   TALVOR_FIELD(breite, "breite"), TALVOR_FIELD(hoehe, "hoehe"),
                   TALVOR_FIELD(bytes, "bytes"));

namespace {

constexpr size_t kBildUploadHoechstens = 8u << 20;
constexpr size_t kLogosHoechstens = 24;               // other logos a new one may join
constexpr size_t kLogosGesamtHoechstens = 3u << 20;   // bytes of all logos of the plan

}  // namespace

void Gleisplan::handleProjektBild(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "GET") return projektBildAusliefern(w, r);
  if (r.method == "POST") return projektBildAnnehmen(w, r);
  methodeNichtErlaubt(w);
}

void Gleisplan::projektBildAusliefern(http::ResponseWriter& w, http::Request& r) {
  std::string id(base::trimSpace(r.query().get("id")));
  if (!project::istBildDateiname(id + ".png"))
    return writeJSONError(w, 400, "bild_kennung", "Ungültige Bild-Kennung.");
  project::BildBytes bytes;
  {
    // The lock covers only the lookup. The copied shared pointer keeps the bytes alive, so the
    // write below needs no lock even if the map entry is replaced meanwhile.
    base::MutexLock lock(s_.mu);
    if (auto it = s_.project.Bilder.find(id); it != s_.project.Bilder.end()) bytes = it->second;
  }
  if (!bytes || bytes->empty())
    return writeJSONError(w, 404, "bild_fehlt", "Dieses Bild gehört nicht zur offenen Anlage.");
  http::Header& h = w.header();
  h.set("Content-Type", "image/png");
  h.set("X-Content-Type-Options", "nosniff");
  // BildKennung computes the id from the PNG bytes, so a browser may keep the answer for a year
  // (31536000 seconds) without asking again.
  h.set("Cache-Control", "private, max-age=31536000, immutable");
  h.set("Content-Security-Policy", "default-src 'none'; sandbox");
  w.writeHeader(200);
  (void)w.write(*bytes);
}

void Gleisplan::projektBildAnnehmen(http::ResponseWriter& w, http::Request& r) {
  base::Result<std::string> body = r.body(kBildUploadHoechstens);
  // Tested before the general failure below, which would otherwise answer an oversized body with
  // 400 instead of 413.
  if (!body && body.error().is(http::kBodyTooLarge))
    return writeJSONError(w, 413, "bild_zu_gross", "Die Bilddatei ist zu groß (höchstens 8 MB).");
  if (!body) return writeJSONError(w, 400, "bild_unlesbar", body.error().message());
  base::Result<AufbereitetesBild> bild = projektBildAufbereiten(*body);
  body->clear();
  if (!bild) return writeJSONError(w, 400, "bild_unlesbar", bild.error().message());
  // Id and length are taken now because the PNG is moved into the plan further down, while the
  // reply still needs both.
  const std::string id = project::BildKennung(bild->png);
  const size_t groesse = bild->png.size();

  // Declared outside the locked block so that the error replies are written after the lock is
  // released.
  size_t andere = 0;
  bool zuGross = false;
  bool zuViele = false;
  {
    base::MutexLock lock(s_.mu);
    bool schonImPlan = false;
    // Starts with the new picture; if the plan already uses the same id, the loop skips that one,
    // so it is not counted twice.
    size_t gesamt = groesse;
    for (const std::string& genutzt : project::BilderImPlan(&s_.project)) {
      if (genutzt == id) {
        schonImPlan = true;
        continue;
      }
      ++andere;
      if (auto it = s_.project.Bilder.find(genutzt); it != s_.project.Bilder.end() && it->second)
        gesamt += it->second->size();
    }
    // A picture the plan already uses passes the count limit. A new one is accepted beside 23
    // others and refused beside 24.
    zuViele = !schonImPlan && andere >= kLogosHoechstens;
    zuGross = !zuViele && gesamt > kLogosGesamtHoechstens;
    if (!zuViele && !zuGross)
      s_.project.Bilder[id] = std::make_shared<const std::string>(std::move(bild->png));
  }
  if (zuViele)
    return writeJSONError(
        w, 409, "bilder_zu_viele",
        base::sprintf("Diese Anlage trägt schon %d Logos — mehr nimmt der Sirdal nicht an.", andere));
  if (zuGross)
    return writeJSONError(w, 409, "bilder_zu_gross",
                          "Alle Logos dieser Anlage zusammen dürfen höchstens 3 MB groß sein — sie "
                          "reisen mit jeder Online-Sicherung mit.");
  writeJSON(w, BildAngenommen{true, id, bild->breite, bild->hoehe, static_cast<int64_t>(groesse)});
}

}  // namespace talvor::server
