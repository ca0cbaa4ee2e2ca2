// A stream run's work between two publications: 1,000 station events over 100 locomotives
// folded into the live map, then one snapshot encoded as the multiplexer's text.
#include <benchmark/benchmark.h>

#include "server/lok/lok.h"

namespace talvor::server {
namespace {

void lokEreignisseFalten(benchmark::State& state) {
  LocoLiveMap live;
  std::vector<sirdal::driver::LocoEvent> ereignisse;
  for (int i = 0; i < 1000; ++i) {
    sirdal::driver::LocoEvent e;
    e.Address = 1 + i % 100;
    if (i % 4 == 3) {
      e.Kind = "function";
      e.Function = i % 8;
      e.FunctionOn = (i / 8) % 2 == 0;
    } else {
      e.Kind = "speed";
      e.Speed = i % 126;
      e.Direction = i % 2 ? "forward" : "reverse";
    }
    ereignisse.push_back(std::move(e));
  }
  size_t bytes = 0;
  for (auto _ : state) {
    for (const sirdal::driver::LocoEvent& e : ereignisse) applyLocoEvent(live, e);
    LocoLiveState st = locoSnapshot("z21", live, base::Time{});
    bytes += locoLiveJSON(st).value_or("").size();
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(lokEreignisseFalten);

}  // namespace
}  // namespace talvor::server
