/*
 * Brings feedback events from the drivers to the subscribers and keeps the streams behind them
 * running. reconcileFeedbackSupervisors starts a supervisor task for an interface that should
 * deliver feedback; the supervisor subscribes at the hub, and the first subscription starts
 * runFeedbackStream. That task folds events into its own module list and channel map and passes
 * them through publiziere to feedbackByItf and then to the subscriber queues. The entry in
 * streams_ links the tasks: once it is gone, the supervisor notices, waits and subscribes again,
 * which starts a fresh stream. How a stream ended decides whether its interface is marked down.
 */
#include "server/melder/melder.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "base/time.h"
#include "server/treiber/treiber.h"
#include "server/zustand/stroeme.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;
using namespace std::chrono_literals;

namespace {

bool enthaelt(const json::List<std::string>& l, std::string_view w) {
  return std::find(l.begin(), l.end(), w) != l.end();
}

}  // namespace

void anbieten(const FeedbackPost& q, const FeedbackStatePtr& st) {
  q.offer(st, base::Offer::dropOldest);
}

FeedbackStatePtr feedbackStandBauen(const std::string& id, std::vector<FeedbackModule>& module,
                                    const KanalMap& kanaele, bool rescanned,
                                    const std::string& zeit) {
  auto st = std::make_shared<FeedbackState>();
  st->Channels = sortedChannels(kanaele);
  std::set<int64_t> mitStrom;
  for (const FeedbackChannel& c : st->Channels)
    if (c.CurrentMA > 0) mitStrom.insert(c.Module);
  // A measured current proves track power even before the module has reported its status: with
  // StatusSeen false and one channel at 5 mA the module still counts as active, with 0 mA on its
  // channels it does not.
  for (FeedbackModule& m : module)
    m.DccAktiv = (m.StatusSeen && m.DccPower) || mitStrom.contains(m.Addr);
  st->Updated = zeit;
  st->InterfaceID = id;
  st->Modules = module;
  st->Rescanned = rescanned;
  return st;
}

Melder::Melder(Server& s)
    : s_(s),
      stroeme_(base::Context::background()),
      waechter_(base::Context::background()),
      monitor_(base::Context::background()) {}

Melder::~Melder() { stop(); }

// The flag comes first, so that a reconciliation requested from now on returns at once.
// Supervisors are stopped before the streams because a running supervisor would subscribe again
// and start another stream. Both groups are stopped outside hubMu_, which their tasks take
// themselves while winding down.
void Melder::stop() {
  gestoppt_.store(true);
  monitor_.stop();
  {
    base::MutexLock lock(hubMu_);
    for (auto& [id, abbruch] : supervisors_) abbruch();
    supervisors_.clear();
  }
  waechter_.stop();
  stroeme_.stop();
}

// The returned shared pointer keeps the registry alive after the lock is released, so callers can
// query drivers without holding the central lock.
std::shared_ptr<drv::Registry> Melder::registry() {
  base::MutexLock lock(s_.mu);
  return s_.drivers;
}

// Name "Yard" with host "h1" gives "Yard (h1)"; a blank name gives the host alone, and an id the
// project does not know is returned unchanged.
std::string Melder::geraeteBezeichnungFuer(const std::string& id) {
  base::MutexLock lock(s_.mu);
  for (const project::Interface& itf : s_.project.Interfaces) {
    if (itf.ID != id) continue;
    const std::string name(base::trimSpace(itf.Name));
    return name.empty() ? itf.Host : name + " (" + itf.Host + ")";
  }
  return id;
}

// --- Hub ---

FeedbackPost Melder::subscribeFeedbackStream(const std::string& id, bool force) {
  FeedbackPost q = FeedbackPost::make(1);
  base::MutexLock lock(hubMu_);
  auto it = streams_.find(id);
  // Only the subscription that creates the entry starts a task, so `force` has no effect when a
  // stream for this id already exists. Entry and first subscriber are added under one lock, which
  // is why an entry is never seen without subscribers.
  if (it == streams_.end()) {
    auto [ctx, abbruch] = base::withCancel(stroeme_.context());
    feedbackStream st;
    st.cancel = abbruch;
    // Besides carrying bus scan results, this channel identifies the stream:
    // stopFeedbackStreamEigen compares it to tell one stream from a later one under the same id.
    st.moduleUpdate = base::Chan<std::vector<drv::BusModule>>::make(1);
    it = streams_.emplace(id, std::move(st)).first;
    stroeme_.go([this, ctx = ctx, id, force, mu = it->second.moduleUpdate](base::Context) {
      runFeedbackStream(ctx, id, force, mu);
    });
  }
  it->second.subscribers.push_back(q);
  // A late subscriber gets the last state right away instead of waiting for the next change. Doing
  // it under hubMu_ keeps broadcastFeedback from slipping in between, so an older state cannot
  // replace a newer one in the queue.
  if (it->second.letzter) anbieten(q, it->second.letzter);
  return q;
}

