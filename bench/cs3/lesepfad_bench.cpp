// The CS2/CS3 read path: one 512-byte read (39 frames and a 5-byte rest) cut into frames and
// handed to the sink and three subscribers, each offering into a bounded queue without
// waiting; the monitor's tap is off.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "base/chan.h"
#include "base/net/network.h"
#include "base/task_group.h"
#include "sirdal/drivers/cs3/rahmen.h"
#include "sirdal/drivers/cs3/verbindung.h"

namespace talvor::sirdal::drivers::cs3 {
namespace {

void EineLesung(benchmark::State& state) {
  Bytes lesung;
  for (int i = 0; i < 39; ++i) {
    const Rahmen r = BuildLocoSpeed("dcc", i + 1, i * 10, 126, false);
    lesung.insert(lesung.end(), r.begin(), r.end());
  }
  lesung.resize(512, 0);
  base::TaskGroup gruppe;
  auto c = std::make_shared<canClient>("127.0.0.1", net::realNetwork(), gruppe);
  std::vector<base::Chan<Frame>> schlangen;
  std::vector<std::function<void()>> abos;
  for (int i = 0; i < 4; ++i) schlangen.push_back(base::Chan<Frame>::make(64));
  c->setSink([q = schlangen[0]](const Frame& f) { (void)q.offer(f, base::Offer::dropOldest); });
  for (int i = 1; i < 4; ++i)
    abos.push_back(c->abonniere(
        [q = schlangen[i]](const Frame& f) { (void)q.offer(f, base::Offer::dropOldest); }));
  Bytes rest;
  for (auto _ : state) {
    rest.clear();
    c->empfange(rest, lesung);
    benchmark::DoNotOptimize(rest.data());
  }
  state.SetItemsProcessed(state.iterations() * 39);
  state.counters["ns_je_lesung"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(EineLesung);

}  // namespace
}  // namespace talvor::sirdal::drivers::cs3
