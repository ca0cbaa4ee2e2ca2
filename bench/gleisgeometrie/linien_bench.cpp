// Lines and world ports of every piece of a generated 5,000-piece plan: what building the line
// store and the graph of a large layout costs.
#include <benchmark/benchmark.h>

#include "base/json.h"
#include "gleisgeometrie/graph.h"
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

// A plan model of rows of straights with a turnout every tenth piece and a block on every
// fifth straight, cut off by separators: the graph, every block's neighbours and every hop.
json::Value reihenModell(int n) {
  json::Value::Array insts, blocks, seps;
  for (int i = 0; i < n; ++i) {
    json::Value::Object o;
    o["id"] = i + 1;
    o["type"] = i % 10 == 9 ? "turnout_right" : "straight";
    o["px"] = (i % 100) * 120.0;
    o["py"] = (i / 100) * 200.0;
    insts.push_back(std::move(o));
    if (i % 5 == 0) {
      json::Value::Object b, a, s0, s1;
      a["pieceId"] = i + 1;
      a["t"] = 0.5;
      b["id"] = "B" + std::to_string(i + 1);
      b["anchor"] = std::move(a);
      b["sensors"] = json::Value::Array{json::Value::Object{{"addr", "1.1"}}};
      blocks.push_back(std::move(b));
      s0["pieceId"] = i + 1;
      s0["t"] = 0.02;
      s1["pieceId"] = i + 1;
      s1["t"] = 0.98;
      seps.push_back(std::move(s0));
      seps.push_back(std::move(s1));
    }
  }
  json::Value::Object m;
  m["insts"] = std::move(insts);
  m["blocks"] = std::move(blocks);
  m["separators"] = std::move(seps);
  return m;
}

void BM_GraphNachbarnHops(benchmark::State& state) {
  json::Value modell = reihenModell(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Plan plan = PlanLesen(modell, StandardParameter());
    graph g(plan);
    std::map<std::string, const Block*> nachId;
    for (const Block& b : plan.Bloecke) nachId[b.ID] = &b;
    double summe = 0;
    for (const Block& b : plan.Bloecke)
      for (const Nachbarschaft& n : g.Nachbarn(b))
        for (const Nachbar& x : n.Nachbarn)
          summe += g.HopDistCm(x.Via, b, *nachId[x.BlockID]).HopCm;
    benchmark::DoNotOptimize(summe);
  }
}
BENCHMARK(BM_GraphNachbarnHops)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvor::gleisgeometrie