void Melder::unsubscribeFeedbackStream(const std::string& id, const FeedbackPost& q) {
  base::MutexLock lock(hubMu_);
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  // If the stream was replaced meanwhile, q is not in the new entry; nothing is erased and the new
  // stream keeps its subscribers.
  std::erase(it->second.subscribers, q);
  // The last subscriber leaving ends the stream. The entry goes at once, without waiting for the
  // task, so the next subscription starts a new stream.
  if (it->second.subscribers.empty()) {
    it->second.cancel();
    streams_.erase(it);
  }
}

bool Melder::feedbackStreamActive(const std::string& id) {
  base::MutexLock lock(hubMu_);
  return streams_.contains(id);
}

// False both when the stream is gone and when another one runs under the same id without q, so a
// holder also notices that its stream was replaced.
bool Melder::feedbackStreamAbonniert(const std::string& id, const FeedbackPost& q) {
  base::MutexLock lock(hubMu_);
  auto it = streams_.find(id);
  return it != streams_.end() && std::find(it->second.subscribers.begin(),
                                           it->second.subscribers.end(),
                                           q) != it->second.subscribers.end();
}

// Ends the stream whoever is subscribed. The subscribers get no message; holdFeedbackStream finds
// out through its periodic check.
void Melder::stopFeedbackStream(const std::string& id) {
  if (id.empty()) return;
  base::MutexLock lock(hubMu_);
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  it->second.cancel();
  streams_.erase(it);
  if (nachbarn.stromEndeMerken) nachbarn.stromEndeMerken(id, s_.clock().now());
}

bool Melder::stopFeedbackStreamEigen(const std::string& id,
                                     const base::Chan<std::vector<drv::BusModule>>& eigen) {
  base::MutexLock lock(hubMu_);
  auto it = streams_.find(id);
  // A task that ends late may find a successor under its id. Without the channel comparison it
  // would cancel and remove that successor.
  if (it == streams_.end() || !(it->second.moduleUpdate == eigen)) return false;
  it->second.cancel();
  streams_.erase(it);
  if (nachbarn.stromEndeMerken) nachbarn.stromEndeMerken(id, s_.clock().now());
  return true;
}

// True means the list was queued for the stream, not that it has been applied. A list still
// waiting is replaced by the newer one.
bool Melder::pushModuleUpdate(const std::string& id, std::vector<drv::BusModule> module) {
  base::Chan<std::vector<drv::BusModule>> q;
  {
    base::MutexLock lock(hubMu_);
    auto it = streams_.find(id);
    if (it == streams_.end()) return false;
    q = it->second.moduleUpdate;
  }
  q.offer(std::move(module), base::Offer::dropOldest);
  return true;
}

void Melder::broadcastFeedback(const std::string& id, FeedbackStatePtr st) {
  base::MutexLock lock(hubMu_);
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  // The last state is kept and handed out under the same lock, so a subscriber joining at this
  // moment gets it one way or the other.
  it->second.letzter = st;
  for (const FeedbackPost& q : it->second.subscribers) anbieten(q, st);
}

// --- Views ---

FeedbackState Melder::feedbackFuerLocked(const std::string& id) {
  auto it = feedbackByItf.find(id);
  if (it != feedbackByItf.end()) return it->second;
  FeedbackState leer;
  leer.InterfaceID = id;
  return leer;
}

// The pointers refer into feedbackByItf and hold only while the central lock is held and their
// entries stay in the table.
std::vector<const FeedbackState*> Melder::feedbackAlleLocked() {
  std::vector<const FeedbackState*> out;
  for (const auto& [id, st] : feedbackByItf) out.push_back(&st);
  return out;
}

