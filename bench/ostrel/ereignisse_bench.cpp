// The decoding chain of station events on a mixed stream (speed, function group, accessory,
// booster status, unknown), into a channel with room (read as it fills) and into a full one.
// The driver runs on the simulated clock, so the 250 ms an accessory event waits for room in
// a full channel costs its timer, not the wall time.
#include <benchmark/benchmark.h>

#include "base/net/mem_network.h"
#include "base/sim_clock.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::sirdal::drivers::ostrel {
namespace {

std::vector<dravo::Packet> mischung() {
  const auto evt = [](uint8_t cmd, std::vector<uint8_t> b) {
    return dravo::Packet{.Type = dravo::kEVT, .Cmd = cmd, .Payload = std::move(b)};
  };
  return {evt(0xC1, {0x31, 0x03, 0x00, 0x80, 0x0A}), evt(0xC2, {0x31, 0x03, 0x00, 0x81, 0x11}),
          evt(0xC4, {0x02, 0x04, 0x00, 0x89}), evt(0x90, {0x01, 0x01, 0x00, 0x02, 0x01, 0x01}),
          evt(0x7F, {0x01, 0x0A, 0xFF})};
}

void lauf(benchmark::State& state, bool voll) {
  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  std::shared_ptr<Driver> treiber = New(nullptr, netz);
  const std::vector<dravo::Packet> pakete = mischung();
  const base::Chan<driver::LocoEvent> kanal =
      base::Chan<driver::LocoEvent>::make(voll ? 1 : driver::kLocoEventsKap);
  if (voll) (void)kanal.offer(driver::LocoEvent{}, base::Offer::reportFull);
  driver::StreamLauf lauf(uhr.now());
  ereignisZiel ziel{kanal, base::Context::background(), &lauf};
  for (auto _ : state) {
    for (const dravo::Packet& p : pakete)
      if (!treiber->ereignisKette(p, "127.0.0.1", ziel)) state.SkipWithError("Ende");
    if (!voll)
      while (kanal.tryRecv()) {
      }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pakete.size()));
}

void BM_EreignisKetteMitPlatz(benchmark::State& state) { lauf(state, false); }
void BM_EreignisKetteVoll(benchmark::State& state) { lauf(state, true); }
BENCHMARK(BM_EreignisKetteMitPlatz);
BENCHMARK(BM_EreignisKetteVoll);

}  // namespace
}  // namespace talvor::sirdal::drivers::ostrel
