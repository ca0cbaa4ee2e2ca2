// The three power queries of one tick under the central lock: whether each of 500 blocks (two
// sensors each, 63 feedback modules with a booster feed apiece) is known to be without power,
// plus whether track power is known off and whether a short stands anywhere. Three interfaces
// hold 20 fresh booster readings each. Argument 0: every output on (the first sensor decides);
// 1: every output off (every sensor of every block is looked up).
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "../follower/stiller_server.h"
#include "allokationen.h"
#include "server/bus/bus.h"
#include "server/server.h"

namespace talvor::server {
namespace {

void BM_StromAbfragenJeTakt(benchmark::State& state) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  Server s("1.0.2", "127.0.0.1:7061", "token", stilleBenchUmgebung());
  const int64_t ausgang = state.range(0) == 0 ? 1 : 0;

  follower::FahrKarte karte;
  bus::Speisungen feeds;
  for (int b = 0; b < 500; ++b) {
    follower::FollowerBlock blk;
    blk.ID = "B" + std::to_string(b);
    for (int k = 0; k < 2; ++k) {
      const int melder = 2 * b + k;
      blk.Melders.push_back(
          {.Itf = "s",
           .Addr = std::to_string(1 + melder / 16) + "." + std::to_string(1 + melder % 16),
           .LenCm = 50});
    }
    karte[blk.ID] = std::move(blk);
  }
  for (int m = 1; m <= 63; ++m)
    feeds["s|" + std::to_string(m)] = {.Itf = "ost" + std::to_string(m % 3),
                                       .Addr = 1 + m % 20,
                                       .Channel = m % 2 == 0 ? "a" : "b"};
  {
    base::MutexLock lock(s.mu);
    s.bus().boosterFeedsSetzenLocked(feeds);
    for (int i = 0; i < 3; ++i) {
      bus::BoosterMessung m{.On = ausgang == 1, .At = s.clock().now()};
      for (int a = 1; a <= 20; ++a) m.Channels.push_back({.Addr = a, .A = ausgang, .B = ausgang});
      s.bus().modell.power["ost" + std::to_string(i)] = std::move(m);
    }
  }

  int64_t aus = 0;
  uint64_t allokationen = 0;
  for (auto _ : state) {
    const uint64_t vorher = bench::allokationenDiesesFadens();
    base::MutexLock lock(s.mu);
    for (const auto& [id, _b] : karte) aus += s.bus().blockPowerKnownOffLocked(karte, id);
    aus += s.bus().trackPowerKnownOffLocked();
    aus += s.bus().kurzschlussAmWerkLocked();
    allokationen += bench::allokationenDiesesFadens() - vorher;
  }
  benchmark::DoNotOptimize(aus);
  state.counters["allokationenJeTakt"] =
      static_cast<double>(allokationen) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StromAbfragenJeTakt)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