FeedbackState Melder::feedbackHauptLocked() {
  // An interface marked as standard for feedback wins even if its state has no channels, provided
  // it has an entry in the table.
  for (const project::Interface& itf : s_.project.Interfaces)
    if (enthaelt(itf.StandardFor, "feedback"))
      if (auto it = feedbackByItf.find(itf.ID); it != feedbackByItf.end()) return it->second;
  const FeedbackState* best = nullptr;
  // Otherwise the state with the most channels is taken. The comparison is strict, so the first id
  // wins a tie: with 8, 16 and 16 channels the second entry is returned. If no state has channels,
  // the result is an empty state.
  for (const auto& [id, st] : feedbackByItf)
    if (!st.Channels.empty() && (!best || st.Channels.size() > best->Channels.size())) best = &st;
  return best ? *best : FeedbackState{};
}

// Returns interface, module and channel of the first hit in id order. A channel that still lists
// the address but is no longer occupied does not count.
std::tuple<std::string, int64_t, int64_t, bool> Melder::railComGeraeteLocked(int64_t adresse) {
  for (const auto& [id, st] : feedbackByItf)
    for (const FeedbackChannel& c : st.Channels)
      if (c.Occupied && std::find(c.RailCom.begin(), c.RailCom.end(), adresse) != c.RailCom.end())
        return {id, c.Module, c.Channel, true};
  return {"", 0, 0, false};
}

// --- Stream task ---

std::optional<Melder::ziel> Melder::feedbackTargetForStream(const std::string& id) {
  // The device and the registry are copied out under the central lock, and the drivers are asked
  // only after it is released. An unknown, disabled or offline interface leaves `dev` empty.
  std::optional<drv::Device> dev;
  std::shared_ptr<drv::Registry> reg;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Interface& itf : s_.project.Interfaces) {
      if (itf.ID != id) continue;
      auto st = s_.treiber().statusesLocked().find(id);
      const bool online = s_.hardwareOnline && itf.Enabled &&
                          st != s_.treiber().statusesLocked().end() && st->second.Online;
      if (online) dev = deviceFuerMelderLocked(itf);
      break;
    }
    reg = s_.drivers;
  }
  if (!dev) return std::nullopt;
  auto quelle = drv::erstesMit<drv::FeedbackSource>(reg.get(), *dev);
  auto scanner = drv::erstesMit<drv::BusScanner>(reg.get(), *dev);
  // Both abilities are required, so a returned target has a non-null source and scanner.
  if (!quelle || !scanner) return std::nullopt;
  return ziel{quelle, scanner, *dev};
}

std::shared_ptr<drv::MelderInventarNutzer> Melder::melderInventarNutzerFor(const drv::Device& dev) {
  std::shared_ptr<drv::Registry> reg = registry();
  return drv::erstesMit<drv::MelderInventarNutzer>(reg.get(), dev);
}

std::shared_ptr<drv::MelderMithoerer> Melder::melderMithoerer(const drv::Device& dev) {
  std::shared_ptr<drv::Registry> reg = registry();
  if (!reg) return nullptr;
  // The ability alone is not enough: a driver may offer it and still decline this device, so the
  // search goes on until one agrees.
  for (const std::shared_ptr<drv::Driver>& d : reg->DriversFor(dev))
    if (auto m = drv::faehigkeit<drv::MelderMithoerer>(d); m && m->HoertMelderMit(dev)) return m;
  return nullptr;
}

bool Melder::melderNurMithoeren(const drv::Device& dev) {
  std::shared_ptr<drv::MelderMithoerer> m = melderMithoerer(dev);
  return m && m->HoertNurMit(dev);
}

// Limits a message to one per key and kMelderLogAbstand: logged at 0 s, the key is refused at 59 s
// and due again at 60 s. A refusal does not move the stored time, so constant repetition cannot
// silence a message for good.
bool Melder::aufbauFehlerLogFaellig(const std::string& key) {
  const base::Time jetzt = s_.clock().now();
  base::MutexLock lock(drosselMu_);
  auto it = drossel_.find(key);
  if (it != drossel_.end() && jetzt.sub(it->second) < kMelderLogAbstand) return false;
  // A full table first drops the expired keys. If it is still full, the message is logged but its
  // key is not stored, which bounds the memory at the price of a possible repeat.
  if (drossel_.size() >= kMelderDrosselMax)
    std::erase_if(drossel_, [&](const auto& e) { return jetzt.sub(e.second) >= kMelderLogAbstand; });
  if (drossel_.size() < kMelderDrosselMax) drossel_[key] = jetzt;
  return true;
}

