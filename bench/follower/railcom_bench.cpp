// The RailCom guard over one feedback state on a large layout (500 blocks, 50 placed trains of
// 100 locomotives, 20 held routes): a state with no new address, and one with a foreign address
// newly on a booked block; and one tick's stamp without a mirror refresh.
#include <benchmark/benchmark.h>

#include <string>

#include "base/clock.h"
#include "follower/lauf.h"
#include "project/file.h"
#include "server/follower/railcom_wacht.h"
#include "server/server.h"
#include "server/wachen/wachen.h"
#include "stiller_server.h"

namespace talvor::server {
namespace {

struct Anlage {
  std::unique_ptr<Server> s;
  follower::followerLauf lauf = follower::neuerFollowerLauf();
  FeedbackState ruhig;
  FeedbackState fremd;
};

std::string melderVon(int i) { return std::to_string(i / 8 + 1) + "." + std::to_string(i % 8 + 1); }

Anlage anlage() {
  project::File f = project::Default("1.0.2");
  zweiLokZuege(f, 50, [](int i) { return "B" + std::to_string(i * 10); });
  ServerUmgebung u = stilleBenchUmgebung();
  u.laden = [f](std::string_view, base::Time) { return base::Result<project::File>(f); };
  Anlage a;
  a.s = std::make_unique<Server>("1.0.2", "127.0.0.1:7061", "token", std::move(u));
  for (int i = 0; i < 500; ++i) {
    follower::FollowerBlock b;
    b.ID = "B" + std::to_string(i);
    b.CmLen = 100;
    follower::FollowerMelder m;
    m.Itf = "f";
    m.Addr = melderVon(i);
    m.LenCm = 100;
    b.Melders.push_back(m);
    b.Ends = {{}, {}};
    if (i + 1 < 500) {
      follower::FollowerHop h;
      h.Block = "B" + std::to_string(i + 1);
      h.ConnCm = 10;
      b.Ends[1].push_back(h);
    }
    a.lauf.topo[b.ID] = b;
  }
  a.s->dispatcher = std::make_unique<fahrstrasse::dispatcher>();
  for (int i = 0; i < 50; ++i) {
    const std::string t = "T" + std::to_string(i);
    follower::followerTrainState& st = a.lauf.trainSt[t];
    st.BlockID = "B" + std::to_string(i * 10);
    st.PosCm = 80;
    st.ForwardEnd = 1;
    if (i >= 20) continue;
    auto r = std::make_shared<follower::heldRoute>();
    r->trainID = t;
    r->from = st.BlockID;
    for (int h = 1; h <= 5; ++h) {
      follower::routeHop hop;
      hop.Block = "B" + std::to_string(i * 10 + h);
      r->hops.push_back(hop);
    }
    r->bookedTo = 4;
    a.s->dispatcher->held[t] = r;
    a.lauf.orders[t];
  }
  // Every train's own numbers on its own block, seen before; the foreign state adds number 100
  // (the second locomotive of T49) on T0's booked block B3.
  a.ruhig.InterfaceID = "f";
  for (int i = 0; i < 50; ++i) {
    FeedbackChannel c;
    const int b = i * 10;
    c.Module = b / 8 + 1;
    c.Channel = b % 8 + 1;
    c.Occupied = true;
    c.RailCom.push_back(2 * i + 1);
    a.ruhig.Channels.push_back(c);
  }
  a.fremd = a.ruhig;
  FeedbackChannel c;
  c.Module = 3 / 8 + 1;
  c.Channel = 3 % 8 + 1;
  c.Occupied = true;
  c.RailCom.push_back(100);
  a.fremd.Channels.push_back(c);
  {
    base::MutexLock lock(a.s->mu);
    a.s->railcom().rcGuardStopOff = true;  // judged, not stopped: the order stays for every pass
  }
  (void)a.s->railcom().rcGuardCheck(a.ruhig, a.lauf, false, base::realClock().now());
  return a;
}

void BM_RcGuardOhneNeueAdresse(benchmark::State& state) {
  Anlage a = anlage();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        a.s->railcom().rcGuardCheck(a.ruhig, a.lauf, false, base::realClock().now()));
}
BENCHMARK(BM_RcGuardOhneNeueAdresse);

void BM_RcGuardFremdeAdresseImGebuchtenBlock(benchmark::State& state) {
  Anlage a = anlage();
  for (auto _ : state) {
    a.lauf.rcSeen.erase("f|1.4");
    benchmark::DoNotOptimize(
        a.s->railcom().rcGuardCheck(a.fremd, a.lauf, false, base::realClock().now()));
  }
}
BENCHMARK(BM_RcGuardFremdeAdresseImGebuchtenBlock);

void BM_TaktStempelnOhneAuffrischen(benchmark::State& state) {
  Anlage a = anlage();
  Wachen& w = a.s->wachen();
  w.taktStempeln();  // both mirrors exist and are younger than a second from here on
  for (auto _ : state) w.taktStempeln();
}
BENCHMARK(BM_TaktStempelnOhneAuffrischen);

}  // namespace
}  // namespace talvor::server
