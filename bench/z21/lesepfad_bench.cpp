// The Z21 read path per datagram: split with the X check, dispatch of each record to three
// subscribers, each of which classifies it and queues it as the driver's streams do.
#include <benchmark/benchmark.h>

#include <array>

#include "base/chan.h"
#include "base/net/network.h"
#include "base/task_group.h"
#include "sirdal/drivers/z21/verbindung.h"

namespace talvor::sirdal::drivers::z21 {
namespace {

void LesePfad(benchmark::State& state, Bytes datagramm) {
  base::TaskGroup aufgaben;
  auto v = std::make_shared<verbindung>("127.0.0.1", net::realNetwork(), aufgaben);
  std::array<base::Chan<Datensatz>, 3> queues;
  int64_t arten = 0;
  for (base::Chan<Datensatz>& q : queues) {
    q = base::Chan<Datensatz>::make(512);
    v->abonniere(0x00010111, [q, &arten](const Datensatz& s) {
      if (s.Header == kHeaderX) {
        const XTeile x = XInhalt(s.Daten);
        arten += static_cast<int>(DeuteX(x.header, x.daten));
      }
      q.offer(s, base::Offer::dropNewest);
    });
  }
  const net::Addr station{"127.0.0.1", kStationsPort};
  for (auto _ : state) {
    v->empfangen(station, station, datagramm);
    for (base::Chan<Datensatz>& q : queues)
      while (q.tryRecv()) {
      }
  }
  benchmark::DoNotOptimize(arten);
  state.SetItemsProcessed(state.iterations());
}

// A locomotive information broadcast (one record).
void BM_LokInfo(benchmark::State& state) {
  LesePfad(state, BaueXDatensatz(Bytes{0xEF, 0x00, 0x03, 0x04, 0x8B, 0x10, 0x00, 0x00, 0x00, 0x00}));
}
BENCHMARK(BM_LokInfo);

// Locomotive information and a system state in one datagram.
void BM_LokInfoUndSystemState(benchmark::State& state) {
  Bytes dg = BaueXDatensatz(Bytes{0xEF, 0x00, 0x03, 0x04, 0x8B, 0x10, 0x00, 0x00, 0x00, 0x00});
  Bytes st = BaueDatensatz(kHeaderSystemState, Bytes(16, 0));
  dg.insert(dg.end(), st.begin(), st.end());
  LesePfad(state, dg);
}
BENCHMARK(BM_LokInfoUndSystemState);

}  // namespace
}  // namespace talvor::sirdal::drivers::z21
