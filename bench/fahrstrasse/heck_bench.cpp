// One tick's release behind the tail for 20 trains on routes of 30 hops, each hop with two
// turnouts: the tail short of the next hop, the entries behind the head looked at.
#include <benchmark/benchmark.h>

#include "fahrstrasse/heck.h"

namespace {

using namespace talvor;

struct Anlage {
  follower::FahrKarte karte;
  fahrstrasse::dispatcher d;
  std::vector<follower::followerTrainState> st;
  follower::BlockBelegung belegt;
  fahrstrasse::dispatchWorld snap;
  base::Time jetzt = base::Time::fromUnix(1'000'000);

  Anlage() {
    st.resize(20);
    for (int z = 0; z < 20; ++z) {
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
          v.Itf = "s";
          v.Addr = z * 100 + i * 2 + w;
          v.Proto = "dcc";
          v.HeckAbstandCm = 10 + 20 * w;
          v.FbAddr = std::to_string(v.Addr);
          h.Via.push_back(v);
          d.resTurnout[follower::turnoutKey(v)] = {zug, 1};
        }
        d.resBlock[b.ID] = {zug, -1};
        r->hops.push_back(h);
      }
      r->bookedTo = r->confirmedTo = 29;
      r->releasedTo = 8;
      r->headHop = 10;
      for (int64_t i = 0; i <= 10; ++i) r->enteredAt[i] = jetzt.add(-std::chrono::seconds(30 - i));
      d.held[zug] = r;
      // 400 cm train: hop 9's far end is 60 cm behind the head, far too close.
      st[static_cast<size_t>(z)].BlockID = r->hops[10].Block;
      st[static_cast<size_t>(z)].ForwardEnd = 1;
      st[static_cast<size_t>(z)].PosCm = 40;
    }
    snap.karte = &karte;
  }
};

void BM_MaybeReleaseTail20Zuege(benchmark::State& state) {
  Anlage a;
  for (auto _ : state) {
    for (int z = 0; z < 20; ++z) {
      fahrstrasse::heckLage l;
      l.d = &a.d;
      l.train = "Z" + std::to_string(z);
      l.lenCm = 400;
      l.st = &a.st[static_cast<size_t>(z)];
      l.bloecke = &a.karte;
      l.belegt = &a.belegt;
      l.snap = &a.snap;
      l.now = a.jetzt;
      benchmark::DoNotOptimize(fahrstrasse::maybeReleaseTail(l, a.d.held[l.train].get()));
    }
  }
}
BENCHMARK(BM_MaybeReleaseTail20Zuege);

}  // namespace
