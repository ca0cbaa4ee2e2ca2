// Signals set by hand on the server: the operator's route, the settings' storage in the
// project and their reload, and what the cab display shows with them.
#include <algorithm>
#include <cassert>
#include <memory>
#include <utility>

#include "base/json_record.h"
#include "base/text_trim.h"
#include "einheit/einheit.h"
#include "server/antwort.h"
#include "server/logbuch/logbuch.h"
#include "server/projekt/lauf.h"
#include "server/signale/signale.h"

namespace talvor::server {

using signale::SignalMap;
using signale::SignalStand;

namespace {

constexpr const char* kHandAbschnitt = "signalHand/v1";
// A setting is a handful of short members; more is no setting.
constexpr size_t kHandKoerper = 4096;

struct handAntwort {
  bool ok = true;
  std::string id;
  int64_t handSignale = 0;
};
TALVOR_JSON_DECLARE(handAntwort);
TALVOR_JSON_FIELDS(handAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(id, "id"),
                   TALVOR_FIELD(handSignale, "handSignale"));

}  // namespace

void Signale::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/signal/hand",
             [this](http::ResponseWriter& w, http::Request& r) { handleSignalHand(w, r); });
}

// Checks the request without the lock, then looks up, changes and stores the setting under one
// hold of s_.mu, so the map, its counter and the project section move together. Logging a failed
// store, scheduling the save and answering follow once the lock is released.
void Signale::handleSignalHand(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  signale::signalHandReq q;
  const base::Result<void> koerper = koerperLesen(r, q, kHandKoerper);
  if (koerperZuGross(w, koerper)) return;
  if (base::Result<void> ok = koerper; !ok)
    return textAntwort(w, 400, "ungültige Anfrage: " + ok.error().message());
  q.ID = std::string(base::trimSpace(q.ID));
  if (q.ID.empty()) return textAntwort(w, 400, "kein Signal genannt");
  if ((!q.Haupt.empty() && !signale::hauptWortGueltig(q.Haupt)) ||
      (!q.Vor.empty() && !signale::vorWortGueltig(q.Vor)))
    return textAntwort(w, 400, "unbekannter Signalbegriff");
  // Auto wins over words sent along, and a request without either word also gives the signal back:
  // Auto with a valid Haupt erases the setting, and so does an ID alone.
  const bool setzen = !q.Auto && (!q.Haupt.empty() || !q.Vor.empty());
  base::Result<void> gespeichert;
  int64_t anzahl = 0;
  {
    base::MutexLock lock(s_.mu);
    const follower::FollowerSignal* sig = nullptr;
    for (const follower::FollowerSignal& s : signalTopo_)
      if (s.ID == q.ID) sig = &s;
    // A setting for a signal the map does not know would have no effect and only grow the
    // layout file; giving one back stays possible for any id.
    if (setzen && !sig) return textAntwort(w, 400, "unbekanntes Signal");
    const std::string name = sig && !sig->Name.empty() ? sig->Name : q.ID;
    if (setzen) {
      const std::string art = sig ? sig->Art : "";
      SignalStand neu = signale::signalHandNormal(art, q);
      // The text reads neu, so it has to be made before neu is moved into the map below.
      const std::string text =
          "von Hand gestellt: " +
          signale::signalHandKlartext(neu.Haupt, neu.Vor, neu.Kmh, neu.VorKmh, einheit::IstUS()) +
          " — die Fahrstraße steuert dieses Signal nicht mehr." +
          signale::signalHandSatz(neu.Haupt, art, sig != nullptr);
      signaleHand_[q.ID] = std::move(neu);
      s_.logbuch().logbuchAnhaengenLocked("stell", name, text, 1, {});
    } else if (signaleHand_.erase(q.ID) > 0) {
      s_.logbuch().logbuchAnhaengenLocked("stell", name,
                                          "wieder Automatik — die Fahrstraße steuert.", 1, {});
    }
    // The counter tells handMerkLocked and signalOrteLocked that what they kept is out of date;
    // without this step the next tick would go on with the old locks and slow map. It also goes up
    // when nothing was erased, which costs one rebuild.
    ++handStand_;
    st_.signaleDirty = true;
    anzahl = static_cast<int64_t>(signaleHand_.size());
    gespeichert = signaleHandSpeichernLocked();
  }
  // A failed store is only logged: the setting stays in force in memory, and no project save is
  // scheduled for it.
  if (!gespeichert) {
    s_.logf("Signale: Hand-Stellung nicht gespeichert: %v", gespeichert.error());
  } else if (s_.projektLauf().scheduleFollowerSave) {
    s_.projektLauf().scheduleFollowerSave();
  }
  writeJSON(w, handAntwort{true, q.ID, anzahl});
}

// Needs s_.mu held. The whole map is written each time, an empty one too, so giving back the last
// setting also replaces what the section held.
base::Result<void> Signale::signaleHandSpeichernLocked() {
  return s_.project.PutSection(kHandAbschnitt, json::Map<std::string, SignalStand>(signaleHand_));
}

// Replaces the settings by the stored ones. The map is emptied first, so a missing or unreadable
// section leaves no earlier setting in force; the log line is made under the lock and written
// after it.
void Signale::loadSignaleHand() {
  std::string zeile;
  {
    base::MutexLock lock(s_.mu);
    signaleHand_.clear();
    ++handStand_;
    st_.signaleDirty = true;
    json::Map<std::string, SignalStand> gelesen;
    base::Result<bool> da = s_.project.ReadSection(kHandAbschnitt, gelesen);
    if (!da) {
      zeile = base::sprintf(
          "Signale: gespeicherte Hand-Stellungen unlesbar (%v) — alle auf Automatik.", da.error());
    } else if (*da && !gelesen.empty()) {
      signaleHand_ = std::move(gelesen);
      ++handStand_;
      zeile =
          base::sprintf("Signale: %d von Hand gestellte(s) Signal(e) aus der Anlage übernommen.",
                        static_cast<int64_t>(signaleHand_.size()));
    }
  }
  if (!zeile.empty()) s_.logf("%s", zeile);
}

