// The locomotive event streams: the reconciliation that keeps one supervisor per interface
// that drives locomotives and offers events, the supervisor with its growing pauses, one run
// of the stream (start state, RailCom sender, seeding, the 150 ms publication, echo check),
// the placed locomotives and the start-state commands.
#include <algorithm>

#include "base/format.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "base/vorladen.h"
#include "project/lokindex.h"
#include "server/betrieb/optionen.h"
#include "server/lok/lok.h"
#include "server/melder/melder.h"
#include "server/treiber/treiber.h"
#include "server/zustand/stroeme.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

bool hat(const json::List<std::string>& l, std::string_view w) {
  return std::find(l.begin(), l.end(), w) != l.end();
}

}  // namespace

// Ends the supervisors and background tasks. The flag is set before anything is cancelled, because
// reconcileLocoStreams checks it on entry and would otherwise start new supervisors for the
// streams ended here.
void Lok::stop() {
  gestoppt_.store(true);
  {
    base::MutexLock lock(hub.mu);
    for (auto& [_, abbruch] : hub.supervisors) abbruch();
    hub.supervisors.clear();
  }
  stroeme_.stop();
  aufgaben_.stop();
}

// The function does not receive the group's context. A task that may wait long has to take
// aufgaben_.context() itself, as senderFunktionAnFuerZug does for its time limit.
void Lok::starteAufgabe(std::function<void()> fn) {
  aufgaben_.go([fn = std::move(fn)](base::Context) { fn(); });
}

// Empty when no drive interface is found; callers have to treat that as "no standard" and not as
// an ID.
std::string Lok::standardFahrInterface() {
  std::optional<project::Interface> i = s_.treiber().interfaceByRoleOrID("drive", "");
  return i ? i->ID : "";
}

// The registry is held by a shared pointer taken under the lock, so it stays alive here even if
// s_.drivers is replaced meanwhile.
std::shared_ptr<drv::LocoEventSource> Lok::locoEventSourceFor(const drv::Device& dev) {
  std::shared_ptr<drv::Registry> reg;
  {
    base::MutexLock lock(s_.mu);
    reg = s_.drivers;
  }
  return drv::erstesMit<drv::LocoEventSource>(reg.get(), dev);
}

// --- Reconciliation ---

void Lok::reconcileLocoStreams() {
  if (gestoppt_.load()) return;
  // Passes run one after the other, so an older candidate list can't undo the work of a newer one.
  // Within a pass s_.mu and hub.mu are taken in turn and not nested; keep it that way when adding
  // steps.
  base::MutexLock abgleich(hub.reconcileMu);
  std::vector<std::pair<std::string, drv::Device>> kandidaten;
  {
    base::MutexLock lock(s_.mu);
    // With the hardware offline the candidate list stays empty, and the second loop below then
    // ends all supervisors.
    if (s_.hardwareOnline) {
      const auto& statuses = s_.treiber().statusesLocked();
      for (const project::Interface& itf : s_.project.Interfaces) {
        auto st = statuses.find(itf.ID);
        if (st == statuses.end() || !st->second.Online || !itf.Enabled) continue;
        if (nachbarn.busPollPausiertLocked && nachbarn.busPollPausiertLocked(itf.ID)) continue;
        // An interface that lists no capabilities counts as able to drive; a list without "drive"
        // rules it out.
        if (!itf.Capabilities.empty() && !hat(itf.Capabilities, "drive")) continue;
        kandidaten.emplace_back(itf.ID, deviceFromInterface(itf));
      }
    }
  }
  // locoEventSourceFor locks s_.mu itself, so it is asked after the block above has released it.
  std::set<std::string> gewollt;
  for (const auto& [id, dev] : kandidaten)
    if (locoEventSourceFor(dev)) gewollt.insert(id);
  std::vector<std::string> weg;
  {
    base::MutexLock lock(hub.mu);
    for (const std::string& id : gewollt) {
      // A running supervisor is left alone. With A and B running and B and C wanted, C is started,
      // A is cancelled and B keeps its connection. Changed device data reaches B at its next run,
      // which looks up its target afresh.
      if (hub.supervisors.contains(id)) continue;
      auto [ctx, abbruch] = base::withCancel(stroeme_.context());
      hub.supervisors[id] = abbruch;
      stroeme_.go([this, ctx = ctx, id](base::Context) { superviseLocoStream(ctx, id); });
    }
    for (auto it = hub.supervisors.begin(); it != hub.supervisors.end();) {
      if (gewollt.contains(it->first)) {
        ++it;
        continue;
      }
      // Cancels without waiting for the run to finish. The run may still be about to publish,
      // which is why veroeffentlichen checks its context under s_.mu.
      it->second();
      weg.push_back(it->first);
      it = hub.supervisors.erase(it);
    }
  }
  // Viewers would keep the last speeds of a stream that has ended. The stored state is removed,
  // and an empty list goes out in its place.
  for (const std::string& id : weg) {
    {
      base::MutexLock lock(s_.mu);
      locoLive.erase(id);
    }
    const base::Time jetzt = s_.clock().now();
    hub.broadcast(id, std::make_shared<const LocoLiveState>(
                          LocoLiveState{.Updated = base::formatClock(jetzt.local()),
                                        .InterfaceID = id,
                                        .Locos = std::vector<LocoLive>{},
                                        .Zeit = jetzt}));
  }
  // The other reconciliations follow in the same pass, after the locomotive supervisors have been
  // brought up to date.
  s_.melder().reconcileFeedbackSupervisors();
  if (nachbarn.reconcileBusSupervisors) nachbarn.reconcileBusSupervisors();
  reconcileFollowerFeeds();
  s_.stroeme().reconcileStreamMux();
}

