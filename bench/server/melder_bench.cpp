// One publication of a feedback stream: the state is built (channels sorted, copied), a deep
// copy goes into the table and the state is offered to ten subscribers.
#include <benchmark/benchmark.h>

#include <map>

#include "server/melder/melder.h"
#include "sirdal/drivers/z21/melder.h"

namespace talvor::server {
namespace {

void Veroeffentlichen(benchmark::State& state, const sirdal::drivers::z21::busWahl& w) {
  std::vector<FeedbackModule> module = feedbackModulesFromScan(sirdal::drivers::z21::inventar(w, {}));
  KanalMap kanaele = buildFeedbackChannels(module, nullptr, "12:00:00");
  std::vector<FeedbackPost> abos;
  for (int i = 0; i < 10; ++i) abos.push_back(FeedbackPost::make(1));
  std::map<std::string, FeedbackState> tabelle;
  bool belegt = false;
  for (auto _ : state) {
    belegt = !belegt;
    kanaele.begin()->second.Occupied = belegt;
    FeedbackStatePtr st = feedbackStandBauen("z21", module, kanaele, false, "12:00:00");
    tabelle["z21"] = *st;
    for (const FeedbackPost& q : abos) anbieten(q, st);
  }
  state.counters["kanaele"] = static_cast<double>(kanaele.size());
  state.SetItemsProcessed(state.iterations());
}

void RBus20(benchmark::State& state) { Veroeffentlichen(state, {}); }
BENCHMARK(RBus20);

void LocoNet512(benchmark::State& state) {
  sirdal::drivers::z21::busWahl w;
  w.rbusAn = false;
  w.locoNetAn = true;
  w.locoNetVon = 1;
  w.locoNetBis = 512;
  Veroeffentlichen(state, w);
}
BENCHMARK(LocoNet512);

}  // namespace
}  // namespace talvor::server