// Returns how many settings there were, so the count is taken before the clearing. Only memory is
// changed here; the stored section stays as it is.
size_t Signale::signaleHandLeerenLocked() {
  const size_t n = signaleHand_.size();
  signaleHand_.clear();
  ++handStand_;
  st_.signaleDirty = true;
  return n;
}

signale::SignalHalt Signale::signalHandSperren() {
  // Reads (the kept hand maps are rebuilt only from what the lock guards).
  base::ReadOnlyLock lock(s_.mu);
  return signalHaltLocked();
}

// Keeps what is derived from the signal list and the settings until handStand_ moves. The number
// goes up with each rebuild; signaleAbleitenLocked passes it on as handNummer, so that cab records
// are carried over only while they were made with the same maps.
const Signale::handMerk& Signale::handMerkLocked() {
  handMerk& m = handMerk_;
  // The slot may be connected after the first build without handStand_ moving, so its presence is
  // part of the comparison.
  const bool mitSperrSlot = static_cast<bool>(nachbarn.signalHandSperrenAus);
  if (m.stand != handStand_ || m.mitSperrSlot != mitSperrSlot) {
    m.stand = handStand_;
    ++m.nummer;
    m.mitSperrSlot = mitSperrSlot;
    m.halt = signale::signalHaltWelt(signalTopo_, signaleHand_);
    m.sperren = !signaleHand_.empty() && mitSperrSlot
                    ? nachbarn.signalHandSperrenAus(signalTopo_, signaleHand_)
                    : signale::HandSperren{};
    // A new map is made instead of changing the old one, since tempoTakt_ may still share it. Null
    // means that the settings yield no slow entry, so readers have to test the pointer.
    m.langsam.reset();
    if (!signaleHand_.empty())
      if (signale::LangsamKarte k = signale::signalHandTempoAus(signalTopo_, signaleHand_);
          !k.empty())
        m.langsam = std::make_shared<const signale::LangsamKarte>(std::move(k));
  }
#ifndef NDEBUG
  // Every write of the list or the settings counts: the kept maps are the ones made now.
  const signale::SignalHalt halt = signale::signalHaltWelt(signalTopo_, signaleHand_);
  assert(std::equal(halt.begin(), halt.end(), m.halt.begin(), m.halt.end(),
                    [](const auto& a, const auto& b) {
                      return a.first == b.first && a.second.Name == b.second.Name &&
                             a.second.NurZug == b.second.NurZug;
                    }));
  assert(m.sperren == (!signaleHand_.empty() && mitSperrSlot
                           ? nachbarn.signalHandSperrenAus(signalTopo_, signaleHand_)
                           : signale::HandSperren{}));
  const signale::LangsamKarte langsam = signale::signalHandTempoAus(signalTopo_, signaleHand_);
  assert(m.langsam ? *m.langsam == langsam : langsam.empty());
#endif
  return m;
}

signale::hauptBegriff Signale::signalBegriffFuerFahrerLocked(const signale::signalUmfeld& u,
                                                             const std::string& block, int64_t ende,
                                                             const signale::HandSperren& sperren,
                                                             const signale::LangsamKarte& langsam) {
  // Without anything set by hand the route's aspect is handed on as made, not moved.
  if (sperren.empty() && langsam.empty()) return signale::signalHauptBegriff(u, block, ende);
  return fahrerBegriffAus(signale::signalHauptBegriff(u, block, ende), block, ende, sperren,
                          langsam);
}

// Gives the same aspect as signalBegriffFuerFahrerLocked for a caller that already holds the end's
// entry in the kept row. The entry has to belong to this very block and end, as it is not looked
// up again here.
signale::hauptBegriff Signale::signalBegriffFuerFahrerAnLocked(
    const signale::signalUmfeld& u, const signale::hopStelle* stelle, const std::string& block,
    int64_t ende, const signale::HandSperren& sperren, const signale::LangsamKarte& langsam) {
  if (sperren.empty() && langsam.empty())
    return signale::signalHauptBegriffAn(u, stelle, block, ende);
  return fahrerBegriffAus(signale::signalHauptBegriffAn(u, stelle, block, ende), block, ende,
                          sperren, langsam);
}

signale::hauptBegriff Signale::fahrerBegriffAus(signale::hauptBegriff h, const std::string& block,
                                                int64_t ende, const signale::HandSperren& sperren,
                                                const signale::LangsamKarte& langsam) {
  // Without anything set by hand the route's aspect stands: no key to make.
  if (sperren.empty() && langsam.empty()) return h;
  return signale::signalBegriffFuerFahrer(std::move(h), signale::blockEndeKey(block, ende), sperren,
                                          langsam);
}

// Leaves the map in tempoTakt_ for the signal step of the same tick, which takes it out again, so
// the cab shows the slow aspects the driving decisions used. If the pointer is null there, that
// step falls back on its own map.
std::shared_ptr<const signale::LangsamKarte> Signale::signalTempoLocked() {
  tempoTakt_ = handMerkLocked().langsam;
  return tempoTakt_;
}

}  // namespace talvor::server
