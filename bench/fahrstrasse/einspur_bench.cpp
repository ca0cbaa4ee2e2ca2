// The cost of the chain earmarks in the hop gate: the typical 500-block search and one gate call
// through the dispatcher, with 20 other trains holding routes that end inside single-track
// chains (each gate call then looks along every one of those chains), against the same without
// the chain rules.
#include <benchmark/benchmark.h>

#include <memory>

#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/einspur.h"
#include "fahrstrasse/regeln.h"
#include "fahrstrasse/route.h"
#include "karten.h"

namespace talvor::fahrstrasse {
namespace {

struct Lage {
  FahrKarte karte = bankkarten::zweigleisig();
  dispatcher d;
  dispatchWorld w;
  regelSlots regeln;
  routeRequest req;

  explicit Lage(bool ketten) {
    // 20 stations H<z>, each with a single-track chain S<z>a–S<z>b–S<z>c to a station K<z>; train
    // Z<z> has booked from H<z> into S<z>b.
    for (int z = 0; z < 20; ++z) {
      const std::string n = std::to_string(z);
      const std::vector<std::string> reihe{"H" + n, "S" + n + "a", "S" + n + "b", "S" + n + "c",
                                           "K" + n};
      for (const std::string& id : reihe) {
        follower::FollowerBlock& b = karte[id];
        b.ID = id;
        b.CmLen = 120;
        b.Ends.resize(2);
        b.Einspur = id[0] == 'S';
      }
      for (size_t i = 0; i + 1 < reihe.size(); ++i) {
        karte[reihe[i]].Ends[1].push_back(follower::FollowerHop{.Block = reihe[i + 1], .ToEnd = 0});
        karte[reihe[i + 1]].Ends[0].push_back(follower::FollowerHop{.Block = reihe[i], .ToEnd = 1});
      }
      auto r = std::make_shared<follower::heldRoute>();
      r->trainID = "Z" + n;
      r->from = reihe[0];
      r->hops = {follower::routeHop{.Block = reihe[1], .ToEnd = 0},
                 follower::routeHop{.Block = reihe[2], .ToEnd = 0}};
      r->bookedTo = 1;
      d.held[r->trainID] = r;
      d.resBlock[reihe[1]] = resEntry{r->trainID, -1};
      d.resBlock[reihe[2]] = resEntry{r->trainID, -1};
    }
    w.karte = &karte;
    if (ketten) {
      regeln.vorgemerktVon = [](const dispatcher& d, const std::string& t,
                                const follower::FollowerHop& h, const dispatchWorld& w) {
        return vorgemerktVon(&d, t, h, w);
      };
      regeln.kettenPlanDurch = kettenPlanDurch;
    }
    d.regeln = &regeln;
    req.trainID = "T";
    req.from = "B10";
    req.lenCm = 80;
    req.forwardEnd = 1;
    req.to = "B360";
  }
};

void suche(benchmark::State& state, bool ketten) {
  const Lage l(ketten);
  size_t hops = 0;
  for (auto _ : state) {
    auto r = findRoute(l.d, l.karte, l.w, l.req);
    hops = r.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["hops"] = static_cast<double>(hops);
}
void BM_FindRouteMitKetten(benchmark::State& state) { suche(state, true); }
void BM_FindRouteOhneKetten(benchmark::State& state) { suche(state, false); }
BENCHMARK(BM_FindRouteMitKetten)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindRouteOhneKetten)->Unit(benchmark::kMicrosecond);

void tor(benchmark::State& state, bool ketten) {
  const Lage l(ketten);
  const follower::FollowerHop hop = l.karte.at("B10").Ends[1][0];
  for (auto _ : state) {
    torAntwort a = l.d.hopFreeAbGrund("T", hop.Block, 0, 80, hop, l.w);
    benchmark::DoNotOptimize(a);
  }
}
void BM_TorMitKetten(benchmark::State& state) { tor(state, true); }
void BM_TorOhneKetten(benchmark::State& state) { tor(state, false); }
BENCHMARK(BM_TorMitKetten);
BENCHMARK(BM_TorOhneKetten);

}  // namespace
}  // namespace talvor::fahrstrasse
