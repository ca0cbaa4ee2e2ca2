// The turnouts without a sensor picture, which the follower tick rebuilds every 100 ms, the
// switching world every switching question builds, and the occupied-turnout check: 500
// turnouts, 100 of them with their own sensors on two interfaces, one of which is still in its
// grace time, and ten trains whose bodies reach back over the hops behind them.
#include <benchmark/benchmark.h>

#include <string>

#include "base/sim_clock.h"
#include "follower/halten.h"
#include "server/weichen/umstellen.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

struct Anlage {
  follower::FahrKarte karte;
  follower::ZugStaende zuege;
  follower::ZugLaengen laengen;
  MelderZustaende melder;
  MelderGnade gnade;
  std::vector<follower::FollowerVia> weichen;
};

Anlage anlage() {
  Anlage a;
  const base::Time jetzt = base::SimClock::kDefaultStart;
  // Ten blocks, each end 1 with five hops of ten turnouts.
  for (int b = 0; b < 10; ++b) {
    follower::FollowerBlock block;
    block.ID = "B" + std::to_string(b);
    block.CmLen = 100;
    block.Ends.resize(2);
    for (int h = 0; h < 5; ++h) {
      follower::FollowerHop hop;
      hop.Block = "B" + std::to_string((b + 1) % 10);
      for (int j = 0; j < 10; ++j) {
        const int i = b * 50 + h * 10 + j;
        follower::FollowerVia v;
        v.ID = v.Name = "W" + std::to_string(i);
        v.Itf = "z21";
        v.Addr = i;
        v.Proto = "dcc";
        v.Pos = 1;
        if (i % 5 == 0) {
          v.FbItf = i % 2 ? "m1" : "m2";
          v.FbAddr = std::to_string(i / 8) + "." + std::to_string(i % 8 + 1);
          a.melder[v.FbItf][v.FbAddr] = i % 3 == 0;
        }
        hop.Via.push_back(v);
        a.weichen.push_back(v);
      }
      block.Ends[1].push_back(hop);
    }
    a.karte[block.ID] = block;
  }
  a.gnade["m2"] = jetzt.add(3s);
  // Train Z<b> in block B<b+1>, 20 cm in, 150 cm long: its body reaches back into B<b>'s hops.
  for (int b = 0; b < 10; ++b) {
    const std::string z = "Z" + std::to_string(b);
    follower::followerTrainState& st = a.zuege[z];
    st.BlockID = "B" + std::to_string((b + 1) % 10);
    st.ForwardEnd = 1;
    st.PosCm = 20;
    a.laengen[z] = 150;
    // Its rear end leads back over the turnouts of B<b>'s first hop.
    follower::FollowerHop zurueck = a.karte["B" + std::to_string(b)].Ends[1][0];
    zurueck.Block = "B" + std::to_string(b);
    a.karte[st.BlockID].Ends[0].push_back(zurueck);
  }
  return a;
}

void BM_TurnoutOhneBildKarte(benchmark::State& state) {
  const Anlage a = anlage();
  const base::Time jetzt = base::SimClock::kDefaultStart;
  auto lebt = [](const std::string&) { return true; };
  size_t ohne = 0;
  for (auto _ : state) {
    std::map<std::string, bool> k = turnoutOhneBildKarte(a.karte, a.melder, &a.gnade, lebt, jetzt);
    ohne = k.size();
    benchmark::DoNotOptimize(k);
  }
  state.counters["ohneBild"] = static_cast<double>(ohne);
}
BENCHMARK(BM_TurnoutOhneBildKarte)->Unit(benchmark::kMicrosecond);

void BM_UmstellWelt(benchmark::State& state) {
  const Anlage a = anlage();
  const base::Time jetzt = base::SimClock::kDefaultStart;
  std::map<std::string, int64_t> lagen;
  for (const follower::FollowerVia& v : a.weichen) lagen[v.ID] = 1;
  auto lebt = [](const std::string&) { return true; };
  size_t koerper = 0;
  for (auto _ : state) {
    umstellQuellen q;
    q.turnoutPos = lagen;
    q.laengen = a.laengen;
    fahrstrasse::dispatchWorld w =
        umstellWeltAus(a.karte, a.zuege, a.melder, &a.gnade, lebt, jetzt, std::move(q));
    koerper = w.turnoutKoerper.size();
    benchmark::DoNotOptimize(w);
  }
  state.counters["koerper"] = static_cast<double>(koerper);
}
BENCHMARK(BM_UmstellWelt)->Unit(benchmark::kMicrosecond);

// Every turnout of the map asked once against a world with occupancy, bodies and pictures.
void BM_UmstellBelegtAlle(benchmark::State& state) {
  const Anlage a = anlage();
  const base::Time jetzt = base::SimClock::kDefaultStart;
  fahrstrasse::dispatchWorld w;
  w.turnoutOccupied = fahrstrasse::turnoutOccFromTopo(a.karte, a.melder);
  w.turnoutOhneBild = turnoutOhneBildKarte(a.karte, a.melder, &a.gnade,
                                           [](const std::string&) { return true; }, jetzt);
  for (const follower::FollowerVia& v : a.weichen) w.turnoutPos[v.ID] = v.Addr % 2;
  size_t belegt = 0;
  for (auto _ : state) {
    belegt = 0;
    for (const follower::FollowerVia& v : a.weichen)
      if (umstellBelegt("T", "", follower::turnoutKey(v), 0, 0, v, w)) ++belegt;
    benchmark::DoNotOptimize(belegt);
  }
  state.counters["belegt"] = static_cast<double>(belegt);
}
BENCHMARK(BM_UmstellBelegtAlle)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
