// GET /api/diagnostics/verbindungen: the connection records, all or one interface's, or one
// record with its raw frames and device side.
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/diagnose/diagnose.h"

namespace talvor::server {

namespace {

struct AktenListe {
  json::List<VerbindungsAkte> akten;
};
TALVOR_JSON_DECLARE(AktenListe);
TALVOR_JSON_FIELDS(AktenListe, TALVOR_FIELD(akten, "akten"));

struct EineAkte {
  VerbindungsAkte akte;
};
TALVOR_JSON_DECLARE(EineAkte);
TALVOR_JSON_FIELDS(EineAkte, TALVOR_FIELD(akte, "akte"));

}  // namespace

void Diagnose::handleVerbindungen(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  w.header().set("Cache-Control", "no-store");
  const http::Values q = r.query();
  const std::string id(base::trimSpace(q.get("interface")));
  AktenListe liste;
  if (id.empty()) {
    // null when no record exists at all
    if (akten_)
      for (VerbindungsAkte& a : akten_->akteListeAlle(false)) liste.akten.push_back(std::move(a));
    return writeJSON(w, liste);
  }
  const int64_t nummer = base::parseDecimal(q.get("akte")).value_or(0);
  if (nummer >= 1) {
    std::optional<VerbindungsAkte> a = akten_ ? akten_->akte(id, nummer) : std::nullopt;
    if (!a) return textAntwort(w, 404, "Akte nicht gefunden");
    return writeJSON(w, EineAkte{std::move(*a)});
  }
  liste.akten = json::List<VerbindungsAkte>::makeEmpty();
  if (akten_)
    for (VerbindungsAkte& a : akten_->akteListe(id)) liste.akten.push_back(std::move(a));
  writeJSON(w, liste);
}

}  // namespace talvor::server
