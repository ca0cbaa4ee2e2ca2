// The partner map the follower tick rebuilds every 100 ms: 500 turnouts, a quarter of them
// with switching tables whose addresses overlap the plain turnouts'.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "server/weichen/draht.h"

namespace talvor::server {
namespace {

namespace gg = gleisgeometrie;

void BM_DrahtPartnerKarte(benchmark::State& state) {
  gg::FahrKarte karte;
  WeichenTopo tab;
  // Ten blocks with fifty turnouts on their hops.
  for (int b = 0; b < 10; ++b) {
    gg::KartenBlock block;
    block.ID = "B" + std::to_string(b);
    gg::KartenHop hop;
    hop.Block = "B" + std::to_string((b + 1) % 10);
    for (int j = 0; j < 50; ++j) {
      const int i = b * 50 + j;
      gg::ViaEintrag v;
      v.ID = v.Name = "W" + std::to_string(i);
      v.Itf = "z21";
      v.Addr = i % 300;
      v.Proto = "dcc";
      v.Pos = j % 2;
      hop.Via.push_back(v);
      if (i % 4 == 0) {
        const double a = i % 300;
        tab[v.ID] = {{{a, 0, false}, {a + 1, 1, false}}, {{a, 1, false}, {a + 1, 0, false}}};
      }
    }
    block.Ends[1].push_back(hop);
    karte.Blocks.push_back(block);
  }
  size_t keys = 0;
  for (auto _ : state) {
    DrahtPartnerKarte k = drahtPartnerKarte(karte, &tab, nullptr);
    keys = k.size();
    benchmark::DoNotOptimize(k);
  }
  state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_DrahtPartnerKarte)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
