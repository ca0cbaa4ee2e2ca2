// The hand message of the speed route: every manual speed command walks the members of every
// train under the central lock. 200 trains of three locomotives each.
#include <benchmark/benchmark.h>

#include <string>

#include "base/mutex.h"
#include "follower/eingang.h"
#include "server/lok/lok.h"
#include "server/server.h"
#include "stiller_server.h"

namespace talvor::server {
namespace {

void BM_TraktionHandMeldung200Trains3Locos(benchmark::State& state) {
  Server s("1.0.2", "127.0.0.1:0", "", stilleBenchUmgebung());
  {
    base::MutexLock lock(s.mu);
    for (int t = 0; t < 200; ++t) {
      project::Train zug;
      zug.ID = "T" + std::to_string(t);
      zug.Name = "Zug " + std::to_string(t);
      for (int i = 0; i < 3; ++i) {
        project::Loco l;
        l.ID = "L" + std::to_string(t * 3 + i);
        l.Name = l.ID;
        l.Address = t * 3 + i + 1;
        l.Protocol = "dcc";
        l.SpeedSteps = 28;
        s.project.Locos.push_back(l);
        zug.Locos.push_back(project::TrainVehicle{l.ID, false});
      }
      s.project.Trains.push_back(std::move(zug));
    }
  }
  int64_t adresse = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.lok().traktionHandMeldung("", "dcc", adresse));
    adresse = adresse % 600 + 1;
  }
  s.stop();
}
BENCHMARK(BM_TraktionHandMeldung200Trains3Locos);

}  // namespace
}  // namespace talvor::server
