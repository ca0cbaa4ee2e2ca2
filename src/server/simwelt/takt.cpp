// The world's tick with its change detection and repeats, the occupancy the driver asks for,
// the tick task, and putting vehicles on and off the layout with the state views.
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "base/format.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "kennlinie/fahrkurve.h"
#include "server/simwelt/simwelt.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

// The ticker's period; the repeat interval below counts these ticks, so changing this value also
// changes how often occupied sensors are repeated.
constexpr base::Duration kTakt = std::chrono::milliseconds(100);
// Counted in ticks: 5 ticks of 100 ms repeat the occupied sensors every 500 ms.
constexpr int64_t kWiederholenAlle = 5;

// The event of one sensor; none when its key does not read.
std::optional<drv::FeedbackEvent> simFeedbackEvent(const std::string& key, bool belegt,
                                                   const simOcc& o, base::Time jetzt) {
  std::optional<simMelderTeile> t = splitMelderKey(key);
  if (!t) return std::nullopt;
  drv::FeedbackEvent e;
  e.SourceID = t->itf;
  e.ModuleID = t->modul;
  e.Channel = t->kontakt;
  e.Occupied = belegt;
  e.At = jetzt;
  // A direction goes out only together with an address, and -1 leaves the direction list empty. An
  // occupied sensor with addr 0 is reported as plain occupancy.
  if (belegt && o.addr > 0) {
    e.RailCom = {o.addr};
    if (o.dir == 0 || o.dir == 1) e.RailComDirs = {o.dir};
  }
  return e;
}

}  // namespace

// The end-position contacts are entered before the power check, so they keep reporting with the
// track power off. The vehicles drop out of the map then, and the next diffLocked reports the
// sensors only they held as free.
simWorld::belegung simWorld::belegungLocked() {
  belegung m;
  endlagenKontakteLocked(m);
  if (!power_) return m;
  for (const simVehicle& v : vehicles_) occupiedLocked(v, m);
  return m;
}

// Compares the new occupancy with occ_ and then makes it the new occ_. A changed address or
// direction on a sensor that stays occupied counts as a change too: {A: addr 3, dir 0} against {A:
// addr 3, dir 1, B} gives "occupied" for A and for B. Occupied events come before the free ones,
// so a train crossing from one sensor to the next within a tick is not reported as gone from both.
std::vector<drv::FeedbackEvent> simWorld::diffLocked(belegung neu, base::Time jetzt) {
  std::vector<drv::FeedbackEvent> aus;
  for (const auto& [key, o] : neu) {
    auto alt = occ_.find(key);
    if (alt != occ_.end() && alt->second == o) continue;
    if (auto e = simFeedbackEvent(key, true, o, jetzt)) aus.push_back(std::move(*e));
  }
  for (const auto& [key, o] : occ_)
    if (!neu.contains(key))
      if (auto e = simFeedbackEvent(key, false, simOcc{}, jetzt)) aus.push_back(std::move(*e));
  occ_ = std::move(neu);
  return aus;
}

// Must run after diffLocked, because it repeats from the occ_ that call has just stored. `schon`
// holds the events of the same tick, so a sensor that has just changed is not sent twice.
std::vector<drv::FeedbackEvent> simWorld::wiederholungLocked(
    const std::vector<drv::FeedbackEvent>& schon, base::Time jetzt) {
  std::vector<drv::FeedbackEvent> aus;
  if (occ_.empty()) return aus;
  // By interface, module and contact: one sensor is published once a tick whatever its notation.
  std::set<std::tuple<std::string, std::string, int64_t>> veroeffentlicht;
  for (const drv::FeedbackEvent& e : schon) veroeffentlicht.emplace(e.SourceID, e.ModuleID, e.Channel);
  for (const auto& [key, o] : occ_) {
    std::optional<drv::FeedbackEvent> e = simFeedbackEvent(key, true, o, jetzt);
    if (!e || veroeffentlicht.contains({e->SourceID, e->ModuleID, e->Channel})) continue;
    veroeffentlicht.emplace(e->SourceID, e->ModuleID, e->Channel);
    aus.push_back(std::move(*e));
  }
  return aus;
}

