// One tick of the dry-run world: 30 moving trains on a generated ring of 500 blocks, each with
// two sensor sections and a turnout on every tenth hop; the events go through the simulation
// driver to one feedback subscriber.
#include <benchmark/benchmark.h>

#include "base/format.h"
#include "project/normalize.h"
#include "server/simwelt/simwelt.h"

namespace talvor::server {
namespace {

follower::FollowerTopo ring(int bloecke) {
  follower::FollowerTopo t;
  for (int i = 0; i < bloecke; ++i) {
    follower::FollowerBlock b;
    b.ID = base::sprintf("B%d", i);
    b.CmLen = 100;
    b.Melders = {{"s", base::sprintf("%d.1", i + 1), 50, ""}, {"s", base::sprintf("%d.2", i + 1), 50, ""}};
    follower::FollowerHop h;
    h.Block = base::sprintf("B%d", (i + 1) % bloecke);
    h.ToEnd = 0;
    if (i % 10 == 0) {
      follower::FollowerVia v;
      v.ID = base::sprintf("W%d", i);
      v.Itf = "s";
      v.Addr = i + 1;
      v.Proto = "dcc";
      h.Via = {v};
      h.ConnCm = 12;
    }
    b.Ends = {{}, {h}};
    t.Blocks.push_back(std::move(b));
  }
  return t;
}

void EinTakt(benchmark::State& state) {
  base::Clock& uhr = base::realClock();
  follower::FollowerTopo topo = ring(500);
  auto welt = std::make_shared<simWorld>(uhr);
  {
    base::MutexLock lock(welt->mu);
    welt->topoUebernehmenLocked(&topo);
  }
  project::File p = project::Default("1.0.2");
  project::Train t;
  t.ID = "T";
  t.SpeedKmh = 120;
  t.Locos = {{"L", false}};
  p.Trains = {t};
  simFesteKennlinienSetzen(p);
  auto kurve = std::make_shared<const project::TrainLearnedCurve>(*p.Eingelernt.at("L"));
  std::vector<simVehicle> fahrzeuge;
  for (int i = 0; i < 30; ++i) {
    simVehicle v;
    v.trainID = base::sprintf("Z%d", i);
    v.name = v.trainID;
    v.addr = i + 1;
    v.rcAddr = i + 1;
    v.lenCm = 60;
    v.curve = kurve;
    v.step = 28;
    v.path = {simNode{base::sprintf("B%d", i * 16), 0, 100, 70, "", 0, {}}};
    fahrzeuge.push_back(std::move(v));
  }
  welt->setVehicles(std::move(fahrzeuge));
  // The driver becomes the sink; the tick task itself is stopped, the benchmark ticks.
  auto treiber = std::make_shared<simdrv::Driver>(uhr);
  std::function<void()> stop = startSimWorld(welt, treiber, {});
  stop();
  sirdal::driver::Device d;
  d.ID = "s";
  auto abo = treiber->SubscribeFeedback(base::Context::background(), d, false);
  int64_t ereignisse = 0;
  for (auto _ : state) {
    welt->tick(0.1);
    while (abo->c.tryRecv()) ++ereignisse;
  }
  state.counters["ereignisse/takt"] =
      benchmark::Counter(static_cast<double>(ereignisse), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EinTakt);

}  // namespace
}  // namespace talvor::server
