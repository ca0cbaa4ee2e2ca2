// The turnout node addresses derived from the module cables, which the server walks under the
// central lock after every plan revision, beside the driving map export of the same plan, which
// the follower engine rebuilds on the same revisions: a generated plan of 3,000 pieces in rows
// with 300 cabled turnouts, two switching controllers with 60 four-connector modules each (12
// on bus 1, 48 on bus 2) and 256 nodes each; of the 150 cabled turnouts per device the first
// 128 find a node, the others are reported as having none.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"
#include "gleisgeometrie/fahrkarte.h"
#include "server/pravik/ableitung.h"

namespace talvor::server {
namespace {

namespace drv = sirdal::driver;

constexpr int kStuecke = 3000, kGeraete = 2, kWeichenJeGeraet = 150, kKnotenMitWeiche = 128;
constexpr int kModuleBus1 = 12, kModuleBus2 = 48;

std::string mit(std::string_view vor, int n, std::string_view nach = "") {
  std::string s(vor);
  s.append(std::to_string(n)).append(nach);
  return s;
}

std::string geraet(int g) { return mit("P", g + 1); }

// Connector k (from 0) of a device: bus, module address, connector number and first output.
struct anschlussOrt {
  int bus, adresse, nr, ausgang;
};
anschlussOrt ort(int k) {
  const int modul = k / 4, nr = k % 4 + 1;
  if (modul < kModuleBus1) return {1, modul + 1, nr, 8 * modul + 2 * (nr - 1)};
  const int m2 = modul - kModuleBus1;
  return {2, m2 + 1, nr, 100 + 8 * m2 + 2 * (nr - 1)};
}

json::Value plan() {
  json::Value::Array insts, blocks, seps, modules, cables;
  int weiche = 0;
  for (int i = 0; i < kStuecke; ++i) {
    json::Value::Object o;
    o["id"] = i + 1;
    o["px"] = (i % 100) * 120.0;
    o["py"] = (i / 100) * 300.0;
    if (i % 10 == 5) {
      const int g = weiche % kGeraete, k = weiche / kGeraete;
      const anschlussOrt a = ort(k);
      o["type"] = "turnout_right";
      o["name"] = mit("W", weiche + 1);
      o["swProto"] = "pv";
      o["lenStraight"] = 18;
      cables.push_back(json::Value::Object{
          {"kind", "sw3"},
          {"from",
           json::Value::Object{{"t", "term"},
                               {"id", mit(geraet(g) + "-" + mit("", a.bus) + "-", a.adresse)},
                               {"port", a.nr}}},
          {"to", json::Value::Object{{"t", "obj"}, {"id", i + 1}, {"slot", "drive"}}}});
      ++weiche;
    } else {
      o["type"] = "straight";
    }
    insts.push_back(std::move(o));
    if (i % 10 == 0) {
      blocks.push_back(
          json::Value::Object{{"id", mit("B", i + 1)},
                              {"anchor", json::Value::Object{{"pieceId", i + 1}, {"t", 0.5}}}});
      seps.push_back(json::Value::Object{{"pieceId", i + 1}, {"t", 0.02}});
      seps.push_back(json::Value::Object{{"pieceId", i + 1}, {"t", 0.98}});
    }
  }
  for (int g = 0; g < kGeraete; ++g)
    for (int bus = 1; bus <= 2; ++bus)
      for (int a = 1; a <= (bus == 1 ? kModuleBus1 : kModuleBus2); ++a) {
        const std::string id = mit(geraet(g) + "-" + mit("", bus) + "-", a);
        modules.push_back(
            json::Value::Object{{"id", id},
                                {"type", "nolva_ac"},
                                {"uid", mit(geraet(g) + ":" + mit("", bus) + ":", a)}});
      }
  json::Value::Object m;
  m["insts"] = std::move(insts);
  m["blocks"] = std::move(blocks);
  m["separators"] = std::move(seps);
  m["modules"] = std::move(modules);
  m["cables"] = std::move(cables);
  return m;
}

pravikBoardsTabelle boards() {
  pravikBoardsTabelle t;
  for (int g = 0; g < kGeraete; ++g)
    for (int bus = 1; bus <= 2; ++bus) {
      pravikBus b;
      b.Bus = bus;
      b.MaxLen = bus == 1 ? kModuleBus1 : kModuleBus2;
      for (int a = 1; a <= b.MaxLen; ++a) {
        drv::BusModule m;
        m.Address = a;
        m.Bus = bus;
        m.Kind = m.Name = "Nolva-4AC";
        m.Options["position"] = a - 1;
        m.Options["span"] = 8;
        b.Live.push_back(m);
      }
      b.Stored = b.Live;
      t[geraet(g)].push_back(std::move(b));
    }
  return t;
}

// Nodes 0..127 at the first connectors, the others at outputs no cable reaches.
pravikKnotenTabelle knoten() {
  pravikKnotenTabelle t;
  for (int g = 0; g < kGeraete; ++g)
    for (int k = 0; k < 256; ++k) {
      drv::PravikNode n;
      n.Address = k;
      n.Command = 1;
      n.CmdOutputs = 1;
      n.Output = k < kKnotenMitWeiche ? ort(k).ausgang : ort(k).ausgang + 1;
      t[geraet(g)].push_back(n);
    }
  return t;
}

// Every revision after the first: the plan already carries the addresses, nothing changes, the
// turnouts without a node are worded again.
void BM_PvWeichenAdressen(benchmark::State& state) {
  json::Value modell = plan();
  const pravikBoardsTabelle b = boards();
  const pravikKnotenTabelle n = knoten();
  pvAbleitung erste = pvWeichenAdressen(modell, b, n);
  size_t leer = 0, aenderungen = 0;
  for (auto _ : state) {
    pvAbleitung a = pvWeichenAdressen(modell, b, n);
    leer = a.leer.size();
    aenderungen = a.aenderungen.size();
    benchmark::DoNotOptimize(a);
  }
  state.counters["ersteAenderungen"] = static_cast<double>(erste.aenderungen.size());
  state.counters["aenderungen"] = static_cast<double>(aenderungen);
  state.counters["ohneKnoten"] = static_cast<double>(leer);
}
BENCHMARK(BM_PvWeichenAdressen)->Unit(benchmark::kMicrosecond);

// The first pass, which writes every address and interface into a fresh plan.
void BM_PvWeichenAdressenErsterLauf(benchmark::State& state) {
  const json::Value vorlage = plan();
  const pravikBoardsTabelle b = boards();
  const pravikKnotenTabelle n = knoten();
  for (auto _ : state) {
    state.PauseTiming();
    json::Value modell = vorlage;
    state.ResumeTiming();
    pvAbleitung a = pvWeichenAdressen(modell, b, n);
    benchmark::DoNotOptimize(a);
    state.PauseTiming();
    modell = json::Value();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PvWeichenAdressenErsterLauf)->Unit(benchmark::kMicrosecond);

// The driving map of the same plan (addresses derived), read, built, exported and written as the
// follower engine does on a revision.
void BM_FahrKarteGleicherPlan(benchmark::State& state) {
  json::Value modell = plan();
  pvWeichenAdressen(modell, boards(), knoten());
  size_t bytes = 0;
  for (auto _ : state) {
    gleisgeometrie::Plan p = gleisgeometrie::PlanLesen(modell, gleisgeometrie::StandardParameter());
    gleisgeometrie::graph g(p);
    gleisgeometrie::KartenErgebnis e = gleisgeometrie::FahrKarteExport(g);
    base::Result<std::string> json = json::marshal(e.Karte);
    bytes = json ? json->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FahrKarteGleicherPlan)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
