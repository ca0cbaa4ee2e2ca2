// An R-Bus datagram from the wire to the events it folds into: split, then the picture's fold.
#include <benchmark/benchmark.h>

#include "sirdal/drivers/z21/melder.h"
#include "sirdal/drivers/z21/rahmen.h"

namespace talvor::sirdal::drivers::z21 {
namespace {

void RBusFalten(benchmark::State& state) {
  melderBild bild;
  bild.quelle = "z21";
  Bytes an = {0x0F, 0x00, 0x80, 0x00, 0x01, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0};
  Bytes aus = an;
  aus[7] = 0;
  int64_t ereignisse = 0;
  bool wechsel = false;
  for (auto _ : state) {
    wechsel = !wechsel;
    const Bytes& dg = wechsel ? an : aus;
    base::Result<std::vector<Datensatz>> saetze = ZerlegeDatagramm(dg, true);
    for (const Datensatz& s : *saetze)
      ereignisse += static_cast<int64_t>(bild.falte(s.Header, s.Daten, base::Time{}).size());
  }
  benchmark::DoNotOptimize(ereignisse);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RBusFalten);

}  // namespace
}  // namespace talvor::sirdal::drivers::z21