void Lok::reconcileFollowerFeeds() {
  // The follower feeds of the interfaces join here with their area.
  if (nachbarn.reconcileFollowerFeeds) nachbarn.reconcileFollowerFeeds();
}

// Does nothing when the interface has no supervisor. The stored live state is left as it is, and a
// later reconciliation starts the stream again if the interface is a candidate then.
void Lok::stopLocoStream(const std::string& itf) {
  base::CancelFunc abbruch;
  {
    base::MutexLock lock(hub.mu);
    auto it = hub.supervisors.find(itf);
    if (it == hub.supervisors.end()) return;
    // The cancel function is moved out so that it can be called after hub.mu is released.
    abbruch = std::move(it->second);
    hub.supervisors.erase(it);
  }
  abbruch();
  s_.logf("Lok-Event-Verbindung %s für Firmware-Update angehalten.", itf);
}

// Looked up anew for each run, so a reconnect uses the interface's current data. Empty when the
// interface is gone, disabled or offline, or when its driver offers no events; the supervisor
// counts that as a failed attempt.
std::optional<Lok::stromZiel> Lok::locoTargetForStream(const std::string& id) {
  std::optional<drv::Device> dev;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Interface& itf : s_.project.Interfaces) {
      if (itf.ID != id) continue;
      const auto& statuses = s_.treiber().statusesLocked();
      auto st = statuses.find(id);
      if (s_.hardwareOnline && itf.Enabled && st != statuses.end() && st->second.Online)
        dev = deviceFromInterface(itf);
      break;
    }
  }
  if (!dev) return std::nullopt;
  std::shared_ptr<drv::LocoEventSource> q = locoEventSourceFor(*dev);
  if (!q) return std::nullopt;
  return stromZiel{std::move(q), std::move(*dev)};
}

// --- Supervisor and run ---

void Lok::superviseLocoStream(const base::Context& ctx, const std::string& itf) {
  // Stays true until one run had its stream up. The zeroing of placed locomotives thus belongs to
  // the first connection; a reconnect after a dropped line must not halt trains that are driving.
  bool first = true;
  int fehler = 0;
  for (;;) {
    if (runLocoStreamOnce(ctx, itf, first)) {
      fehler = 0;
      first = false;
    } else {
      fehler = std::min(fehler + 1, kLokStromFehlerMax);
    }
    // The pause doubles with each failure in a row: the base pause after a good run, then 2, 4 and
    // 8 times that, up to the power set by kLokStromFehlerMax. The cap also keeps the shift within
    // range.
    const base::Duration pause = kLokStromPause * (int64_t{1} << fehler);
    bool ende = false;
    // Waiting on both lets a cancelled supervisor leave at once and not at the end of a long
    // pause.
    base::select(base::timeoutCase(s_.clock(), pause),
                 base::recvCase(ctx.done(), [&] { ende = true; }));
    if (ende) return;
  }
}

