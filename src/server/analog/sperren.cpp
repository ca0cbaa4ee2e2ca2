// Stop locks and interruption views: after the station interrupted analog running, a locomotive
// starts again only with a new departure of its train or a new start at a throttle.
#include "base/format.h"
#include "base/text_trim.h"
#include "follower/eingang.h"
#include "server/analog/analog.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"
#include "sirdal/driver/device.h"
#include "traktion/ziel.h"

namespace talvor::server {

namespace drv = sirdal::driver;

// The caller holds the mutex of the running state. Besides the lock it removes the notes under
// "lok|occasion"; the map is sorted, so they lie together from lower_bound on. The bar in the
// prefix keeps "L1" from also clearing the notes of "L10".
void Analog::loesenLok(analogSperren& t, const std::string& lok) {
  t.stopp.erase(lok);
  const std::string prefix = lok + "|";
  for (auto it = t.gemeldet.lower_bound(prefix);
       it != t.gemeldet.end() && it->first.starts_with(prefix);)
    it = t.gemeldet.erase(it);
}

void Analog::analogSperrenSetzen(const std::vector<std::string>& loks, const std::string& satz,
                                 const void* einmess,
                                 const std::map<std::string, std::string>& ohne) {
  traktionLaufzeit& t = s_.lok().traktion;
  base::MutexLock lock(t.mu);
  for (const std::string& id : loks) {
    auto o = ohne.find(id);
    analogSperre neu{.satz = satz, .einmess = einmess, .ohne = o == ohne.end() ? "" : o->second};
    // Clears the old notes too, so that a refusal after this new interruption is logged again.
    loesenLok(t.analog, id);
    t.analog.stopp[id] = std::move(neu);
  }
}

void Analog::analogSichtSetzen(const std::string& itf, uint64_t zaehler) {
  traktionLaufzeit& t = s_.lok().traktion;
  base::MutexLock lock(t.mu);
  // The last counter seen per station; analogDrahtSicht passes it on to the driver with each
  // command.
  t.analog.sicht[itf] = zaehler;
}

// The last check before the wire: a locked locomotive is refused, any other gets a context
// carrying the counter seen for its station, or 0 if none was seen yet. Lock and counter are read
// under one hold of the mutex, so they belong together.
base::Result<base::Context> Analog::analogDrahtSicht(const base::Context& ctx,
                                                     const std::string& lok,
                                                     const std::string& itf) {
  traktionLaufzeit& t = s_.lok().traktion;
  base::MutexLock lock(t.mu);
  if (t.analog.stopp.contains(lok))
    return base::fail(drv::AnalogAbsage{.Grund = "unterbrochen_neu"}.Error());
  auto it = t.analog.sicht.find(itf);
  return drv::MitAnalogSicht(ctx, it == t.analog.sicht.end() ? 0 : it->second);
}

// Needs s_.mu. An unknown train gives an empty list, which callers treat as a train without locks.
std::vector<std::string> Analog::zugLokIDsLocked(const std::string& zug) {
  std::vector<std::string> ids;
  for (const project::Train& t : s_.project.Trains)
    if (t.ID == zug)
      for (const project::TrainVehicle& v : t.Locos) ids.push_back(v.ID);
  return ids;
}

// The first locked vehicle in train order speaks for the whole train. Returns a copy because the
// mutex is released on return; an empty satz means no lock. The running state's mutex is taken
// inside s_.mu here, an order other code has to keep.
analogSperre Analog::analogSperreDesZugsLocked(const std::string& zug) {
  const std::vector<std::string> ids = zugLokIDsLocked(zug);
  traktionLaufzeit& t = s_.lok().traktion;
  base::MutexLock lock(t.mu);
  for (const std::string& id : ids)
    if (auto it = t.analog.stopp.find(id); it != t.analog.stopp.end()) return it->second;
  return {};
}

void Analog::analogStoppLoesen(const std::string& zug) {
  base::MutexLock lock(s_.mu);
  analogStoppLoesenLocked(zug);
}

// For callers that already hold s_.mu. Each locomotive is released under its own hold of the inner
// mutex.
void Analog::analogStoppLoesenLocked(const std::string& zug) {
  for (const std::string& id : zugLokIDsLocked(zug)) analogStoppLoesenLok(id);
}

void Analog::analogStoppLoesenLok(const std::string& lok) {
  traktionLaufzeit& t = s_.lok().traktion;
  base::MutexLock lock(t.mu);
  loesenLok(t.analog, lok);
}

void Analog::analogReglerFaehrt(const std::string& itf, std::string_view proto, int64_t adresse,
                                bool faehrt) {
  // Only a start at the throttle releases the lock; setting the throttle to zero leaves it in
  // place.
  if (!faehrt || !drv::IstAnalog(proto)) return;
  std::string lok;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Loco& l : s_.project.Locos)
      if (l.Address == adresse && l.Interface == itf && drv::IstAnalog(l.Protocol)) lok = l.ID;
  }
  // The id is carried out of the block so that s_.mu is already free when the lock is released.
  if (!lok.empty()) analogStoppLoesenLok(lok);
}

