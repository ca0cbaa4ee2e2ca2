// The routes of the CV comparison: the standard CV list, the comparison of a reading with the
// locomotive record, and the take-over of chosen values with its guard for the next save.
//
// The record changes only under the central lock; the save and the browsers' notice run after
// it is released.
#include <algorithm>

#include "base/json_record.h"
#include "server/antwort.h"
#include "server/decoder/abgleich.h"
#include "server/decoder/decoder.h"
#include "server/projekt/lauf.h"
#include "server/zustand/stroeme.h"

namespace talvor::server {

namespace decoder_uebernahme_intern {

// Limit for both POST routes: 64 * 1024 = 65536 bytes.
inline constexpr size_t kAbgleichKoerperHoechstens = 64 * 1024;

// One request shape for both POST routes. The take-over reads Felder; the comparison accepts it
// without using it. Seiten maps a page name to that page's CV numbers and values.
struct cvAbgleichAnfrage {
  std::string LocoID;
  json::List<project::LocoCV> CVs;
  json::List<std::string> Felder;
  json::Map<std::string, json::Map<int64_t, int64_t>> Seiten;
};
TALVOR_JSON_DECLARE(cvAbgleichAnfrage);
TALVOR_JSON_FIELDS(cvAbgleichAnfrage, TALVOR_FIELD(LocoID, "locoId"), TALVOR_FIELD(CVs, "cvs"),
                   TALVOR_FIELD(Felder, "felder"), TALVOR_FIELD(Seiten, "seiten"));

struct standardAntwort {
  json::List<dccStandardCV> cvs;
};
TALVOR_JSON_DECLARE(standardAntwort);
TALVOR_JSON_FIELDS(standardAntwort, TALVOR_FIELD(cvs, "cvs"));

// "bezeichnung" is the decoder's label, which the form shows even when it does not differ.
struct abgleichAntwort {
  json::List<cvAbweichung> abweichungen;
  json::List<std::string> hinweise;
  decoderKennungInfo decoder;
  std::string bezeichnung;
};
TALVOR_JSON_DECLARE(abgleichAntwort);
TALVOR_JSON_FIELDS(abgleichAntwort, TALVOR_FIELD(abweichungen, "abweichungen"),
                   TALVOR_FIELD(hinweise, "hinweise"), TALVOR_FIELD(decoder, "decoder"),
                   TALVOR_FIELD(bezeichnung, "bezeichnung"));

// The record's values after a take-over. handleLocoCVUebernehmen fills it by position, so the
// member order matters: swapping accelS and decelS here would still compile and send each value
// under the other's name.
struct lokWerte {
  int64_t address = 0;
  std::string protocol;
  std::string railcom;
  int64_t speedSteps = 0;
  double accelS = 0;
  double decelS = 0;
  std::string decoder;
};
TALVOR_JSON_DECLARE(lokWerte);
TALVOR_JSON_FIELDS(lokWerte, TALVOR_FIELD(address, "address"), TALVOR_FIELD(protocol, "protocol"),
                   TALVOR_FIELD(railcom, "railcom"), TALVOR_FIELD(speedSteps, "speedSteps"),
                   TALVOR_FIELD(accelS, "accelS"), TALVOR_FIELD(decelS, "decelS"),
                   TALVOR_FIELD(decoder, "decoder"));

struct uebernahmeAntwort {
  bool ok = true;
  json::List<std::string> uebernommen = json::List<std::string>::makeEmpty();
  lokWerte lok;
};
TALVOR_JSON_DECLARE(uebernahmeAntwort);
TALVOR_JSON_FIELDS(uebernahmeAntwort, TALVOR_FIELD(ok, "ok"),
                   TALVOR_FIELD(uebernommen, "uebernommen"), TALVOR_FIELD(lok, "lok"));

// Steps 1 to 3 of both POST routes; false: answered.
bool abgleichLesen(http::ResponseWriter& w, http::Request& r, cvAbgleichAnfrage& a) {
  if (r.method != "POST") {
    methodeNichtErlaubt(w);
    return false;
  }
  // Nothing is written here when koerperLesen returns false, so it has to have answered by then.
  if (!koerperLesen(w, r, a, kAbgleichKoerperHoechstens)) return false;
  if (a.LocoID.empty()) {
    textAntwort(w, 400, "locoId fehlt");
    return false;
  }
  return true;
}

cvSeiten seitenAus(const json::Map<std::string, json::Map<int64_t, int64_t>>& roh) {
  cvSeiten s;
  for (const auto& [seite, werte] : roh) s[seite] = cvKarte(werte.begin(), werte.end());
  return s;
}

// Derives from the CVs in the request, not from those stored in the record, so comparison and
// take-over start from the same values for the same reading.
std::pair<scanDCCResult, decoderKennungInfo> cvAbleiten(const cvAbgleichAnfrage& a) {
  const cvKarte karte = cvKarteAus(a.CVs);
  scanDCCResult d = scanDeriveDCC(karte);
  decoderKennungInfo k = decoderKennung(karte, seitenAus(a.Seiten));
  // The label built from the identification goes into the derived result, so cvAbgleich,
  // cvUebernehmen and the answer's bezeichnung are all handed the same wording.
  d.decoder = decoderBezeichnung(k);
  return {std::move(d), std::move(k)};
}

// The transient notice of the fields taken over: the whole CV list and each field's value.
std::string lokFelderEreignis(const project::Loco& l, const std::vector<std::string>& felder) {
  geordnet f;
  f.mit("cvs", l.CVs);
  for (const std::string& feld : felder) {
    // An address goes out together with its protocol: a felder list holding just "address" gives
    // the keys cvs, address and protocol. A name without a branch here adds nothing.
    if (feld == "accelS") f.mit("accelS", l.AccelS);
    if (feld == "decelS") f.mit("decelS", l.DecelS);
    if (feld == "address") f.mit("address", l.Address).mit("protocol", l.Protocol);
    if (feld == "decoder") f.mit("decoder", l.Decoder);
    if (feld == "railcom") f.mit("railcom", l.RailCom);
    if (feld == "speedSteps") f.mit("speedSteps", l.SpeedSteps);
  }
  const std::string ui = geordnet()
                             .mit("kind", std::string("lokFelder"))
                             .mit("id", l.ID)
                             .mitRoh("felder", f.fertig())
                             .fertig();
  return geordnet().mitRoh("ui", ui).fertig();
}

}  // namespace decoder_uebernahme_intern

using namespace decoder_uebernahme_intern;

void Decoder::handleLocoCVStandard(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  writeJSON(w, standardAntwort{dccStandardCVs()});
}

void Decoder::handleLocoCVAbgleich(http::ResponseWriter& w, http::Request& r) {
  cvAbgleichAnfrage a;
  if (!abgleichLesen(w, r, a)) return;
  auto [d, kennung] = cvAbleiten(a);
  std::optional<project::Loco> lok;
  {
    // The record is copied under the read lock and compared after its release, so cvAbgleich works
    // on a stable state without holding up writers.
    base::ReadOnlyLock lock(s_.mu);
    for (const project::Loco& l : s_.project.Locos)
      if (l.ID == a.LocoID) {
        lok = l;
        break;
      }
  }
  if (!lok) return textAntwort(w, 404, "Lok nicht gefunden");
  writeJSON(w, abgleichAntwort{cvAbgleich(*lok, d), d.warnings.empty()
                                                        ? json::List<std::string>::makeEmpty()
                                                        : d.warnings,
                               std::move(kennung), d.decoder});
}

void Decoder::handleLocoCVUebernehmen(http::ResponseWriter& w, http::Request& r) {
  cvAbgleichAnfrage a;
  if (!abgleichLesen(w, r, a)) return;
  auto [d, kennung] = cvAbleiten(a);
  // The callback runs while lokAusDecoderSetzen holds s_.mu and must not take that lock itself.
  // The reading is merged into the CV list first, then the chosen fields are set; the names
  // cvUebernehmen returns decide on guard, notice and log line.
  lokGesetzt g = lokAusDecoderSetzen(a.LocoID, [&](project::Loco& l) {
    cvsEinpflegen(l, a.CVs);
    return cvUebernehmen(l, a.Felder, d);
  });
  if (!g.gefunden) return textAntwort(w, 404, "Lok nicht gefunden");
  if (!g.felder.empty())
    s_.logf("CV-Abgleich: %s uebernimmt aus dem Decoder: %v", g.kopie.Name, g.felder);
  const project::Loco& l = g.kopie;
  writeJSON(w, uebernahmeAntwort{.uebernommen = json::List<std::string>(g.felder),
                                 .lok = {l.Address, l.Protocol, l.RailCom, l.SpeedSteps,
                                         l.AccelS, l.DecelS, l.Decoder}});
}

// Changes one locomotive through aendern and returns the reported field names with a copy of the
// record. An unknown id returns early, with neither save nor notice.
Decoder::lokGesetzt Decoder::lokAusDecoderSetzen(
    const std::string& id, const std::function<std::vector<std::string>(project::Loco&)>& aendern) {
  lokGesetzt g;
  std::string ereignis;
  {
    base::MutexLock lock(s_.mu);
    auto it = std::find_if(s_.project.Locos.begin(), s_.project.Locos.end(),
                           [&](const project::Loco& l) { return l.ID == id; });
    if (it == s_.project.Locos.end()) return g;
    g.gefunden = true;
    g.felder = aendern(*it);
    // Copied after aendern has run and still under the lock, so the caller can answer with the new
    // values without locking again.
    g.kopie = *it;
    if (!g.felder.empty()) {
      // Stores the field names with the record as it stands now, under the same lock as the
      // change, so nothing else that takes the lock can run between the change and its guard.
      cvUebernahmeGuard[id] = cvUebernahmeSchutz{g.felder, *it};
      ereignis = lokFelderEreignis(*it, g.felder);
    }
  }
  // Runs also when no field was reported, because the callback may still have changed the CV list.
  s_.projektLauf().FlushFollowerSaveNow();
  if (!ereignis.empty())
    if (streamMux* mux = s_.stroeme().mux()) mux->dispatchFluechtig("ui", std::move(ereignis));
  return g;
}

// Requires s_.mu held. Writes the guarded fields into neu, so a project that still carries older
// values does not undo a take-over. The entries stay until cvUebernahmeVerbrauchtLocked gets the
// returned ids, which lets a caller whose save fails keep the guard.
std::vector<std::string> Decoder::cvUebernahmeSchuetzenLocked(project::File& neu) {
  std::vector<std::string> verbraucht;
  for (const auto& [id, schutz] : cvUebernahmeGuard) {
    auto it = std::find_if(neu.Locos.begin(), neu.Locos.end(),
                           [&](const project::Loco& l) { return l.ID == id; });
    // A locomotive missing from neu is not reported as used, so its entry stays.
    if (it == neu.Locos.end()) continue;
    lokFelderKopieren(*it, schutz.Lok, schutz.Felder);
    verbraucht.push_back(id);
  }
  return verbraucht;
}

void Decoder::cvUebernahmeVerbrauchtLocked(const std::vector<std::string>& ids) {
  for (const std::string& id : ids) cvUebernahmeGuard.erase(id);
}

}  // namespace talvor::server
