// The per-packet work of the S88 stream: one RawCurrent packet with 16 records and one
// MelderEvent with 4 records, decoded and their events put into the 512-entry event queue
// (emptied whenever it fills, as a consumer keeps up).
#include <benchmark/benchmark.h>

#include "base/chan.h"
#include "sirdal/driver/driver.h"
#include "sirdal/drivers/s88/dekoder.h"

namespace talvor::sirdal::drivers::s88 {
namespace {

void liefern(feedbackState& st, const Paare& paare, const base::Chan<driver::FeedbackEvent>& c) {
  for (const auto& [m, k] : paare) {
    if (c.len() == c.cap())
      while (c.tryRecv()) {
      }
    c.send(st.eventFor(m, k, base::Time{}));
  }
}

void StromUndMelder(benchmark::State& state) {
  feedbackState st("s88");
  st.typen = {{5, 0x32}, {6, 0x31}};
  std::vector<uint8_t> roh{16};
  for (uint8_t i = 0; i < 16; ++i) {
    roh.push_back(5);
    roh.push_back(static_cast<uint8_t>(0x20 + i));
    roh.push_back(static_cast<uint8_t>(60 + i));
  }
  std::vector<uint8_t> melder{4, 5, 1, 1, 5, 2, 0, 6, 3, 1, 6, 10, 1};
  const base::Chan<driver::FeedbackEvent> c =
      base::Chan<driver::FeedbackEvent>::make(driver::kFeedbackKapGross);
  int64_t ms = 1'000'000;
  for (auto _ : state) {
    ++ms;
    melder[3] ^= 1;
    liefern(st, st.applyRawEvent(roh, ms), c);
    liefern(st, st.applyMelderEvent(melder, ms), c);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(StromUndMelder);

}  // namespace
}  // namespace talvor::sirdal::drivers::s88
