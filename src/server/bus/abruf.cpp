/*
 * Polls the bus state of each interface in the background and passes new states to subscribers.
 * The first subscriber of an interface starts its poll task and the last one to leave ends it;
 * supervisors subscribe themselves, which keeps usable interfaces polled without other listeners.
 * Each poll finds its target, reads through the client, stores an immutable state and then
 * broadcasts it. s_.mu guards the project, the pauses and the stored states, busStreams.mu the
 * streams and supervisors; the functions here take them one after the other, not nested.
 */
#include "server/bus/abruf.h"

#include <algorithm>

#include "base/select.h"
#include "server/bus/bus.h"
#include "server/lok/lok.h"
#include "server/treiber/treiber.h"

namespace talvor::server {

namespace db = sirdal::dravobus;
using namespace std::chrono_literals;

namespace {

constexpr base::Duration kStandardIntervall = 2s;
// Least time between two full inventories; the polls in between refresh booster values. At the
// default interval and with quick polls, every fourth poll is a full one.
constexpr base::Duration kVollAbstand = 8s;
constexpr base::Duration kAufseherPause = 3s;
constexpr int64_t kIntervallMin = 250, kIntervallMax = 60000;

// The first module of the previous state with the same address and type that has booster
// values and passes `auch`.
template <class F>
const db::BoosterData* gleicherBooster(const db::State& alt, const db::Module& m, F auch) {
  // The returned pointer refers into alt, so it is valid only as long as alt is.
  for (const db::Module& a : alt.Modules)
    if (a.Address == m.Address && a.Type == m.Type && a.Booster && auch(*a.Booster))
      return &*a.Booster;
  return nullptr;
}

}  // namespace

void carryBoosterConfigs(db::State& neu, const db::State& alt) {
  for (db::Module& m : neu.Modules) {
    if (!m.Booster) continue;
    // Channel values that the new inventory did not read are taken from the previous state, so
    // they do not drop out between two reads.
    if (neu.KanaeleUngelesen)
      if (const db::BoosterData* a = gleicherBooster(alt, m, [](const auto&) { return true; })) {
        m.Booster->ChannelA = a->ChannelA;
        m.Booster->ChannelB = a->ChannelB;
      }
    // A separate search with its own condition: a matching module without a Config is passed over
    // for a later one that has it. A Config already present in the new state is kept.
    if (!m.Booster->Config)
      if (const db::BoosterData* a = gleicherBooster(
              alt, m, [](const db::BoosterData& b) { return b.Config.has_value(); }))
        m.Booster->Config = a->Config;
  }
}

void Bus::stop() {
  // Set first, so that later calls of subscribeBus and reconcileBusSupervisors start no task.
  gestoppt_.store(true);
  {
    base::MutexLock lock(busStreams.mu);
    for (auto& [_, abbruch] : busStreams.supervisors) abbruch();
    busStreams.supervisors.clear();
  }
  // Called with the mutex released, because supervisors that are ending still take it in
  // unsubscribeBus.
  aufgaben_.stop();
}

// --- The hub ---

base::Chan<Bus::StatePtr> Bus::subscribeBus(const std::string& itf) {
  base::Chan<StatePtr> c = base::Chan<StatePtr>::make(1);
  base::MutexLock lock(busStreams.mu);
  auto it = busStreams.streams.find(itf);
  if (it == busStreams.streams.end()) {
    it = busStreams.streams.emplace(itf, busStream{.stop = base::Chan<base::Unit>::make(0)}).first;
    // After the stop no task starts; the subscriber then simply hears nothing.
    if (!gestoppt_.load())
      aufgaben_.go(
          [this, itf, stop = it->second.stop](base::Context ctx) { pollBus(ctx, itf, stop); });
  }
  it->second.subscribers.push_back(c);
  return c;
}

void Bus::unsubscribeBus(const std::string& itf, const base::Chan<StatePtr>& c) {
  base::MutexLock lock(busStreams.mu);
  auto it = busStreams.streams.find(itf);
  if (it == busStreams.streams.end()) return;
  std::erase(it->second.subscribers, c);
  if (!it->second.subscribers.empty()) return;
  // Closing wakes the wait in pollBus; a poll already under way runs to its end first.
  it->second.stop.close();
  busStreams.streams.erase(it);
}

void Bus::broadcastBus(const std::string& itf, const StatePtr& st) {
  if (!st) return;
  base::MutexLock lock(busStreams.mu);
  auto it = busStreams.streams.find(itf);
  if (it == busStreams.streams.end()) return;
  // A subscriber whose single slot is still full keeps the older state and misses this one.
  for (const base::Chan<StatePtr>& c : it->second.subscribers) c.offer(st, base::Offer::dropNewest);
}

bool Bus::busStreamLaeuft(const std::string& itf) {
  base::MutexLock lock(busStreams.mu);
  return busStreams.streams.contains(itf);
}

std::map<std::string, std::vector<std::string>> Bus::busAufseherStand() {
  // Both keys are present even when their lists are empty.
  std::map<std::string, std::vector<std::string>> out{{"aufseher", {}}, {"poller", {}}};
  base::MutexLock lock(busStreams.mu);
  for (const auto& [id, _] : busStreams.supervisors) out["aufseher"].push_back(id);
  for (const auto& [id, _] : busStreams.streams) out["poller"].push_back(id);
  return out;  // the maps are sorted by ID
}

// --- Polling ---

base::Duration Bus::busPollInterval(const std::string& itf) {
  int64_t ms = 0;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Interface& i : s_.project.Interfaces)
      if (i.ID == itf) {
        if (const json::Value* v =
                i.Options.isObject() ? i.Options.find("busPollIntervalMs") : nullptr)
          ms = anyInt(*v, 0);
        break;
      }
  }
  // Values outside the range are not clamped: 100 gives the default of 2 s, not 250 ms. A missing
  // option reads as 0 and takes the same path.
  if (ms >= kIntervallMin && ms <= kIntervallMax) return std::chrono::milliseconds(ms);
  return kStandardIntervall;
}

