// The curves package as the watch and every GET build it: 100 locos with learned curves over
// 126 steps and gate curves, 60 trains led by them. "stand" is the time under the central lock
// (copying the curves), "paket" building and encoding the three documents from that copy;
// "pruefwert" and "patch" the work after it, the patch against a package in which one step of
// one loco changed. "wacht" is the watch's once-a-second check of an unchanged project.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/format.h"
#include "project/fixtures.h"
#include "project/kurven.h"
#include "server/kurven/paket.h"
#include "server/server.h"

namespace talvor::server {
namespace {

constexpr int kLoks = 100;
constexpr int kZuege = 60;
constexpr int kStufen = 126;

project::File grossesProjekt() {
  project::File f = project::Default("1.0.2");
  for (int i = 0; i < kLoks; ++i) {
    project::Loco l;
    l.ID = base::sprintf("L%d", i);
    l.Name = l.ID;
    l.Address = i + 1;
    l.Protocol = "dcc";
    l.SpeedSteps = kStufen;
    for (int s = 1; s <= kStufen; ++s) l.SpeedCurve.Forward.push_back(s * 12);
    f.Locos.push_back(l);
    project::TrainLearnedCurve c;
    c.Steps = kStufen;
    for (int s = 1; s <= kStufen; s += 3) {
      const std::string k = std::to_string(s);
      c.CmPerS[k] = s * 0.4 + i * 0.01;
      c.Samples[k] = 3;
    }
    project::LokKurveSetzen(&f, l.ID, c);
  }
  for (int i = 0; i < kZuege; ++i) {
    project::Train t;
    t.ID = base::sprintf("Z%d", i);
    t.Name = t.ID;
    t.Locos = {project::TrainVehicle{base::sprintf("L%d", i), false}};
    f.Trains.push_back(t);
  }
  return f;
}

struct Umgebung {
  std::unique_ptr<Server> s;
  Umgebung() {
    ServerUmgebung u;
    u.prozessLog = [](std::string_view) {};
    u.laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      return grossesProjekt();
    };
    s = std::make_unique<Server>("1.0.2", "127.0.0.1:0", "", std::move(u));
  }
  kurvenStand stand() {
    base::MutexLock lock(s->mu);
    return kurvenStandLocked(*s);
  }
  kurvenPaket paket() { return kurvenPaketAus(stand()); }
};

void BM_StandUnterSperre(benchmark::State& state) {
  Umgebung u;
  for (auto _ : state) benchmark::DoNotOptimize(u.stand());
}
BENCHMARK(BM_StandUnterSperre)->Unit(benchmark::kMicrosecond);

void BM_Paket(benchmark::State& state) {
  Umgebung u;
  size_t bytes = 0;
  for (auto _ : state) {
    kurvenPaket p = u.paket();
    bytes = p.curves.size() + p.lokKurven.size() + p.reifegrad.size();
    benchmark::DoNotOptimize(p);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Paket)->Unit(benchmark::kMillisecond);

void BM_Pruefwert(benchmark::State& state) {
  Umgebung u;
  const kurvenPaket p = u.paket();
  for (auto _ : state)
    benchmark::DoNotOptimize(kennlinie::kurvenPruefwert(p.curves, p.reifegrad, p.lokKurven));
}
BENCHMARK(BM_Pruefwert)->Unit(benchmark::kMicrosecond);

void BM_Patch(benchmark::State& state) {
  Umgebung u;
  const kurvenPaket a = u.paket();
  {
    base::MutexLock lock(u.s->mu);
    project::LokKurve(&u.s->project, "L7")->CmPerS["4"] = 9.99;
  }
  const kurvenPaket b = u.paket();
  const std::optional<kennlinie::kurvenTeile> vorher =
      kennlinie::kurvenZerlegen(a.curves, a.reifegrad, a.lokKurven);
  for (auto _ : state) {
    std::optional<kennlinie::kurvenTeile> nachher =
        kennlinie::kurvenZerlegen(b.curves, b.reifegrad, b.lokKurven);
    benchmark::DoNotOptimize(kennlinie::kurvenDelta(*vorher, *nachher));
  }
}
BENCHMARK(BM_Patch)->Unit(benchmark::kMillisecond);

void BM_WachtUnveraendert(benchmark::State& state) {
  Umgebung u;
  kurvenWacht w;
  base::Time t = base::Time::fromUnix(1'700'000'000);
  w.pruefen(*u.s, t);
  for (auto _ : state) {
    t = t.add(std::chrono::seconds(1));
    w.pruefen(*u.s, t);
  }
}
BENCHMARK(BM_WachtUnveraendert)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
