// The locomotive counters on the follower tick: one tick's calls for 40 moving trains of three
// locomotives each, with every locomotive's counters already present (the steady state of an
// operating session). Runs under the central lock on every tick of 100 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "project/file.h"
#include "server/lokwartung/lokwartung.h"
#include "server/server.h"

namespace talvor::server {
namespace {

constexpr int kZuege = 40;
constexpr int kLoksJeZug = 3;

void Zaehlen(benchmark::State& state) {
  project::File f = project::Default("1.0.2");
  for (int k = 0; k < kZuege; ++k) {
    project::Train t;
    t.ID = "T" + std::to_string(k);
    for (int i = 0; i < kLoksJeZug; ++i) {
      project::Loco l;
      l.ID = "loco-" + std::to_string(k * kLoksJeZug + i) + "-aaaaaaaaaaaaaaaa";
      f.Locos.push_back(l);
      t.Locos.push_back({l.ID, false});
    }
    f.Trains.push_back(t);
  }
  ServerUmgebung u;
  u.env = [](std::string_view) { return std::string(); };
  u.prozessLog = [](std::string_view) {};
  u.bau = baustandFuer("1.0.2", "dev");
  u.laden = [f](std::string_view, base::Time) { return base::Result<project::File>(f); };
  auto s = std::make_unique<Server>("1.0.2", "127.0.0.1:7061", "token", std::move(u));
  LokWartung& w = s->lokWartung();
  const std::vector<project::Train> zuege = f.Trains;
  {
    base::MutexLock l(s->mu);
    for (const project::Train& t : zuege) w.lokZaehlenLocked(t, 5, 0.1);
  }
  for (auto _ : state) {
    base::MutexLock l(s->mu);
    for (const project::Train& t : zuege) w.lokZaehlenLocked(t, 5, 0.1);
  }
  state.SetItemsProcessed(state.iterations() * kZuege);
}
BENCHMARK(Zaehlen)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
