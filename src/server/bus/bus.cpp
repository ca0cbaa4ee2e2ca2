/*
 * Keeps the last known state of each booster bus and the power readings drawn from it, and passes
 * changes on to the followers, the logbook and the other server areas. States come in through the
 * booster poll, through status events and from callers that store them; each is an immutable
 * object behind a shared pointer, so a change means building a new one and swapping the pointer
 * under the central lock. Bus requests and the encoding of follower and poll answers run after
 * that lock is released. The methods ending in Locked check that the caller holds it, while those
 * without the suffix take it themselves and so must be called without it.
 */
#include "server/bus/bus.h"

#include "base/json.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/betrieb/halt.h"
#include "server/diagnose/diagnose.h"
#include "server/bus/endpunkte.h"
#include "server/bus/tachrin.h"
#include "server/bus/wartung.h"
#include "server/fahren/auftrag.h"
#include "server/follower/follower.h"
#include "server/follower/takt.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/treiber/hardware.h"
#include "server/weichen/stelllauf.h"
#include "server/weichen/weichen.h"
#include "server/zustand/stream_mux.h"
#include "server/zustand/stroeme.h"
#include "server/zustand/zustand.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace db = sirdal::dravobus;
using namespace bus;

namespace {
// A poll within this time of the last refresh answers the stored state.
constexpr base::Duration kPollFrisch = std::chrono::milliseconds(800);
}  // namespace

Bus::Bus(Server& s) : s_(s) {}

// Hooks this part into its neighbours by filling their slots. Call it once: a slot would merely be
// overwritten, but the two live answer hooks are appended to lists and would run twice.
void Bus::anschliessen() {
  // The parts name the central lock through their own server reference; the slots below are
  // called with it held (checked at run time).
  tickNachbarn& t = s_.follower().takt;
  t.trackPowerKnownOffLocked = [this]() { return trackPowerKnownOffLocked(); };
  t.kurzschlussAmWerkLocked = [this]() { return kurzschlussAmWerkLocked(); };
  t.blockPowerKnownOffLocked = [this](const follower::FahrKarte& karte, const std::string& block) {
    return blockPowerKnownOffLocked(karte, block);
  };
  s_.betriebshalt().blockPowerFeedsLocked = [this]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    return modell.hatFeeds();
  };
  // Reuses the function assigned to the follower's slot above, so this line has to stay behind
  // that assignment.
  s_.fahrauftraege().nachbarn.trackPowerKnownOffLocked = t.trackPowerKnownOffLocked;
  s_.betriebshalt().boosterChannelStateFor = [this](const std::string& itf, int64_t addr,
                                                    const std::string& kanal) {
    return boosterChannelStateForLocked(itf, addr, kanal);
  };
  s_.weichen().nachbarn.boosterPowerLocked = [this](base::Time jetzt) {
    return boosterPowerLocked(jetzt);
  };
  s_.lok().nachbarn.applyBoosterStatusEvent = [this](const std::string& itf,
                                                     const std::vector<uint8_t>& status) {
    applyBoosterStatusEvent(itf, status);
  };
  // The speed gate's events and the scale preset of every fresh inventory.
  s_.lok().nachbarn.applyTachrinEvent = [this](const std::string& itf, int64_t adresse,
                                               const sirdal::driver::TachrinEvent& t) {
    applyTachrinEvent(s_, itf, adresse, t);
  };
  nachbarn.presetTachrinScale = [this](const db::Client& client, const project::Interface& itf,
                                       db::State st) {
    return presetTachrinScale(s_, client, itf, std::move(st));
  };
  s_.hardware().wachtNachbarn.boosterVergessenLocked = [this](const std::string& id) {
    boosterStandVergessenLocked(id);
  };
  s_.hardware().nachbarn.busStandVergessenLocked = [this](const std::string& id) {
    busStandVergessenLocked(id);
  };
  s_.lok().nachbarn.reconcileBusSupervisors = [this]() { reconcileBusSupervisors(); };
  s_.diagnose().nachbarn.unbekannteGeraeteEvents = [this] { return unknownDeviceEvents(); };
  s_.diagnose().nachbarn.ostrelWiederholungen = [this] { return ostrelWiederholungen(); };
  s_.lok().nachbarn.busPollPausiertLocked = [this](const std::string& itf)
                                                TALVOR_NO_THREAD_SAFETY_ANALYSIS {
                                                  s_.mu.assertHeld();
                                                  // An entry in the set is enough to mean paused; the
                                                  // driver side asks with the central lock already
                                                  // held.
                                                  return busPollPaused.contains(itf);
                                                };
  s_.zustand().liveErgaenzerOhneZentrale.push_back([this](LiveResponse& l) {
    json::Map<std::string, json::List<std::string>> stand;
    for (auto& [k, ids] : busAufseherStand()) stand[k] = json::List<std::string>(std::move(ids));
    if (base::Result<std::string> a = json::marshal(stand))
      l.busAufseher = json::Raw(std::move(*a));
  });
  // The live answer carries every stored bus state (called with the central lock held).
  s_.zustand().liveErgaenzer.push_back([this](LiveResponse& l) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    // The object is put together by hand so that one state that cannot be encoded drops out alone
    // and the rest still goes out. A null pointer is written as null: with a empty and b known the
    // result is {"a":null,"b":{...}}.
    std::string busse = "{";
    for (const auto& [id, st] : dravoBusStates) {
      base::Result<std::string> k = json::marshal(id);
      base::Result<std::string> v = st ? json::marshal(*st) : base::Result<std::string>("null");
      if (!k || !v) continue;
      // A length above 1 means that something already follows the opening brace. This keeps the
      // commas right even when the first entries were skipped.
      busse += (busse.size() > 1 ? "," : "") + *k + ":" + *v;
    }
    l.dravoBuses = json::Raw(busse + "}");
  });
}