// Returns true once the stream was up, however it ended, and false when there was no target or the
// subscription failed. The supervisor takes its pause and its `first` from this.
bool Lok::runLocoStreamOnce(const base::Context& ctx, const std::string& id, bool first) {
  std::optional<stromZiel> ziel = locoTargetForStream(id);
  if (!ziel) return false;
  Melder& melder = s_.melder();
  const std::string name = melder.geraeteBezeichnungFuer(id);
  const base::Time beginn = s_.clock().now();
  base::Result<base::Chan<drv::LocoEvent>> abo = ziel->quelle->SubscribeLocoEvents(ctx, ziel->dev);
  if (!abo) {
    // A subscription cancelled by the server itself is no fault of the station and is not reported
    // as a failed connection.
    if (ctx.err()) {
      s_.logf("Lok-Event-Stream %s: Aufbau abgebrochen (vom Sirdal beendet).", name);
    } else {
      s_.logf("Lok-Event-Stream %s: Verbindung fehlgeschlagen: %v", name, abo.error());
      if (melder.nachbarn.verbindungAufbauGescheitert)
        melder.nachbarn.verbindungAufbauGescheitert(id, "lok", abo.error());
    }
    return false;
  }
  s_.logf("Lok-Event-Stream %s aktiv: höre Fremdsteuerung mit (beim Ostrel hält der Watchdog "
          "zugleich den Fahrstrom).",
          id);
  {
    base::MutexLock lock(s_.mu);
    mfxBindungenVergessenLocked(id);
  }
  // The pairs go out once the stream is up, so that each locomotive is bound once per
  // connection (the online step leaves an interface with a stream to this).
  starteAufgabe([this, id] { mfxBindungenBeimVerbinden(id); });
  // Taken before the start state goes out, so ostrelNachziehenBeimVerbinden gets the time the
  // stream came up and not the time after all the start commands.
  const base::Time t0 = s_.clock().now();
  // Nobody reads the channel while the start state is sent, and each placed locomotive can add two
  // entries by then: its speed 0 and its light. The rest is room for other commands. 100 placed
  // locomotives give 456 unless kInjectKapMin is larger.
  const size_t platziert = placedLocoCmds().size();
  const base::Chan<drv::LocoEvent> q =
      base::Chan<drv::LocoEvent>::make(std::max(kInjectKapMin, 2 * platziert + 256));
  {
    base::MutexLock lock(hub.mu);
    // Registered before the start state is sent, so that what injectLoco reports for those
    // commands can reach this run.
    hub.injects[id] = q;
  }
  base::Ticker takt;
  // Runs on every way out below this point. It is declared after the ticker and the channel, so it
  // is destroyed before them and its references still hold.
  struct Aufraeumen {
    Lok& l;
    const std::string& id;
    const base::Chan<drv::LocoEvent>& q;
    base::Ticker& takt;
    ~Aufraeumen() {
      takt.stop();
      l.injectAbmelden(id, q);
    }
  } aufraeumen{*this, id, q, takt};

  // Comes before the live map is seeded and the loop starts, so the first state published already
  // includes the halt.
  if (first) resetPlacedLocosToZero(ctx, ziel->dev);
  if (int64_t n = senderFunktionAn(ctx, ziel->dev); n > 0)
    s_.logf("RailCom-Sender: F%d an %d Senderadresse(n) aufgestellter mfx-Loks über %s.",
            kSenderFunktion, n, name);
  if (nachbarn.ostrelNachziehenBeimVerbinden)
    nachbarn.ostrelNachziehenBeimVerbinden(ctx, t0, ziel->dev);

  // The live map starts from the remembered state of this interface's locomotives.
  LocoLiveMap live;
  // By address, the time of the server's own last command. It is handed to injectFalten, and the
  // handler below uses it to recognise echoes.
  eigeneBefehle eigene;
  bool geaendert = false;
  {
    const std::set<int64_t> adressen = locoAddrsFuer(id);
    const std::map<int64_t, std::string> richtungen = lastLocoDirSnapshot();
    const std::map<int64_t, std::vector<int64_t>> funktionen = lastLocoFnsSnapshot();
    // Locomotives with functions on go first and take functions and direction. The second loop
    // adds those of which just a direction is known and skips addresses already present, or it
    // would overwrite their functions.
    for (int64_t a : adressen) {
      auto f = funktionen.find(a);
      if (f == funktionen.end() || f->second.empty()) continue;
      LocoLive l;
      l.Address = a;
      l.Direction = lastLocoDir(a);
      l.Functions = std::make_shared<const std::vector<int64_t>>(f->second);
      live[a] = std::move(l);
      geaendert = true;
    }
    for (int64_t a : adressen) {
      auto r = richtungen.find(a);
      if (r == richtungen.end() || live.contains(a)) continue;
      LocoLive l;
      l.Address = a;
      l.Direction = r->second;
      live[a] = std::move(l);
      geaendert = true;
    }
  }
  // Started after the start state, whose commands can take long, so that the publication rhythm
  // begins with the loop.
  takt = s_.clock().newTicker(kLokStromTakt);
  // Comes after the seeding, so that what was injected during the start state lies on top of the
  // remembered values and not beneath them.
  if (gesammelteFalten(id, q, live)) geaendert = true;

  // Folds one report into the live map and also into the memory that outlives this connection; the
  // next run seeds its map from there.
  const auto falten = [&](drv::LocoEvent& e) {
    applyLocoEvent(live, e);
    rememberLocoDir(e.Address, e.Direction);
    if (e.Kind == "speed") rememberLocoSpeed(e.Address, e.Speed);
    if (e.Kind == "function") {
      // One event names one function, but the memory holds the whole list. It is therefore taken
      // from the live entry after folding; an entry without a list is remembered as having nothing
      // on.
      if (auto it = live.find(e.Address); it != live.end()) {
        rememberLocoFns(e.Address, it->second.Functions ? *it->second.Functions
                                                        : std::vector<int64_t>{});
        fnStromMerken(id, e.Address);
      }
    }
    geaendert = true;
  };
  // Sorts the station's events. Those a neighbour handles return early and leave the live map and
  // the change mark alone; driving reports are checked for echoes and foreign control before they
  // are folded.
  const auto ereignis = [&](drv::LocoEvent& e) {
    if (e.Kind == "boosterstatus") {
      if (nachbarn.applyBoosterStatusEvent) nachbarn.applyBoosterStatusEvent(id, e.BoosterStatus);
      return;
    }
    if (e.Kind == "zentrale") {
      if (nachbarn.applyZentraleStatus && e.Zentrale) nachbarn.applyZentraleStatus(id, *e.Zentrale);
      return;
    }
    if (e.Kind == "zubehoer" && e.Zubehoer) {
      if (nachbarn.zubehoerVonAussenEinreihen)
        nachbarn.zubehoerVonAussenEinreihen(id, ziel->dev, *e.Zubehoer);
      return;
    }
    if (e.Kind == "tachrin") {
      if (nachbarn.applyTachrinEvent && e.Tachrin) nachbarn.applyTachrinEvent(id, e.Address, *e.Tachrin);
      return;
    }
    bool vonAussen = false;
    if (e.Kind == "speed") {
      // Has to come first, as the echo check, the comparison and the folding below all work with
      // this speed.
      skalaPruefen(e);
      // Told before the echo window can return, so the echo check also sees the reports that are
      // not folded.
      echo.gemeldet(id, e.Address, e.Speed, s_.clock().now());
      // The echo of an own command comes back within moments; folding it again would undo a
      // newer command that went out meanwhile.
      if (auto it = eigene.find(e.Address);
          it != eigene.end() && s_.clock().now().sub(it->second) < kLokEchoFenster)
        return;
      // A later report that repeats what the server set is still the server's driving.
      auto l = live.find(e.Address);
      // Compared before folding, since afterwards the two would be equal. With 40 forward in the
      // map, a report of 40 forward is the server's own driving; 55 forward or 40 backward came
      // from outside, as does a report for an unknown address.
      vonAussen =
          l == live.end() || l->second.Speed != e.Speed || l->second.Direction != e.Direction;
    }
    falten(e);
    // Set after folding, which puts the report into the entry this mark belongs to.
    if (vonAussen) live[e.Address].VonAussen = true;
  };
  // Publishes the live map as a fresh unchangeable state. Readers that hold the previous one keep
  // it intact, since the pointer is replaced and not the content.
  const auto veroeffentlichen = [&] {
    LocoLiveState st = locoSnapshot(id, live, s_.clock().now());
    LocoStatePtr p;
    {
      base::MutexLock lock(s_.mu);
      // Checked under s_.mu because the reconciliation cancels first and then erases the state
      // under the same lock. A publication before the erase is removed by it; one after it sees
      // the cancelled context and writes nothing.
      if (!ctx.err()) {
        // Marked foreign when it moves, its last speed change came from outside, and the server is
        // not driving that address. All three are needed: a halted locomotive is not foreign.
        for (LocoLive& l : *st.Locos)
          l.Foreign = l.Speed > 0 && l.VonAussen && !sirdalDriving.contains(l.Address);
        p = std::make_shared<const LocoLiveState>(std::move(st));
        locoLive[id] = p;
      }
    }
    // Asked again, since the stream may have been cancelled after the lock was released, and the
    // old speeds should not follow the empty state.
    if (p && !ctx.err()) hub.broadcast(id, p);
  };

  enum class Ende { keins, kontext, geschlossen };
  Ende ende = Ende::keins;
  bool gehoert = false;  // the station sent something since the last tick
  int64_t ereignisse = 0;
  while (ende == Ende::keins) {
    base::select(base::recvCase(takt.c(),
                                [&] {
                                  // However many events arrive between two ticks, they lead to one
                                  // publication; without a change there is none.
                                  if (geaendert) veroeffentlichen();
                                  geaendert = false;
                                  // Reported at most once per tick, so a burst of events does not
                                  // take s_.mu for each of them.
                                  if (gehoert) {
                                    base::MutexLock lock(s_.mu);
                                    s_.treiber().gehoertLocked(id);
                                  }
                                  gehoert = false;
                                }),
                 base::recvCase(q,
                                [&](std::optional<drv::LocoEvent> e) {
                                  if (!e) return;
                                  // The server's own commands change the map but do not set
                                  // `gehoert`, because they are no sign that the station is alive.
                                  injectFalten(id, live, eigene, *e);
                                  geaendert = true;
                                }),
                 base::recvCase(*abo,
                                [&](std::optional<drv::LocoEvent> e) {
                                  if (!e) {
                                    // A closed channel means the connection ended by itself; the
                                    // supervisor then connects again after its pause.
                                    ende = Ende::geschlossen;
                                    return;
                                  }
                                  gehoert = true;
                                  ++ereignisse;
                                  ereignis(*e);
                                }),
                 base::recvCase(ctx.done(), [&] { ende = Ende::kontext; }));
  }
  std::shared_ptr<drv::Registry> reg;
  {
    base::MutexLock lock(s_.mu);
    reg = s_.drivers;
  }
  // Asks the driver why the stream ended. Empty when the driver can't say, and the record is then
  // made without a reason.
  const auto letztesEnde = [&]() -> std::optional<drv::StreamEnde> {
    if (auto sq = drv::erstesMit<drv::StreamEndeQuelle>(reg.get(), ziel->dev))
      return sq->LetztesStreamEnde(ziel->dev);
    return std::nullopt;
  };
  if (ende == Ende::kontext) {
    s_.logf("Lok-Event-Stream %s beendet.", name);
    (void)melder.eigenesEndeAkte(id, "lok", *abo, letztesEnde, beginn, ereignisse);
    // True although the run was cancelled, because the stream had been up. The supervisor leaves
    // at its next wait, as its context is done.
    return true;
  }
  std::optional<drv::StreamEnde> se = letztesEnde();
  const VerbindungsAkte akte =
      melder.verbindungBeendet(id, "lok", se.has_value(), false, se.value_or(drv::StreamEnde{}));
  s_.logf("Lok-Event-Stream %s: Verbindung beendet — %s — verbinde neu.", name, akte.Text);
  return true;
}

