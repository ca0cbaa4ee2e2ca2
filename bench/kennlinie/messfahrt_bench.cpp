// What the measuring tick computes per train with a drive order: the measuring state of a
// 126-step curve with 60 measured steps (block passes on every measured step), the same after a
// pass was learnt (also for a driving train's 28-step curve, and there for a first pass at its
// step), and the next rung of a step-ladder run over it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kennlinie/einmessbild.h"
#include "kennlinie/fahrkurve.h"
#include "kennlinie/messfahrt.h"

namespace talvor::kennlinie {
namespace {

TrainLearnedCurve kurve126() {
  TrainLearnedCurve c;
  c.Steps = 126;
  c.EinmessPlan = 1;
  for (int64_t s = 1; s <= 126; ++s) {
    const std::string k = stufenSchluessel(s);
    const double v = 0.3 * static_cast<double>(s) + 0.0006 * static_cast<double>(s * s);
    const bool gemessen = s % 2 == 0 && s <= 120;
    c.CmPerS[k] = v;
    if (!gemessen) continue;
    c.Samples[k] = 3;
    c.MessRichtung[k] = 1;
    c.BlockBelege[k] = project::BlockBeleg{{v, v * 1.02, v * 0.99}, {}};
  }
  return c;
}

void BM_EinmessStand126(benchmark::State& state) {
  const TrainLearnedCurve c = kurve126();
  const einmessGrenzenWerte g = einmessGrenzen(120, nullptr, 87);
  for (auto _ : state) benchmark::DoNotOptimize(einmessStandVon(&c, 126, g, 0));
}
BENCHMARK(BM_EinmessStand126);

void BM_NaechsteStufe126(benchmark::State& state) {
  const TrainLearnedCurve c = kurve126();
  const einmessGrenzenWerte g = einmessGrenzen(120, nullptr, 87);
  const messfahrtGrenzen m{.cap = g.ober, .leine = g.physisch, .anlage = g.anlage};
  for (auto _ : state) {
    messfahrtState st = neuerMessfahrtState(126, {}, 87);
    benchmark::DoNotOptimize(naechsteStufe(st, &c, true, 126, m));
  }
}
BENCHMARK(BM_NaechsteStufe126);

// A train's measuring step in the tick after its curve learnt a block pass: the picture is
// computed anew and the announced speeds of the open raster steps are asked.
void BM_EinmessBildNachLernen(benchmark::State& state) {
  TrainLearnedCurve c = kurve126();
  const einmessGrenzenWerte g = einmessGrenzen(120, nullptr, 87);
  einmessBild b;
  int64_t i = 0;
  for (auto _ : state) {
    const int64_t s = 2 * (1 + i++ % 60);
    const double v = 0.3 * static_cast<double>(s) + 0.0006 * static_cast<double>(s * s);
    lerneStufe(&c, s, true, "block", v);
    const einmessStand& st = b.stand(&c, 126, g, 0);
    for (int64_t h : st.Offen) benchmark::DoNotOptimize(b.annCmS(&c, h, true));
  }
}
BENCHMARK(BM_EinmessBildNachLernen);

// A driving train's curve: 28 steps, all sampled.
TrainLearnedCurve kurve28() {
  TrainLearnedCurve c;
  for (int64_t s = 1; s <= 28; ++s) {
    c.CmPerS[stufenSchluessel(s)] = 2.0 * static_cast<double>(s);
    c.Samples[stufenSchluessel(s)] = 3;
  }
  return c;
}

// The state after a pass at `stufe` and the speeds a wanted drive asks of its open steps.
void nachBeleg28(einmessBild& b, TrainLearnedCurve& c, const einmessGrenzenWerte& g,
                 int64_t stufe, bool fwd) {
  const einmessStand& st = b.stand(&c, 28, g, 25);
  const fahrKurveRunde runde;
  for (int64_t h : st.Offen) {
    benchmark::DoNotOptimize(b.cmS(&c, h));
    benchmark::DoNotOptimize(b.annCmS(&c, h, fwd));
  }
  benchmark::DoNotOptimize(b.erwCmS(&c, stufe));
}

// The same for a curve out of the measuring plan, as a driving train measures along: 28 steps
// all sampled, one block pass learnt at the step it drives, then the state and the speeds its
// wanted drive asks of the open raster steps, under the scope the server opens for them.
void BM_EinmessBildNachLernen28(benchmark::State& state) {
  TrainLearnedCurve c = kurve28();
  const einmessGrenzenWerte g = einmessGrenzen(0, nullptr, 87);
  einmessBild b;
  int64_t i = 0;
  for (auto _ : state) {
    const bool fwd = i++ % 2 == 0;
    lerneStufe(&c, 12, fwd, "block", fwd ? 24.2 : 23.9);
    nachBeleg28(b, c, g, 12, fwd);
  }
}
BENCHMARK(BM_EinmessBildNachLernen28);

// The same for the curve's first pass: its direction and pass tables, emptied again before
// each pass, gain their first entry, while the speed and sample tables are only written.
void BM_EinmessBildErsterBeleg28(benchmark::State& state) {
  TrainLearnedCurve c = kurve28();
  c.Steps = 28;
  const einmessGrenzenWerte g = einmessGrenzen(0, nullptr, 87);
  einmessBild b;
  int64_t i = 0;
  for (auto _ : state) {
    const int64_t s = 2 + i++ % 27;
    c.MessRichtung.setNull();
    c.BlockBelege.setNull();
    lerneStufe(&c, s, true, "block", 2.0 * static_cast<double>(s));
    nachBeleg28(b, c, g, s, true);
  }
}
BENCHMARK(BM_EinmessBildErsterBeleg28);

// One tick's measuring work for 20 trains with a drive order, each in a run over its own curve.
void BM_Messtakt20Zuege(benchmark::State& state) {
  const std::vector<TrainLearnedCurve> kurven(20, kurve126());
  const einmessGrenzenWerte g = einmessGrenzen(120, nullptr, 87);
  const messfahrtGrenzen m{.cap = g.ober, .leine = g.physisch, .anlage = g.anlage};
  std::vector<messfahrtState> laeufe(20, neuerMessfahrtState(126, {}, 87));
  for (auto _ : state)
    for (size_t i = 0; i < kurven.size(); ++i) {
      benchmark::DoNotOptimize(einmessStandVon(&kurven[i], 126, g, 0));
      benchmark::DoNotOptimize(naechsteStufe(laeufe[i], &kurven[i], true, 126, m));
    }
}
BENCHMARK(BM_Messtakt20Zuege);

}  // namespace
}  // namespace talvor::kennlinie
