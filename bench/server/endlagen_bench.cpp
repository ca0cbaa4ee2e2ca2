// What the follower tick runs every 100 ms for turnouts moved from outside: the hold window of
// 20 driving trains on 30-hop routes with a turnout per hop and nothing held, the end-position
// tick over 200 supervised turnouts none of which is open, and one 20-module sensor picture
// taken against those 200 turnouts.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "fahrstrasse/fremd.h"
#include "server/server.h"
#include "server/weichen/weichen.h"

namespace talvor::server {
namespace {

namespace gg = gleisgeometrie;

void BM_FremdFenster20Zuege(benchmark::State& state) {
  std::map<std::string, fahrstrasse::resEntry> res;
  follower::WeichenLagen lagen;
  std::vector<follower::heldRoute> routen(20);
  for (int z = 0; z < 20; ++z) {
    follower::heldRoute& r = routen[static_cast<size_t>(z)];
    r.trainID = "Z" + std::to_string(z);
    r.gen = 1;
    for (int h = 0; h < 30; ++h) {
      follower::FollowerVia v;
      // Numbered across the trains, so no two routes share a turnout: train 19 at hop 29 gets W599
      // with address 600.
      v.ID = "W" + std::to_string(z * 30 + h);
      v.Itf = "z21";
      v.Addr = z * 30 + h + 1;
      v.Proto = "dcc";
      v.Pos = h % 2;
      // The reservation belongs to the route's own train, and its position equals the one entered
      // in lagen below, so no turnout deviates from what its route wants.
      res[follower::turnoutKey(v)] = {r.trainID, v.Pos};
      lagen[v.ID] = v.Pos;
      r.hops.push_back({.Block = "B" + std::to_string(h), .Via = {v}});
    }
    // 29 is the index of the last of the 30 hops, so the route is booked and confirmed to its end.
    r.bookedTo = r.confirmedTo = 29;
  }
  fahrstrasse::fremdFensterWelt w;
  // The world only points to these maps, so they must outlive it.
  w.reservierungen = &res;
  w.lagen = &lagen;
  w.bewegt = [](const std::string&) { return false; };
  w.stoert = [](const std::string&) { return false; };
  const base::Time t = base::Time::fromUnix(1000);
  // One iteration covers the 20 trains, so the reported time is that of a whole tick and not of
  // one train.
  for (auto _ : state)
    for (follower::heldRoute& r : routen)
      benchmark::DoNotOptimize(fahrstrasse::fremdFensterRechnen(&r, r.trainID, w, t));
}
BENCHMARK(BM_FremdFenster20Zuege)->Unit(benchmark::kMicrosecond);

// 200 turnouts with one drive each on 20 modules of 20 channels ("m.c"), all confirmed.
struct EndlagenBank {
  // Loads the map with its target positions first and then reports one picture against it, so both
  // benches start from turnouts that have already been checked.
  EndlagenBank() {
    ServerUmgebung u;
    u.prozessLog = [](std::string_view) {};
    u.bau = baustandFuer("1.0.2", "dev");
    u.laden = [](std::string_view version, base::Time jetzt) {
      return base::Result<project::File>(project::Default(version, jetzt));
    };
    s = std::make_unique<Server>("1.0.2", "127.0.0.1:7061", "token", std::move(u));
    EndlagenKarte karte;
    std::map<std::string, int64_t> soll;
    for (int i = 0; i < 200; ++i) {
      gg::KartenEndlagen e;
      e.Itf = "s";
      // Ten turnouts share a module and each takes two neighbouring channels: W0 gets "1.1" and
      // "1.2", W199 gets "20.19" and "20.20".
      e.Antriebe.push_back({std::to_string(i / 10 + 1) + "." + std::to_string(2 * (i % 10) + 1),
                            std::to_string(i / 10 + 1) + "." + std::to_string(2 * (i % 10) + 2)});
      e.Soll.push_back(json::List<int64_t>{0});
      e.Soll.push_back(json::List<int64_t>{1});
      karte["W" + std::to_string(i)] = e;
      soll["W" + std::to_string(i)] = 0;
    }
    // Odd channels are on and even ones off, so the first contact of each drive reports and the
    // second does not. This has to fit position 0, the target given to each turnout above.
    for (int m = 1; m <= 20; ++m)
      for (int c = 1; c <= 20; ++c) bild[std::to_string(m) + "." + std::to_string(c)] = c % 2 == 1;
    s->weichen().stellzeit.endlagen.karteSetzen(std::move(karte), soll);
    s->weichen().endlagenBild("s", bild, false, base::Time::fromUnix(1000));
  }
  std::unique_ptr<Server> s;
  // Kept so that the picture bench can send the identical picture again.
  MelderBild bild;
};

void BM_EndlagenTakt200(benchmark::State& state) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  EndlagenBank b;
  // One second after the picture from the constructor, and fixed, so the passes do not drift in
  // time.
  const base::Time t = base::Time::fromUnix(1001);
  for (auto _ : state) {
    // Taken inside the loop, so the cost of locking is measured along with the tick.
    base::MutexLock lock(b.s->mu);
    b.s->weichen().endlagenTaktLocked(t);
  }
}
BENCHMARK(BM_EndlagenTakt200)->Unit(benchmark::kMicrosecond);

void BM_EndlagenBild20Module(benchmark::State& state) {
  EndlagenBank b;
  const base::Time t = base::Time::fromUnix(1001);
  // Called without the central lock, as in the constructor, unlike the tick above.
  for (auto _ : state) b.s->weichen().endlagenBild("s", b.bild, false, t);
}
BENCHMARK(BM_EndlagenBild20Module)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