// --- Placed locomotives and the start state ---

std::vector<placedLocoCmd> Lok::placedLocoCmds() {
  std::vector<placedLocoCmd> aus;
  placedLocoCmdsIn(aus);
  return aus;
}

// Overwrites the entries the caller's list already has and so reuses their memory. Every field has
// to be set for every entry; one left out would keep the value of another locomotive from an
// earlier call.
void Lok::placedLocoCmdsIn(std::vector<placedLocoCmd>& aus) {
  // Fills the caller's list: only reads.
  base::ReadOnlyLock lock(s_.mu);
  const std::string standard = defaultDriveInterfaceIDLocked();
  // Kept per thread for its memory, but rebuilt on each call because the project may have changed
  // since.
  thread_local project::LokIndex index;
  index.neu(s_.project.Locos);
  // The trains' records are large and cold: the fields read below start loading together.
  for (const project::Train& t : s_.project.Trains) {
    base::bereichVorladen(&t.Placement, sizeof(t.Placement));
    base::bereichVorladen(&t.Locos, sizeof(t.Locos));
  }
  // The entries made so far by key, as positions in `aus`: a key is found by halving, not by
  // comparing it with every entry before it.
  thread_local std::vector<size_t> nachSchluessel;
  nachSchluessel.clear();
  // Counts the entries that are valid in this call. Until the final resize `aus` may be longer,
  // with leftovers behind n, and nachSchluessel refers to positions below n.
  size_t n = 0;
  for (const project::Train& t : s_.project.Trains) {
    if (!t.Placement || t.Placement->BlockID.empty()) continue;
    for (const project::TrainVehicle& v : t.Locos) {
      const project::Loco* l = index.letzteMit(v.ID);
      const int64_t addr = l ? l->Address : 0;
      // Vehicles that are no longer in the project, and locomotives without an address, can't be
      // commanded and are left out.
      if (addr <= 0) continue;
      const std::string key = traktionSchluessel(l->Interface, l->Protocol, addr, standard);
      // The list itself keeps the order of the trains; the positions alone are sorted. If the keys
      // c, a and b came in this order, nachSchluessel holds 1, 2, 0.
      auto stelle =
          std::lower_bound(nachSchluessel.begin(), nachSchluessel.end(), key,
                           [&aus](size_t i, const std::string& k) { return aus[i].key < k; });
      if (stelle != nachSchluessel.end() && aus[*stelle].key == key) {
        // A locomotive found in two placed trains stays one entry and gets one command, but both
        // trains are kept so that placedLokNullen can void the queued commands of both.
        aus[*stelle].zuege.push_back(t.ID);
        continue;
      }
      nachSchluessel.insert(stelle, n);
      if (n == aus.size()) aus.emplace_back();
      placedLocoCmd& p = aus[n++];
      p.addr = addr;
      p.steps = l->SpeedSteps;
      p.proto = l->Protocol;
      p.itf = l->Interface;
      p.key = key;
      // Cuts off the trains an earlier call left in this entry and keeps the memory of the first
      // string.
      p.zuege.resize(1);
      p.zuege.front() = t.ID;
      p.name = l->Name;
    }
  }
  // Drops the leftovers when this call made fewer entries than the list had before.
  aus.resize(n);
}

