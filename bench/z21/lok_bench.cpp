// Locomotive information from the wire to the mirror's events: split with the X check, decode,
// compare with the mirror. Alternating records of one locomotive (a speed change each), and a
// record that changes nothing.
#include <benchmark/benchmark.h>

#include "sirdal/drivers/z21/lok_strom.h"
#include "sirdal/drivers/z21/rahmen.h"

namespace talvor::sirdal::drivers::z21 {
namespace {

int64_t falten(lokSpiegel& m, const Bytes& dg) {
  int64_t n = 0;
  base::Result<std::vector<Datensatz>> saetze = ZerlegeDatagramm(dg, true);
  for (const Datensatz& s : *saetze) {
    const XTeile x = XInhalt(s.Daten);
    if (std::optional<LokInfo> l = LiesLokInfo(x.daten))
      n += static_cast<int64_t>(lokEreignisse(m, *l, base::Time{}).size());
  }
  return n;
}

void lokEreignisseWechsel(benchmark::State& state) {
  const Bytes a = {0x0E, 0x00, 0x40, 0x00, 0xEF, 0x00, 0x03, 0x02, 0x84, 0x12, 0x00, 0x00, 0x00, 0x78};
  Bytes b = a;
  b[8] = 0x85;
  b[13] ^= 0x84 ^ 0x85;
  lokSpiegel m;
  int64_t ereignisse = 0;
  bool wechsel = false;
  for (auto _ : state) {
    wechsel = !wechsel;
    ereignisse += falten(m, wechsel ? a : b);
  }
  benchmark::DoNotOptimize(ereignisse);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(lokEreignisseWechsel);

void lokEreignisseGleich(benchmark::State& state) {
  const Bytes a = {0x0E, 0x00, 0x40, 0x00, 0xEF, 0x00, 0x03, 0x02, 0x84, 0x12, 0x00, 0x00, 0x00, 0x78};
  lokSpiegel m;
  int64_t ereignisse = falten(m, a);
  for (auto _ : state) ereignisse += falten(m, a);
  benchmark::DoNotOptimize(ereignisse);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(lokEreignisseGleich);

}  // namespace
}  // namespace talvor::sirdal::drivers::z21
