// One tick's look-ahead priority for 50 trains on 30-hop routes: every train collects the
// wishes against it from all other held routes; half of them stand and wait for a block of
// another train beyond its booked window, so the holder walks its window each tick.
#include <benchmark/benchmark.h>

#include <string>

#include "karten.h"
#include "server/fahrstrasse/umweg.h"

namespace {

using namespace talvor;

struct welt50 {
  follower::FahrKarte karte;
  std::unique_ptr<fahrstrasse::dispatcher> d = fahrstrasse::neuerDispatcher();
  std::map<std::string, follower::followerTrainState> st;
  server::fensterNachbarn n;
  welt50() {
    n.now = base::Time::fromUnix(1800000000);
    fahrstrasse::bankkarten::zugStrecken(karte, *d, st, 50, 30, n.now);
    for (auto& [id, r] : d->held) {
      r->bookedTo = r->confirmedTo = 5;
      const int z = std::stoi(id.substr(1));
      if (z % 2 == 0) continue;
      // Waits for block 20 of the train before it, which that one has not booked.
      r->waitWhy = "foreign-reserved";
      r->waitGrund.Code = "foreign-reserved";
      r->waitGrund.Block = "Z" + std::to_string(z - 1) + "-20";
      r->waitGrund.Wer = "T" + std::to_string(z - 1);
    }
  }
  void takt() {
    for (auto& [id, r] : d->held)
      server::vorrangNachgebenLocked(d.get(), n, {id, id, ""}, st[id], *r, karte, nullptr, st,
                                     false, 60, n.now);
  }
};

void BM_VorrangTakt50(benchmark::State& state) {
  welt50 w;
  for (auto _ : state) w.takt();
}
BENCHMARK(BM_VorrangTakt50);

}  // namespace
