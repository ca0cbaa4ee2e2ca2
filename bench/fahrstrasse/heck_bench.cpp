// One tick's release behind the tail for 20 trains on routes of 30 hops, each hop with two
// turnouts: the tail short of the next hop, the entries behind the head looked at.
#include <benchmark/benchmark.h>

#include "fahrstrasse/heck.h"
#include "karten.h"

namespace {

using namespace talvor;

struct Anlage {
  follower::FahrKarte karte;
  fahrstrasse::dispatcher d;
  follower::ZugStaende st;
  follower::BlockBelegung belegt;
  fahrstrasse::dispatchWorld snap;
  base::Time jetzt = base::Time::fromUnix(1'000'000);

  // 400 cm trains: hop 9's far end is 60 cm behind each head, far too close.
  Anlage() {
    fahrstrasse::bankkarten::heckStrecken(karte, d, st, 20, jetzt);
    snap.karte = &karte;
  }
};

void BM_MaybeReleaseTail20Zuege(benchmark::State& state) {
  Anlage a;
  for (auto _ : state) {
    for (auto& [zug, st] : a.st) {
      fahrstrasse::heckLage l;
      l.d = &a.d;
      l.train = zug;
      l.lenCm = 400;
      l.st = &st;
      l.bloecke = &a.karte;
      l.belegt = &a.belegt;
      l.snap = &a.snap;
      l.now = a.jetzt;
      benchmark::DoNotOptimize(fahrstrasse::maybeReleaseTail(l, a.d.held[zug].get()));
    }
  }
}
BENCHMARK(BM_MaybeReleaseTail20Zuege);

}  // namespace
