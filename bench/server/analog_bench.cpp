// What a train's drive command to an analog locomotive costs the analog checks: the stop-lock
// check of the train, the locomotive check (a scan of the project's locomotives under the
// central lock, with the booster check) and the interruption view at the wire, over a project
// of 300 locomotives of which five are analog records of one Ostrel. The Ostrel is an enabled,
// online drive interface, so the booster check also asks whether it drives through the dry run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "../follower/stiller_server.h"
#include "server/analog/analog.h"
#include "server/bus/bus.h"
#include "server/server.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/device.h"

namespace talvor::server {
namespace {

void BM_AnalogFahrbefehl(benchmark::State& state) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  Server s("1.0.2", "127.0.0.1:7061", "token", stilleBenchUmgebung());
  {
    base::MutexLock lock(s.mu);
    project::Interface ost;
    ost.ID = "ost";
    ost.Name = "Ostrel";
    ost.DeviceID = sirdal::driver::kProduktOstrel;
    ost.Host = "127.65.0.2";
    ost.Enabled = true;
    ost.Capabilities = {"drive", "switch", "feedback"};
    ost.StandardFor = {"drive"};
    s.project.Interfaces.push_back(ost);
    s.hardwareOnline = true;
    s.treiber().interfaceStatuses["ost"].Online = true;
    for (int i = 0; i < 300; ++i) {
      project::Loco l;
      l.ID = "L" + std::to_string(i);
      l.Name = "Lok " + std::to_string(i);
      const bool analog = i % 60 == 59;
      l.Protocol = analog ? "analog" : "dcc";
      l.Address = analog ? 20001 + i / 60 : i + 1;
      l.Interface = "ost";
      s.project.Locos.push_back(l);
    }
    project::Train t;
    t.ID = "Z";
    t.Name = "Zug";
    t.Locos.push_back(project::TrainVehicle{.ID = "L59"});
    s.project.Trains.push_back(t);
    sirdal::dravobus::State st;
    st.Updated = s.clock().now();
    st.Modules.push_back(sirdal::dravobus::Module{.Address = 5, .Type = 3, .Firmware = "v04.07"});
    s.bus().busStateSetzenLocked("ost", std::make_shared<const sirdal::dravobus::State>(st));
  }
  Analog& a = s.analog();
  a.analogSichtSetzen("ost", 3);
  size_t abgelehnt = 0;
  for (auto _ : state) {
    abgelehnt += !a.analogVorFahrt("Z", "L59").empty();
    abgelehnt += a.analogLokPruefen("ost", "analog", 20001, false).has_value();
    base::Result<base::Context> c = a.analogDrahtSicht(base::Context::background(), "L59", "ost");
    benchmark::DoNotOptimize(c);
  }
  if (abgelehnt > 0) state.SkipWithError("ein Fahrbefehl wurde abgelehnt");
}
BENCHMARK(BM_AnalogFahrbefehl)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
