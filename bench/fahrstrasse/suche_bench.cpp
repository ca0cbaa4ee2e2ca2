// The route search on generated 500-block maps: a typical route across a double-track line with
// crossovers, and a search that uses up all its expansions on a densely meshed map whose target
// cannot be reached.
#include <benchmark/benchmark.h>

#include <random>

#include "fahrstrasse/suche.h"
#include "karten.h"

namespace talvor::fahrstrasse {
namespace {

using Anfrage = routeRequest;
using bankkarten::hin;
using bankkarten::leer;
using bankkarten::zweigleisig;

// Every block end reaches twenty random blocks; block B499 is reached by nothing.
FahrKarte dicht() {
  FahrKarte k = leer(500);
  std::mt19937 zufall(7);
  std::uniform_int_distribution<int> block(0, 498), ende(0, 1);
  for (int i = 0; i < 499; ++i)
    for (int e = 0; e < 2; ++e)
      for (int j = 0; j < 20; ++j)
        hin(k, "B" + std::to_string(i), e, "B" + std::to_string(block(zufall)), ende(zufall),
            j % 3 == 0);
  return k;
}

void laufen(benchmark::State& state, const FahrKarte& k, const Anfrage& a) {
  suchTor tor;
  tor.passierbar = [](const follower::FollowerBlock&, const follower::FollowerHop&, double) {
    return true;
  };
  tor.signalSperre = [](const std::string&, int64_t) -> std::optional<bool> { return {}; };
  const planBloecke keine;
  tor.fremdPlan = &keine;
  suchZaehler z;
  size_t hops = 0;
  for (auto _ : state) {
    auto r = sucheRoute(k, a, tor, &z);
    hops = r.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["hops"] = static_cast<double>(hops);
  state.counters["expansionen"] = static_cast<double>(z.expansionen);
}

void BM_FindRouteTypisch(benchmark::State& state) {
  static const FahrKarte k = zweigleisig();
  Anfrage a;
  a.from = "B10";
  a.lenCm = 80;
  a.forwardEnd = 1;
  a.to = "B360";  // 100 blocks on, on the other track
  laufen(state, k, a);
}
BENCHMARK(BM_FindRouteTypisch)->Unit(benchmark::kMicrosecond);

void BM_FindRouteErschoepft(benchmark::State& state) {
  static const FahrKarte k = dicht();
  Anfrage a;
  a.from = "B0";
  a.lenCm = 80;
  a.forwardEnd = 1;
  a.to = "B499";
  laufen(state, k, a);
}
BENCHMARK(BM_FindRouteErschoepft)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::fahrstrasse
