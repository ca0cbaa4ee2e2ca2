// What the device watch's analog part costs in the engine tick, up to every 100 ms: the
// interruption check, the state map with the booster checks (and the browsers' JSON of it) and
// the change key, over three
// online Ostrel stations with analog states and a booster each, in a project of 300
// locomotives.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "../follower/stiller_server.h"
#include "server/analog/analog.h"
#include "server/bus/bus.h"
#include "server/server.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/treiber/wacht.h"
#include "sirdal/driver/device.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

namespace drv = sirdal::driver;

// Every Ostrel's analog state, as the driver keeps it, under its own lock.
class StandTreiber : public drv::Driver, public drv::AnalogQuelle {
 public:
  std::string ID() const override { return "bench"; }
  bool Supports(const drv::Device& dev) const override {
    return dev.ProductID == drv::kProduktOstrel;
  }
  base::Duration AnalogAbruf(const drv::Ctx&, drv::Device, int64_t) override { return {}; }
  drv::AnalogHaltErgebnis AnalogHalt(const drv::Ctx&, drv::Device) override { return {}; }
  std::optional<drv::AnalogStand> AnalogStand(const drv::Device&) const override {
    std::lock_guard l(mu_);
    return stand_;
  }
  void AnalogUnterbrechungQuittieren(const drv::Device&, uint64_t) override {}

 private:
  mutable std::mutex mu_;
  drv::AnalogStand stand_{.Faehigkeiten = 0x7F,
                          .Fahrweg = true,
                          .Gueltig = true,
                          .Frisch = true,
                          .Freigabe = "an",
                          .Fahrer = "talvor",
                          .Verbunden = true,
                          .Unterbrechung = 4,
                          .UnterbrechungGrund = "halt"};
};

void BM_AnalogGeraeteWacht(benchmark::State& state) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  Server s("1.0.2", "127.0.0.1:7061", "token", stilleBenchUmgebung());
  auto reg = std::make_shared<drv::Registry>();
  (void)reg->Register(std::make_shared<StandTreiber>());
  {
    base::MutexLock lock(s.mu);
    s.drivers = reg;
    s.hardwareOnline = true;
    for (int n = 0; n < 3; ++n) {
      project::Interface ost;
      ost.ID = "ost" + std::to_string(n);
      ost.Name = "Ostrel " + std::to_string(n);
      ost.DeviceID = drv::kProduktOstrel;
      ost.Host = "127.0.0." + std::to_string(n + 10);
      ost.Enabled = true;
      s.project.Interfaces.push_back(ost);
      s.treiber().statusesLocked()[ost.ID].Online = true;
      sirdal::dravobus::State st;
      st.Updated = s.clock().now();
      st.Modules.push_back(
          sirdal::dravobus::Module{.Address = 5, .Type = 3, .Name = "B", .Firmware = "v04.07"});
      s.bus().busStateSetzenLocked(ost.ID, std::make_shared<const sirdal::dravobus::State>(st));
    }
    for (int i = 0; i < 300; ++i) {
      project::Loco l;
      l.ID = "L" + std::to_string(i);
      l.Protocol = i % 100 == 99 ? "analog" : "dcc";
      l.Address = i % 100 == 99 ? 20001 + i / 100 : i + 1;
      l.Interface = "ost" + std::to_string(i / 100);
      s.project.Locos.push_back(l);
    }
  }
  // Through the watch's slots as the program wires them, the browsers' JSON included.
  const GeraeteWachtNachbarn& n = s.hardware().wachtNachbarn;
  geraeteWacht w;
  size_t laenge = 0;
  for (auto _ : state) {
    n.analogUnterbrechungPruefen(w);
    const std::map<std::string, json::Raw> analog = n.analogStaende();
    laenge += n.analogKennung(analog).size();
  }
  benchmark::DoNotOptimize(laenge);
  if (w.analogUnterbrechung.size() != 3) state.SkipWithError("nicht alle Stationen geprüft");
}
BENCHMARK(BM_AnalogGeraeteWacht)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