void simWorld::tick(double dt) {
  std::vector<drv::FeedbackEvent> events;
  std::shared_ptr<simdrv::Sink> sink;
  {
    base::MutexLock lock(mu);
    // Without power the vehicles stay where they are, but the comparison, the tick count and the
    // repeats below go on.
    if (power_)
      for (simVehicle& v : vehicles_) {
        if (v.step <= 0 || v.path.empty()) continue;
        double cms = kennlinie::followerCmSForStep(v.curve.get(), v.step);
        // Stands in when the curve yields no positive speed, NaN included. Step 50 then runs 9
        // cm/s, which is 0.9 cm in a tick of 0.1 s.
        if (!(cms > 0)) cms = 0.18 * static_cast<double>(v.step);
        // Pressing on against the train it met is no new run into it.
        const bool standAn = v.stuck.starts_with("aufgefahren auf ");
        // standAn has to be read before this move, since both calls may rewrite v.stuck. It
        // depends on the wording of that text: if the prefix no longer matched, a train pushing
        // against another would be recorded again on each tick.
        advanceLocked(v, dt * cms);
        // w may point into vehicles_, so it is used only under this lock and its name is copied
        // into the record.
        const simVehicle* w = auffahrenLocked(v);
        if (!w || standAn || auffahrten_.size() >= kAuffahrtenHoechstens) continue;
        const auto b = blocks_.find(v.path.front().block);
        const std::string_view name =
            b == blocks_.end() ? std::string_view() : base::trimSpace(b->second.b.Name);
        auffahrten_.push_back({v.trainID, v.name, w->name,
                               name.empty() ? v.path.front().block : std::string(name)});
      }
    const base::Time jetzt = uhr_.now();
    // All events of a tick share one time stamp, and occupancy is worked out only after every
    // vehicle has moved.
    events = diffLocked(belegungLocked(), jetzt);
    ++ticks_;
    if (ticks_ % kWiederholenAlle == 0) {
      std::vector<drv::FeedbackEvent> wieder = wiederholungLocked(events, jetzt);
      events.insert(events.end(), std::make_move_iterator(wieder.begin()),
                    std::make_move_iterator(wieder.end()));
    }
    sink = sink_.lock();
  }
  // occ_ is already updated here, so changes found without a sink are not caught up later; only
  // sensors still occupied come again with the repeats.
  if (!sink) return;
  for (drv::FeedbackEvent& e : events) sink->EmitFeedback(std::move(e));
}

// Works out the occupancy afresh instead of reading occ_, so vehicles put on the layout since the
// last tick are included. An empty `itf` asks for all interfaces, and a sensor without an
// interface id passes every filter.
std::vector<drv::FeedbackEvent> simWorld::Occupancy(const std::string& itf) {
  base::MutexLock lock(mu);
  const base::Time jetzt = uhr_.now();
  std::vector<drv::FeedbackEvent> aus;
  for (const auto& [key, o] : belegungLocked()) {
    std::optional<drv::FeedbackEvent> e = simFeedbackEvent(key, true, o, jetzt);
    if (!e || !(itf.empty() || e->SourceID.empty() || e->SourceID == itf)) continue;
    // Recorded as published, so the next tick does not send it again as a change. Sensors left
    // since the last tick stay in occ_, so that diffLocked still reports them free.
    occ_[key] = o;
    aus.push_back(std::move(*e));
  }
  return aus;
}

std::function<void()> startSimWorld(std::shared_ptr<simWorld> world,
                                    std::shared_ptr<simdrv::Driver> driver, simTickMelden onTick) {
  {
    base::MutexLock lock(world->mu);
    world->sink_ = driver;
  }
  driver->Attach(world);
  // The task gets a plain pointer: its group belongs to the world, and a shared_ptr held by the
  // task would keep the world alive as long as the task runs.
  simWorld* w = world.get();
  base::Clock& uhr = w->uhr_;
  const base::Chan<base::Unit> stop = w->stopSignal_;
  // The ticker starts here, not in the task, so the grid is the caller's instant.
  base::Ticker ticker = uhr.newTicker(kTakt);
  const base::Time start = uhr.now();
  w->tasks_.go([w, &uhr, stop, ticker, start, onTick = std::move(onTick)](base::Context ctx) {
    base::Time vorher = start;
    for (bool weiter = true; weiter;) {
      base::select(
          base::recvCase(ticker.c(),
                         [&](std::optional<base::Time> stempel) {
                           if (!stempel) return;
                           const base::Time begonnen = uhr.now();
                           double dt = std::chrono::duration<double>(stempel->sub(vorher)).count();
                           // A stalled task does not make the trains jump.
                           if (dt > 1) dt = 0.1;
                           // dt runs from stamp to stamp, not from when the task got round to it.
                           // A gap of 0.7 s moves the trains by 0.7 s at once, while one of 3 s
                           // counts as 0.1 s.
                           w->tick(dt);
                           vorher = *stempel;
                           if (onTick) onTick(*stempel, begonnen, uhr.now().sub(begonnen));
                         }),
          base::recvCase(stop, [&] { weiter = false; }),
          base::recvCase(ctx.done(), [&] { weiter = false; }));
    }
    ticker.stop();
  });
  // A std::function must be copyable and a once_flag is not, so copies of the returned function
  // share this one.
  auto einmal = std::make_shared<std::once_flag>();
  return [world, driver, einmal] {
    std::call_once(*einmal, [&] {
      driver->Attach(nullptr);
      world->stoppen();
    });
  };
}

void simWorld::setVehicles(std::vector<simVehicle> list) {
  base::MutexLock lock(mu);
  vehicles_ = std::move(list);
}

