// The RailCom placement over one feedback state on a layout of 200 blocks with 60 placed trains
// of two locomotives each: a state of 128 channels, every other one reading the numbers of the
// train standing there. The whole check, and its one section under the central lock.
#include <benchmark/benchmark.h>

#include <string>

#include "base/clock.h"
#include "follower/lauf.h"
#include "project/file.h"
#include "server/follower/railcom_wacht.h"
#include "server/follower/rc_platz.h"
#include "server/server.h"
#include "stiller_server.h"

namespace talvor::server {
namespace {

struct Anlage {
  std::unique_ptr<Server> s;
  follower::followerLauf lauf = follower::neuerFollowerLauf();
  FeedbackState zustand;
};

constexpr int kBloecke = 200;
constexpr int kZuege = 60;
constexpr int kKanaele = 128;

// Block i's sensor: module i/8 + 1, channel i%8 + 1; train k stands in block 2k.
Anlage anlage() {
  project::File f = project::Default("1.0.2");
  zweiLokZuege(f, kZuege, [](int k) { return "B" + std::to_string(2 * k); });
  ServerUmgebung u = stilleBenchUmgebung();
  u.laden = [f](std::string_view, base::Time) { return base::Result<project::File>(f); };
  Anlage a;
  a.s = std::make_unique<Server>("1.0.2", "127.0.0.1:7061", "token", std::move(u));
  for (int i = 0; i < kBloecke; ++i) {
    follower::FollowerBlock b;
    b.ID = "B" + std::to_string(i);
    b.CmLen = 100;
    follower::FollowerMelder m;
    m.Itf = "f";
    m.Addr = std::to_string(i / 8 + 1) + "." + std::to_string(i % 8 + 1);
    m.LenCm = 100;
    b.Melders.push_back(m);
    b.Ends = {{}, {}};
    if (i + 1 < kBloecke) {
      follower::FollowerHop h;
      h.Block = "B" + std::to_string(i + 1);
      b.Ends[1].push_back(h);
    }
    if (i > 0) {
      follower::FollowerHop h;
      h.Block = "B" + std::to_string(i - 1);
      h.ToEnd = 1;
      b.Ends[0].push_back(h);
    }
    a.lauf.topo[b.ID] = b;
    a.lauf.blockOcc[b.ID] = i % 2 == 0 && i < 2 * kZuege;
    a.lauf.melderOcc["f"][m.Addr] = a.lauf.blockOcc[b.ID];
  }
  for (int k = 0; k < kZuege; ++k) {
    follower::followerTrainState& st = a.lauf.trainSt["T" + std::to_string(k)];
    st.BlockID = "B" + std::to_string(2 * k);
    st.PosCm = 80;
    st.ForwardEnd = 1;
  }
  a.zustand.InterfaceID = "f";
  for (int i = 0; i < kKanaele; ++i) {
    FeedbackChannel c;
    c.Module = i / 8 + 1;
    c.Channel = i % 8 + 1;
    c.Occupied = i % 2 == 0;
    if (i % 2 == 0) {
      for (int64_t n : {i + 1, i + 2}) {  // both locomotives of the train in block i
        c.RailCom.push_back(n);
        c.RailComDirs.push_back(1);
      }
    }
    a.zustand.Channels.push_back(c);
  }
  return a;
}

void BM_RcPlaceCheck200Bloecke60Zuege(benchmark::State& state) {
  Anlage a = anlage();
  for (auto _ : state)
    a.s->railcom().platz.rcPlaceCheck(a.zustand, false, a.lauf, base::realClock().now());
}
BENCHMARK(BM_RcPlaceCheck200Bloecke60Zuege);

void BM_RcPlaceCheckUnterDerSperre(benchmark::State& state) {
  Anlage a = anlage();
  for (auto _ : state) benchmark::DoNotOptimize(a.s->railcom().platz.rcSchnappschuss(a.lauf));
}
BENCHMARK(BM_RcPlaceCheckUnterDerSperre);

}  // namespace
}  // namespace talvor::server