void Bus::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/booster/poll",
             [this](http::ResponseWriter& w, http::Request& r) { handleBoosterPoll(w, r); });
  busEndpunkteRegistrieren(s_, mux);
  wartungRoutenRegistrieren(s_, mux);
  tachrinRoutenRegistrieren(s_, mux);
}

// --- Reading the bus ---

std::shared_ptr<const db::Client> Bus::busClientFor(const sirdal::driver::Device& dev) {
  std::shared_ptr<sirdal::driver::Registry> reg;
  {
    // Only the pointer is copied under the lock. The copy keeps the registry alive while its
    // drivers are asked, even if the server switches to another one meanwhile.
    base::ReadOnlyLock lock(s_.mu);
    reg = s_.drivers;
  }
  if (!reg) return nullptr;
  // The first driver that is a bus host and hands out a client wins. A host without a client does
  // not end the search, and nullptr means that no driver serves this device's bus.
  for (const std::shared_ptr<sirdal::driver::Driver>& d : reg->DriversFor(dev))
    if (std::shared_ptr<db::BusHost> h = sirdal::driver::faehigkeit<db::BusHost>(d))
      if (std::shared_ptr<const db::Client> c = h->BusClient()) return c;
  return nullptr;
}

// Answers with one state per enabled interface that is online. With the hardware offline the loop
// is skipped and the body is {"states":{}}, still with status 200.
void Bus::handleBoosterPoll(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return textAntwort(w, 405, "Methode nicht erlaubt");
  std::vector<project::Interface> itfs;
  bool online = false;
  {
    base::MutexLock lock(s_.mu);
    // A copy, because the loop below reads from the bus without the lock and the project may
    // change during that time.
    itfs = s_.project.Interfaces;
    online = s_.hardwareOnline;
  }
  std::map<std::string, StatePtr> states;
  if (online)
    for (const project::Interface& itf : itfs) {
      if (!itf.Enabled) continue;
      // Without a client only a dry run's virtual bus takes part, as it is stored.
      std::shared_ptr<const db::Client> client = busClientFor(deviceFromInterface(itf));
      if (!client && !busZustandLesbar(s_, itf)) continue;
      StatePtr st;
      bool itfOnline = false;
      {
        // The lock is taken anew for each interface: reading the previous one may have taken a
        // while, so the online flag and the stored state are fetched just before they are used.
        base::MutexLock lock(s_.mu);
        const std::map<std::string, InterfaceRuntime>& statuses = s_.treiber().statusesLocked();
        auto it = statuses.find(itf.ID);
        itfOnline = it != statuses.end() && it->second.Online;
        st = busStateLocked(itf.ID);
      }
      if (!itfOnline) continue;
      if (client) st = boosterStateForPoll(*client, itf);
      // The pointer may be null here, when nothing is stored and the inventory could not be
      // loaded. The interface still gets its entry, encoded below as an empty state.
      states[itf.ID] = st;
    }
  // Encoded after the lock: the stored states never change.
  std::string body = "{\"states\":{";
  bool erster = true;
  for (const auto& [id, st] : states) {
    base::Result<std::string> k = json::marshal(id);
    base::Result<std::string> v = json::marshal(st ? *st : db::State{});
    if (!k || !v) continue;
    body += (erster ? "" : ",") + *k + ":" + *v;
    erster = false;
  }
  body += "}}";
  writeJSONKodiert(w, 200, body);
}

