// The per-tick driving decision of 20 trains, each on its own 30-hop route, as one tick of the
// follower runs it (every 100 ms for every driven train).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kennlinie/fahrkurve.h"
#include "server/fahren/entscheid.h"

namespace talvor::server {
namespace {

// Owns everything one decision reads for a train; the timed loop hands out pointers into it, so
// the vector must not be resized from there on.
struct Zug {
  project::Train train;
  follower::followerTrainState st;
  follower::heldRoute route;
  follower::goOrder order;
};

void BM_FollowerGoDecide20Trains30Hops(benchmark::State& state) {
  follower::FahrKarte karte;
  std::vector<Zug> zuege(20);
  project::TrainLearnedCurve kurve;
  kurve.CmPerS.setNotNull();
  kurve.Samples.setNotNull();
  // Linear curve of 0.4 cm/s per step, so step 60 gives 24 cm/s; only steps 4, 8 … 124 carry
  // samples.
  for (int64_t s = 1; s <= 126; ++s) {
    kurve.CmPerS[kennlinie::stufenSchluessel(s)] = 0.4 * static_cast<double>(s);
    if (s % 4 == 0) kurve.Samples[kennlinie::stufenSchluessel(s)] = 2;
  }
  for (size_t t = 0; t < zuege.size(); ++t) {
    // The dash keeps block IDs distinct in the shared map: without it, Z1 block 11 and Z11 block 1
    // would both be Z111.
    const std::string p = "Z" + std::to_string(t) + "-";
    for (int i = 0; i <= 30; ++i) {
      follower::FollowerBlock b;
      b.ID = p + std::to_string(i);
      b.CmLen = 120;
      b.Ends.resize(2);
      // Block 30 gets no exit, so 31 blocks make 30 hops.
      if (i < 30) {
        follower::FollowerHop h;
        h.Block = p + std::to_string(i + 1);
        h.ToEnd = 0;
        h.ConnCm = 5;
        b.Ends[1].push_back(h);
      }
      karte[b.ID] = b;
    }
    Zug& z = zuege[t];
    z.train.ID = "T" + std::to_string(t);
    z.train.Name = "Zug " + std::to_string(t);
    z.train.Locos.push_back({});
    z.train.Locos[0].ID = "L" + std::to_string(t);
    z.route.from = p + "0";
    for (int i = 1; i <= 30; ++i) {
      follower::routeHop h;
      h.Block = p + std::to_string(i);
      h.ConnCm = 5;
      z.route.hops.push_back(h);
    }
    // Index of the last of the 30 hops, counted from zero: the whole route is booked and
    // confirmed.
    z.route.bookedTo = 29;
    z.route.confirmedTo = 29;
    z.st.BlockID = p + "0";
    z.st.ForwardEnd = 1;
    z.st.PosCm = 40;
    // The limit of 30 cm/s lies at step 75 of the curve, above the commanded step 60.
    z.order.MaxCmS = 30;
    z.order.MaxStep = 126;
    z.order.Commanded = 60;
    z.order.Acked = true;
  }
  follower::BlockBelegung belegt;
  fahrTakt ft;
  const base::Time t0 = base::Time::fromUnix(2'000'000);
  for (auto _ : state) {
    // One iteration decides for all 20 trains, so the reported time is per tick, not per train.
    for (Zug& z : zuege) {
      zugZug zz;
      zz.train = &z.train;
      zz.st = &z.st;
      zz.block = &karte[z.st.BlockID];
      zz.now = t0;
      zz.lok.Step = z.order.Commanded;
      zz.topo = &karte;
      zz.bloecke = &belegt;
      zz.ft = &ft;
      zz.kurve = &kurve;
      benchmark::DoNotOptimize(followerGoDecide(zz, &z.route, z.order));
    }
  }
}
BENCHMARK(BM_FollowerGoDecide20Trains30Hops);

}  // namespace
}  // namespace talvor::server