// Covers the project's locomotives whether placed or not, because the stream also reports those
// driven by hand. Those without an interface count for the standard one.
std::set<int64_t> Lok::locoAddrsFuer(const std::string& itf) {
  const std::string standard = standardFahrInterface();
  base::MutexLock lock(s_.mu);
  std::set<int64_t> aus;
  for (const project::Loco& l : s_.project.Locos) {
    if (l.Address <= 0) continue;
    if (l.Interface == itf || (l.Interface.empty() && !standard.empty() && itf == standard))
      aus.insert(l.Address);
  }
  return aus;
}

namespace {

// Whether a placed entry belongs to the device's interface.
bool gehoertZu(const placedLocoCmd& p, const std::string& itf, const std::string& standard) {
  return p.itf.empty() ? itf == standard : p.itf == itf;
}

}  // namespace

// Sends speed 0 to one locomotive and updates the server's picture once the send has succeeded. On
// failure it returns early, so the remembered drive state stays and the live map shows no halt
// that did not happen.
base::Result<void> Lok::placedLokNullen(const base::Context& ctx,
                                        const std::shared_ptr<drv::LocoController>& ctl,
                                        bool nothalt, const drv::Device& dev,
                                        const placedLocoCmd& p) {
  // Commands queued for these trains before now must not set the locomotive moving again.
  for (const std::string& zug : p.zuege) traktionGenHoch(zug);
  // The last known direction goes along, so that the halt does not turn the locomotive round.
  const std::string richtung = lastLocoDir(p.addr);
  const drv::LocoCommand c{.Address = p.addr,
                           .Protocol = p.proto,
                           .SpeedSteps = p.steps,
                           .Speed = 0,
                           .Direction = richtung,
                           .Emergency = nothalt};
  // Each call within the wire's time limit: one station that does not answer must not hold
  // back the halt of the locomotives after it.
  base::Result<void> r = traktionAmDraht(p.key, dev.ID, [&] {
    base::WithCancel frist = base::withTimeout(ctx, kDrahtFrist, s_.clock());
    base::Result<void> gesendet = ctl->SetLocoSpeed(frist.ctx, dev, c);
    frist.cancel();
    return gesendet;
  });
  if (!r) return r;
  traktionVergessen(p.key);
  // Puts the halt into the running stream's live map without waiting for the station to report it.
  injectLoco(dev.ID, drv::LocoEvent{.Address = p.addr,
                                    .Kind = "speed",
                                    .Speed = 0,
                                    .Direction = richtung,
                                    .Emergency = nothalt,
                                    .At = s_.clock().now()});
  return {};
}