// Picks the cheapest source that will do: the stored state while a stream runs or the last refresh
// is recent, a booster refresh when the modules are known, and a full inventory otherwise. Must be
// called without the central lock, which it takes twice.
Bus::StatePtr Bus::boosterStateForPoll(const db::Client& client, const project::Interface& itf) {
  StatePtr alt;
  std::optional<base::Time> zuletzt;
  {
    base::MutexLock lock(s_.mu);
    alt = busStateLocked(itf.ID);
    if (auto it = boosterPollAt.find(itf.ID); it != boosterPollAt.end()) zuletzt = it->second;
  }
  // A state without modules gives a refresh nothing to work on, so it counts as unknown and leads
  // to a full inventory, however recent it is.
  const bool mitModulen = alt && !alt->Modules.empty();
  // A bus stream keeps its interface current: its poll task reads the bus, the poll never.
  if (busStreamLaeuft(itf.ID)) return alt;
  // With a refresh at 10.0 s, a poll at 10.7 s gets the stored state and one at 10.8 s reads the
  // bus again.
  if (mitModulen && zuletzt && s_.clock().now().sub(*zuletzt) < kPollFrisch) return alt;
  const db::Endpoint ep{
      .Host = itf.Host, .Port = static_cast<int>(itf.Port), .Transport = itf.Transport};
  StatePtr neu;
  if (mitModulen) {
    // The refresh writes into its argument, and the stored object may be in use by other threads,
    // so it works on a copy.
    db::State kopie = *alt;
    // A failed refresh still yields a state: the copy goes on with the error text set, is stored
    // and gets a new poll time, so the bus is not asked again until the 800 ms are over.
    if (base::Result<void> res = client.RefreshBoosters(ep, &kopie); !res)
      kopie.Error = res.error().message();
    neu = std::make_shared<const db::State>(std::move(kopie));
  } else {
    base::Result<db::State> inv = client.LoadInventory(ep, itf.ID);
    // A failed inventory stores nothing and sets no poll time, so the next poll tries again at
    // once. The result is the previous state, possibly null.
    if (!inv) return alt;
    neu = std::make_shared<const db::State>(std::move(*inv));
  }
  {
    base::MutexLock lock(s_.mu);
    dravoBusStates[itf.ID] = neu;
    boosterPollAt[itf.ID] = s_.clock().now();
  }
  // Takes the central lock itself, hence its place after the block. It tells the followers if the
  // boosters' fingerprint has changed.
  boosterStandUebernehmen(itf.ID, neu);
  return neu;
}

// --- Recording ---

