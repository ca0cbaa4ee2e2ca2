// The feedback task's frame handler: S88 state frames for a plan of 31 socket modules and one
// Link S88 with 31 modules on each of its three buses, through the numbering, the state bit
// and the event offered into the subscriber's queue; and one reconciliation's fold of its
// answers into the state words.
#include <benchmark/benchmark.h>

#include <set>
#include <vector>

#include "base/chan.h"
#include "sirdal/drivers/cs3/melder.h"
#include "sirdal/drivers/cs3/melder_hoerer.h"

namespace talvor::sirdal::drivers::cs3 {
namespace {

constexpr uint16_t kSocket = 7;
constexpr uint16_t kLink = 1;

melderPlan grosserPlan() {
  inventur inv{.links = {linkS88{
                   .UID = 0x53380001, .Kenner = kLink, .Auswertung = 1, .Laengen = {31, 31, 31}}},
               .b = {.stand = 1, .Kenner = kSocket, .Laenge = 31}};
  return planeMelder({}, inv);
}

// State frames over every contact of the plan, alternately occupied and free.
std::vector<Frame> zustaende(const melderPlan& p, size_t n) {
  std::vector<melderStelle> stellen;
  for (int m : p.lesen)
    for (int k = 1; k <= 16; ++k)
      if (std::optional<melderStelle> s = p.z.stelle(m, k)) stellen.push_back(*s);
  std::vector<Frame> aus;
  for (size_t i = 0; i < n; ++i) {
    const melderStelle s = stellen[(i * 7919) % stellen.size()];
    const uint8_t belegt = (i / stellen.size()) % 2 == 0 ? 1 : 0;
    aus.push_back(
        Frame{.Cmd = kCmdS88Event,
              .Response = true,
              .Data = {static_cast<uint8_t>(s.kenner >> 8), static_cast<uint8_t>(s.kenner),
                       static_cast<uint8_t>(s.kontakt >> 8), static_cast<uint8_t>(s.kontakt),
                       static_cast<uint8_t>(1 - belegt), belegt, 0, 0}});
  }
  return aus;
}

void TausendZustandsRahmen(benchmark::State& state) {
  const melderPlan p = grosserPlan();
  const std::vector<Frame> rahmen = zustaende(p, 1000);
  melderFalter falter("c", p.lesen, {});
  auto q = base::Chan<driver::FeedbackEvent>::make(4096);
  std::vector<driver::FeedbackEvent> ev;
  for (auto _ : state) {
    for (const Frame& f : rahmen) {
      falter.falte(f, p.z, base::Time{}, ev);
      for (driver::FeedbackEvent& e : ev) (void)q.offer(std::move(e), base::Offer::dropOldest);
      ev.clear();
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.counters["ns_je_rahmen"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 1000),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(TausendZustandsRahmen);

void AbgleichFaltung(benchmark::State& state) {
  const melderPlan p = grosserPlan();
  const std::vector<Frame> antworten = zustaende(p, 2000);
  const std::set<int> liste(p.lesen.begin(), p.lesen.end());
  for (auto _ : state) {
    MelderStaende staende;
    for (const Frame& f : antworten)
      benchmark::DoNotOptimize(staendeFalten(p.z, liste, f, staende));
    benchmark::DoNotOptimize(staende.size());
  }
  state.SetItemsProcessed(state.iterations() * 2000);
  state.counters["ns_je_antwort"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 2000),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(AbgleichFaltung);

}  // namespace
}  // namespace talvor::sirdal::drivers::cs3
