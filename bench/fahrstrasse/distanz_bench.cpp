// The remaining distance on a long held route, as the tick asks it for every train.
#include <benchmark/benchmark.h>

#include "fahrstrasse/distanz.h"

namespace {

using namespace talvor;

void BM_RemainingOnRoute(benchmark::State& state) {
  follower::FahrKarte karte;
  follower::heldRoute r;
  r.from = "B0";
  for (int i = 0; i < 40; ++i) {
    follower::FollowerBlock b;
    b.ID = "B" + std::to_string(i);
    b.CmLen = 150;
    karte[b.ID] = b;
    if (i > 0) r.hops.push_back(follower::routeHop{.Block = b.ID, .ToEnd = 0, .ConnCm = 5});
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(fahrstrasse::remainingOnRouteCm(karte, &r, "B0", 1, 20));
}
BENCHMARK(BM_RemainingOnRoute);

}  // namespace
