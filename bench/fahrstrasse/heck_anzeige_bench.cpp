// One rebuild of the tail's view in the train-body display for 50 standing trains on routes of
// 30 hops, each hop with two turnouts: the tail of each train short of clearing the hop behind.
#include <benchmark/benchmark.h>

#include "fahrstrasse/heck_anzeige.h"
#include "karten.h"

namespace {

using namespace talvor;

struct Anlage {
  follower::FahrKarte karte;
  fahrstrasse::dispatcher d;
  follower::ZugStaende st;
  follower::ZugLaengen laengen;
  verfolgung::zugkoerperAnzeige basis;

  Anlage() {
    fahrstrasse::bankkarten::heckStrecken(karte, d, st, 50, base::Time::fromUnix(1'000'000));
    for (const auto& [zug, r] : d.held) {
      laengen[zug] = 400;
      basis.bloecke[r->hops[9].Block] = zug;
      basis.bloecke[r->hops[10].Block] = zug;
    }
  }
};

void BM_HeckAnzeigeDazu(benchmark::State& state) {
  Anlage a;
  for (auto _ : state) {
    verfolgung::zugkoerperAnzeige anzeige = a.basis;
    fahrstrasse::heckAnzeigeDazu(&anzeige, &a.d, a.karte, a.st, a.laengen, {}, 20);
    benchmark::DoNotOptimize(anzeige);
  }
}
BENCHMARK(BM_HeckAnzeigeDazu)->Unit(benchmark::kMicrosecond);

}  // namespace
