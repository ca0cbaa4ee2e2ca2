// Lines and world ports of every piece of a generated 5,000-piece plan: what building the line
// store and the graph of a large layout costs.
#include <benchmark/benchmark.h>

#include "gleisgeometrie/linien.h"

namespace talvor::gleisgeometrie {
namespace {

Plan grosserPlan(int n) {
  static const char* const kArten[] = {"straight", "curve",      "turnout_left", "turnout_right",
                                       "straight", "bogen_left", "dreiweg",      "dkw",
                                       "flex",     "crossing",   "buffer",       "turntable"};
  Plan plan;
  plan.Parameter = StandardParameter();
  for (int i = 0; i < n; ++i) {
    Instanz s;
    s.ID = i + 1;
    s.Art = kArten[i % std::size(kArten)];
    s.PX = (i % 70) * 130.0;
    s.PY = (i / 70) * 130.0;
    s.Rot = (i * 37) % 360;
    if (s.Art == "flex") {
      s.Flex = Flexgleis{Ende{s.PX, s.PY, 0}, Ende{s.PX + 110, s.PY + 40, 200}, {}};
      if (i % 24 == 8) s.Flex->Mids = {UV{0.3, 10}, UV{0.7, -5}};
    }
    // Every other left turnout is docked to the straight after it.
    if (s.Art == "turnout_left" && i % 24 == 2) {
      s.Dock = std::map<std::string, Andockung>{{"B", Andockung{double(i + 3), "A"}}};
    }
    s.Rohes["state"] = "stamm";
    plan.Instanzen.push_back(std::move(s));
  }
  return plan;
}

void BM_LinienUndPorts(benchmark::State& state) {
  Plan plan = grosserPlan(5000);
  for (auto _ : state) {
    size_t proben = 0, ports = 0;
    for (const Instanz& i : plan.Instanzen) {
      for (const Linie& l : Bauteillinien(plan, i)) proben += l.Pts.size();
      ports += WeltPortsFuer(plan, i).size();
    }
    benchmark::DoNotOptimize(proben);
    benchmark::DoNotOptimize(ports);
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_LinienUndPorts)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvor::gleisgeometrie
