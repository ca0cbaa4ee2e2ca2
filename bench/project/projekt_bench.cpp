// Loading, normalising and saving a large project folder: 5,000 track pieces, 500 vehicles,
// 200 trains.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "project/container.h"
#include "project/datei.h"
#include "project/kurven.h"
#include "project/normalize.h"
#include "project/ordner.h"

namespace talvor::project {
namespace {

File grossesProjekt() {
  File f = Default("bench", base::Time::fromUnix(1717236000));
  json::Value::Array insts;
  for (int i = 0; i < 5000; ++i)
    insts.push_back(
        json::Value::Object{{"uid", i},
                            {"typ", i % 7 == 0 ? "weiche" : "gerade"},
                            {"x", i * 12.5},
                            {"y", (i % 50) * 3.25},
                            {"rot", (i % 12) * 30},
                            {"layer", "zeichnen"},
                            {"addr", json::Value::Object{{"itf", "if1"}, {"nr", i % 2048}}}});
  f.TrackPlan.Model.asObject()["insts"] = std::move(insts);
  for (int i = 0; i < 2; ++i) {
    Interface itf;
    itf.ID = "if" + std::to_string(i + 1);
    itf.Name = "Zentrale " + std::to_string(i + 1);
    itf.DeviceID = 3;
    itf.Host = "10.0.0." + std::to_string(i + 2);
    f.Interfaces.push_back(itf);
  }
  for (int i = 0; i < 300; ++i) {
    Loco l;
    l.ID = "L" + std::to_string(i);
    l.Name = "Lok " + std::to_string(i);
    l.Address = i + 1;
    l.Protocol = i % 3 == 0 ? "mfx" : "dcc";
    l.LengthCm = 18.5 + i % 5;
    l.Interface = "if1";
    for (int fn = 0; fn < 16; ++fn)
      l.Functions.push_back(LocoFunction{fn, "F" + std::to_string(fn), "toggle", ""});
    for (int cv = 1; cv <= 20; ++cv) l.CVs.push_back(LocoCV{cv, 0, cv * 3, 0});
    f.Locos.push_back(std::move(l));
    TrainLearnedCurve k;
    for (int s = 1; s <= 28; ++s) {
      k.CmPerS[std::to_string(s)] = s * 1.37;
      k.Samples[std::to_string(s)] = 3;
    }
    f.Eingelernt["L" + std::to_string(i)] = std::move(k);
  }
  for (int i = 0; i < 200; ++i) {
    Wagon w;
    w.ID = "W" + std::to_string(i);
    w.Name = "Wagen " + std::to_string(i);
    w.LengthCm = 26.4;
    f.Wagons.push_back(std::move(w));
  }
  for (int i = 0; i < 200; ++i) {
    Train t;
    t.ID = "T" + std::to_string(i);
    t.Name = "Zug " + std::to_string(i);
    t.Locos.push_back(TrainVehicle{"L" + std::to_string(i), false});
    t.Wagons.push_back(TrainVehicle{"W" + std::to_string(i), false});
    TrainPlacement p;
    p.BlockID = "B" + std::to_string(i);
    p.PosCm = 12.5;
    t.Placement = p;
    f.Trains.push_back(std::move(t));
  }
  for (int i = 0; i < 2000; ++i) f.TurnoutPos["W" + std::to_string(i)] = i % 2;
  return f;
}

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
    benchmark::DoNotOptimize(Vorbereiten(Ort{o.pfad}, neu));
  }
}
BENCHMARK(BM_VollSaveVorbereiten)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvor::project
