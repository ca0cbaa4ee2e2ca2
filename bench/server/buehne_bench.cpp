// What bridges cost the accessory and booking paths: every accessory state recorded is checked
// against the 74861 devices (the section decoded under the central lock), here 1000 states over
// 20 devices driving 20 bridges, none of them a device address; and the bridge hop of a route
// request over 10 turntables, as one booking asks it.
#include <benchmark/benchmark.h>

#include <string>

#include "../follower/stiller_server.h"
#include "base/json.h"
#include "server/buehne/buehne.h"
#include "server/server.h"

namespace talvor::server {
namespace {

void BM_BuehneFremdGeschaltet(benchmark::State& state) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  Server s("1.0.2", "127.0.0.1:7061", "token", stilleBenchUmgebung());
  {
    base::MutexLock lock(s.mu);
    std::string geraete = R"({"version":1,"geraete":[)";
    std::string insts = R"({"insts":[)";
    for (int i = 0; i < 20; ++i) {
      const std::string id = "zg-000000" + std::to_string(10 + i);
      geraete += std::string(i ? "," : "") + R"({"id":")" + id + R"(","name":"D)" +
                 std::to_string(i) +
                 R"(","profil":"m74861","itf":"z","protokoll":{"gewuenscht":"dcc","bestaetigt":"dcc"},)"
                 R"("basis":{"gewuenscht":)" + std::to_string(1000 + 16 * i) + R"(,"bestaetigt":)" +
                 std::to_string(1000 + 16 * i) + "}}";
      insts += std::string(i ? "," : "") + R"({"id":)" + std::to_string(100 + i) +
               R"(,"type":"turntable","steuerung":{"decoder":"m74861","geraet":")" + id + R"("}})";
    }
    geraete += "]}";
    insts += "]}";
    (void)s.project.PutSection("mfxZubehoer/v1", json::Raw(geraete));
    (void)json::unmarshal(insts, s.project.TrackPlan.Model);
  }
  Buehne& b = s.buehne();
  for (auto _ : state)
    for (int i = 0; i < 1000; ++i) b.buehneFremdGeschaltet("z", "dcc", 1 + i % 900, i % 2, false);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_BuehneFremdGeschaltet)->Unit(benchmark::kMillisecond);

void BM_DrehscheibeHops(benchmark::State& state) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  Server s("1.0.2", "127.0.0.1:7061", "token", stilleBenchUmgebung());
  std::vector<follower::FollowerDrehscheibe> liste;
  for (int i = 0; i < 10; ++i) {
    follower::FollowerDrehscheibe d;
    d.ID = std::to_string(100 + i);
    d.Raster = 24;
    d.Buehne = "BR" + d.ID;
    for (int a = 0; a < 24; a += 3)
      d.Abgaenge[std::to_string(a)] = {{.Block = "X" + d.ID + "_" + std::to_string(a), .ToEnd = 1}};
    liste.push_back(d);
  }
  {
    base::MutexLock lock(s.mu);
    s.buehne().drehscheibenSetzenLocked(liste);
  }
  fahrstrasse::routeRequest q;
  q.from = "X109_0";
  q.to = "BR109";
  q.forwardEnd = 1;
  size_t gefunden = 0;
  for (auto _ : state) gefunden += s.buehne().drehscheibeHops(q).size();
  benchmark::DoNotOptimize(gefunden);
}
BENCHMARK(BM_DrehscheibeHops)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