// Returns how many locomotives were tried, failures included, and which are worth another try.
// `ohne` names wire keys to leave out; `abbrechen` may be empty.
std::pair<int64_t, std::vector<placedLocoCmd>> Lok::placedLoksNullen(
    const base::Context& ctx, bool nothalt, const std::set<std::string>& ohne,
    const std::function<bool()>& abbrechen, const drv::Device& dev) {
  std::shared_ptr<drv::Registry> reg;
  {
    base::MutexLock lock(s_.mu);
    reg = s_.drivers;
  }
  auto [ctl, _] = lokTreiber(reg.get(), dev);
  if (!ctl) return {0, {}};
  const std::string standard = traktionStandard();
  int64_t gesendet = 0;
  std::vector<placedLocoCmd> nochmal;
  for (const placedLocoCmd& p : placedLocoCmds()) {
    if (!gehoertZu(p, dev.ID, standard) || ohne.contains(p.key)) continue;
    // Asked before each locomotive. Those left over after a stop are neither counted nor put on
    // the list for another try.
    if (abbrechen && abbrechen()) break;
    base::Result<void> r = placedLokNullen(ctx, ctl, nothalt, dev, p);
    ++gesendet;
    if (!r) {
      s_.logf("Loks-auf-0 (Adr %d) fehlgeschlagen: %v", p.addr, r.error());
      // A refusal because the track protocol is off would come back the same way, so that
      // locomotive is logged but not listed for repeating.
      if (!(nachbarn.gleisprotokollAus && nachbarn.gleisprotokollAus(r.error())))
        nochmal.push_back(p);
    }
  }
  return {gesendet, std::move(nochmal)};
}

