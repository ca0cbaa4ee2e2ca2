// The track plan check on a generated plan of 5,000 pieces with 300 blocks and its driving map:
// one whole check run of all 24 steps (also at 625 … 10,000 pieces, the blocks in proportion, to
// see how it grows), and what the request holds the central lock for (the copy of the project's
// parts and of the adopted map's text).
#include <benchmark/benchmark.h>

#include "../grossprojekt/grossprojekt.h"
#include "base/json.h"
#include "follower/topo.h"
#include "gleisgeometrie/fahrkarte.h"
#include "gleisgeometrie/graph.h"
#include "server/planpruefung/pruefung.h"

namespace talvor::server {
namespace {

namespace gg = gleisgeometrie;

// Rows of 100 straights with a turnout in every 25 pieces; a block with two sensors on every
// 16th piece cut off by separators; every 40th piece carries a sensor of its own.
project::File grossesProjekt(int kStuecke = 5000) {
  const size_t kBloecke = static_cast<size_t>(kStuecke) * 300 / 5000;
  json::Value::Array insts, blocks, seps;
  for (int i = 0; i < kStuecke; ++i) {
    json::Value::Object o;
    o["id"] = i + 1;
    o["px"] = (i % 100) * 120.0;
    o["py"] = (i / 100) * 300.0;
    if (i % 25 == 12) {
      o["type"] = "turnout_right";
      o["swAddr"] = i + 1;
      o["name"] = "W" + std::to_string(i % 700);
    } else {
      o["type"] = "straight";
      if (i % 40 == 3) o["fbAddr"] = std::to_string(i / 40 + 1) + ".3";
    }
    insts.push_back(std::move(o));
    if (i % 16 == 0 && i % 25 != 12 && blocks.size() < kBloecke) {
      const std::string modul = std::to_string(blocks.size() + 1);
      json::Value::Object b, a;
      a["pieceId"] = i + 1;
      a["t"] = 0.5;
      b["id"] = "B" + std::to_string(i + 1);
      b["anchor"] = std::move(a);
      b["sensors"] = json::Value::Array{json::Value::Object{{"addr", modul + ".1"}, {"len", 60}},
                                        json::Value::Object{{"addr", modul + ".2"}, {"len", 40}}};
      blocks.push_back(std::move(b));
      seps.push_back(json::Value::Object{{"pieceId", i + 1}, {"t", 0.02}});
      seps.push_back(json::Value::Object{{"pieceId", i + 1}, {"t", 0.98}});
    }
  }
  json::Value::Object m;
  m["insts"] = std::move(insts);
  m["blocks"] = std::move(blocks);
  m["separators"] = std::move(seps);
  project::File p;
  p.TrackPlan.Model = json::Value(std::move(m));
  for (const char* id : {"z1", "z2"}) {
    project::Interface i;
    i.ID = id;
    i.Name = id;
    i.Enabled = true;
    i.Capabilities = {"feedback", "switch", "drive"};
    i.StandardFor = {"feedback", "switch"};
    p.Interfaces.push_back(i);
  }
  return p;
}

std::string karteVon(const project::File& p) {
  gg::Plan plan = gg::PlanLesen(p.TrackPlan.Model, gg::StandardParameter());
  gg::graph g(plan);
  g.MelderZentralenSetzen(gg::MelderZentralen{{"z1", "z2"}, {"z1", "z2"}});
  return *json::marshal(gg::FahrKarteExport(g).Karte);
}

// Whole check runs of the project's plan with both stations online.
void pruefLaeufe(benchmark::State& state, const project::File& p,
                 const std::vector<std::string>& zentralen) {
  const std::string karte = karteVon(p);
  PruefNachbarn n;
  pruefSchritteSetzen(n);
  size_t befunde = 0, bloecke = 0;
  for (auto _ : state) {
    pruefEingaben ein;
    ein.projekt = &p;
    (void)json::unmarshal(karte, ein.karte);
    for (const std::string& z : zentralen) ein.zentralen.online[z] = true;
    befundListe b = gleisplanPruefenKarte(ein, n);
    befunde = b.size();
    bloecke = ein.karte.Blocks.size();
    benchmark::DoNotOptimize(befunde);
  }
  state.counters["befunde"] = static_cast<double>(befunde);
  state.counters["bloecke"] = static_cast<double>(bloecke);
}

void BM_PlanpruefungLauf(benchmark::State& state) {
  pruefLaeufe(state, grossesProjekt(static_cast<int>(state.range(0))), {"z1", "z2"});
}
BENCHMARK(BM_PlanpruefungLauf)
    ->Arg(5000)
    ->Arg(625)
    ->Arg(1250)
    ->Arg(2500)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// The same on the large benchmark project's plan (5,000 pieces, 500 blocks, 500 turnouts).
void BM_PlanpruefungGrossprojekt(benchmark::State& state) {
  pruefLaeufe(state, project::grossesProjekt(), {"if1", "if2"});
}
BENCHMARK(BM_PlanpruefungGrossprojekt)->Unit(benchmark::kMillisecond);

// The stretch under the central lock: the project's parts and the map's text copied.
void BM_PlanpruefungSperre(benchmark::State& state) {
  const project::File p = grossesProjekt();
  const std::string karte = karteVon(p);
  for (auto _ : state) {
    project::File k = pruefProjektKopie(p);
    std::string text = karte;
    benchmark::DoNotOptimize(k.Interfaces.size() + text.size());
  }
}
BENCHMARK(BM_PlanpruefungSperre)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