// The turnout part's flags and snapshot are read under the same central lock, which that part
// names through its own server reference.
void Bus::recordBoosterState(const std::string& itf,
                             const db::State& st) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  // Turns a bus state into a power reading: compares it with the previous one, replaces that, and
  // then reports the differences. Comparison and replacement share one lock, so two readings
  // arriving together cannot both be measured against the same predecessor.
  if (itf.empty()) return;
  std::vector<BoosterKanal> neu = boosterChannelsOf(st);
  // Without channels, or with the outputs unread, the state says nothing about the power.
  // Returning here leaves the last real reading in place instead of replacing it with an apparent
  // off.
  if (neu.empty() || st.KanaeleUngelesen) return;
  const bool on = irgendEin(neu);
  std::vector<BoosterKanal> vorher;
  std::vector<std::string> aenderungen, kurzTexte;
  std::vector<BoosterKanal> kurz;
  bool stromGeaendert = false, flagge = false, bekannt = false;
  std::string name;
  std::optional<AccessoryLiveState> snapshot;
  {
    base::MutexLock lock(s_.mu);
    auto it = modell.power.find(itf);
    if (it != modell.power.end()) vorher = it->second.Channels;
    aenderungen = boosterChannelDiff(vorher, neu);
    // Has to be worked out before the new reading is stored, since the iterator points at the
    // entry that is then overwritten. A first reading counts as a change, whether on or off.
    stromGeaendert = it == modell.power.end() || it->second.On != on;
    kurz = neuImKurzschluss(vorher, neu);
    modell.power[itf] = BoosterMessung{.On = on, .At = s_.clock().now(), .Channels = neu};
    const std::map<std::string, bool>& flaggen = s_.weichen().trackPower;
    // The flag alone cannot tell "off" from "no entry", so bekannt records whether the interface
    // has one at all.
    if (auto fi = flaggen.find(itf); fi != flaggen.end()) {
      bekannt = true;
      flagge = fi->second;
    }
    name = interfaceNameLocked(itf);
    kurzTexte = kurzschlussTexte(kurz, modell.feeds(), itf);
    // Taken under the same lock as the new reading so that both belong together; it is published
    // only at the end, after the lock is released.
    if (stromGeaendert) snapshot = s_.weichen().accessorySnapshotLocked();
  }
  if (hauptgleisEin(st)) {
    hauptgleisAnGemessen(itf);
  } else {
    // The call is made even when the second argument is false, because it also uses up a noted
    // time for this interface. The argument is true only if channels changed, the flag is known
    // and set, and the main track was on in the previous reading. It needs the change lines
    // intact, which are moved away further down.
    hauptgleisAusGemessen(
        itf, !aenderungen.empty() && bekannt && flagge && hauptgleisWarEin(vorher, st));
  }
  // A short that no change line names (a first reading, a module new on the bus) gets its own
  // line, so that it reaches the logbook.
  std::vector<std::string> zeilen = std::move(aenderungen);
  for (std::string& z : kurzschlussOhneVorgaenger(vorher, kurz)) zeilen.push_back(std::move(z));
  if (!zeilen.empty()) {
    const KanalNotiz n = kanalNotiz(itf, on, flagge, bekannt, zeilen, kurzTexte);
    s_.logf("%s", n.log);
    s_.logbuch().logbuchAppendServer("strom", name, n.text, n.schwere);
  }
  if (snapshot) s_.weichen().veroeffentlichen(std::move(*snapshot));
}

// Sets only the on flag and the time; channels from an earlier reading stay in the entry. Returns
// true if the value differs from before or there was no entry, so a first "off" counts as a change
// and a second one does not.
bool Bus::setBoosterPowerLocked(const std::string& itf, bool on) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  auto it = modell.power.find(itf);
  // Must come before the access by index below, which creates a missing entry and would hide that
  // there was none.
  const bool geaendert = it == modell.power.end() || it->second.On != on;
  BoosterMessung& m = modell.power[itf];
  m.On = on;
  m.At = s_.clock().now();
  return geaendert;
}

void Bus::noteBoosterPowerChange(const std::string& name, const std::string& itf) {
  s_.logf("Fahrstrom AUS (gemessen am Booster-Kanalstatus, %s).", itf);
  s_.logbuch().logbuchAppendServer("strom", name, "Fahrstrom AUS — die Booster sind stromlos.", 2);
}

// Applies a booster status message to the stored state and spreads the result to the power model,
// the followers and the bus subscribers. An empty interface ID or payload is ignored.
void Bus::applyBoosterStatusEvent(const std::string& itf, std::span<const uint8_t> payload) {
  if (itf.empty() || payload.empty()) return;
  StatePtr neu;
  {
    base::MutexLock lock(s_.mu);
    auto it = dravoBusStates.find(itf);
    // Before the inventory is known the event has nothing to land on.
    if (it == dravoBusStates.end() || !it->second || it->second->Modules.empty()) return;
    // Built from the stored state and swapped in under one lock, so that of two events in quick
    // succession the second builds on the first. Readers still holding the old pointer keep an
    // unchanged object.
    neu = std::make_shared<const db::State>(
        mitStatusEreignis(*it->second, payload, s_.clock().now()));
    it->second = neu;
  }
  // The reading is recorded first because the next call asks whether the track power is known to
  // be off, and that answer comes from the power model updated here.
  recordBoosterState(itf, *neu);
  boosterStandUebernehmen(itf, neu);
  broadcastBus(itf, neu);
}

void Bus::boosterStandUebernehmen(const std::string& itf, StatePtr st) {
  // Null is filtered out because boosterStandMelden takes it as the request to report the stored
  // state.
  if (st) boosterStandMelden(itf, std::move(st));
}

// Reports the state that is already stored, without writing one.
void Bus::busStandGehoert(const std::string& itf) { boosterStandMelden(itf, nullptr); }

