// One accessory change with 2,000 known outputs and 50 open subscribers: the snapshot is
// rebuilt under the central lock, encoded once and offered to every subscriber queue.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "../follower/stiller_server.h"
#include "server/server.h"
#include "server/weichen/weichen.h"

namespace talvor::server {
namespace {

void BM_ZubehoerAenderung(benchmark::State& state) {
  Server s("1.0.2", "127.0.0.1:7061", "token", stilleBenchUmgebung());
  Weichen& w = s.weichen();
  for (int i = 0; i < 2000; ++i)
    w.accessoryMerken(i % 2 == 0 ? "z21" : "pravik", "dcc", "Weiche " + std::to_string(i), i + 1, 0);
  std::vector<base::Chan<accessoryStreamHub::Schnappschuss>> abos;
  for (int i = 0; i < 50; ++i) abos.push_back(w.hub().subscribe());
  int64_t n = 0;
  for (auto _ : state) {
    w.injectAccessory("z21", "dcc", "Einfahrt", 1 + (n % 2000), n % 2);
    ++n;
    // A reader that keeps up takes the newest snapshot of its queue.
    (void)abos[n % 50].tryRecv();
  }
  state.SetItemsProcessed(state.iterations());
  for (auto& a : abos) w.hub().unsubscribe(a);
}
BENCHMARK(BM_ZubehoerAenderung)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