// Switches F0 on and counts the successes. A failure is logged and the next locomotive still gets
// its light.
int64_t Lok::lightOnPlacedLocos(const base::Context& ctx, const drv::Device& dev) {
  std::shared_ptr<drv::Registry> reg;
  {
    base::MutexLock lock(s_.mu);
    reg = s_.drivers;
  }
  auto [ctl, _] = lokTreiber(reg.get(), dev);
  if (!ctl) return 0;
  const std::string standard = traktionStandard();
  int64_t geschaltet = 0;
  for (const placedLocoCmd& p : placedLocoCmds()) {
    if (!gehoertZu(p, dev.ID, standard)) continue;
    base::Result<void> r = ctl->SetLocoFunction(
        ctx, dev,
        drv::FunctionCommand{
            .Address = p.addr, .Protocol = p.proto, .SpeedSteps = p.steps, .Function = 0, .Active = true});
    if (!r) {
      s_.logf("Licht-an (Adr %d) fehlgeschlagen: %v", p.addr, r.error());
      continue;
    }
    ++geschaltet;
    // The light enters the live map after the driver accepted the command, so a failed one isn't
    // shown as on.
    injectLoco(dev.ID, drv::LocoEvent{.Address = p.addr,
                                      .Kind = "function",
                                      .Function = 0,
                                      .FunctionOn = true,
                                      .At = s_.clock().now()});
  }
  return geschaltet;
}

namespace {

// The locomotives the station's stream shows moving that belong to no placed train.
std::vector<placedLocoCmd> vonHandFahrend(const LocoStatePtr& live, const project::File& projekt,
                                          const std::string& itf, const std::string& standard,
                                          const std::set<int64_t>& platziert) {
  std::vector<placedLocoCmd> fahrend;
  // Without a stream state nothing is known to be moving, so the list is empty.
  if (!live || !live->Locos) return fahrend;
  for (const LocoLive& l : *live->Locos) {
    // Placed locomotives are told apart by address alone; the caller passes just the addresses
    // that belong to this interface.
    if (l.Speed <= 0 || l.Address <= 0 || platziert.contains(l.Address)) continue;
    // The protocol the station reports comes first, and the project's fills the gap. A locomotive
    // the project doesn't know is listed too, without a name: one at address 24 and speed 30 still
    // has to be halted.
    placedLocoCmd p{.addr = l.Address, .proto = l.Protocol, .itf = itf};
    for (const project::Loco& lok : projekt.Locos)
      if (lok.Address == l.Address &&
          (lok.Interface.empty() ? itf == standard : lok.Interface == itf)) {
        p.steps = lok.SpeedSteps;
        p.name = lok.Name;
        if (p.proto.empty()) p.proto = lok.Protocol;
        break;
      }
    // Built once the protocol is settled, since it is part of the key.
    p.key = traktionSchluessel(itf, p.proto, p.addr, standard);
    fahrend.push_back(std::move(p));
  }
  return fahrend;
}

}  // namespace

