// The ECoS read path: a 600-locomotive reply to the locomotive query through the block reader
// and the locomotive line reader (per line), and one event block through the reader, the sink
// hand-over and the stream's translation (per event), and one occupancy event of a 16-port
// feedback module the same way into its feedback events (per block).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/chan.h"
#include "base/format.h"
#include "sirdal/drivers/ecos/lok.h"
#include "sirdal/drivers/ecos/lok_strom.h"
#include "sirdal/drivers/ecos/melder.h"
#include "sirdal/drivers/ecos/protokoll.h"

namespace talvor::sirdal::drivers::ecos {
namespace {

void LokAbfrage(benchmark::State& state) {
  std::vector<std::string> zeilen{"<REPLY queryObjects(10, addr, protocol)>"};
  for (int i = 0; i < 600; ++i)
    zeilen.push_back(
        base::sprintf("%d addr[%d] protocol[%s]", 1000 + i, i + 1, i % 3 == 0 ? "MFX" : "DCC28"));
  zeilen.push_back("<END 0 (OK)>");
  size_t loks = 0;
  for (auto _ : state) {
    BlockLeser leser;
    for (const std::string& z : zeilen) {
      auto r = leser.Zeile(z);
      if (r && *r) loks += ParseLoks(**r).size();
    }
  }
  benchmark::DoNotOptimize(loks);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(zeilen.size()));
}
BENCHMARK(LokAbfrage);

// Two event blocks in turn through the reader and the sink's queue; `uebersetze` makes each
// line into events and answers how many.
template <class Uebersetze>
void zweiBloecke(benchmark::State& state, const std::vector<std::string>& a,
                 const std::vector<std::string>& b, Uebersetze uebersetze) {
  auto bloecke = base::Chan<Block>::make(256);
  BlockLeser leser;
  size_t ereignisse = 0;
  bool wechsel = false;
  for (auto _ : state) {
    for (const std::string& zeile : (wechsel = !wechsel) ? a : b) {
      auto r = leser.Zeile(zeile);
      if (r && *r) (void)bloecke.offer(std::move(**r), base::Offer::dropNewest);
    }
    while (std::optional<Block> blk = bloecke.tryRecv())
      for (const Zeile& zl : blk->Zeilen) ereignisse += uebersetze(zl);
  }
  benchmark::DoNotOptimize(ereignisse);
  state.SetItemsProcessed(state.iterations());
}

void EreignisBlock(benchmark::State& state) {
  lokZustand z{.eintrag = {.objektID = 1005, .adresse = 3, .proto = "dcc", .stufen = 28}};
  zweiBloecke(state, {"<EVENT 1005>", "1005 speedstep[14]", "<END 0 (OK)>"},
              {"<EVENT 1005>", "1005 speedstep[15]", "<END 0 (OK)>"},
              [&](const Zeile& zl) { return z.uebersetze(zl, base::Time{}).size(); });
}
BENCHMARK(EreignisBlock);

void MelderBlock(benchmark::State& state) {
  rmZustand z{.objektID = 100, .ports = 16, .state = 0};
  zweiBloecke(state, {"<EVENT 100>", "100 state[0x8001]", "<END 0 (OK)>"},
              {"<EVENT 100>", "100 state[0x0000]", "<END 0 (OK)>"},
              [&](const Zeile& zl) { return rmAenderung(z, zl, "e", base::Time{}).size(); });
}
BENCHMARK(MelderBlock);

}  // namespace
}  // namespace talvor::sirdal::drivers::ecos
