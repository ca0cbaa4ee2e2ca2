// The named view of a catalogue as every catalogue answer builds it: 1,500 cells of a root block,
// its block table and eight blocks.
#include <benchmark/benchmark.h>

#include <vector>

#include "server/mfxkonfig/katalog.h"

namespace talvor::server {
namespace {

std::vector<mfxZelle> katalog() {
  std::vector<mfxZelle> z;
  const auto cv = [&](int64_t c, std::vector<int64_t> b) {
    for (size_t p = 0; p < b.size(); ++p) z.push_back({c, int64_t(4 * p), b[p]});
  };
  const int64_t ids[8] = {1, 4, 5, 7, 8, 2, 3, 9};
  std::vector<int64_t> tabelle{23};
  for (int i = 0; i < 8; ++i) tabelle.push_back(4 + 8 * i);  // blocks at CV 16, 48, …
  cv(0, {1, 1, 1, 0, 1, 2});
  cv(1, tabelle);
  cv(2, {24, 'B', 'R', '8', '6'});
  for (int i = 0; i < 8; ++i) {
    const int64_t start = 4 * (4 + 8 * i);
    cv(start, {1, ids[i], 1, 0, 1, 31});
    for (int64_t e = 1; e <= 31 && z.size() < 1500; ++e) {
      const int64_t typ = ids[i] == 4 ? 16 : 16 + e % 10;
      cv(start + e, {typ, 4, 4, 0, e, 0});
    }
  }
  while (z.size() < 1500) z.push_back({200, int64_t(4 * (z.size() % 60)), 1});
  return z;
}

void BM_MfxNamedBlocksMitHerkunft(benchmark::State& state) {
  const std::vector<mfxZelle> z = katalog();
  for (auto _ : state) benchmark::DoNotOptimize(mfxNamedBlocksMitHerkunft(z));
  state.counters["zellen"] = static_cast<double>(z.size());
}
BENCHMARK(BM_MfxNamedBlocksMitHerkunft);

}  // namespace
}  // namespace talvor::server
