// One tick's window growth for 20 trains on 30-hop routes: the steady tick (windows already
// long enough) and the tick that books every window anew.
#include <benchmark/benchmark.h>

#include "server/fahrstrasse/fenster.h"

namespace {

using namespace talvor;

struct welt20 {
  follower::FahrKarte karte;
  std::unique_ptr<fahrstrasse::dispatcher> d = fahrstrasse::neuerDispatcher();
  std::map<std::string, follower::followerTrainState> st;
  fahrstrasse::dispatchWorld w;
  server::fensterNachbarn n;
  welt20() {
    n.now = base::Time::fromUnix(1800000000);
    n.enqueueSwitchJob = [](const std::string&, int64_t, int64_t,
                            const std::vector<follower::FollowerVia>&) { return true; };
    for (int z = 0; z < 20; ++z) {
      const std::string p = "Z" + std::to_string(z) + "-";
      std::vector<follower::routeHop> hops;
      for (int i = 0; i <= 30; ++i) {
        follower::FollowerBlock b;
        b.ID = p + std::to_string(i);
        b.CmLen = 80;
        b.Ends.resize(2);
        karte[b.ID] = b;
        if (i == 0) continue;
        follower::routeHop h{.Block = b.ID, .ToEnd = 0, .ConnCm = 5};
        follower::FollowerVia v;
        v.ID = p + "W" + std::to_string(i);
        v.Itf = "z21";
        v.Addr = z * 40 + i;
        v.Proto = "dcc";
        v.Pos = i % 2;
        h.Via.push_back(v);
        hops.push_back(h);
      }
      const std::string id = "T" + std::to_string(z);
      follower::heldRoute& r = follower::storeHeld(d->held, d->genSeq, id, p + "0", hops, false,
                                                   false, n.now);
      r.bookedTo = -1;
      st[id].BlockID = p + "0";
      st[id].ForwardEnd = 1;
      st[id].PosCm = 40;
    }
    w.karte = &karte;
  }
  void takt() {
    for (auto& [id, r] : d->held)
      server::maybeExtendBooking(d.get(), n, {id, id, ""}, st[id], r.get(), karte, nullptr, 2, 60, w);
  }
  void zurueck() {
    for (auto& [id, r] : d->held) r->bookedTo = r->confirmedTo = -1;
    d->resBlock.clear();
    d->resTurnout.clear();
  }
};

void BM_FensterTaktRuhig(benchmark::State& state) {
  welt20 w;
  w.takt();
  for (auto _ : state) w.takt();
}
BENCHMARK(BM_FensterTaktRuhig);

void BM_FensterTaktNeu(benchmark::State& state) {
  welt20 w;
  for (auto _ : state) {
    w.zurueck();
    w.takt();
  }
}
BENCHMARK(BM_FensterTaktNeu);

}  // namespace
