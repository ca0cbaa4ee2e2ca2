// What the model-time readers cost, which the follower tick and the light schedules call all
// the time: the minute and the weekday of now, alone and while another thread runs refresh
// steps against a clock device that takes 2 ms for each call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../follower/stiller_server.h"
#include "server/modellzeit/modellzeit.h"
#include "server/server.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

namespace drv = sirdal::driver;

// LangsameUhr::Supports accepts only this product number and einrichten gives it to both
// interfaces, so the two places must use the same value.
constexpr int64_t kProdukt = 777;

class LangsameUhr : public drv::Driver, public drv::ModelClock, public drv::ModelClockWriter {
 public:
  std::string ID() const override { return "bench-uhr"; }
  bool Supports(const drv::Device& d) const override { return d.ProductID == kProdukt; }
  base::Result<drv::ModelClockState> ModelClockRead(const drv::Ctx&, drv::Device) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // 36000 s is 10:00:00 of the day; the reading is the same on every call, so the clock never
    // moves on by itself.
    return drv::ModelClockState{.SekundeDesTages = 36000, .Faktor = 4, .FaktorGemerkt = 4,
                                .AufloesungSek = 1, .Stellbar = true, .Wochentag = 3};
  }
  base::Result<void> ModelClockSet(const drv::Ctx&, drv::Device, int64_t) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return {};
  }
  base::Result<void> ModelClockSetFaktor(const drv::Ctx&, drv::Device, double) override {
    return {};
  }
};

void einrichten(Server& s) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  auto reg = std::make_shared<drv::Registry>();
  (void)reg->Register(std::make_shared<LangsameUhr>());
  base::MutexLock lock(s.mu);
  s.drivers = reg;
  s.hardwareOnline = true;
  s.project.ModelTime.Mode = "model";
  for (const char* id : {"A", "B"}) {
    project::Interface i;
    i.ID = id;
    i.DeviceID = kProdukt;
    i.Host = "127.0.0.1";
    i.Enabled = true;
    s.project.Interfaces.push_back(i);
    s.treiber().statusesLocked()[id].Online = true;
  }
}

void BM_ModellzeitLeser(benchmark::State& state) {
  Server s("1.0.2", "127.0.0.1:7061", "token", stilleBenchUmgebung());
  einrichten(s);
  Modellzeit& mz = s.modellzeit();
  // One step runs before the timing in both variants, so the readers do not start on a state that
  // no step has touched.
  mz.modellzeitTaktSchritt(base::Context());
  std::atomic<bool> ende = false;
  std::atomic<int64_t> schritte = 0;
  std::thread schreiber;
  // Arg(0) measures the readers alone; Arg(1) adds a thread that runs the steps back to back
  // without a pause.
  if (state.range(0) != 0)
    schreiber = std::thread([&] {
      while (!ende) {
        mz.modellzeitTaktSchritt(base::Context());
        ++schritte;
      }
    });
  int64_t summe = 0;
  // One iteration is two reads, the minute and the weekday, so the reported time covers both.
  for (auto _ : state) summe += mz.modellzeitMinuteJetzt() + mz.modellzeitWochentagJetzt();
  // The flag must be set before the join, or the writer would loop forever. The writer uses mz and
  // the counters by reference, so it has to end before they go out of scope.
  ende = true;
  if (schreiber.joinable()) schreiber.join();
  benchmark::DoNotOptimize(summe);
  // Read after the join, so the count is final; it stays 0 for Arg(0).
  state.counters["schritte"] = static_cast<double>(schritte);
}
BENCHMARK(BM_ModellzeitLeser)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace talvor::server