// Tells the followers about an interface's boosters, but only if something they care about has
// changed. A given state is stored as well; with null the stored one is used, and nothing happens
// if there is none.
void Bus::boosterStandMelden(const std::string& itf, StatePtr st) {
  bool geaendert = false;
  {
    base::MutexLock lock(s_.mu);
    const bool speichern = st != nullptr;
    if (!speichern) {
      // The stream task may be behind, and a full stream drops the newer offer: an older state
      // put back here would stand until the next poll.
      auto it = dravoBusStates.find(itf);
      if (it == dravoBusStates.end() || !it->second) return;
      st = it->second;
    }
    // The power verdict is part of the fingerprint, so a change from "aus=false" to "aus=true" is
    // broadcast even when the booster part is the same. It is built before the state is moved into
    // the map.
    std::string kennung =
        boosterKennung(*st) + "|aus=" + (trackPowerKnownOffLocked() ? "true" : "false");
    if (speichern) dravoBusStates[itf] = std::move(st);
    // A new interface starts with an empty string here. The fingerprint contains at least the
    // "|aus=" part, so the first report after a start or a forget goes out.
    std::string& alt = boosterGemeldet[itf];
    if (alt != kennung) {
      alt = std::move(kennung);
      geaendert = true;
    }
  }
  // Runs after the block because the broadcast takes the central lock again.
  if (geaendert) followerBroadcastBooster();
}

void Bus::followerBroadcastBooster() {
  std::map<std::string, StatePtr> kopie;
  bool aus = false;
  {
    base::MutexLock lock(s_.mu);
    // Copies the pointers, not the states, so the lock is held only briefly. The power verdict is
    // read in the same block and fits these states.
    kopie = dravoBusStates;
    aus = trackPowerKnownOffLocked();
  }
  // The stored states never change, so they are encoded after the lock.
  std::string busse = "{";
  for (const auto& [id, st] : kopie) {
    // Unlike the live answer, which writes null, the followers' message leaves out an interface
    // without a state.
    if (!st) continue;
    base::Result<std::string> k = json::marshal(id);
    base::Result<std::string> v = json::marshal(*st);
    if (!k || !v) continue;
    if (busse.size() > 1) busse += ",";
    busse += *k + ":" + *v;
  }
  busse += "}";
  s_.follower().followerBroadcastBooster(json::Raw(std::move(busse)), aus);
}

// Takes over a station's power report. Off is entered like a reading; on only removes the entry,
// so that the model holds no reading for the interface until the boosters deliver one.
void Bus::stationStromLocked(const std::string& itf, bool an) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  if (an) {
    modell.power.erase(itf);
  } else {
    setBoosterPowerLocked(itf, false);
  }
}

// --- Forgetting ---

void Bus::boosterStandVergessenLocked(const std::string& itf) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  // Drops what is known about the interface's power but leaves its stored bus state, which
  // busStandVergessenLocked removes. The switching power goes first, while the reading it depends
  // on still exists.
  s_.mu.assertHeld();
  stellStromVergessenLocked(s_, itf);
  modell.power.erase(itf);
  s_.weichen().trackPower.erase(itf);
  s_.betriebshalt().zentraleVergessenLocked(itf);
  // There may be no multiplexer, in which case there is nothing to forget. The key has to match
  // the name under which the station's state is kept there.
  if (streamMux* mux = s_.stroeme().mux()) mux->vergiss("zentrale:" + itf);
}

// Removes the state together with its fingerprint and poll time. The next poll then loads a full
// inventory, and the next report is broadcast even if it equals the last one.
void Bus::busStandVergessenLocked(const std::string& itf) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  dravoBusStates.erase(itf);
  boosterGemeldet.erase(itf);
  boosterPollAt.erase(itf);
}

void Bus::dravoBusStatesLeerenLocked() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  // The poll times can stay: without a stored state boosterStateForPoll loads the inventory
  // whatever the last time was.
  dravoBusStates.clear();
}

void Bus::geraeteLaufzeitLeerenLocked() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  // The switching power first: it is known only through the readings cleared below.
  stellStromAlleVergessenLocked(s_);
  s_.weichen().accessoryStates.clear();
  s_.weichen().trackPower.clear();
  modell.power.clear();
  for (const auto& [id, _] : s_.betriebshalt().zentralenStandLocked())
    s_.betriebshalt().zentraleVergessenLocked(id);
  dravoBusStates.clear();
  boosterGemeldet.clear();
  boosterPollAt.clear();
}

