// The pocket map on generated layouts of 200 and 1,000 blocks: a ladder of ovals joined by
// crossovers, with a dead-end siding off every tenth block. Building the map, and one question.
#include <benchmark/benchmark.h>

#include <string>

#include "automatik/tasche.h"
#include "bank.h"

namespace talvor::automatik {
namespace {

using bank::verbinde;

follower::FahrKarte anlage(int bloecke) {
  follower::FahrKarte k;
  const int ring = 50;
  int n = 0;
  for (int r = 0; n < bloecke; ++r) {
    const std::string p = "R" + std::to_string(r) + "_";
    for (int i = 0; i < ring && n < bloecke; ++i, ++n) {
      verbinde(k, p + std::to_string(i), 1, p + std::to_string((i + 1) % ring), 0);
      if (i % 10 == 5) {
        verbinde(k, p + std::to_string(i), 1, p + "S" + std::to_string(i), 0);
        ++n;
      }
    }
    if (r > 0) verbinde(k, "R" + std::to_string(r - 1) + "_20", 1, p + "21", 0);
  }
  return k;
}

void BM_NeueTaschenKarte(benchmark::State& state) {
  const follower::FahrKarte k = anlage(static_cast<int>(state.range(0)));
  fahrstrasse::routeRequest req;
  req.trainID = "T";
  req.gattung = "G";
  for (auto _ : state) benchmark::DoNotOptimize(neueTaschenKarte(k, {}, req));
  state.SetLabel(std::to_string(k.size()) + " Blöcke");
}
BENCHMARK(BM_NeueTaschenKarte)->Arg(200)->Arg(1000);

void BM_KommtRaus(benchmark::State& state) {
  const follower::FahrKarte k = anlage(static_cast<int>(state.range(0)));
  fahrstrasse::routeRequest req;
  req.trainID = "T";
  const taschenKarte t = neueTaschenKarte(k, {}, req);
  for (auto _ : state) benchmark::DoNotOptimize(t.kommtRaus("R0_S5", 0));
}
BENCHMARK(BM_KommtRaus)->Arg(200)->Arg(1000);

}  // namespace
}  // namespace talvor::automatik
