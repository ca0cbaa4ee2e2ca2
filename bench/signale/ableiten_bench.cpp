// The signal step of one tick on a 500-block line with 200 signals and 20 trains on 30-hop
// routes: every signal's aspect, every train's cab record and the pictures and signatures of
// the signal parts. Once with nothing changed since the last tick, once with every record
// changed (all blocks flip between free and occupied each tick). The aspects alone of a layout
// whose signals stand, with and without booked routes, count their heap allocations per tick.
#include <benchmark/benchmark.h>

#include "allokationen.h"

#include "signale/begriff.h"
#include "signale/bild.h"

namespace talvor::signale {
namespace {

struct Linie {
  follower::FahrKarte topo;
  follower::BlockBelegung belegt;
  follower::FollowerSpeed speed;
  HeldRoutes held;
  std::vector<FollowerSignal> signale;

  Linie() {
    speed.Layout = 120;
    speed.Nenner = 87;
    for (int i = 0; i < 500; ++i) {
      follower::FollowerBlock b;
      b.ID = "B" + std::to_string(i);
      b.CmLen = 150;
      b.Ends.resize(2);
      if (i + 1 < 500) {
        follower::FollowerHop h;
        h.Block = "B" + std::to_string(i + 1);
        b.Ends[1].push_back(h);
      }
      topo[b.ID] = b;
    }
    for (int i = 0; i < 200; ++i) {
      FollowerSignal s;
      s.ID = "S" + std::to_string(i);
      s.Block = "B" + std::to_string(i * 5 / 2);
      s.EndIdx = 1;
      s.Art = i % 4 == 0 ? "kombi" : "haupt";
      s.Itf = "a";
      s.Basic["halt"] = {{i, 0}};
      s.Basic["fahrt"] = {{i, 1}};
      signale.push_back(s);
    }
    for (int t = 0; t < 20; ++t) {
      auto r = std::make_shared<follower::heldRoute>();
      r->trainID = "T" + std::to_string(t);
      const int von = t * 24;
      r->from = "B" + std::to_string(von);
      for (int j = 1; j <= 30; ++j)
        r->hops.push_back(follower::routeHop{.Block = "B" + std::to_string(von + j)});
      r->bookedTo = r->confirmedTo = 29;
      held[r->trainID] = r;
    }
  }
  signalUmfeld umfeld() const {
    signalUmfeld u;
    u.topo = &topo;
    u.belegt = &belegt;
    u.speed = &speed;
    u.held = &held;
    u.blockLabel = [](const std::string& b) { return b; };
    return u;
  }
  // One tick: aspects, cab records of the trains at their start blocks, and the pictures of
  // the records that differ from the last sent ones.
  size_t takt(signalStaende& st) const {
    const signalUmfeld u = umfeld();
    signaleUpdate(u, signale, {}, {}, base::Time::fromUnixMilli(0), st);
    size_t n = 0;
    for (const auto& [id, r] : held)
      n += fahrreglerBegriff(u, signale, {}, {}, id, r->from, 1, 10).Haupt.size();
    if (!st.signaleDirty) return n;
    st.signaleDirty = false;
    for (const FollowerSignal& s : signale) {
      auto r = st.signale.find(s.ID);
      auto alt = st.signaleSent.find(s.ID);
      if (alt != st.signaleSent.end() && alt->second == r->second) continue;
      signalStellBefehl b;
      b.modus = "basic";
      b.bild = bildHaupt(s, r->second);
      if (auto p = s.Basic.find(b.bild); p != s.Basic.end())
        b.pulse.assign(p->second.begin(), p->second.end());
      n += signalStellSignatur(b).size();
    }
    st.signaleSent = st.signale;
    return n;
  }
};

void BM_SignaleUnveraendert(benchmark::State& state) {
  const Linie l;
  signalStaende st;
  l.takt(st);
  for (auto _ : state) benchmark::DoNotOptimize(l.takt(st));
}
BENCHMARK(BM_SignaleUnveraendert);

void BM_SignaleAlleGeaendert(benchmark::State& state) {
  Linie l;
  signalStaende st;
  bool belegt = false;
  for (auto _ : state) {
    belegt = !belegt;
    for (auto& [id, b] : l.topo) l.belegt[id] = belegt;
    benchmark::DoNotOptimize(l.takt(st));
  }
}
BENCHMARK(BM_SignaleAlleGeaendert);

// The aspects of an unchanged tick; arg 1: with the booked routes, 0: none booked.
void BM_SignaleRuhig(benchmark::State& state) {
  Linie l;
  if (state.range(0) == 0) l.held.clear();
  const signalUmfeld u = l.umfeld();
  signalStaende st;
  signaleUpdate(u, l.signale, {}, {}, base::Time::fromUnixMilli(0), st);
  st.signaleSent = st.signale;
  st.signaleDirty = false;
  const uint64_t ab = bench::allokationenDiesesFadens();
  for (auto _ : state) {
    signaleUpdate(u, l.signale, {}, {}, base::Time::fromUnixMilli(0), st);
    benchmark::DoNotOptimize(st.signaleDirty);
  }
  state.counters["allok/takt"] = static_cast<double>(bench::allokationenDiesesFadens() - ab) /
                                 static_cast<double>(state.iterations());
}
BENCHMARK(BM_SignaleRuhig)->Arg(0)->Arg(1);

}  // namespace
}  // namespace talvor::signale