void Melder::melderHinweiseLoggen(const std::string& id, const std::string& name,
                                  const std::vector<drv::BusModule>& module) {
  for (const drv::BusModule& m : module) {
    auto it = m.Options.find("hinweis");
    if (it == m.Options.end() || !it->second.isString() || it->second.asString().empty()) continue;
    const std::string& h = it->second.asString();
    // The zero character separates id and hint, so each hint text has its own throttle and does
    // not share the one runFeedbackStream uses for set-up errors under the plain id.
    if (aufbauFehlerLogFaellig(id + std::string(1, '\0') + h))
      s_.logf("Melder-Strom %s: Hinweis — %s", name, h);
  }
}

void Melder::publiziere(const std::string& id, std::vector<FeedbackModule>& module,
                        const KanalMap& kanaele, bool rescanned) {
  FeedbackStatePtr st = feedbackStandBauen(id, module, kanaele, rescanned,
                                           base::formatClock(s_.clock().now().local()));
  // The table is written and the central lock released before broadcastFeedback takes hubMu_, so
  // the two locks are not nested and the table is up to date before subscribers wake.
  if (!id.empty()) {
    base::MutexLock lock(s_.mu);
    feedbackByItf[id] = *st;
  }
  broadcastFeedback(id, std::move(st));
}

