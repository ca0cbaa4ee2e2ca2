// One feedback broadcast on the reader task: 64 polled modules, three ready subscribers, a
// broadcast of four pairs that changes two inputs, handled under the driver's mutex.
#include <benchmark/benchmark.h>

#include "base/net/mem_network.h"
#include "base/select.h"
#include "base/sim_clock.h"
#include "fakes/fake_xpressnet.h"
#include "sirdal/drivers/lenz/lenz.h"

namespace talvor::sirdal::drivers::lenz {
namespace {

void BM_MelderRundruf(benchmark::State& state) {
  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  fakes::FakeXpressNet fake{netz, "127.0.0.2:5550"};
  auto treiber = New(netz);
  driver::Device dev{.ID = "lz", .ProductID = driver::kProduktLenz, .Host = "127.0.0.2"};
  for (int64_t m = 1; m <= 64; ++m) dev.FeedbackModules.push_back(m);
  base::WithCancel k = base::withCancel(base::Context::background());
  std::vector<base::Chan<driver::FeedbackEvent>> abos;
  for (int i = 0; i < 3; ++i) {
    base::Result<driver::FeedbackAbo> a = treiber->SubscribeFeedback(k.ctx, dev, false);
    if (!a) {
      state.SkipWithError(a.error().message().c_str());
      return;
    }
    abos.push_back(a->c);
  }
  // Two pairs flip one input each of modules 5 and 40; the other two repeat the picture.
  const std::vector<melderStelle> an = {
      {4, false, 0x1, 2}, {39, true, 0x2, 2}, {10, false, 0, 2}, {11, true, 0, 2}};
  const std::vector<melderStelle> aus = {
      {4, false, 0x0, 2}, {39, true, 0x0, 2}, {10, false, 0, 2}, {11, true, 0, 2}};
  bool wechsel = false;
  int64_t n = 0;
  for (auto _ : state) {
    treiber->melderRundruf(dev.Host, wechsel ? aus : an, uhr.now());
    wechsel = !wechsel;
    // Keep the queues from filling, as the stream tasks would read them.
    if (++n % 64 == 0)
      for (auto& c : abos)
        while (c.tryRecv()) {
        }
  }
  k.cancel(std::nullopt);
  treiber.reset();
}
BENCHMARK(BM_MelderRundruf);

}  // namespace
}  // namespace talvor::sirdal::drivers::lenz
