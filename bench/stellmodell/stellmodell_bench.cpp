// The latest-start computation runs on every queue change and every display and watch read:
// 40 and 41 queued commands (four passes against one) on one and on two places.
#include <benchmark/benchmark.h>

#include "stellmodell/stellmodell.h"

namespace talvor::stellmodell {
namespace {

std::vector<pvBefehl> warteschlange(int n) {
  const Time t = Time::fromUnix(1'800'000'000);
  std::vector<pvBefehl> bef;
  for (int i = 0; i < n; ++i) {
    const Time an = t.add(std::chrono::milliseconds(50 * i));
    bef.push_back(pvBefehl{.seq = i + 1,
                           .addr = i % 16,
                           .aspekt = i % 2,
                           .kosten = 1 + i % 2,
                           .dauer = std::chrono::milliseconds(590),
                           .an = an,
                           .frueh = an.add(-std::chrono::milliseconds(100))});
  }
  return bef;
}

void BM_PvRechnen(benchmark::State& state) {
  const std::vector<pvBefehl> bef = warteschlange(static_cast<int>(state.range(0)));
  const int64_t max = state.range(1);
  for (auto _ : state) benchmark::DoNotOptimize(pvRechnen(bef, max));
}
BENCHMARK(BM_PvRechnen)->Args({40, 1})->Args({41, 1})->Args({40, 2})->Args({41, 2});

}  // namespace
}  // namespace talvor::stellmodell