// Refuses an unknown block, or one that any stretch of another train's path touches, not just its
// front. The train itself is skipped, so it can be set anew on its own block.
std::optional<std::string> simWorld::aufgleisen(simVehicle v, const std::string& block,
                                                int64_t nase, std::optional<double> frontCm) {
  base::MutexLock lock(mu);
  auto b = blocks_.find(block);
  if (b == blocks_.end())
    return base::sprintf("Block %q gibt es in der virtuellen Anlage nicht", block);
  for (const simVehicle& andere : vehicles_) {
    if (andere.trainID == v.trainID) continue;
    for (const simNode& n : andere.path)
      if (n.block == block) {
        const std::string_view name = base::trimSpace(b->second.b.Name);
        return base::sprintf("auf %s steht schon %s", name.empty() ? block : std::string(name),
                             andere.name);
      }
  }
  const double L = b->second.len;
  int64_t d = nase > 1 ? 1 : nase;
  // From here d is the end the train moves towards, which in reverse is the one opposite its nose.
  if (v.rev) d = 1 - d;
  const double e = frontCm.value_or(L / 2);
  simNode n;
  n.block = block;
  n.entry = 1 - d;
  n.length = L;
  // frontCm counts from end 0, head from the entry end. With L = 100 and frontCm = 30, a train
  // heading for end 1 gets head 30, one heading for end 0 gets head 70, before simKopfAufBlock
  // adjusts it.
  n.head = simKopfAufBlock(d == 0 ? L - e : e, v.lenCm, L);
  v.path = {std::move(n)};
  v.step = 0;
  v.stuck.clear();
  // The old entry goes only after the checks have passed, so a refused placement leaves the train
  // where it was.
  std::erase_if(vehicles_, [&](const simVehicle& x) { return x.trainID == v.trainID; });
  vehicles_.push_back(std::move(v));
  return std::nullopt;
}

std::optional<simVehicle> simWorld::abgleisen(const std::string& trainID) {
  base::MutexLock lock(mu);
  std::optional<simVehicle> letztes;
  std::vector<simVehicle> rest;
  for (simVehicle& v : vehicles_) {
    if (v.trainID == trainID)
      letztes = std::move(v);
    else
      rest.push_back(std::move(v));
  }
  vehicles_ = std::move(rest);
  return letztes;
}

simWorld::standOrt simWorld::standVon(const std::string& trainID) {
  base::MutexLock lock(mu);
  for (const simVehicle& v : vehicles_) {
    if (v.trainID != trainID || v.path.empty() || v.path.front().block.empty()) continue;
    const simNode& n = v.path.front();
    // Reverses the mapping in aufgleisen: entry 0 means the nose points to end 1 when running
    // forwards and to end 0 in reverse. `steht` says that the front is on a block, not that the
    // train is at rest.
    return {n.block, v.rev ? n.entry : 1 - n.entry, true};
  }
  return {};
}

json::Value simWorld::Stand() {
  base::MutexLock lock(mu);
  // The page shows where a train is by the names the user gave the blocks: the position text
  // with each block's name in place of its id.
  // The map comes in as an argument: the lock analysis does not follow a captured alias.
  const auto ortText = [](const simVehicle& v, const std::map<std::string, blockDaten>& bloecke) {
    // Names are swapped in on a reduced copy, because the paths in vehicles_ must keep the ids
    // that blocks_ is searched by.
    simVehicle benannt;
    benannt.name = v.name;
    if (!v.path.empty()) benannt.path.push_back(v.path.front());
    for (simNode& n : benannt.path)
      for (std::string* id : {&n.block, &n.toBlock}) {
        const auto it = bloecke.find(*id);
        const std::string_view name =
            it == bloecke.end() ? std::string_view() : base::trimSpace(it->second.b.Name);
        if (!name.empty()) *id = std::string(name);
      }
    return benannt.String();
  };
  json::Value::Array aus;
  for (const simVehicle& v : vehicles_) {
    json::Value::Object o;
    o["train"] = json::Value(v.trainID);
    o["name"] = json::Value(v.name);
    o["addr"] = json::Value(v.addr);
    o["step"] = json::Value(v.step);
    o["wo"] = json::Value(ortText(v, blocks_));
    if (!v.stuck.empty()) o["steht"] = json::Value(v.stuck);
    aus.push_back(json::Value(std::move(o)));
  }
  return json::Value(std::move(aus));
}

std::vector<simAuffahrt> simWorld::auffahrtenAbholen() {
  base::MutexLock lock(mu);
  return std::exchange(auffahrten_, {});
}

std::map<std::string, std::string> simWorld::TrainBlocks() {
  base::MutexLock lock(mu);
  std::map<std::string, std::string> aus;
  for (const simVehicle& v : vehicles_) {
    if (v.path.empty()) continue;
    const simNode& n = v.path.front();
    // Between blocks the train counts for the block it is heading to, whereas standVon reports no
    // place there. Trains without a path are left out.
    aus[v.trainID] = n.block.empty() ? n.toBlock : n.block;
  }
  return aus;
}

}  // namespace talvor::server
