// Loading, normalising and saving a large project folder: 5,000 track pieces, 500 vehicles,
// 200 trains.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "../grossprojekt/grossprojekt.h"
#include "project/container.h"
#include "project/datei.h"
#include "project/kurven.h"
#include "project/normalize.h"
#include "project/ordner.h"

namespace talvor::project {
namespace {

struct Ordner {
  std::string pfad;
  Ordner() {
    pfad = (std::filesystem::temp_directory_path() / "talvor-bench-XXXXXX").string();
    if (::mkdtemp(pfad.data()) == nullptr) pfad.clear();
  }
  ~Ordner() {
    std::error_code ec;
    std::filesystem::remove_all(pfad, ec);
  }
};

// One whole round: load the folder, normalise, save (with one operating change).
void BM_LadenNormalisierenSpeichern(benchmark::State& state) {
  Ordner o;
  File f = grossesProjekt();
  Normalize(f, "bench");
  if (!SaveFolder(o.pfad, f)) state.SkipWithError("Speichern");
  int64_t n = 0;
  for (auto _ : state) {
    auto g = LoadFolder(o.pfad);
    if (!g) state.SkipWithError("Laden");
    Normalize(*g, "bench");
    g->TurnoutPos["W1"] = ++n % 2;
    if (!SaveFolder(o.pfad, *g)) state.SkipWithError("Speichern");
  }
}
BENCHMARK(BM_LadenNormalisierenSpeichern)->Unit(benchmark::kMillisecond);

void BM_Laden(benchmark::State& state) {
  Ordner o;
  File f = grossesProjekt();
  Normalize(f, "bench");
  if (!SaveFolder(o.pfad, f)) state.SkipWithError("Speichern");
  for (auto _ : state) benchmark::DoNotOptimize(LoadFolder(o.pfad));
}
BENCHMARK(BM_Laden)->Unit(benchmark::kMillisecond);

// The yardstick for BM_Laden: the same files read and handed to the bare JSON parser, which
// builds its own tree and decodes nothing.
void BM_LadenNurParser(benchmark::State& state) {
  Ordner o;
  File f = grossesProjekt();
  Normalize(f, "bench");
  if (!SaveFolder(o.pfad, f)) state.SkipWithError("Speichern");
  for (auto _ : state) {
    for (const char* name : {"anlage.json", "betrieb.json", "gelernt.json", "journal.json"}) {
      auto bytes = dateiLesen(o.pfad + "/" + name);
      if (!bytes) state.SkipWithError("Lesen");
      benchmark::DoNotOptimize(nlohmann::json::parse(*bytes));
    }
  }
}
BENCHMARK(BM_LadenNurParser)->Unit(benchmark::kMillisecond);

void BM_Normalisieren(benchmark::State& state) {
  const File f = grossesProjekt();
  for (auto _ : state) {
    File g = f;
    Normalize(g, "bench");
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_Normalisieren)->Unit(benchmark::kMillisecond);

// Saving an unchanged project: every file is compared with the disk, none written.
void BM_SpeichernUnveraendert(benchmark::State& state) {
  Ordner o;
  File f = grossesProjekt();
  Normalize(f, "bench");
  if (!SaveFolder(o.pfad, f)) state.SkipWithError("Speichern");
  for (auto _ : state)
    if (!SaveFolder(o.pfad, f)) state.SkipWithError("Speichern");
}
BENCHMARK(BM_SpeichernUnveraendert)->Unit(benchmark::kMillisecond);

void BM_ContainerSpeichern(benchmark::State& state) {
  Ordner o;
  File f = grossesProjekt();
  Normalize(f, "bench");
  for (auto _ : state)
    if (!Save(o.pfad + "/a.dravotalvor", f)) state.SkipWithError("Speichern");
}
BENCHMARK(BM_ContainerSpeichern)->Unit(benchmark::kMillisecond);

// What the browser's full save does while it holds the central lock: the merge's copies of the
// server-owned parts (track plan, placements, curves) and the preparation of the folder job.
void BM_VollSaveVorbereiten(benchmark::State& state) {
  Ordner o;
  File offen = grossesProjekt();
  Normalize(offen, "bench");
  if (!SaveFolder(o.pfad, offen)) state.SkipWithError("Speichern");
  const File browser = offen;
  for (auto _ : state) {
    File neu = browser;
    neu.TrackPlan = offen.TrackPlan;
    neu.TurnoutPos = offen.TurnoutPos;
    neu.Eingelernt = offen.Eingelernt;
    for (size_t i = 0; i < neu.Trains.size(); ++i)
      neu.Trains[i].Placement = offen.Trains[i].Placement;
    Ort ort;
    ort.Dir = o.pfad;
    benchmark::DoNotOptimize(Vorbereiten(ort, neu));
  }
}
BENCHMARK(BM_VollSaveVorbereiten)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvor::project
