// A track protocol switched off at the station: a locomotive of that protocol cannot move, and
// every command to it is refused. Such a refusal of a locomotive that cannot be driving is no
// failed stop to repeat and escalate: it is reported once per wire in the logbook, logged, and
// the train's drive order is stopped with a sentence that says what to do.
#include "base/format.h"
#include "base/text_trim.h"
#include "server/follower/follower.h"
#include "server/follower/takt.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "sirdal/driver/analog.h"
#include "sirdal/driver/errors.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

bool boosterGesperrt(const base::Error& err) {
  const drv::AnalogAbsage* a = err.as<drv::AnalogAbsage>();
  return a != nullptr && a->Grund == "booster_gesperrt";
}

}  // namespace

bool Lok::traktionKoennteFahren(const traktionZiel& ziel) {
  {
    base::MutexLock lock(traktion.mu);
    for (const auto& [zug, gemerkt] : traktion.fahren)
      if (gemerkt.contains(ziel.key)) return true;
  }
  return lastLocoSpeed(ziel.addr) > 0;
}

bool Lok::protokollAusSteht(const base::Error& err) {
  const traktionFehler* f = err.as<traktionFehler>();
  if (f == nullptr || f->ziele.empty() || f->ziele.size() != f->texte.size() ||
      f->ziele.size() != f->errs.size())
    return false;
  for (size_t i = 0; i < f->ziele.size(); ++i) {
    const base::Error& e = f->errs[i];
    const bool nieGesendet = nachbarn.analogNieGesendet && nachbarn.analogNieGesendet(e);
    if (!e.is(drv::kGleisprotokollAus) && !nieGesendet) return false;
    if (traktionKoennteFahren(f->ziele[i])) return false;
  }
  return true;
}

std::string Lok::protokollAusSatz(const traktionZiel& ziel) {
  const std::string p = traktionProto(ziel.proto);
  const std::string proto = p == "m3" || p == "mfx"                      ? "mfx"
                            : p == "mm" || p == "mm2" || p == "motorola" ? "Motorola"
                                                                         : "DCC";
  return base::sprintf(
      "%s lehnt %s ab (Protokoll nicht aktiv) — „%s“ fährt nicht. %s am Ostrel "
      "einschalten und neu abfahren — oder den Fahrweg von Hand freigeben.",
      traktionZentraleName(ziel.itf), proto, ziel.name, proto);
}

bool Lok::protokollAusErstmals(const std::string& key) {
  base::MutexLock lock(traktion.mu);
  return traktion.protokollAus.insert_or_assign(key, true).second;
}

void Lok::protokollAusVorbei(const std::string& key) {
  base::MutexLock lock(traktion.mu);
  traktion.protokollAus.erase(key);
}

void Lok::protokollAusMelden(const driveCmd& c, const base::Error& err) {
  const traktionFehler* f = err.as<traktionFehler>();
  if (f == nullptr) return;
  const std::string zugName(base::trimSpace(s_.follower().trainNameOf(c.trainID)));
  std::string grund;
  for (size_t i = 0; i < f->ziele.size() && i < f->errs.size(); ++i) {
    const traktionZiel& ziel = f->ziele[i];
    const base::Error& e = f->errs[i];
    std::string satz = protokollAusSatz(ziel);
    if (nachbarn.analogNieGesendet && nachbarn.analogNieGesendet(e) && nachbarn.analogAusSatz)
      if (std::string a = nachbarn.analogAusSatz(e, ziel.name, traktionZentraleName(ziel.itf));
          !a.empty())
        satz = std::move(a);
    // A booster lock says its own sentence on every refusal and leaves no mark.
    const bool ausgenommen = boosterGesperrt(e);
    if (ausgenommen) satz = e.message();
    const bool erstmals = !ausgenommen && protokollAusErstmals(ziel.key);
    if (grund.empty()) grund = satz;
    if (erstmals)
      s_.logbuch().logbuchAppendServer("fahr", zugName.empty() ? ziel.name : zugName, satz, 3);
    if (erstmals || c.step >= 1)
      s_.logf(
          "Fahren V2: %s Keine Eskalation auf ALLE-Loks-0 — die Lok hat seit ihrer letzten 0 "
          "keine Fahrstufe bestätigt bekommen, sie kann nicht fahren.",
          satz);
  }
  if (c.step >= 1 && !c.trainID.empty() && !grund.empty() && nachbarn.traktionStoppAnbieten)
    nachbarn.traktionStoppAnbieten(c.trainID, grund);
}

}  // namespace talvor::server
