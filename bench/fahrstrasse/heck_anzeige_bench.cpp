// One rebuild of the tail's view in the train-body display for 50 standing trains on routes of
// 30 hops, each hop with two turnouts: the tail of each train short of clearing the hop behind.
#include <benchmark/benchmark.h>

#include "fahrstrasse/heck_anzeige.h"

namespace {

using namespace talvor;

struct Anlage {
  follower::FahrKarte karte;
  fahrstrasse::dispatcher d;
  follower::ZugStaende st;
  follower::ZugLaengen laengen;
  verfolgung::zugkoerperAnzeige basis;

  Anlage() {
    for (int z = 0; z < 50; ++z) {
      const std::string zug = "Z" + std::to_string(z);
      auto r = std::make_shared<follower::heldRoute>();
      r->trainID = zug;
      r->from = zug + "-B0";
      for (int i = 0; i <= 30; ++i) {
        follower::FollowerBlock b;
        b.ID = zug + "-B" + std::to_string(i);
        b.CmLen = 150;
        b.Ends.resize(2);
        karte[b.ID] = b;
        if (i == 0) continue;
        follower::routeHop h{.Block = b.ID, .ToEnd = 0, .ConnCm = 20};
        for (int w = 0; w < 2; ++w) {
          follower::FollowerVia v;
          v.ID = b.ID + "-W" + std::to_string(w);
          v.Name = v.ID;
          v.Itf = "s";
          v.Addr = z * 100 + i * 2 + w;
          v.Proto = "dcc";
          v.HeckAbstandCm = 10 + 20 * w;
          h.Via.push_back(v);
          d.resTurnout[follower::turnoutKey(v)] = {zug, 1};
        }
        d.resBlock[b.ID] = {zug, -1};
        r->hops.push_back(h);
      }
      r->bookedTo = r->confirmedTo = 29;
      r->releasedTo = 8;
      r->headHop = 10;
      d.held[zug] = r;
      follower::followerTrainState& s = st[zug];
      s.BlockID = r->hops[10].Block;
      s.ForwardEnd = 1;
      s.PosCm = 40;
      laengen[zug] = 400;
      basis.bloecke[r->hops[9].Block] = zug;
      basis.bloecke[r->hops[10].Block] = zug;
    }
  }
};

void BM_HeckAnzeigeDazu(benchmark::State& state) {
  Anlage a;
  for (auto _ : state) {
    verfolgung::zugkoerperAnzeige anzeige = a.basis;
    fahrstrasse::heckAnzeigeDazu(&anzeige, &a.d, a.karte, a.st, a.laengen, {}, 20);
    benchmark::DoNotOptimize(anzeige);
  }
}
BENCHMARK(BM_HeckAnzeigeDazu)->Unit(benchmark::kMicrosecond);

}  // namespace