void Bus::setBusPollPaused(const std::string& itf, bool paused) {
  base::MutexLock lock(s_.mu);
  if (paused)
    busPollPaused.insert(itf);
  else
    busPollPaused.erase(itf);
}

bool Bus::busPollIsPaused(const std::string& itf) {
  base::MutexLock lock(s_.mu);
  return busPollPaused.contains(itf);
}

base::Duration Bus::analogWunsch(const std::string& itf) {
  // Zero means no analog timer, which is what pollBus tests with count() > 0.
  if (!nachbarn.analogAbruf || busPollIsPaused(itf)) return {};
  return nachbarn.analogAbruf(itf);
}

void Bus::pollBus(const base::Context& ctx, const std::string& itf, base::Chan<base::Unit> stop) {
  base::Clock& uhr = s_.clock();
  pollBusOnce(itf, true);
  base::Time letzteVoll = uhr.now(), letzte = letzteVoll;
  base::Duration analog = analogWunsch(itf);
  for (;;) {
    // The interval from the end of one poll to the start of the next, read anew each time.
    const base::Duration rest = busPollInterval(itf) - uhr.now().sub(letzte);
    // The nearer deadline wins. With 2 s left and an analog wish of 500 ms, the loop wakes after
    // 500 ms, finds the bus not yet due and just calls analogWunsch again. An overdue poll makes
    // rest negative, hence the floor at zero.
    base::Duration warten = analog.count() > 0 && analog < rest ? analog : rest;
    if (warten.count() < 0) warten = {};
    bool ende = false;
    base::select(base::timeoutCase(uhr, warten), base::recvCase(stop, [&] { ende = true; }),
                 base::recvCase(ctx.done(), [&] { ende = true; }));
    if (ende) return;
    // A timer for the analog poll alone makes no bus poll.
    if (uhr.now().sub(letzte) >= busPollInterval(itf)) {
      const bool voll = uhr.now().sub(letzteVoll) >= kVollAbstand;
      if (voll) letzteVoll = uhr.now();
      pollBusOnce(itf, voll);
      letzte = uhr.now();
    }
    analog = analogWunsch(itf);
  }
}

std::optional<Bus::BusZiel> Bus::busTargetForPoll(const std::string& itf) {
  // Copied under the lock, because the project may change once it is released and the client is
  // looked up after that.
  std::optional<project::Interface> kopie;
  {
    base::MutexLock lock(s_.mu);
    if (!s_.hardwareOnline) return std::nullopt;
    for (const project::Interface& i : s_.project.Interfaces)
      if (i.ID == itf) {
        kopie = i;
        break;
      }
    if (!kopie || !kopie->Enabled) return std::nullopt;
    const std::map<std::string, InterfaceRuntime>& statuses = s_.treiber().statusesLocked();
    auto st = statuses.find(itf);
    if (st == statuses.end() || !st->second.Online) return std::nullopt;
  }
  std::shared_ptr<const db::Client> client = busClientFor(deviceFromInterface(*kopie));
  if (!client) return std::nullopt;
  return BusZiel{std::move(client), std::move(*kopie)};
}

void Bus::storeDravoBusState(const std::string& itf, StatePtr st) {
  base::MutexLock lock(s_.mu);
  dravoBusStates[itf] = std::move(st);
}

