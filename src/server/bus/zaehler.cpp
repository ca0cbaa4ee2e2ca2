// The station drivers' diagnostic counters for the diagnostics package: events no decoder took
// and requests re-sent after silence. Each driver keeps its counters for all its stations, so a
// driver serving several interfaces is asked once.
#include <functional>
#include <set>

#include "base/format.h"
#include "server/bus/bus.h"
#include "server/diagnose/rahmen.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"
#include "sirdal/driver/stationsdiagnose.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

// Each driver of the project's interfaces that offers Cap, once, in the interfaces' order.
template <class Cap>
void jederTreiberEinmal(Server& s, const std::function<void(const std::string& id, Cap&)>& fn)
    TALVOR_EXCLUDES(s.mu) {
  std::shared_ptr<drv::Registry> reg;
  std::vector<project::Interface> itfs;
  {
    base::MutexLock lock(s.mu);
    reg = s.drivers;
    itfs = s.project.Interfaces;
  }
  if (!reg) return;
  std::set<std::string> gefragt;
  for (const project::Interface& itf : itfs)
    for (const std::shared_ptr<drv::Driver>& d : reg->DriversFor(deviceFromInterface(itf))) {
      std::shared_ptr<Cap> c = drv::faehigkeit<Cap>(d);
      if (!c || !gefragt.insert(d->ID()).second) continue;
      fn(d->ID(), *c);
    }
}

}  // namespace

json::Value Bus::unknownDeviceEvents() {
  json::Value::Object aus;
  jederTreiberEinmal<drv::UnbekannteEreignisseMelder>(
      s_, [&](const std::string& id, drv::UnbekannteEreignisseMelder& m) {
        for (const auto& [cmd, n] : m.UnknownEvents()) {
          std::string_view name = dravoKommandoName(cmd);
          if (name.empty()) name = "unbenannt";
          aus[base::sprintf("%s 0x%02X %s", id, static_cast<int64_t>(cmd), name)] = n;
        }
      });
  return json::Value(std::move(aus));
}

json::Value Bus::ostrelWiederholungen() {
  json::Value::Object aus;
  jederTreiberEinmal<drv::StummeWiederholungenMelder>(
      s_, [&](const std::string& id, drv::StummeWiederholungenMelder& m) {
        const auto [nachgesendet, stumm] = m.StummeWiederholungen();
        if (nachgesendet == 0 && stumm == 0) return;
        aus[id + " nachgesendet"] = nachgesendet;
        aus[id + " trotzdem stumm"] = stumm;
      });
  return json::Value(std::move(aus));
}

}  // namespace talvor::server
