// What the save guard of synced fields costs a project save under the central lock: a project
// of 2000 locomotives and 500 wagons, 50 of them protected (function keys and CVs taken over
// from the database), arriving from a browser that already shows the synced values. Vehicles
// without protections must cost no view and no hash.
#include <benchmark/benchmark.h>

#include <string>

#include "../follower/stiller_server.h"
#include "server/lokdb/gruppen.h"
#include "server/lokdb/lokdb.h"
#include "server/lokdb/sync.h"
#include "server/server.h"

namespace talvor::server {
namespace {

// state.range(0): the number of protected vehicles; 0 leaves one protection of a vehicle the
// save lacks, so only the walk over the vehicles is measured.
void BM_SchutzBeimSpeichern(benchmark::State& state) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  Server s("1.0.2", "127.0.0.1:7062", "token", stilleBenchUmgebung());
  base::MutexLock lock(s.mu);
  project::File p;
  for (int i = 0; i < 2000; ++i) {
    project::Loco l;
    l.ID = "L" + std::to_string(i);
    l.Name = "Lok " + std::to_string(i);
    l.LokID = i + 1;
    for (int f = 0; f < 12; ++f)
      l.Functions.push_back(project::LocoFunction{.F = f,
                                                  .Name = "Taste " + std::to_string(f),
                                                  .Mode = f % 3 ? "toggle" : "momentary",
                                                  .Icon = ""});
    for (int c = 1; c <= 30; ++c)
      l.CVs.push_back(project::LocoCV{.CV = c, .Index = 0, .Value = c * 3 % 256, .ReadAt = 0});
    p.Locos.push_back(std::move(l));
  }
  for (int i = 0; i < 500; ++i) {
    project::Wagon w;
    w.ID = "W" + std::to_string(i);
    w.Name = "Wagen " + std::to_string(i);
    w.Functions.push_back(
        project::LocoFunction{.F = 0, .Name = "Licht", .Mode = "toggle", .Icon = ""});
    p.Wagons.push_back(std::move(w));
  }
  LokSync& sync = s.lokdb().sync();
  const base::Time jetzt = s.clock().now();
  const int geschuetzt = static_cast<int>(state.range(0));
  if (geschuetzt == 0)
    sync.schutzAblegenLocked("weg", lokSyncSchutz{.Feld = &lokSyncFeldTasten,
                                                  .Vorher = "vorher",
                                                  .Nachher = "nachher",
                                                  .Bis = jetzt.add(std::chrono::minutes(30))});
  for (int i = 0; i < geschuetzt; ++i) {
    const project::Loco& l = p.Locos[static_cast<size_t>(i * 40)];
    const lokdbFahrzeug f = lokdbVon(l);
    sync.schutzAblegenLocked(l.ID, lokSyncSchutz{.Feld = &lokSyncFeldTasten,
                                                 .Vorher = "vorher",
                                                 .Nachher = lokSyncTastenHash(f),
                                                 .Funktionen = l.Functions,
                                                 .Bis = jetzt.add(std::chrono::minutes(30))});
    sync.schutzAblegenLocked(l.ID, lokSyncSchutz{.Feld = &lokSyncFeldCvs,
                                                 .Vorher = "vorher",
                                                 .Nachher = lokSyncCvHash(&l),
                                                 .CVs = l.CVs,
                                                 .Bis = jetzt.add(std::chrono::minutes(30))});
  }
  for (auto _ : state) {
    sync.lokSyncSchuetzenLocked(p, jetzt);
    benchmark::DoNotOptimize(p.Locos.data());
  }
  state.counters["geschuetzt"] = static_cast<double>(sync.schutz.size());
}
BENCHMARK(BM_SchutzBeimSpeichern)->Arg(50)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
