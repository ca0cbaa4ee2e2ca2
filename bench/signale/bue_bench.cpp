// The level-crossing step of one tick on a 500-block line: 20 crossings over two blocks each,
// 50 tracked trains of up to 400 cm (20 of them on 30-hop routes), a turnout on every tenth
// hop. Each round builds the world as the server does (train lengths, stored turnout
// positions, bodies), finds every crossing's reason and steps its state. Once with nothing
// changing, once with every crossed block flipping between free and held occupied.
#include <benchmark/benchmark.h>

#include "signale/bue.h"

namespace talvor::signale {
namespace {

std::string blk(int i) { return "B" + std::to_string(i); }

struct Anlage {
  follower::FahrKarte topo;
  follower::BlockBelegung belegt;
  follower::MelderBelegung melder;
  follower::ZugStaende zuege;
  std::map<std::string, std::shared_ptr<follower::heldRoute>> held;
  std::map<std::string, double> laengen;
  std::map<std::string, int64_t> lagen;
  bueLage lage;

  Anlage() {
    for (int i = 0; i < 500; ++i) {
      follower::FollowerBlock b;
      b.ID = blk(i);
      b.CmLen = 150;
      follower::FollowerMelder m;
      m.Itf = "s";
      m.Addr = "1." + std::to_string(i);
      m.LenCm = 150;
      b.Melders.push_back(m);
      b.Ends.resize(2);
      follower::FollowerHop vor, zurueck;
      vor.Block = blk(i + 1);
      vor.ConnCm = 5;
      zurueck.Block = blk(i - 1);
      zurueck.ToEnd = 1;
      zurueck.ConnCm = 5;
      if (i % 10 == 0) {
        follower::FollowerVia w;
        w.ID = "W" + std::to_string(i);
        w.Pos = 1;
        vor.Via.push_back(w);
        zurueck.Via.push_back(w);
        lagen[w.ID] = 1;
      }
      if (i + 1 < 500) b.Ends[1].push_back(vor);
      if (i > 0) b.Ends[0].push_back(zurueck);
      topo[b.ID] = b;
    }
    for (int t = 0; t < 50; ++t) {
      const std::string id = "T" + std::to_string(t);
      follower::followerTrainState st;
      st.BlockID = blk(t * 10 + 3);
      st.PosCm = 20;
      st.ForwardEnd = 1;
      zuege[id] = st;
      laengen[id] = 50 + (t * 37) % 351;
      if (t < 20) {
        auto r = std::make_shared<follower::heldRoute>();
        r->trainID = id;
        r->from = st.BlockID;
        for (int j = 1; j <= 30; ++j) r->hops.push_back({.Block = blk(t * 10 + 3 + j)});
        r->bookedTo = r->confirmedTo = 5;
        held[id] = r;
      }
    }
    std::vector<FollowerBue> bues;
    for (int i = 0; i < 20; ++i) {
      FollowerBue b;
      b.ID = "b" + std::to_string(i);
      b.Kreuzt.push_back({blk(i * 25 + 7), 75, 60, 90});
      b.Kreuzt.push_back({blk(i * 25 + 8), 10, 0, 0});
      b.Links.emplace().Itf = "s";
      b.Links->Addr = 100 + 2 * i;
      b.Rechts.emplace().Itf = "s";
      b.Rechts->Addr = 101 + 2 * i;
      b.RechtsNachS = 2;
      bues.push_back(b);
    }
    bueKarteUebernehmen(lage, bues);
  }

  bool takt(base::Time now) {
    follower::ZugLaengen l(laengen.begin(), laengen.end());
    const follower::WeichenLagen w(lagen.begin(), lagen.end());
    return bueTakt(lage, bueWeltAus(topo, belegt, melder, zuege, &held, l, w), now).geaendert;
  }
};

void BM_BueTaktRuhig(benchmark::State& state) {
  Anlage a;
  base::Time now = base::Time::fromUnix(1000);
  for (auto _ : state) {
    now = now.add(std::chrono::milliseconds(100));
    benchmark::DoNotOptimize(a.takt(now));
  }
}
BENCHMARK(BM_BueTaktRuhig);

void BM_BueTaktWechselnd(benchmark::State& state) {
  Anlage a;
  base::Time now = base::Time::fromUnix(1000);
  bool belegt = false;
  for (auto _ : state) {
    belegt = !belegt;
    for (const FollowerBue& b : a.lage.topo)
      for (const follower::FollowerBueKreuz& k : b.Kreuzt) a.belegt[k.Block] = belegt;
    // Past the run-on each time, so every crossing changes.
    now = now.add(std::chrono::seconds(4));
    benchmark::DoNotOptimize(a.takt(now));
  }
}
BENCHMARK(BM_BueTaktWechselnd);

}  // namespace
}  // namespace talvor::signale
