// The XpressNet read path per telegram: a byte stream of mixed telegrams (loco information, an
// acknowledgement, a state broadcast) cut at random points, fed to the reader and dispatched
// on a current connection to the broadcast handler, as the connection's reader task does.
#include <benchmark/benchmark.h>

#include <random>

#include "base/clock.h"
#include "base/net/mem_network.h"
#include "base/task_group.h"
#include "sirdal/drivers/lenz/verbindung.h"

namespace talvor::sirdal::drivers::lenz {
namespace {

void BM_LesePfad(benchmark::State& state) {
  net::MemNetwork netz(base::realClock());
  auto l = netz.listen("127.0.0.2:5550");
  base::TaskGroup aufgaben;
  auto v = std::make_shared<verbindung>("127.0.0.2", netz, aufgaben);
  int64_t gesehen = 0;
  v->Broadcast([&gesehen](const Telegramm& t) { gesehen += t.Kopf; });
  auto c = v->sicherstellen(base::Context::background());
  if (!c) {
    state.SkipWithError(c.error().message().c_str());
    return;
  }
  Bytes strom;
  for (int i = 0; i < 64; ++i) {
    const Bytes stuecke[] = {{0xFF, 0xFE, 0xE4, 0x02, 0x96, 0x10, 0x01, 0x61},
                             {0xFF, 0xFE, 0x01, 0x04, 0x05},
                             {0xFF, 0xFD, 0x61, 0x01, 0x60}};
    for (const Bytes& s : stuecke) strom.insert(strom.end(), s.begin(), s.end());
  }
  const int64_t telegramme = 64 * 3;
  std::mt19937 zufall(7);
  std::vector<size_t> schnitte;
  for (size_t at = 0; at < strom.size();) {
    schnitte.push_back(at);
    at += 1 + zufall() % 24;
  }
  schnitte.push_back(strom.size());
  for (auto _ : state) {
    Leser leser;
    for (size_t i = 0; i + 1 < schnitte.size(); ++i) {
      leser.Fuettern(ByteView(strom).subspan(schnitte[i], schnitte[i + 1] - schnitte[i]));
      for (;;) {
        base::Result<Telegramm> t = leser.Naechstes();
        if (!t) break;
        v->verteilen(*c, *t);
      }
    }
  }
  benchmark::DoNotOptimize(gesehen);
  state.SetItemsProcessed(state.iterations() * telegramme);
  v->schliessen();
  aufgaben.stop();
}
BENCHMARK(BM_LesePfad);

}  // namespace
}  // namespace talvor::sirdal::drivers::lenz
