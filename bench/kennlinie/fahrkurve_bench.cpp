// The driving curve the tick asks for every moving train: a 126-step curve with 60 measured
// steps, from the cache (hit) and after a change of one measured value (miss: the fits are
// computed again and the entry is replaced), the refit alone, and one step lookup over a cached
// curve.
#include <benchmark/benchmark.h>

#include <cmath>

#include "kennlinie/fahrkurve.h"

namespace talvor::kennlinie {
namespace {

TrainLearnedCurve kurve126() {
  TrainLearnedCurve c;
  c.Steps = 126;
  c.VmaxKmh = 120;
  c.ScaleDen = 87;
  for (int64_t s = 1; s <= 126; ++s) {
    const std::string k = stufenSchluessel(s);
    const double v = 0.3 * static_cast<double>(s) + 0.0006 * static_cast<double>(s * s);
    // Every other step of the lower 120 is measured, with a little noise; the rest estimated.
    const bool gemessen = s % 2 == 0 && s <= 120;
    c.CmPerS[k] = gemessen ? v * (1 + 0.03 * std::sin(static_cast<double>(s))) : v;
    if (gemessen) c.Samples[k] = 1 + s % 5;
  }
  return c;
}

void BM_FahrKurveTreffer(benchmark::State& state) {
  TrainLearnedCurve c = kurve126();
  fahrKurve(&c);
  for (auto _ : state) benchmark::DoNotOptimize(fahrKurve(&c));
}
BENCHMARK(BM_FahrKurveTreffer);

void BM_FahrKurveFehlschlag(benchmark::State& state) {
  TrainLearnedCurve c = kurve126();
  const double basis = c.CmPerS.at("60");
  int64_t i = 0;
  for (auto _ : state) {
    // Written through the table each time: a reference kept from one write would change the
    // value without renewing the table's stand, and every lookup would hit.
    c.CmPerS["60"] = basis + 0.001 * static_cast<double>(++i % 2);
    benchmark::DoNotOptimize(fahrKurve(&c));
  }
}
BENCHMARK(BM_FahrKurveFehlschlag);

// The refit alone, and the same computed the long way by key lookups.
void BM_FahrKurveRechnen(benchmark::State& state) {
  const TrainLearnedCurve c = kurve126();
  for (auto _ : state) benchmark::DoNotOptimize(fahrKurveRechnen(&c));
}
BENCHMARK(BM_FahrKurveRechnen);

void BM_FahrKurveRechnenNachSchluessel(benchmark::State& state) {
  const TrainLearnedCurve c = kurve126();
  for (auto _ : state) benchmark::DoNotOptimize(fahrKurveRechnenNachSchluessel(&c));
}
BENCHMARK(BM_FahrKurveRechnenNachSchluessel);

void BM_FollowerCmSForStepTreffer(benchmark::State& state) {
  TrainLearnedCurve c = kurve126();
  int64_t s = 0;
  for (auto _ : state) benchmark::DoNotOptimize(followerCmSForStep(&c, 1 + (++s % 126)));
}
BENCHMARK(BM_FollowerCmSForStepTreffer);

}  // namespace
}  // namespace talvor::kennlinie
