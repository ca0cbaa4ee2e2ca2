// The row of block ends the held routes leave, kept from one derivation to the next, on a ring
// of 1,000 blocks with a turnout on every tenth hop and 25 trains on 12-hop routes booked 8 hops
// ahead: once with no route changed, once with one route moving on by a block in every
// derivation (its first hop released, one more booked), as the trains do while they drive;
// both count their heap allocations per derivation.
#include <benchmark/benchmark.h>

#include "allokationen.h"

#include "signale/begriff.h"

namespace talvor::signale {
namespace {

constexpr int kBloecke = 1000;

std::string blk(int i) { return "B" + std::to_string((i + kBloecke) % kBloecke); }

std::vector<follower::FollowerVia> via(int i) {
  std::vector<follower::FollowerVia> v;
  if (i % 10 != 0) return v;
  follower::FollowerVia w;
  w.ID = "W" + std::to_string(i);
  w.Itf = "s";
  w.Addr = 100 + i;
  w.Proto = "dcc";
  v.push_back(w);
  return v;
}

struct Ring {
  follower::FahrKarte topo;
  HeldRoutes held;
  std::shared_ptr<const void> karte = std::make_shared<int>(0);
  std::vector<int> von;

  Ring() {
    for (int i = 0; i < kBloecke; ++i) {
      follower::FollowerBlock b;
      b.ID = blk(i);
      b.CmLen = 200;
      b.Ends.resize(2);
      follower::FollowerHop vor;
      vor.Block = blk(i + 1);
      vor.Via = via((i + 1) % kBloecke);
      b.Ends[1].push_back(vor);
      follower::FollowerHop zurueck;
      zurueck.Block = blk(i - 1);
      zurueck.ToEnd = 1;
      zurueck.Via = via(i);
      b.Ends[0].push_back(zurueck);
      topo[b.ID] = b;
    }
    for (int t = 0; t < 25; ++t) {
      auto r = std::make_shared<heldRoute>();
      r->trainID = "Z" + std::to_string(t);
      von.push_back(t * 40);
      held[r->trainID] = r;
      setzen(t);
    }
  }
  // Route t from its start block over the next 12 blocks, booked and confirmed to hop 8.
  void setzen(int t) {
    heldRoute& r = *held["Z" + std::to_string(t)];
    r.from = blk(von[static_cast<size_t>(t)]);
    r.hops.clear();
    for (int j = 1; j <= 12; ++j) {
      const int i = von[static_cast<size_t>(t)] + j;
      r.hops.push_back(routeHop{.Block = blk(i), .ToEnd = 0, .Via = via(i % kBloecke)});
    }
    r.bookedTo = r.confirmedTo = 8;
  }
  signalUmfeld umfeld() const {
    signalUmfeld u;
    u.topo = &topo;
    u.held = &held;
    return u;
  }
};

void BM_TafelUnveraendert(benchmark::State& state) {
  const Ring r;
  hopTafelMerk merk;
  merk.einsetzen(r.umfeld(), r.karte);
  const uint64_t ab = bench::allokationenDiesesFadens();
  for (auto _ : state) {
    const signalUmfeld u = r.umfeld();
    merk.einsetzen(u, r.karte);
    benchmark::DoNotOptimize(u.tafel.get());
  }
  state.counters["allok/takt"] = static_cast<double>(bench::allokationenDiesesFadens() - ab) /
                                 static_cast<double>(state.iterations());
}
BENCHMARK(BM_TafelUnveraendert);

void BM_TafelEinZugWeiter(benchmark::State& state) {
  Ring r;
  hopTafelMerk merk;
  merk.einsetzen(r.umfeld(), r.karte);
  int t = 0;
  // Every route once moved on, so the rows have grown to their size.
  for (int i = 0; i < 25; ++i) {
    ++r.von[static_cast<size_t>(i)];
    r.setzen(i);
    merk.einsetzen(r.umfeld(), r.karte);
  }
  // Moving a route on makes its hops anew: counted apart from the derivation.
  uint64_t verschieben = 0;
  const uint64_t ab = bench::allokationenDiesesFadens();
  for (auto _ : state) {
    const uint64_t vor = bench::allokationenDiesesFadens();
    ++r.von[static_cast<size_t>(t)];
    r.setzen(t);
    t = (t + 1) % 25;
    const signalUmfeld u = r.umfeld();
    verschieben += bench::allokationenDiesesFadens() - vor;
    merk.einsetzen(u, r.karte);
    benchmark::DoNotOptimize(u.tafel.get());
  }
  state.counters["allok/takt"] =
      static_cast<double>(bench::allokationenDiesesFadens() - ab - verschieben) /
      static_cast<double>(state.iterations());
}
BENCHMARK(BM_TafelEinZugWeiter);

}  // namespace
}  // namespace talvor::signale
