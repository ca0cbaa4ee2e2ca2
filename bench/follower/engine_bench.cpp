// One idle engine tick (every step slot filled, no train), and one "pos" frame of 50 events
// encoded and offered to 20 subscribers of the follower hub.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "server/follower/engine.h"
#include "server/follower/follower.h"
#include "server/melder/zustaende.h"
#include "server/server.h"
#include "stiller_server.h"

namespace talvor::server {
namespace {

void BM_LeererSchritt(benchmark::State& state) {
  FollowerNachbarn n;
  int gerufen = 0;
  followerSchritt leer = [&gerufen](follower::followerLauf&, base::Time) { ++gerufen; };
  for (base::Slot<followerSchrittSig>* s :
       {&n.taktStempeln, &n.auskunftTakt, &n.haltWurfTakt, &n.strassenOhneZugMelden,
        &n.rueckfallTakt, &n.stellLaufVerfallen, &n.messfahrtOhneFahrtBeenden,
        &n.eichPersistIfDirty, &n.goPendingTick, &n.maybeAutoDispatch, &n.sbhTick,
        &n.updateSirdalDrivingSet, &n.kurvenPruefen, &n.zentraleTempoMelden, &n.geraetePruefen})
    *s = leer;
  n.automatikTakt = [&gerufen](base::Time, base::Time, base::Duration) { ++gerufen; };
  FollowerEngine e(base::realClock(), n);
  for (auto _ : state) e.schritt(base::realClock().now());
  benchmark::DoNotOptimize(gerufen);
}
BENCHMARK(BM_LeererSchritt);

// One occupancy picture of 20 modules of 8 channels on a map of 500 blocks: its edges and the
// block occupancy (the tracking steps after it are empty slots). Each picture changes one
// channel, so every one has an edge and a block that turns occupied or free.
void BM_Bild20ModuleAuf500Bloecken(benchmark::State& state) {
  FollowerNachbarn n;
  FollowerEngine e(base::realClock(), n);
  follower::FollowerTopo karte;
  for (int i = 0; i < 500; ++i) {
    follower::FollowerBlock b;
    b.ID = "B" + std::to_string(i);
    b.CmLen = 100;
    const int k = i % 160;
    b.Melders.push_back({i < 320 ? "z" : "y", std::to_string(k / 8 + 1) + "." + std::to_string(k % 8 + 1), 100, ""});
    karte.Blocks.push_back(std::move(b));
  }
  follower::followerInput m;
  m.topo = std::move(karte);
  e.nachricht(std::move(m));
  std::vector<std::shared_ptr<const FeedbackState>> bilder;
  for (int v = 0; v < 160; ++v) {
    auto st = std::make_shared<FeedbackState>();
    st->InterfaceID = "z";
    for (int mod = 1; mod <= 20; ++mod) {
      FeedbackModule fm;
      fm.Addr = mod;
      st->Modules.push_back(fm);
      for (int ch = 1; ch <= 8; ++ch) {
        FeedbackChannel c;
        c.Module = mod;
        c.Channel = ch;
        c.Occupied = ((mod - 1) * 8 + ch - 1) == v || ch == 1;
        st->Channels.push_back(c);
      }
    }
    bilder.push_back(std::move(st));
  }
  size_t i = 0;
  for (auto _ : state) {
    follower::followerInput b;
    b.feedback = bilder[i++ % bilder.size()];
    b.lauf = 1;
    e.nachricht(std::move(b));
  }
  benchmark::DoNotOptimize(e.lauf().blockOcc.size());
}
BENCHMARK(BM_Bild20ModuleAuf500Bloecken);

void BM_PosAn20Abonnenten(benchmark::State& state) {
  Server s("1.0.2", "127.0.0.1:7061", "token", stilleBenchUmgebung());
  std::vector<base::Chan<followerFrame>> abos;
  for (int i = 0; i < 20; ++i) abos.push_back(s.follower().hub().subscribe());
  std::vector<follower::FollowerEvent> events;
  for (int i = 0; i < 50; ++i)
    events.push_back({.Train = "zug" + std::to_string(i),
                      .Block = "B" + std::to_string(i),
                      .EntryEnd = 1,
                      .Ts = 1767225600123 + i,
                      .Step = 42,
                      .Dir = 1,
                      .Cm = 12.3 + i,
                      .CmLen = 180.5,
                      .CarryCap = 20,
                      .ConnCm = 35.5,
                      .CmS = 18.75});
  for (auto _ : state) {
    s.follower().followerBroadcastPos(events);
    state.PauseTiming();
    for (const auto& a : abos) (void)a.tryRecv();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PosAn20Abonnenten);

}  // namespace
}  // namespace talvor::server
