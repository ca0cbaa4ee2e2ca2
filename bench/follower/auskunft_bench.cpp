// One rebuild of the sensor-availability map and one display step, as the engine runs them
// after a picture and in every tick: 500 blocks in a row, two sensors each at three stations,
// a turnout contact on every tenth hop; two stations deliver, the third is silent, so the
// display has gaps to word. The gaps stay the same from step to step, as they do on a layout
// between changes; with the drawn plan the sentences take the blocks' names from it.
#include <benchmark/benchmark.h>

#include <string>

#include "base/clock.h"
#include "base/json.h"
#include "server/follower/auskunft.h"
#include "server/follower/follower.h"
#include "server/server.h"
#include "stiller_server.h"

namespace talvor::server {
namespace {

// state.range(0): 0 times the rebuild alone, 1 the rebuild and the display step after it, 2 the
// display step alone (the rebuild before it untimed); state.range(1): 1 gives the project the
// drawn plan with the 500 named blocks.
void BM_AuskunftNeuUndAnzeige(benchmark::State& state) {
  const int64_t art = state.range(0);
  const bool plan = state.range(1) != 0;
  Server s("1.0.2", "127.0.0.1:7061", "token", stilleBenchUmgebung());
  follower::followerLauf lauf = follower::neuerFollowerLauf();
  const char* zentralen[] = {"z1", "z2", "z3"};
  for (int i = 0; i < 500; ++i) {
    follower::FollowerBlock b;
    b.ID = "B" + std::to_string(i);
    b.CmLen = 200;
    for (int k = 0; k < 2; ++k) {
      const int n = 2 * i + k;
      b.Melders.push_back(
          {zentralen[n % 3], std::to_string(n / 8 + 1) + "." + std::to_string(n % 8 + 1), 100, ""});
      lauf.melderOcc[zentralen[n % 3]][b.Melders.back().Addr] = n % 7 == 0;
    }
    b.Ends.resize(2);
    if (i + 1 < 500) {
      follower::FollowerHop h;
      h.Block = "B" + std::to_string(i + 1);
      if (i % 10 == 0) {
        follower::FollowerVia v;
        v.ID = "W" + std::to_string(i);
        v.FbItf = zentralen[i % 3];
        v.FbAddr = std::to_string(200 + i / 8) + "." + std::to_string(i % 8 + 1);
        h.Via.push_back(v);
      }
      b.Ends[1].push_back(h);
    }
    lauf.topo[b.ID] = std::move(b);
  }
  const base::Time t0 = base::realClock().now();
  {
    base::MutexLock lock(s.mu);
    s.hardwareOnline = true;
    for (const char* z : zentralen) {
      project::Interface itf;
      itf.ID = z;
      itf.Name = std::string("Zentrale ") + z;
      itf.Enabled = true;
      s.project.Interfaces.push_back(itf);
    }
    if (plan) {
      json::Value::Array bloecke;
      for (int i = 0; i < 500; ++i)
        bloecke.emplace_back(json::Value::Object{{"id", "B" + std::to_string(i)},
                                                 {"name", "Gleis " + std::to_string(i)}});
      s.project.TrackPlan.Model = json::Value::Object{{"blocks", std::move(bloecke)}};
    }
  }
  follower::melderZentralenListe l;
  l.gen = 1;
  l.online = {{"z1", true}, {"z2", true}, {"z3", true}};
  lauf.auskunft.listeSetzen(l, t0);
  lauf.auskunft.ansage("z1", 1, t0);
  lauf.auskunft.ansage("z2", 2, t0);
  lauf.auskunft.takt(t0.add(std::chrono::seconds(5)));
  // Past the display's start grace, so the silent station's gaps are worded.
  const base::Time jetzt = t0.add(std::chrono::seconds(30));
  auskunftAnzeigeTakt(s, lauf, t0);
  for (auto _ : state) {
    if (art == 2) state.PauseTiming();
    auskunftNeu(s, lauf, jetzt);
    if (art == 2) state.ResumeTiming();
    if (art != 0) auskunftAnzeigeTakt(s, lauf, jetzt);
  }
  state.counters["luecken"] = static_cast<double>(lauf.karte ? lauf.karte->grund.size() : 0);
}
BENCHMARK(BM_AuskunftNeuUndAnzeige)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
