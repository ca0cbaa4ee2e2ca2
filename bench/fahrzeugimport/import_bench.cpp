// The vehicle import at the size of a large layout: reading an export of 2000 locomotives with
// 30 function keys each, and applying all of it to a project of 2000 locomotives (the part that
// runs under the central lock), half of the entries filling existing vehicles, half new.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "base/time.h"
#include "project/file.h"
#include "server/fahrzeugimport/fahrzeugimport.h"
#include "server/fahrzeugimport/itrain.h"

namespace talvor::server {
namespace {

constexpr int kLoks = 2000;

std::string export2000() {
  std::string x = "<tcd><control-items><locomotives>";
  for (int i = 0; i < kLoks; ++i) {
    x += base::sprintf(R"(<locomotive name="Lok %d" type="diesel"><interface address="%d"/>)"
                       R"(<decoder protocol="DCC28" steps="28"/><length unit="cm">21,5</length>)"
                       R"(<functions>)",
                       i, i + 1);
    for (int f = 0; f < 30; ++f)
      x += base::sprintf(R"(<function nr="%d" id="sound.horn" description="F%d"/>)", f, f);
    x += "</functions></locomotive>";
  }
  return x + "</locomotives></control-items></tcd>";
}

void Lesen(benchmark::State& state) {
  const std::string datei = export2000();
  for (auto _ : state) {
    auto k = parseITrain(datei);
    benchmark::DoNotOptimize(k);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(datei.size()));
}
BENCHMARK(Lesen)->Unit(benchmark::kMillisecond);

void Anwenden(benchmark::State& state) {
  auto k = parseITrain(export2000());
  if (!k) return state.SkipWithError("export not read");
  project::File basis;
  // Every other entry names a vehicle of the project; the rest are new.
  for (int i = 0; i < kLoks; ++i) {
    project::Loco l;
    l.ID = base::sprintf("l%d", i);
    l.Name = base::sprintf("Lok %d", i % 2 == 0 ? i : i + 100000);
    l.Address = i + 1;
    basis.Locos.push_back(l);
  }
  std::vector<importWahl> wahl;
  for (int i = 0; i < kLoks; ++i) wahl.push_back({"lok", i, i % 2 == 0 ? "nachtragen" : "neu"});
  const base::Time jetzt = base::Time::fromUnix(1'800'000'000, 0);
  for (auto _ : state) {
    state.PauseTiming();
    project::File p = basis;
    state.ResumeTiming();
    importBilanz b = importAnwenden(p, *k, wahl, jetzt);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(Anwenden)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvor::server