void Bus::pollBusOnce(const std::string& itf, bool voll) {
  if (busPollIsPaused(itf)) return;
  std::optional<BusZiel> ziel = busTargetForPoll(itf);
  if (!ziel) return;
  StatePtr alt;
  {
    base::MutexLock lock(s_.mu);
    alt = busStateLocked(itf);
  }
  const db::Endpoint ep{.Host = ziel->itf.Host,
                        .Port = static_cast<int>(ziel->itf.Port),
                        .Transport = ziel->itf.Transport};
  // A copy of the known state with fresh booster values; a failure is its error.
  const auto auffrischen = [&] {
    // Runs only when bekannt holds, so alt is set. Working on a copy leaves untouched the shared
    // state that others may still hold.
    db::State kopie = *alt;
    if (base::Result<void> r = ziel->client->RefreshBoosters(ep, &kopie); !r)
      kopie.Error = r.error().message();
    return kopie;
  };
  const bool bekannt = alt && !alt->Modules.empty();
  db::State neu;
  // A known state gets the short refresh between full polls. An unknown or empty one goes to
  // LoadInventory whatever voll says, and a failed inventory falls back to the refresh if there is
  // something to refresh.
  if (bekannt && !voll) {
    neu = auffrischen();
  } else if (base::Result<db::State> inv = ziel->client->LoadInventory(ep, itf); inv) {
    neu = std::move(*inv);
    // Stands in for the previous state on the first inventory, so the carry-over steps need no
    // null check.
    const db::State leer;
    if (nachbarn.analogFirmwareMitnehmen) nachbarn.analogFirmwareMitnehmen(neu, alt ? *alt : leer);
    carryBoosterConfigs(neu, alt ? *alt : leer);
    if (nachbarn.presetTachrinScale)
      neu = nachbarn.presetTachrinScale(*ziel->client, ziel->itf, std::move(neu));
  } else if (bekannt) {
    // The inventory failure itself is not kept: the refresh decides the error.
    neu = auffrischen();
  } else {
    // With nothing known and no inventory, nothing is stored or sent.
    return;
  }
  auto st = std::make_shared<const db::State>(std::move(neu));
  // Stored before the broadcast, so a subscriber that wakes up and reads the stored state does not
  // find the previous one.
  storeDravoBusState(itf, st);
  if (!st->Modules.empty()) recordBoosterState(itf, *st);
  broadcastBus(itf, st);
}

// --- Supervisors ---

void Bus::reconcileBusSupervisors() {
  if (gestoppt_.load()) return;
  std::vector<project::Interface> kandidaten;
  {
    // Held just while the candidates are copied; busClientFor runs after the release.
    base::MutexLock lock(s_.mu);
    if (s_.hardwareOnline) {
      const std::map<std::string, InterfaceRuntime>& statuses = s_.treiber().statusesLocked();
      for (const project::Interface& i : s_.project.Interfaces) {
        auto st = statuses.find(i.ID);
        if (i.Enabled && st != statuses.end() && st->second.Online) kandidaten.push_back(i);
      }
    }
  }
  std::set<std::string> gewollt;
  for (const project::Interface& i : kandidaten)
    if (busClientFor(deviceFromInterface(i))) gewollt.insert(i.ID);
  base::MutexLock lock(busStreams.mu);
  for (const std::string& id : gewollt) {
    if (busStreams.supervisors.contains(id)) continue;
    // The supervisor follows this derived context, which ends through abbruch or together with
    // aufgaben_. The context passed to the lambda is therefore ignored.
    auto [ctx, abbruch] = base::withCancel(aufgaben_.context());
    busStreams.supervisors[id] = abbruch;
    aufgaben_.go([this, ctx = ctx, id](base::Context) { superviseBusStream(ctx, id); });
  }
  for (auto it = busStreams.supervisors.begin(); it != busStreams.supervisors.end();) {
    if (gewollt.contains(it->first)) {
      ++it;
      continue;
    }
    // This merely signals. The task then unsubscribes by itself, which ends the poller if nobody
    // else listens.
    it->second();
    it = busStreams.supervisors.erase(it);
  }
}

void Bus::superviseBusStream(const base::Context& ctx, const std::string& itf) {
  for (;;) {
    // Each round makes a fresh subscription, so a stream that ended is set up again after the
    // pause, until ctx is done.
    base::Chan<StatePtr> c = subscribeBus(itf);
    holdBusStream(ctx, itf, c);
    unsubscribeBus(itf, c);
    bool ende = false;
    base::select(base::timeoutCase(s_.clock(), kAufseherPause),
                 base::recvCase(ctx.done(), [&] { ende = true; }));
    if (ende) return;
  }
}

void Bus::holdBusStream(const base::Context& ctx, const std::string& itf,
                        const base::Chan<StatePtr>& c) {
  for (;;) {
    bool ende = false;
    // An empty optional means the channel is closed and ends the hold. The received state is not
    // used; its arrival is what triggers busStandGehoert.
    base::select(base::recvCase(c, [&](std::optional<StatePtr> v) { ende = !v; }),
                 base::recvCase(ctx.done(), [&] { ende = true; }));
    if (ende) return;
    busStandGehoert(itf);
  }
}

}  // namespace talvor::server
