// The dry run's adaptation of a plan copy, as every plan GET and map computation of a
// simplified dry run does it: 500 turnouts, 200 signals and 500 blocks, half of them without
// addresses, the copy included.
#include <benchmark/benchmark.h>

#include "base/format.h"
#include "server/sim/plan.h"

namespace talvor::server::simplan {
namespace {

// Builds the same plan on each call, with gaps set by remainders of the index, so runs stay
// comparable. The type cycles by i % 6 and the switching address hangs on i % 2, so just
// turnout_left, dkw and y carry one; turnout_right, dreiweg and ekw stay without.
json::Value erzeugterPlan() {
  static const char* kTypen[] = {"turnout_left", "turnout_right", "dkw", "dreiweg", "y", "ekw"};
  json::Value::Array insts, signale, bloecke;
  for (int i = 0; i < 500; ++i) {
    json::Value::Object o{{"id", json::Value(i)},
                          {"type", json::Value(kTypen[i % 6])},
                          {"x", json::Value(i * 10)},
                          {"y", json::Value(i % 7)}};
    if (i % 2 == 0) {
      o["swAddr"] = json::Value(i + 1);
      o["swInterfaceId"] = json::Value("z21");
      o["swProto"] = json::Value("dcc");
    }
    // Index 498 gives "63.3", so turnout feedback stays below the block sensors, which start at
    // module 200.
    if (i % 3 == 0) o["fbAddr"] = json::Value(base::sprintf("%d.%d", i / 8 + 1, i % 8 + 1));
    // "weg" is in neither benchmark's set of active interfaces. Index 5 gets it without an fbAddr,
    // index 15 with one.
    if (i % 5 == 0) o["fbInterfaceId"] = json::Value("weg");
    insts.emplace_back(std::move(o));
  }
  for (int i = 0; i < 200; ++i) {
    json::Value::Object o{{"id", json::Value(base::sprintf("S%d", i))}};
    // Even indices give 600 to 798, clear of the turnouts' 1 to 499.
    if (i % 2 == 0) o["swAddr"] = json::Value(600 + i);
    signale.emplace_back(std::move(o));
  }
  for (int i = 0; i < 500; ++i) {
    json::Value::Object s{{"len", json::Value(80)}};
    // Blocks 0, 3, 6 and so on keep a sensor with a length but no address.
    if (i % 3 != 0) s["addr"] = json::Value(base::sprintf("%d.%d", 200 + i / 8, i % 8 + 1));
    json::Value::Object b{{"id", json::Value(base::sprintf("B%d", i))},
                          {"sensors", json::Value(json::Value::Array{json::Value(std::move(s))})}};
    if (i % 4 == 0) b["fbInterfaceId"] = json::Value("z21");
    bloecke.emplace_back(std::move(b));
  }
  return json::Value(json::Value::Object{{"insts", json::Value(std::move(insts))},
                                         {"signals", json::Value(std::move(signale))},
                                         {"blocks", json::Value(std::move(bloecke))}});
}

void VereinfachtAnpassen(benchmark::State& state) {
  const json::Value plan = erzeugterPlan();
  const std::set<std::string> aktiv{"z21", "if_sim_zentrale", "if_sim_melder"};
  for (auto _ : state) {
    // A fresh copy each round, since the steps change it in place; a reused one would already be
    // adapted from the second round on.
    json::Value kopie = plan;
    simPlanMelderGeraeteLoesen(kopie, aktiv);
    benchmark::DoNotOptimize(simPlanAdressenErgaenzen(kopie, "if_sim_zentrale"));
    benchmark::DoNotOptimize(simPlanMelderLeihen(kopie));
  }
}
BENCHMARK(VereinfachtAnpassen)->Unit(benchmark::kMicrosecond);

// The way back before a save: every mark of an adapted plan taken out.
void MarkenEntfernen(benchmark::State& state) {
  // Adapted once before the loop, so the timing covers just the copy and the removal.
  json::Value angepasst = erzeugterPlan();
  simPlanMelderGeraeteLoesen(angepasst, {"z21"});
  simPlanAdressenErgaenzen(angepasst, "if_sim_zentrale");
  simPlanMelderLeihen(angepasst);
  for (auto _ : state) {
    // Copied anew so that each round starts with the marks still in place.
    json::Value kopie = angepasst;
    benchmark::DoNotOptimize(simPlanAdressenEntfernen(kopie));
  }
}
BENCHMARK(MarkenEntfernen)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server::simplan
