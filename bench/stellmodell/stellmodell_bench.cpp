// The latest-start computation runs on every queue change and every display and watch read:
// 40 and 41 queued commands (four passes against one) on one and on two places, and the model's
// part of a watch read over 256 nodes.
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

// The model's part of one watch read over 256 nodes with 8 of them changed: the changes are
// entered and the queue is retired.
void BM_PvWacheRunde256(benchmark::State& state) {
  const Time t = Time::fromUnix(1'800'000'000);
  pvModell basis;
  basis.max = 2;
  for (int64_t a = 0; a < 256; ++a) {
    basis.knoten[a] = sirdal::driver::PravikNode{.Address = a, .Command = 1, .DelayMs = 500};
    basis.ziel[a] = 0;
  }
  basis.gelesen = t;
  std::vector<pvZiel> aenderungen;
  for (int64_t a = 0; a < 256; a += 32) aenderungen.push_back({a, 1});
  for (auto _ : state) {
    pvModell m = basis;
    benchmark::DoNotOptimize(m.wacheRunde(t.add(std::chrono::milliseconds(500)), aenderungen));
  }
}
BENCHMARK(BM_PvWacheRunde256);

}  // namespace
}  // namespace talvor::stellmodell
