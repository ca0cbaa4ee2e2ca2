// The drive locks of a 500-block driving map, two sensors per block on modules of their own and
// a booster feed for every module, every channel off: the worst case, in which every block is
// searched to its last sensor and gets its sentence. The follower tick computes it under the
// central lock each tick.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "../follower/stiller_server.h"
#include "server/betrieb/halt.h"
#include "server/server.h"

namespace talvor::server {
namespace {

void BM_FahrSperre500Bloecke(benchmark::State& state) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  Server s("1.0.2", "127.0.0.1:7061", "token", stilleBenchUmgebung());
  Betriebshalt& b = s.betriebshalt();
  follower::FahrKarte karte;
  {
    base::MutexLock lock(s.mu);
    for (int i = 0; i < 500; ++i) {
      follower::FollowerBlock blk;
      blk.ID = "B" + std::to_string(i);
      for (int k = 0; k < 2; ++k) {
        const int modul = 2 * i + k + 1;
        blk.Melders.push_back(
            follower::FollowerMelder{.Itf = "z", .Addr = std::to_string(modul) + ".1"});
        b.boosterFeeds["z|" + std::to_string(modul)] =
            follower::FollowerBoosterFeed{.Itf = "z", .Addr = modul, .Channel = "a"};
      }
      karte[blk.ID] = blk;
    }
  }
  b.boosterChannelStateFor = [](const std::string&, int64_t, const std::string&) {
    return std::optional<int64_t>(0);
  };
  size_t gesperrt = 0;
  for (auto _ : state) {
    base::MutexLock lock(s.mu);
    fahrSperreStand st = b.fahrSperreLocked(karte);
    gesperrt = st.bloecke.size();
    benchmark::DoNotOptimize(st);
  }
  state.counters["gesperrt"] = static_cast<double>(gesperrt);
  s.stop();
}
BENCHMARK(BM_FahrSperre500Bloecke)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
