// The held views the engine decides with (built for each message and up to four times per
// tick), and one rising edge against 50 placed trains.
#include <benchmark/benchmark.h>

#include <string>

#include "base/clock.h"
#include "follower/halten.h"
#include "project/file.h"
#include "server/follower/follower.h"
#include "server/projekt/lauf.h"
#include "server/server.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// 2,000 sensors on 10 interfaces, every second one occupied, each last occupied 0 to 4 s ago;
// 500 blocks, every third one occupied.
follower::followerLauf grosserLauf(base::Time now) {
  follower::followerLauf l = follower::neuerFollowerLauf();
  for (int i = 0; i < 2000; ++i) {
    const std::string itf = "i" + std::to_string(i % 10);
    const std::string addr = std::to_string(i / 80 + 1) + "." + std::to_string(i % 8 + 1) +
                             std::to_string(i % 10);
    l.melderOcc[itf][addr] = i % 2 == 0;
    l.melderLastOcc[itf][addr] = now.add(-std::chrono::milliseconds(i % 4000));
  }
  for (int i = 0; i < 500; ++i) {
    const std::string id = "B" + std::to_string(i);
    l.blockOcc[id] = i % 3 == 0;
    l.blockLastOcc[id] = now.add(-std::chrono::milliseconds(i * 20));
  }
  return l;
}

void BM_MelderEntscheidung2000(benchmark::State& state) {
  const base::Time now = base::realClock().now();
  const follower::followerLauf l = grosserLauf(now);
  for (auto _ : state) benchmark::DoNotOptimize(follower::melderEntscheidung(l, follower::kMelderHalt, now));
}
BENCHMARK(BM_MelderEntscheidung2000);

void BM_BloeckeEntscheidung500(benchmark::State& state) {
  const base::Time now = base::realClock().now();
  const follower::followerLauf l = grosserLauf(now);
  for (auto _ : state) benchmark::DoNotOptimize(follower::bloeckeEntscheidung(l, now));
}
BENCHMARK(BM_BloeckeEntscheidung500);

// A chain of 100 blocks, each end 1 leading to the next one's end 0; 50 driving trains in
// B0 … B49 and a standing one in B50. The edge of B50 finds T49 as the one candidate.
struct Anlage {
  std::unique_ptr<Server> s;
  follower::followerLauf lauf = follower::neuerFollowerLauf();
};

Anlage anlage() {
  project::File f = project::Default("1.0.2");
  for (int i = 0; i <= 50; ++i) {
    project::Loco l;
    l.ID = "L" + std::to_string(i);
    l.Address = i + 1;
    l.LengthCm = 20;
    f.Locos.push_back(l);
    project::Train t;
    t.ID = "T" + std::to_string(i);
    t.Name = "Zug " + std::to_string(i);
    t.LenCm = 60;
    t.Locos = {project::TrainVehicle{l.ID, false}};
    project::TrainPlacement p;
    p.BlockID = "B" + std::to_string(i);
    p.ForwardEnd = 1;
    p.PosCm = 80;
    t.Placement = p;
    f.Trains.push_back(t);
  }
  ServerUmgebung u;
  u.env = [](std::string_view) { return std::string(); };
  u.prozessLog = [](std::string_view) {};
  u.bau = baustandFuer("1.0.2", "dev");
  u.laden = [f](std::string_view, base::Time) { return base::Result<project::File>(f); };
  Anlage a;
  a.s = std::make_unique<Server>("1.0.2", "127.0.0.1:7061", "token", std::move(u));
  // Nothing is written to disk here.
  a.s->projektLauf().scheduleFollowerSave = [] {};
  for (int i = 0; i < 100; ++i) {
    follower::FollowerBlock b;
    b.ID = "B" + std::to_string(i);
    b.CmLen = 100;
    b.Ends = {{}, {}};
    if (i + 1 < 100) {
      follower::FollowerHop h;
      h.Block = "B" + std::to_string(i + 1);
      h.ToEnd = 0;
      h.ConnCm = 10;
      b.Ends[1].push_back(h);
    }
    a.lauf.topo[b.ID] = b;
    a.lauf.blockOcc[b.ID] = i <= 50;
  }
  for (int i = 0; i < 50; ++i) a.lauf.locoSt[i + 1] = follower::followerLoco{20, 1, false};
  a.lauf.locoSt[51] = follower::followerLoco{0, 1, false};
  return a;
}

// Refused because T50 stands in B50; after the first refusal it stays silent, as a flickering
// sensor's repeated edge does.
void BM_FlankeGegen50ZuegeAbgelehnt(benchmark::State& state) {
  Anlage a = anlage();
  for (auto _ : state) a.s->follower().followerRising(a.lauf, "B50", "");
  benchmark::DoNotOptimize(a.lauf.trainSt.size());
}
BENCHMARK(BM_FlankeGegen50ZuegeAbgelehnt);

// T49 moves into B51 (nobody there): placement, save request and the anchor push.
void BM_FlankeGegen50ZuegeVorruecken(benchmark::State& state) {
  Anlage a = anlage();
  {
    base::MutexLock lock(a.s->mu);
    a.s->project.Trains[50].Placement->BlockID = "B99";
  }
  a.lauf.topo["B49"].Ends[1][0].Block = "B51";
  for (auto _ : state) {
    a.s->follower().followerRising(a.lauf, "B51", "");
    state.PauseTiming();
    {
      base::MutexLock lock(a.s->mu);
      a.s->project.Trains[49].Placement->BlockID = "B49";
    }
    a.lauf.trainSt.erase("T49");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FlankeGegen50ZuegeVorruecken);

}  // namespace
}  // namespace talvor::server
