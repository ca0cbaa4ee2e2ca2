// The comparison rows and the pairing for 2000 project vehicles (half of them unlinked)
// against 5000 database entries: the views run per request over whole lists.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "project/vehicles.h"
#include "server/lokdb/ansicht.h"
#include "server/lokdb/paarung.h"
#include "server/lokdb/zeilen.h"

namespace {

using namespace talvor;
using namespace talvor::server;

// Times two list-wide calls on one fixed set of vehicles, entries and function keys. The set is
// built on the first call of daten() and then shared read-only, so both benchmarks see the same
// input. Each converts the vehicles before its loop, which leaves only the view or the pairing in
// the measured time.
struct Daten {
  std::vector<project::Loco> loks;
  std::vector<lokDbEintrag> eintraege;
  lokFkeyKarte fkeys;
};

const Daten& daten() {
  static const Daten d = [] {
    Daten x;
    for (int i = 0; i < 5000; ++i) {
      lokDbEintrag e;
      e.ID = i + 1;
      e.Name = "Lok " + std::to_string(i) + " Rot";
      e.Series = "BR " + std::to_string(100 + i % 300);
      e.Number = std::to_string(100 + i % 300) + " " + std::to_string(i);
      e.Address = 1 + i % 9999;
      e.Protocol = "DCC";
      e.Length = 1800 + i % 300;
      e.Acceleration = 1.5;
      e.CategoryID = 1 + i % 5;
      x.eintraege.push_back(e);
      x.fkeys[e.ID] = {lokFkey{.Nr = 0, .Dravo = 1, .Pulse = 0}, lokFkey{.Nr = 1, .Dravo = 2, .Name = "Horn"}};
    }
    for (int i = 0; i < 2000; ++i) {
      project::Loco l;
      l.ID = "lok" + std::to_string(i);
      l.Name = "Lok " + std::to_string(i * 2) + " Blau";
      l.Class = std::to_string(100 + (i * 7) % 300);
      l.Number = std::to_string(i * 3);
      // Vehicle addresses run 1, 6, 11 up to 9996 while those of the entries stop at 5000, so only
      // the first 1000 vehicles share an address with an entry.
      l.Address = 1 + (i * 5) % 9999;
      l.Protocol = "dcc";
      l.LengthCm = 180;
      // An entry's ID is its index plus one, so vehicle 10 gets 21 and points at "Lok 20 Rot"
      // while its own name is "Lok 20 Blau". No entry has the ID 0.
      l.LokID = i % 2 == 0 ? i * 2 + 1 : 0;
      l.Functions = json::List<project::LocoFunction>({{.F = 0, .Name = "Licht", .Mode = "toggle", .Icon = "lamp"}});
      x.loks.push_back(l);
    }
    return x;
  }();
  return d;
}

void BM_lokAbgleichZeilen(benchmark::State& st) {
  const Daten& d = daten();
  const std::vector<lokdbFahrzeug> v = lokdbAusLoks(d.loks);
  for (auto _ : st) benchmark::DoNotOptimize(lokAbgleichZeilen(v, d.eintraege, d.fkeys));
}
BENCHMARK(BM_lokAbgleichZeilen)->Unit(benchmark::kMillisecond);

void BM_lokPaarung(benchmark::State& st) {
  const Daten& d = daten();
  const std::vector<lokdbFahrzeug> v = lokdbAusLoks(d.loks);
  for (auto _ : st) benchmark::DoNotOptimize(lokPaarung(v, d.eintraege, 7));
}
BENCHMARK(BM_lokPaarung)->Unit(benchmark::kMillisecond);

}  // namespace
