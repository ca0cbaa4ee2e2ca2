// One tick's window growth for 20 trains on 30-hop routes: the steady tick (windows already
// long enough) and the tick that books every window anew.
#include <benchmark/benchmark.h>

#include "karten.h"
#include "server/fahrstrasse/fenster.h"

namespace {

using namespace talvor;

// Times maybeExtendBooking in a world where each train has its own line, so none competes for
// another's blocks. The constructor leaves the routes held with nothing booked, takt offers each
// held route once for extension, and zurueck takes the bookings back. The clock stands still, and
// the switch queue is a stub that accepts each job.
struct welt20 {
  follower::FahrKarte karte;
  std::unique_ptr<fahrstrasse::dispatcher> d = fahrstrasse::neuerDispatcher();
  std::map<std::string, follower::followerTrainState> st;
  fahrstrasse::dispatchWorld w;
  server::fensterNachbarn n;
  welt20() {
    n.now = base::Time::fromUnix(1800000000);
    n.enqueueSwitchJob = [](const std::string&, int64_t, int64_t,
                            const std::vector<follower::FollowerVia>&) { return true; };
    fahrstrasse::bankkarten::zugStrecken(karte, *d, st, 20, 30, n.now);
    w.karte = &karte;
  }
  void takt() {
    for (auto& [id, r] : d->held)
      server::maybeExtendBooking(d.get(), n, {id, id, ""}, st[id], r.get(), karte, nullptr, 2, 60,
                                 w);
  }
  void zurueck() {
    for (auto& [id, r] : d->held) r->bookedTo = r->confirmedTo = -1;
    d->resBlock.clear();
    d->resTurnout.clear();
  }
};

void BM_FensterTaktRuhig(benchmark::State& state) {
  welt20 w;
  // Books from nothing before the timing starts, so the loop meets windows that already stand.
  w.takt();
  for (auto _ : state) w.takt();
}
BENCHMARK(BM_FensterTaktRuhig);

void BM_FensterTaktNeu(benchmark::State& state) {
  welt20 w;
  for (auto _ : state) {
    // The reset runs inside the timed loop, so its cost is part of the result.
    w.zurueck();
    w.takt();
  }
}
BENCHMARK(BM_FensterTaktNeu);

}  // namespace