void Bus::busStaendeAbgleichenLocked(const std::map<std::string, InterfaceRuntime>& statuses)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  // Erasing from a map invalidates only the erased iterator, and erase returns the next one. With
  // states for a, b and c and statuses for a and c, only b goes.
  for (auto it = dravoBusStates.begin(); it != dravoBusStates.end();)
    it = statuses.contains(it->first) ? std::next(it) : dravoBusStates.erase(it);
}

// --- Queries ---

bool Bus::trackPowerKnownOffLocked() const TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  // The clock is passed in because readings carry the time they were taken, and the model judges
  // them against now.
  return modell.trackPowerKnownOff(s_.weichen().trackPower, s_.clock().now());
}

bool Bus::kurzschlussAmWerkLocked() const TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  return modell.kurzschlussAmWerk(s_.clock().now());
}

bool Bus::blockPowerKnownOffLocked(const follower::FahrKarte& karte, const std::string& block) const
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  // Asked for every block of the map in each tick: no clock read where no feed can answer.
  if (!modell.hatFeeds()) return false;
  return modell.blockPowerKnownOff(karte, block, s_.clock().now());
}

std::optional<int64_t> Bus::boosterChannelStateForLocked(const std::string& itf, int64_t addr,
                                                         const std::string& kanal) const
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  return modell.boosterChannelStateFor(itf, addr, kanal, s_.clock().now());
}

std::map<std::string, bool> Bus::boosterPowerLocked(base::Time jetzt) const
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  std::map<std::string, bool> out;
  // An interface for which the model gives no answer is left out, so callers must read a missing
  // entry as unknown and not as off.
  for (const auto& [id, _] : modell.power)
    if (std::optional<bool> an = modell.boosterPowerFor(id, jetzt)) out[id] = *an;
  return out;
}

// Gives a name fit for messages: the trimmed project name, or the ID if that name is blank or the
// project has no such interface. " Halle " becomes "Halle".
std::string Bus::interfaceNameLocked(const std::string& itf) const
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  for (const project::Interface& i : s_.project.Interfaces)
    if (i.ID == itf) {
      const std::string_view name = base::trimSpace(i.Name);
      return name.empty() ? itf : std::string(name);
    }
  return itf;
}

std::string Bus::interfaceName(const std::string& itf) const {
  base::MutexLock lock(s_.mu);
  return interfaceNameLocked(itf);
}

void Bus::boosterFeedsSetzenLocked(const std::map<std::string, follower::FollowerBoosterFeed>&
                                       feeds) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  // The model and the operating stop each keep the feeds, so both are set under the same lock;
  // setting only one would let them judge by different wiring.
  modell.feedsSetzen(feeds);
  s_.betriebshalt().boosterFeeds = feeds;
}

// Null means either no entry or an entry without a state; callers need not tell them apart.
Bus::StatePtr Bus::busStateLocked(const std::string& itf) const TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  auto it = dravoBusStates.find(itf);
  return it == dravoBusStates.end() ? nullptr : it->second;
}

void Bus::busStateSetzenLocked(const std::string& itf,
                               StatePtr st) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  // Stores and nothing more: no power reading, no fingerprint and no broadcast. A caller that
  // wants those has to trigger them after releasing the lock.
  dravoBusStates[itf] = std::move(st);
}

// --- Main track ---

void Bus::hauptgleisAnGemessen(const std::string& itf) {
  // This part has its own mutex, and recordBoosterState comes here after giving up the central
  // lock, so the two are not nested. Erasing the noted time keeps it from being matched with a
  // later off.
  einschaltStand& e = s_.betriebshalt().einschalten;
  base::MutexLock lock(e.mu);
  e.hauptAus.erase(itf);
}

void Bus::hauptgleisAusGemessen(const std::string& itf, bool warAn) {
  einschaltStand& e = s_.betriebshalt().einschalten;
  std::optional<base::Time> ansage;
  {
    base::MutexLock lock(e.mu);
    if (auto it = e.hauptAus.find(itf); it != e.hauptAus.end()) {
      ansage = it->second;
      // The noted time is used up by the first off reading, so a repeated one finds none and is
      // judged by warAn alone.
      e.hauptAus.erase(it);
    }
  }
  // Decided and raised outside the block, so the mutex is not held while the operating stop does
  // its work.
  if (generationHoch(warAn, ansage, s_.clock().now())) s_.betriebshalt().ausGenHoch({itf});
}

}  // namespace talvor::server
