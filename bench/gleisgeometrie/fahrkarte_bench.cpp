// The driving map of a generated 5,000-piece plan with 500 blocks and 300 turnouts: what every
// plan change costs the follower engine, which rebuilds the map each time.
#include <benchmark/benchmark.h>

#include "base/json.h"
#include "gleisgeometrie/fahrkarte.h"

namespace talvor::gleisgeometrie {
namespace {

// Rows of 100 straights; three turnouts in every 50 pieces (every third a three-way turnout
// with two addresses and end-position contacts), a block with two sensors on every tenth
// piece cut off by separators, and a feedback module with a booster feed per row.
// prefix, n and suffix joined (appended, since g++ 12 warns wrongly on some string sums).
std::string mit(std::string_view vor, int n, std::string_view nach = "") {
  std::string s(vor);
  s.append(std::to_string(n)).append(nach);
  return s;
}

json::Value kartenModell() {
  constexpr int kStuecke = 5000;
  json::Value::Array insts, blocks, seps, modules;
  int weichen = 0;
  for (int i = 0; i < kStuecke; ++i) {
    json::Value::Object o;
    o["id"] = i + 1;
    o["px"] = (i % 100) * 120.0;
    o["py"] = (i / 100) * 300.0;
    int r = i % 50;
    if (r == 7 || r == 23 || r == 41) {
      bool dreiweg = weichen % 3 == 0;
      o["type"] = dreiweg ? "dreiweg" : "turnout_right";
      o["swAddr"] = 2 * weichen + 1;
      if (dreiweg) {
        o["swAddr2"] = 2 * weichen + 2;
        o["endlagen"] = json::Value::Object{
            {"a", json::Value::Array{json::Value::Object{{"gn", "90.1"}, {"rt", "90.2"}},
                                     json::Value::Object{{"gn", "90.3"}, {"rt", "90.4"}}}}};
      }
      o["lenStraight"] = 18;
      ++weichen;
    } else {
      o["type"] = "straight";
    }
    insts.push_back(std::move(o));
    if (i % 10 == 0) {
      int modul = i / 100 + 1;
      json::Value::Object b, a;
      a["pieceId"] = i + 1;
      a["t"] = 0.5;
      b["id"] = mit("B", i + 1);
      b["anchor"] = std::move(a);
      b["sensors"] = json::Value::Array{
          json::Value::Object{{"addr", mit("", modul, ".1")}, {"len", 60}, {"lenSource", "hand"}},
          json::Value::Object{{"addr", mit("", modul, ".2")}, {"len", 40}, {"lenSource", "hand"}}};
      b["bahnsteig"] = json::Value::Object{{"von", 10}, {"bis", 90}};
      blocks.push_back(std::move(b));
      seps.push_back(json::Value::Object{{"pieceId", i + 1}, {"t", 0.02}});
      seps.push_back(json::Value::Object{{"pieceId", i + 1}, {"t", 0.98}});
    }
    if (i % 100 == 0) {
      modules.push_back(json::Value::Object{{"id", mit("r", i)},
                                            {"type", "kanto8"},
                                            {"addr", i / 100 + 1},
                                            {"feed", "1a"},
                                            {"uid", "zentrale:r"}});
    }
  }
  modules.push_back(
      json::Value::Object{{"id", "b1"}, {"type", "booster"}, {"addr", 1}, {"uid", "zentrale:b1"}});
  json::Value::Object m;
  m["insts"] = std::move(insts);
  m["blocks"] = std::move(blocks);
  m["separators"] = std::move(seps);
  m["modules"] = std::move(modules);
  m["settings"] = json::Value::Object{{"safety", json::Value::Object{{"distCm", 20}}}};
  return m;
}

MelderZentralen zentralen() { return MelderZentralen{{"s88", "zentrale"}, {"s88"}}; }

// The whole rebuild as the follower engine runs it: read the plan, build the graph, export
// and write the map.
void BM_FahrKarteNeu(benchmark::State& state) {
  json::Value modell = kartenModell();
  size_t bytes = 0, hops = 0;
  for (auto _ : state) {
    Plan plan = PlanLesen(modell, StandardParameter());
    graph g(plan);
    g.MelderZentralenSetzen(zentralen());
    KartenErgebnis e = FahrKarteExport(g);
    base::Result<std::string> json = json::marshal(e.Karte);
    bytes = json->size();
    hops = 0;
    for (const KartenBlock& b : e.Karte.Blocks) hops += b.Ends[0].size() + b.Ends[1].size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["hops"] = static_cast<double>(hops);
}
BENCHMARK(BM_FahrKarteNeu)->Unit(benchmark::kMillisecond);

// FahrKarteExport alone, on a freshly read plan and graph.
void BM_FahrKarteExport(benchmark::State& state) {
  json::Value modell = kartenModell();
  for (auto _ : state) {
    state.PauseTiming();
    Plan plan = PlanLesen(modell, StandardParameter());
    auto g = std::make_unique<graph>(plan);
    g->MelderZentralenSetzen(zentralen());
    state.ResumeTiming();
    KartenErgebnis e = FahrKarteExport(*g);
    benchmark::DoNotOptimize(e.Karte.Blocks.size());
    state.PauseTiming();
    g.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FahrKarteExport)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvor::gleisgeometrie