// Runs one stream from set-up to end. The module list and channel map belong to this task alone
// and need no lock; others see only the states published from them.
void Melder::runFeedbackStream(base::Context ctx, std::string id, bool force,
                               base::Chan<std::vector<drv::BusModule>> moduleUpdate) {
  bool neuaufbau = false;
  base::Ticker takt;
  // Cleans up on every return path. It is declared after the locals it refers to and is therefore
  // destroyed before them. The stream's entry is removed before the reconciliation, so that a new
  // subscription starts a new stream instead of joining this ending one.
  struct Aufraeumen {
    Melder& m;
    const std::string& id;
    base::Chan<std::vector<drv::BusModule>>& mu;
    base::Ticker& takt;
    bool& neuaufbau;
    ~Aufraeumen() {
      takt.stop();
      m.stopFeedbackStreamEigen(id, mu);
      if (neuaufbau) m.streamsAbgleichen();
    }
  } aufraeumen{*this, id, moduleUpdate, takt, neuaufbau};

  std::optional<ziel> z = feedbackTargetForStream(id);
  if (!z) {
    if (nachbarn.aufbauMerken)
      nachbarn.aufbauMerken(id, "kein Aufbau möglich: das Gerät ist nicht verbunden oder hat "
                                "keinen Melde-Treiber");
    return;
  }
  const std::string name = geraeteBezeichnungFuer(id);
  const base::Time beginn = s_.clock().now();
  base::Result<drv::FeedbackAbo> abo = z->quelle->SubscribeFeedback(ctx, z->dev, force);
  if (!abo) {
    // A cancelled set-up is no failure of the device, so the recorded error is cleared and no
    // failed connection is reported.
    if (ctx.err()) {
      s_.logf("Melder-Strom %s: Aufbau abgebrochen (vom Sirdal beendet).", name);
      if (nachbarn.aufbauMerken) nachbarn.aufbauMerken(id, "");
      return;
    }
    // The supervisor tries again after at most about 2.5 s (up to 1 s until its check notices,
    // then a 1.5 s pause), so the log line is throttled. The recorded error below is renewed on
    // each attempt.
    if (aufbauFehlerLogFaellig(id))
      s_.logf("Melder-Strom %s: Verbindungsaufbau fehlgeschlagen: %v", name, abo.error());
    if (nachbarn.aufbauMerken) nachbarn.aufbauMerken(id, abo.error().message());
    if (nachbarn.verbindungAufbauGescheitert)
      nachbarn.verbindungAufbauGescheitert(id, "melder", abo.error());
    return;
  }
  if (nachbarn.aufbauMerken) nachbarn.aufbauMerken(id, "");
  if (nachbarn.verbindungBegonnen) nachbarn.verbindungBegonnen(id);
  melderHinweiseLoggen(id, name, abo->module);
  std::vector<FeedbackModule> module = feedbackModulesFromScan(abo->module);
  const auto zeit = [this] { return base::formatClock(s_.clock().now().local()); };
  KanalMap kanaele = buildFeedbackChannels(module, nullptr, zeit());
  if (!module.empty()) {
    s_.logf("Melder-Strom %s gestartet: %d Modul(e), Live-Events aktiv.", name,
            static_cast<int64_t>(module.size()));
  } else {
    s_.logf("Melder-Strom %s gestartet: keine Module gemeldet — nichts zu zeigen, bis ein "
            "Rückmelde-Gerät erkannt oder ein Melder gebunden ist.",
            name);
  }
  // Published before any event arrives, so subscribers see the modules found at set-up even if the
  // bus stays quiet.
  publiziere(id, module, kanaele, false);
  takt = s_.clock().newTicker(kMelderTakt);
  bool schmutzig = false;
  // A driver that listens along on its bus hears modules the plan does not bind; such a module
  // is taken in through a bus scan before its events count.
  const bool mithoeren = melderMithoerer(z->dev) != nullptr;

  // Folds one event into the working state. It only sets the dirty flag; the ticker publishes, so
  // twenty events within one tick lead to a single new state.
  const auto falte = [&](const drv::FeedbackEvent& e) {
    int64_t modul = 0;
    // Only plain digits are converted, and at most 15 of them, which always fit into int64_t, so
    // std::stoll cannot throw. "0012" becomes 12; an empty id or "A7" counts as module 0.
    if (!e.ModuleID.empty() &&
        std::all_of(e.ModuleID.begin(), e.ModuleID.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        e.ModuleID.size() < 16)
      modul = std::stoll(e.ModuleID);
    if (mithoeren && z->scanner) {
      melderInventarErgebnis inv = melderInventarNachziehen(ctx, name, *z->scanner, modul, z->dev, module);
      // An event from a module that is still unknown after the inventory check is dropped without
      // marking the state dirty.
      if (!inv.bekannt) return;
      if (inv.geaendert) {
        module = std::move(inv.module);
        // The old map is passed along because the channels are rebuilt for a changed module list
        // while the stream is running.
        kanaele = buildFeedbackChannels(module, &kanaele, zeit());
      }
    }
    // Channel 0 carries the status of the module itself; other numbers are one of its channels.
    if (e.Channel != 0) {
      const KanalSchluessel key{modul, e.Channel};
      FeedbackChannel alt;
      if (auto it = kanaele.find(key); it != kanaele.end()) alt = it->second;
      // Starting from the previous entry keeps what the event does not carry, above all
      // LastChange, which moves only when melderAnders sees a difference.
      FeedbackChannel neu = alt;
      neu.Module = modul;
      neu.Channel = e.Channel;
      neu.Occupied = e.Occupied;
      neu.Short = e.Short;
      neu.CurrentMA = e.CurrentMA;
      neu.CurrentRaw = e.CurrentRaw;
      neu.TrackQuality = e.TrackQuality;
      neu.RailCom = e.RailCom;
      neu.RailComDirs = e.RailComDirs;
      neu.Triggered = e.Triggered;
      neu.Shorts = e.Shorts;
      neu.Ghosts = e.Ghosts;
      if (melderAnders(alt, neu)) neu.LastChange = zeit();
      kanaele[key] = std::move(neu);
    } else {
      for (FeedbackModule& m : module) {
        if (m.Addr != modul) continue;
        m.DccPower = e.DccPower;
        m.RailComFound = e.RailComFound;
        m.ProgMode = e.ProgMode;
        m.StatusSeen = true;
        // A reading of 0 or less leaves the last bus voltage in place.
        if (e.BusMv > 0) m.BusMv = e.BusMv;
        break;
      }
    }
    schmutzig = true;
  };

  enum class Ende { keins, kontext, geschlossen };
  Ende ende = Ende::keins;
  bool gehoert = false;  // the device sent something since the last tick
  int64_t ereignisse = 0;
  while (ende == Ende::keins) {
    base::select(
        base::recvCase(takt.c(),
                       [&] {
                         // Reported once per tick rather than per event, so busy traffic does not
                         // take the central lock each time. Events that `falte` dropped count too,
                         // since they also show that the device is sending.
                         if (gehoert) {
                           base::MutexLock lock(s_.mu);
                           s_.treiber().gehoertLocked(id);
                         }
                         gehoert = false;
                         if (!schmutzig) return;
                         publiziere(id, module, kanaele, false);
                         schmutzig = false;
                       }),
        base::recvCase(abo->c,
                       [&](std::optional<drv::FeedbackEvent> e) {
                         // An empty value means that the driver closed the channel; the reason is
                         // looked up after the loop.
                         if (!e) {
                           ende = Ende::geschlossen;
                           return;
                         }
                         gehoert = true;
                         ++ereignisse;
                         falte(*e);
                       }),
        base::recvCase(moduleUpdate,
                       [&](std::optional<std::vector<drv::BusModule>> liste) {
                         if (!liste) return;
                         module = feedbackModulesFromScan(*liste);
                         kanaele = buildFeedbackChannels(module, &kanaele, zeit());
                         s_.logf("Melder-Strom %s: Inventar aktualisiert (Bus-Scan): %d Modul(e).",
                                 name, static_cast<int64_t>(module.size()));
                         // A scan result is published at once instead of waiting for the tick,
                         // with the rescan flag set.
                         publiziere(id, module, kanaele, true);
                       }),
        base::recvCase(ctx.done(), [&] { ende = Ende::kontext; }));
  }

  std::shared_ptr<drv::Registry> reg = registry();
  // The program itself ended the stream, so only the record is filed. The interface is not marked
  // down, and `neuaufbau` stays false, so no reconciliation follows.
  if (ende == Ende::kontext) {
    s_.logf("Melder-Strom %s beendet.", name);
    (void)eigenesEndeAkte(
        id, "melder", abo->c,
        [&]() -> std::optional<drv::StreamEnde> {
          if (auto q = drv::erstesMit<drv::StreamEndeQuelle>(reg.get(), z->dev))
            return q->LetztesStreamEnde(z->dev);
          return std::nullopt;
        },
        beginn, ereignisse);
    return;
  }
  std::optional<drv::StreamEnde> se;
  if (auto q = drv::erstesMit<drv::StreamEndeQuelle>(reg.get(), z->dev)) se = q->LetztesStreamEnde(z->dev);
  bool vorhanden = se.has_value();
  neuaufbau = se && se->Weg == drv::kWegNeuaufbau;
  const bool nurMit = melderNurMithoeren(z->dev);
  // For a driver that only listens along, the end of the stream says nothing about the device.
  // Whatever the driver recorded, it is treated as a rebuild.
  if (nurMit && !neuaufbau) {
    if (!se) se = drv::StreamEnde{};
    se->Weg = drv::kWegNeuaufbau;
    vorhanden = true;
    neuaufbau = true;
  }
  // Decides the consequences. A rebuild or a cancelled context is expected and leaves the
  // interface up; a lost session is noted in melderPost and leaves it up as well. Any other end,
  // including one without a driver record, marks the interface down.
  const bool erwartet = neuaufbau || ctx.err().has_value();
  // A device that answers but had lost the session is no failed device: the supervisor builds
  // the session anew, while what the stream reported before counts as lost.
  const bool neustart = !erwartet && se && se->Weg == drv::kWegNeustart;
  if (neustart) melderPost.ausfallMerken(id, s_.clock().now());
  VerbindungsAkte akte =
      verbindungBeendet(id, "melder", vorhanden, erwartet, se.value_or(drv::StreamEnde{}));
  if (!nurMit) s_.logf("Melder-Strom %s: Verbindung beendet — %s", name, akte.Text);
  if (!erwartet && !neustart) markInterfaceDownByID(id, akte);
}

VerbindungsAkte Melder::verbindungBeendet(const std::string& id, const std::string& kind,
                                          bool bekannt, bool erwartet,
                                          const drv::StreamEnde& ende) {
  // The hook may return nothing, in which case the record is made here just as without a hook.
  if (nachbarn.verbindungBeendet)
    if (std::optional<VerbindungsAkte> a = nachbarn.verbindungBeendet(id, kind, bekannt, erwartet, ende))
      return *a;
  VerbindungsAkte a;
  a.Weg = bekannt ? ende.Weg : std::string(drv::kWegUnbekannt);
  // The order of these corrections matters: an expected end with an empty way first becomes
  // unknown and then local. The text is made last, from the corrected way.
  if (a.Weg.empty()) a.Weg = drv::kWegUnbekannt;
  if (erwartet && (a.Weg == drv::kWegUnbekannt || a.Weg == drv::kWegLesefehler))
    a.Weg = drv::kWegLokal;
  // A record without an end time gets the current time.
  a.EndeZeit = ende.Ende == base::Time{} ? s_.clock().now() : ende.Ende;
  a.Ende = zeitLokal(a.EndeZeit);
  a.Text = wegText(a.Weg, ende.Grund);
  return a;
}

// --- Supervisors ---

void Melder::reconcileFeedbackSupervisors() {
  // Brings the supervisors in line with the project. With a and b running and b and c wanted, it
  // starts c, leaves b untouched, and cancels a and drops its state.
  if (gestoppt_.load()) return;
  std::vector<std::pair<std::string, drv::Device>> kandidaten;
  std::shared_ptr<drv::Registry> reg;
  {
    base::MutexLock lock(s_.mu);
    if (s_.hardwareOnline) {
      for (const project::Interface& itf : s_.project.Interfaces) {
        auto st = s_.treiber().statusesLocked().find(itf.ID);
        if (st == s_.treiber().statusesLocked().end() || !st->second.Online) continue;
        if (!itf.Enabled || !enthaelt(itf.Capabilities, "feedback")) continue;
        kandidaten.emplace_back(itf.ID, deviceFromInterface(itf));
      }
    }
    reg = s_.drivers;
  }
  std::set<std::string> gewollt;
  // Drivers are asked here, between the two locked sections. An interface that claims the feedback
  // capability but has no driver for it gets no supervisor.
  for (const auto& [id, dev] : kandidaten)
    if (drv::erstesMit<drv::FeedbackSource>(reg.get(), dev)) gewollt.insert(id);
  std::vector<std::string> weg;
  {
    base::MutexLock lock(hubMu_);
    for (const std::string& id : gewollt) {
      if (supervisors_.contains(id)) continue;
      auto [ctx, abbruch] = base::withCancel(waechter_.context());
      supervisors_[id] = abbruch;
      waechter_.go([this, ctx = ctx, id](base::Context) { superviseFeedbackStream(ctx, id); });
    }
    for (auto it = supervisors_.begin(); it != supervisors_.end();) {
      if (gewollt.contains(it->first)) {
        ++it;
        continue;
      }
      it->second();
      weg.push_back(it->first);
      it = supervisors_.erase(it);
    }
  }
  // The states of dropped interfaces are erased only after hubMu_ is released, because
  // feedbackByItf needs the central lock.
  if (weg.empty()) return;
  base::MutexLock lock(s_.mu);
  for (const std::string& id : weg) feedbackByItf.erase(id);
}

// Pairs each subscription with an unsubscription, even if the stream is already gone. The pause
// before the next round keeps a failing set-up from being repeated without a break, and
// cancellation cuts it short.
void Melder::superviseFeedbackStream(base::Context ctx, std::string id) {
  while (!ctx.err()) {
    FeedbackPost q = subscribeFeedbackStream(id, false);
    holdFeedbackStream(ctx, id, q);
    unsubscribeFeedbackStream(id, q);
    bool ende = false;
    base::select(base::timeoutCase(s_.clock(), kMelderNeuVersuch),
                 base::recvCase(ctx.done(), [&] { ende = true; }));
    if (ende) return;
  }
}

void Melder::holdFeedbackStream(const base::Context& ctx, const std::string& id,
                                const FeedbackPost& q) {
  base::Ticker t = s_.clock().newTicker(kMelderHalteTakt);
  bool weiter = true;
  while (weiter) {
    // States arriving in q are discarded; the supervisor subscribes only to keep the stream alive.
    // Removing a stream sends nothing to q, hence the check on every tick.
    base::select(base::recvCase(ctx.done(), [&] { weiter = false; }), base::recvCase(q),
                 base::recvCase(t.c(), [&] { weiter = feedbackStreamAbonniert(id, q); }));
  }
  t.stop();
}

void Melder::streamsAbgleichen() {
  if (gestoppt_.load()) return;
  // With the hook set, the whole reconciliation is left to it, and it runs without abgleichMu_
  // being held here.
  if (nachbarn.reconcileLocoStreams) return nachbarn.reconcileLocoStreams();
  // Streams ending at the same time can each ask for a reconciliation; the mutex lets these run
  // one after the other, supervisors before the multiplexer's feeds.
  base::MutexLock lock(abgleichMu_);
  reconcileFeedbackSupervisors();
  s_.stroeme().reconcileStreamMux();
}

}  // namespace talvor::server
