// The assignments of decoder types to address groups (section "zubehoerDecoder/v1") and their
// two routes.
#include <algorithm>

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/treiber/hardware.h"
#include "server/zubehoer/zubehoer.h"

namespace talvor::server {

namespace {

// Both routes answer with this once a change is stored; Decoder is filled from
// zubehoerDecoderAnsicht at that moment, not from the request.
struct zuordnungAntwort {
  bool Ok = true;
  json::List<zubehoerDecoderAnsicht> Decoder;
};
TALVOR_JSON_DECLARE(zuordnungAntwort);
TALVOR_JSON_FIELDS(zuordnungAntwort, TALVOR_FIELD(Ok, "ok"), TALVOR_FIELD(Decoder, "decoder"));

// The empty text passes as well: it stands for "no location given". The comparison is exact, so
// the text must already have gone through normalisieren.
bool ortBekannt(std::string_view ort) {
  return ort.empty() || ort == "programmer" || ort == "anlage" || ort == "proggleis";
}

// Used for the log line only. A location added to ortBekannt needs a branch here too, otherwise it
// is logged as "unbestimmt".
std::string_view ortLabel(std::string_view ort) {
  if (ort == "programmer") return "am Prograv (RailCom)";
  if (ort == "anlage") return "an der Anlage hinter Boostern (ohne Rückmeldung)";
  if (ort == "proggleis") return "auf dem Programmiergleis";
  return "unbestimmt";
}

// Typ, Name and Ort are left out on purpose of the identity: a request with another type then
// replaces the stored entry instead of adding a second one for the same address.
bool gleicherDecoder(const zubehoerDecoderZuordnung& a, const zubehoerDecoderZuordnung& b) {
  return a.Itf == b.Itf && a.Proto == b.Proto && a.Adresse == b.Adresse;
}

// Trims the texts; the protocol lower-cased ("dcc" when empty), the location lower-cased.
constexpr size_t kProtoHoechstens = 16;

// Has to run before the checks and before gleicherDecoder, which compare exactly. " Anlage "
// becomes "anlage" and passes ortBekannt; untrimmed it would be refused. Adresse is left as it
// came.
void normalisieren(zubehoerDecoderZuordnung& z) {
  z.Itf = std::string(base::trimSpace(z.Itf));
  z.Typ = std::string(base::trimSpace(z.Typ));
  z.Name = std::string(base::trimSpace(z.Name));
  z.Proto = zubehoerProtoNorm(z.Proto);
  z.Ort = base::klein(base::trimSpace(z.Ort));
}

std::string unlesbarText(const base::Error& e) {
  return "Die Decoder-Zuordnungen sind unlesbar (" + e.message() +
         ") — sie werden darum nicht geändert.";
}

}  // namespace

// Keeps a failed read apart from an empty list, which the two handlers need before they write.
// Only the error state of gefunden is tested, not the bool inside, so a successful read that holds
// false still returns a list.
base::Result<std::vector<zubehoerDecoderZuordnung>> Zubehoer::zuordnungenLesenLocked() {
  json::List<zubehoerDecoderZuordnung> liste;
  base::Result<bool> gefunden = s_.project.ReadSection(kZuordnungSektion, liste);
  if (!gefunden) return base::fail(gefunden.error());
  return std::vector<zubehoerDecoderZuordnung>(std::move(liste));
}

// For reading only, under s_.mu. A failed read looks like an empty list here, so code that writes
// the section back must use zuordnungenLesenLocked, or it would replace unreadable data with a
// nearly empty list.
std::vector<zubehoerDecoderZuordnung> Zubehoer::zubehoerDecoderZuordnungenLocked() {
  base::Result<std::vector<zubehoerDecoderZuordnung>> l = zuordnungenLesenLocked();
  return l ? std::move(*l) : std::vector<zubehoerDecoderZuordnung>{};
}

// Takes s_.mu itself, unlike the functions ending in Locked. Itf and proto are compared as passed,
// so the caller has to supply the normalised spelling. An empty result means either no entry or an
// entry without a location.
std::string Zubehoer::zubehoerDecoderOrt(const std::string& itf, const std::string& proto,
                                         int64_t adresse) {
  // Four consecutive addresses share one decoder address: 1 to 4 give 1, 5 gives 2, and 2041 to
  // 2044 give 511, the highest one the routes accept.
  const int64_t gruppe = (adresse + 3) / 4;
  base::MutexLock lock(s_.mu);
  for (const zubehoerDecoderZuordnung& z : zubehoerDecoderZuordnungenLocked())
    if (z.Itf == itf && z.Proto == proto && z.Adresse == gruppe) return z.Ort;
  return "";
}

// Adds, replaces or removes one assignment; an empty Typ is the request to remove. All checks run
// before the lock is taken, so a refused request never touches the project.
void Zubehoer::handleZubehoerDecoderZuordnen(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  zubehoerDecoderZuordnung z;
  if (!koerperLesen(w, r, z, kZuordnenKoerper)) return;
  normalisieren(z);
  if (z.Itf.empty() || z.Adresse < 1 || z.Adresse > 511)
    return textAntwort(w, 400, "Zentrale und Decoderadresse 1–511 sind nötig");
  // Both become keys of the stored list and parts of messages: only the forms an interface id
  // and a protocol name can have.
  if (std::optional<std::string> fehler = interfaceIDFehler(z.Itf))
    return textAntwort(w, 400, *fehler);
  // Capitals need no place here because normalisieren has already lower-cased the protocol.
  const auto protoZeichen = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (z.Proto.size() > kProtoHoechstens ||
      !std::all_of(z.Proto.begin(), z.Proto.end(), protoZeichen))
    return textAntwort(w, 400,
                       base::sprintf("Ungültiges Protokoll %q — erlaubt sind Buchstaben und "
                                     "Ziffern (höchstens %d).",
                                     z.Proto, kProtoHoechstens));
  if (!ortBekannt(z.Ort)) return textAntwort(w, 400, "unbekannter Ort: " + z.Ort);
  // An empty type skips the lookup, since a removal has no type to name.
  if (!z.Typ.empty() && !zubehoerDecoderTypVon(z.Typ))
    return textAntwort(w, 400, "unbekannter Decodertyp: " + z.Typ);
  if (std::optional<std::string> fehler = steuerzeichenFehler(z.Name))
    return textAntwort(w, 400, *fehler);
  {
    // Reading, rebuilding and storing share one lock scope; releasing it in between could lose an
    // assignment made by a parallel request.
    base::MutexLock lock(s_.mu);
    base::Result<std::vector<zubehoerDecoderZuordnung>> alt = zuordnungenLesenLocked();
    if (!alt) return writeJSONError(w, 409, "zuordnung_unlesbar", unlesbarText(alt.error()));
    json::List<zubehoerDecoderZuordnung> neu = json::List<zubehoerDecoderZuordnung>::makeEmpty();
    // Copies every entry but the one being assigned. If the request names no location, the stored
    // one is carried over: stored "anlage" plus an empty Ort stays "anlage", while "programmer"
    // replaces it.
    for (const zubehoerDecoderZuordnung& a : *alt) {
      if (!gleicherDecoder(a, z)) {
        neu.push_back(a);
      } else if (z.Ort.empty()) {
        z.Ort = a.Ort;
      }
    }
    // The assigned entry moves to the end of the list. Without a type it is not appended, which is
    // the removal, and its location goes with it. Removing an unknown decoder succeeds too.
    if (!z.Typ.empty()) neu.push_back(z);
    (void)s_.project.PutSection(kZuordnungSektion, neu);
  }
  speichernAnfordern();
  const std::string zentrale = interfaceName(z.Itf);
  const std::string gruppe = zubehoerDecoderBenennung(z.Itf, z.Proto, z.Adresse);
  if (z.Typ.empty())
    s_.logf("Zubehördecoder: Zuordnung an %s, %s entfernt.", zentrale, gruppe);
  else
    s_.logf("Zubehördecoder: %s an %s, %s → %s.", z.Proto, zentrale, gruppe, z.Typ);
  writeJSON(w, zuordnungAntwort{true, zubehoerDecoderAnsicht()});
}

// Changes the location of an existing assignment and nothing else; a Typ or Name in z is not
// stored.
void Zubehoer::handleZubehoerDecoderOrt(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  zubehoerDecoderZuordnung z;
  if (!koerperLesen(w, r, z, kOrtKoerper)) return;
  normalisieren(z);
  if (z.Itf.empty() || z.Adresse < 1 || z.Adresse > 511 || !ortBekannt(z.Ort))
    return textAntwort(
        w, 400,
        "Zentrale, Decoderadresse 1–511 und Ort (programmer | anlage | proggleis) sind nötig");
  {
    base::MutexLock lock(s_.mu);
    base::Result<std::vector<zubehoerDecoderZuordnung>> alt = zuordnungenLesenLocked();
    if (!alt) return writeJSONError(w, 409, "zuordnung_unlesbar", unlesbarText(alt.error()));
    bool getroffen = false;
    for (zubehoerDecoderZuordnung& a : *alt)
      if (gleicherDecoder(a, z)) {
        a.Ort = z.Ort;
        getroffen = true;
      }
    // Leaves before PutSection, so an unknown decoder does not create an entry without a type.
    if (!getroffen) return textAntwort(w, 404, "Diesem Decoder ist noch kein Typ zugeordnet.");
    (void)s_.project.PutSection(kZuordnungSektion, json::List<zubehoerDecoderZuordnung>(*alt));
  }
  speichernAnfordern();
  const std::string gruppe = zubehoerDecoderBenennung(z.Itf, z.Proto, z.Adresse);
  s_.logf("Zubehördecoder: %s an %s hängt %s.", gruppe, interfaceName(z.Itf), ortLabel(z.Ort));
  writeJSON(w, zuordnungAntwort{true, zubehoerDecoderAnsicht()});
}

}  // namespace talvor::server
