// The automation's layout snapshot on the large benchmark project with 30 placed trains (every
// other one with its tail in the block behind), 500 blocks and 320 sensors: one whole build,
// and the stretch of it under the central lock.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "../grossprojekt/grossprojekt.h"
#include "base/mutex.h"
#include "server/ablauf/ablauf.h"
#include "server/lok/lok.h"
#include "server/server.h"

namespace talvor::server {
namespace {

struct Aufbau {
  Aufbau() {
    ServerUmgebung u;
    u.env = [](std::string_view) { return std::string(); };
    u.prozessLog = [](std::string_view) {};
    u.bau = baustandFuer("1.0.2", "dev");
    u.laden = [](std::string_view, base::Time) {
      return base::Result<project::File>(project::grossesProjekt());
    };
    server = std::make_unique<Server>("1.0.2", "127.0.0.1:0", "token", std::move(u));
    for (int i = 0; i < 30; ++i) {
      follower::FollowerEvent e;
      e.Train = "T" + std::to_string(i);
      e.Block = "B" + std::to_string(i);
      e.Cm = 40;
      e.Dir = 1;
      if (i % 2 == 0) {
        e.TailBlock = "B" + std::to_string(i + 100);
        e.TailCm = 20;
      } else {
        e.TailBlock = e.Block;
        e.TailCm = 5;
      }
      events.push_back(e);
      trainSt[e.Train].BlockID = e.Block;
    }
    for (int i = 0; i < 500; ++i) {
      bloecke["B" + std::to_string(i)] = i % 3 == 0;
      follower::FollowerBlock b;
      b.ID = "B" + std::to_string(i);
      b.CmLen = 100;
      b.Ends.resize(2);
      topo[b.ID] = b;
    }
    for (int k = 0; k < 320; ++k)
      melder[k < 160 ? "if1" : "if2"]
            [std::to_string(k % 160 / 8 + 1) + "." + std::to_string(k % 8 + 1)] = k % 5 == 0;
    for (int a = 1; a <= 30; ++a) server->lok().rememberLocoFns(a, {0, 1, 4});
  }

  std::unique_ptr<Server> server;
  std::vector<follower::FollowerEvent> events;
  follower::BlockBelegung bloecke;
  follower::MelderBelegung melder;
  follower::ZugStaende trainSt;
  std::map<std::string, follower::goOrder> orders;
  follower::FahrKarte topo;
};

// Each case builds its own: a server with static storage duration would be torn down after
// the statics and thread-local bookkeeping it still uses.
void BM_AblaufBild(benchmark::State& state) {
  Aufbau a;
  const base::Time jetzt = base::Time::fromUnix(1717236000);
  for (auto _ : state) {
    const ablauf::Bild& b = a.server->ablauf().ablaufBild(a.events, &a.bloecke, &a.melder, jetzt,
                                                          &a.orders, &a.trainSt, &a.topo);
    benchmark::DoNotOptimize(&b);
  }
}
BENCHMARK(BM_AblaufBild)->Unit(benchmark::kMicrosecond);

// The whole build: every train one block further, so the blocks, the trains' entries and their
// journeys change every cycle.
void BM_AblaufBildBewegt(benchmark::State& state) {
  Aufbau a;
  const base::Time jetzt = base::Time::fromUnix(1717236000);
  int schritt = 0;
  for (auto _ : state) {
    ++schritt;
    for (size_t i = 0; i < a.events.size(); ++i) {
      a.events[i].Block = "B" + std::to_string((static_cast<int>(i) + schritt) % 500);
      a.trainSt[a.events[i].Train].BlockID = a.events[i].Block;
    }
    a.bloecke["B" + std::to_string(schritt % 500)] = schritt % 2 == 0;
    const ablauf::Bild& b = a.server->ablauf().ablaufBild(a.events, &a.bloecke, &a.melder, jetzt,
                                                          &a.orders, &a.trainSt, &a.topo);
    benchmark::DoNotOptimize(&b);
  }
}
BENCHMARK(BM_AblaufBildBewegt)->Unit(benchmark::kMicrosecond);

// How long one build holds the central lock; with range 1 something was changed under it
// before each build, so the project's part is read anew.
void BM_AblaufBildZentraleSperre(benchmark::State& state) {
  Aufbau a;
  for (auto _ : state) {
    if (state.range(0) == 1) base::MutexLock lock(a.server->mu);
    const auto anfang = std::chrono::steady_clock::now();
    const ablaufProjekt* p = nullptr;
    {
      base::ReadOnlyLock lock(a.server->mu);
      p = &a.server->ablauf().ablaufProjektAktuellLocked();
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - anfang).count());
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_AblaufBildZentraleSperre)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