// The placed locomotives of the interface, moving or not, followed by those moving by hand. The
// placed ones are in whatever their speed, because a queued command could still set them off.
std::vector<placedLocoCmd> Lok::haltZiele(const drv::Device& dev) {
  const std::string standard = traktionStandard();
  std::vector<placedLocoCmd> ziele;
  std::set<int64_t> platziert;
  for (placedLocoCmd& p : placedLocoCmds())
    if (gehoertZu(p, dev.ID, standard)) {
      platziert.insert(p.addr);
      ziele.push_back(std::move(p));
    }
  // Taken after placedLocoCmds has finished, because that locks s_.mu itself. It is held while the
  // project and the live state are read together.
  base::MutexLock lock(s_.mu);
  auto it = locoLive.find(dev.ID);
  for (placedLocoCmd& p : vonHandFahrend(it == locoLive.end() ? nullptr : it->second, s_.project,
                                         dev.ID, standard, platziert))
    ziele.push_back(std::move(p));
  return ziele;
}

// Halts just the locomotives driven by hand and returns the names of those that could not be
// reached. An empty result also comes back when no driver matches.
std::vector<std::string> Lok::fahrendeLoksNullen(const base::Context& ctx, const drv::Device& dev) {
  std::shared_ptr<drv::Registry> reg;
  {
    base::MutexLock lock(s_.mu);
    reg = s_.drivers;
  }
  auto [ctl, _] = lokTreiber(reg.get(), dev);
  if (!ctl) return {};
  const std::string standard = traktionStandard();
  std::set<int64_t> platziert;
  for (const placedLocoCmd& p : placedLocoCmds())
    if (gehoertZu(p, dev.ID, standard)) platziert.insert(p.addr);
  std::vector<placedLocoCmd> fahrend;
  {
    base::MutexLock lock(s_.mu);
    auto it = locoLive.find(dev.ID);
    // The list is copied out under the lock and the halts are sent after it, since each can wait
    // for the wire.
    fahrend = vonHandFahrend(it == locoLive.end() ? nullptr : it->second, s_.project, dev.ID,
                             standard, platziert);
  }
  std::vector<std::string> fehl;
  for (const placedLocoCmd& p : fahrend) {
    if (base::Result<void> r = placedLokNullen(ctx, ctl, false, dev, p); !r) {
      s_.logf("Loks-auf-0 (Adr %d) fehlgeschlagen: %v", p.addr, r.error());
      const std::string name(base::trimSpace(p.name));
      // A locomotive without a name is reported by its address, for example "Lok 24".
      fehl.push_back(name.empty() ? base::sprintf("Lok %d", p.addr) : name);
    }
  }
  return fehl;
}

// Sets the start state in a fixed order: first the halt, then the neighbour's hook, then the light
// if the option is on. Halting comes first so that nothing keeps rolling while the other commands
// go out.
void Lok::resetPlacedLocosToZero(const base::Context& ctx, const drv::Device& dev) {
  auto [n, _] = placedLoksNullen(ctx, false, {}, nullptr, dev);
  if (n > 0)
    s_.logf("Loks-auf-0 beim Verbinden: %d platzierte Lok(s) auf Fahrstufe 0 (definierter "
            "Startzustand, verhindert Geister-Fahrt).",
            n);
  if (nachbarn.einmessZeroMarked) nachbarn.einmessZeroMarked(ctx, dev);
  if (!readBetriebOptions(s_).LightsOnConnect) return;
  if (int64_t licht = lightOnPlacedLocos(ctx, dev); licht > 0)
    s_.logf("Licht an beim Verbinden: F0 an %d platzierte Lok(s) (Option „Licht an Loks immer "
            "an“).",
            licht);
}

}  // namespace talvor::server
