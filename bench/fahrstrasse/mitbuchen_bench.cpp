// One tick's pass-through latch upkeep and safe-window check for 20 trains on 30-hop routes
// with a run of two pass-through blocks in every three hops, each window confirmed into a run
// whose block behind is not booked yet (the costly case: the tail check and the next hop's gate
// run every time).
#include <benchmark/benchmark.h>

#include "karten.h"
#include "server/fahren/entscheid.h"
#include "server/fahrstrasse/mitbuchen.h"

namespace {

using namespace talvor;

struct welt20 {
  follower::FahrKarte karte;
  std::unique_ptr<fahrstrasse::dispatcher> d = fahrstrasse::neuerDispatcher();
  fahrstrasse::dispatchWorld w;
  server::fensterNachbarn n;
  follower::BlockBelegung belegt;
  welt20() {
    n.now = base::Time::fromUnix(1800000000);
    n.log = [](const std::string&) {};
    // Train z runs over blocks B<31z> … B<31z+30>, each hop over one turnout.
    karte = fahrstrasse::bankkarten::leer(20 * 31);
    for (int z = 0; z < 20; ++z) {
      const auto id = [z](int i) { return "B" + std::to_string(z * 31 + i); };
      std::vector<follower::routeHop> hops;
      for (int i = 1; i <= 30; ++i) {
        fahrstrasse::bankkarten::hin(karte, id(i - 1), 1, id(i), 0, i % 2 == 1);
        karte[id(i)].MustChain = i % 3 != 0;
        follower::FollowerHop& k = karte[id(i - 1)].Ends[1].back();
        k.Via[0].Addr = z * 40 + i;
        follower::routeHop h{.Block = k.Block, .ToEnd = 0, .ConnCm = k.ConnCm};
        for (const follower::FollowerVia& v : k.Via) h.Via.push_back(v);
        hops.push_back(std::move(h));
      }
      const std::string zug = "T" + std::to_string(z);
      follower::heldRoute& r =
          follower::storeHeld(d->held, d->genSeq, zug, id(0), hops, false, false, n.now);
      // Head in hop 2, confirmed into the run of hops 3 and 4.
      r.headHop = 2;
      r.bookedTo = r.confirmedTo = 3;
      for (int64_t i = 0; i <= r.bookedTo; ++i)
        d->resBlock[r.hops[static_cast<size_t>(i)].Block] = {zug, -1};
    }
    w.karte = &karte;
  }
  int64_t takt() {
    int64_t summe = 0;
    for (auto& [id, r] : d->held) {
      server::mitbuchenRiegelPflegen(d.get(), n, {id, id, ""}, r.get(), karte, w);
      summe +=
          server::confirmedWindowSafeToH(karte, r.get(), r->hops[2].Block, belegt, nullptr).safe;
    }
    return summe;
  }
};

void BM_MitbuchenRiegelTakt(benchmark::State& state) {
  welt20 w;
  for (auto _ : state) benchmark::DoNotOptimize(w.takt());
}
BENCHMARK(BM_MitbuchenRiegelTakt);

}  // namespace