// Asked before a departure; returns the reason for a refusal, or an empty string when the train
// may start. Calibration runs use made-up train names with a fixed prefix and are handled apart.
std::string Analog::analogVorFahrt(const std::string& zug, const std::string& lok) {
  if (zug.starts_with(kEinmessZugPrefix)) {
    const void* job = nullptr;
    {
      base::MutexLock lock(s_.mu);
      if (nachbarn.einmessJobLocked) job = nachbarn.einmessJobLocked();
    }
    // A lock of an earlier calibration run goes; one set during this run stays, so its further
    // starts are refused at the wire.
    traktionLaufzeit& t = s_.lok().traktion;
    base::MutexLock lock(t.mu);
    // The job pointer is only compared, never followed. A lock set while no calibration ran
    // carries null and so goes as soon as a job is running.
    if (auto it = t.analog.stopp.find(lok); it != t.analog.stopp.end() && it->second.einmess != job)
      t.analog.stopp.erase(it);
    return "";
  }
  analogSperre sperre;
  {
    base::MutexLock lock(s_.mu);
    sperre = analogSperreDesZugsLocked(zug);
  }
  if (sperre.satz.empty()) return "";
  // The refusal also posts the stop to the engine again, which makes up for an earlier message
  // dropped because the inbox was full.
  follower::followerInput m;
  m.traktionStopp =
      follower::traktionStoppMsg{.Train = zug, .Grund = sperre.satz, .Ohne = sperre.ohne};
  (void)s_.follower().inbox().offer(std::move(m), base::Offer::reportFull);
  return sperre.satz;
}

// Returns the reason why a sequence may not drive the locomotive or train, empty if it may. The
// log gets one entry per locomotive and occasion, however often the sequence asks.
std::string Analog::analogAblaufSperre(const std::string& lok, const std::string& zug,
                                       const std::string& anlass) {
  std::vector<std::string> ids;
  std::string name;
  {
    base::MutexLock lock(s_.mu);
    // With a train all its vehicles are checked, without one only the given locomotive.
    if (!zug.empty()) {
      ids = zugLokIDsLocked(zug);
      for (const project::Train& t : s_.project.Trains)
        if (t.ID == zug) {
          name = std::string(base::trimSpace(t.Name));
          break;
        }
    } else {
      ids = {lok};
    }
    // Also reached for a train whose name is blank; the locomotive's name then stands in the log.
    if (name.empty())
      for (const project::Loco& l : s_.project.Locos)
        if (l.ID == lok) {
          name = traktion::traktionLokName(l);
          break;
        }
  }
  std::string satz;
  bool erstmals = false;
  {
    traktionLaufzeit& t = s_.lok().traktion;
    base::MutexLock lock(t.mu);
    for (const std::string& id : ids) {
      auto it = t.analog.stopp.find(id);
      if (it == t.analog.stopp.end()) continue;
      satz = it->second.satz;
      // emplace reports true only for a new key: the first refusal of "L1" on occasion "A" is
      // logged, the second is not. loesenLok removes the key, so a later interruption is logged
      // afresh.
      erstmals = t.analog.gemeldet.emplace(id + "|" + anlass, true).second;
      break;
    }
  }
  if (erstmals) {
    s_.logbuch().logbuchAppendServer("fahr", name,
                                     base::sprintf("%s — nicht gefahren. %s", anlass, satz), 2);
    s_.logf("Ablaufsteuerung: %s — %s nicht gefahren: %s", anlass, name, satz);
  }
  return satz;
}

// The text is the one analogEinmessBeenden stored for this job. Without an entry the calibration
// was not ended by an interruption, and the operator is named as the cause.
base::Error Analog::einmessAbbruchGrund(const void* einmess) {
  traktionLaufzeit& t = s_.lok().traktion;
  base::MutexLock lock(t.mu);
  auto it = t.analog.einmess.find(einmess);
  if (it != t.analog.einmess.end() && !it->second.empty()) return base::Error(it->second);
  return base::Error("vom Bediener abgebrochen");
}

}  // namespace talvor::server
