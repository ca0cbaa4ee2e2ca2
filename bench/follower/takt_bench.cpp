// One train pass of the follower tick: 50 placed trains, 20 of them with drive orders (the
// driving decision and the drive queue answer at once), on a map of 200 blocks in a row. Also
// reports how long the pass holds the central lock: from the first call made under it to the
// last (the power test and the signal step), as the counter "lock_us".
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "base/clock.h"
#include "follower/halten.h"
#include "project/kurven.h"
#include "server/follower/engine.h"
#include "server/follower/follower.h"
#include "server/server.h"
#include "stiller_server.h"

namespace talvor::server {
namespace {

void BM_FollowerTick50Zuege(benchmark::State& state) {
  Server s("1.0.2", "127.0.0.1:7061", "token", stilleBenchUmgebung());
  Follower& f = s.follower();
  FollowerEngine e(base::realClock(), f.nachbarn);
  follower::FollowerTopo karte;
  for (int i = 0; i < 200; ++i) {
    follower::FollowerBlock b;
    b.ID = "B" + std::to_string(i);
    b.CmLen = 200;
    b.Melders.push_back({"z", std::to_string(i / 8 + 1) + "." + std::to_string(i % 8 + 1), 200, ""});
    b.Ends.resize(2);
    if (i + 1 < 200) {
      follower::FollowerHop h;
      h.Block = "B" + std::to_string(i + 1);
      h.ToEnd = 0;
      h.ConnCm = 20;
      b.Ends[1].push_back(h);
    }
    karte.Blocks.push_back(std::move(b));
  }
  follower::followerInput m;
  m.topo = std::move(karte);
  e.nachricht(std::move(m));
  follower::followerLauf& lauf = e.lauf();
  {
    base::MutexLock lock(s.mu);
    s.hardwareOnline = true;
    for (int i = 0; i < 50; ++i) {
      project::Loco l;
      l.ID = "L" + std::to_string(i);
      l.Address = i + 1;
      s.project.Locos.push_back(l);
      project::Train z;
      z.ID = "Z" + std::to_string(i);
      z.Name = "Zug " + std::to_string(i);
      z.LenCm = 120;
      z.Locos.push_back(project::TrainVehicle{l.ID, false});
      z.Placement = project::TrainPlacement{};
      z.Placement->BlockID = "B" + std::to_string(i * 4);
      z.Placement->ForwardEnd = 1;
      s.project.Trains.push_back(z);
      project::TrainLearnedCurve c;
      c.CmPerS["10"] = 30;
      c.Samples["10"] = 2;
      project::LokKurveSetzen(&s.project, l.ID, c);
      follower::followerTrainState st;
      st.BlockID = z.Placement->BlockID;
      st.ForwardEnd = 1;
      st.PosCm = 20;
      lauf.trainSt[z.ID] = st;
      lauf.locoSt[l.Address] = follower::followerLoco{10, 1, false};
      if (i < 20) lauf.orders[z.ID] = {};
    }
  }
  using Uhr = std::chrono::steady_clock;
  Uhr::time_point ab;
  double gehalten = 0;
  f.takt.trackPowerKnownOffLocked = [&] {
    ab = Uhr::now();
    return false;
  };
  f.takt.signaleUndBueLocked = [&](follower::followerLauf&, const follower::BlockBelegung&,
                                   const follower::MelderBelegung&, base::Time) {
    gehalten += std::chrono::duration<double, std::micro>(Uhr::now() - ab).count();
  };
  f.takt.followerGoDecide = [](const zugZug&, follower::heldRoute*, follower::goOrder&) {
    return goEntscheid{};
  };
  f.takt.enqueueDriveCmd = [](const driveCmd&) { return true; };
  const follower::BlockBelegung bloecke = follower::bloeckeEntscheidung(lauf, base::realClock().now());
  const follower::MelderBelegung melder =
      follower::melderEntscheidung(lauf, follower::kMelderHalt, base::realClock().now());
  int64_t paesse = 0;
  for (auto _ : state) {
    // Keep the heads inside their blocks so every pass moves all 50 trains.
    for (auto& [id, st] : lauf.trainSt) st.PosCm = 20;
    f.followerTick(lauf, bloecke, melder);
    ++paesse;
  }
  state.counters["lock_us"] = gehalten / static_cast<double>(paesse);
}
BENCHMARK(BM_FollowerTick50Zuege);

}  // namespace
}  // namespace talvor::server
