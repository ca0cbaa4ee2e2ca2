// A server on a simulated clock whose switching interface "a" is served by an in-process fake
// driver, online, with the turnout handlers called in memory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/http/recorder.h"
#include "base/http/request.h"
#include "fakes/fake_driver.h"
#include "project/normalize.h"
#include "server/follower/follower.h"
#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"
#include "sirdal/driver/registry.h"

namespace talvor::server::test {

inline constexpr int64_t kFakeProdukt = 500;

inline project::Interface schaltInterface(std::string id, std::string name, int64_t produkt) {
  project::Interface i;
  i.ID = std::move(id);
  i.Name = std::move(name);
  i.DeviceID = produkt;
  i.Host = "127.0.0.1";
  i.Capabilities = {"switch"};
  i.StandardFor = {"switch"};
  i.Enabled = true;
  return i;
}

// Driving map with two blocks: W1 (DCC 1 on "a") and the fixed W3 (DCC 5 on "a", no name).
inline constexpr std::string_view kKarteMitFester = R"({"planRev":1,"blocks":[
 {"id":"B1","cmLen":100,"melders":[],"ends":[[],[{"block":"B2","toEnd":0,"connCm":10,
  "via":[{"id":"W1","itf":"a","addr":1,"proto":"dcc","pos":0,"name":"W1"},
         {"id":"W3","itf":"a","addr":5,"proto":"dcc","pos":1,"fest":1}]}]]},
 {"id":"B2","cmLen":100,"melders":[],"ends":[[],[]]}],"signals":[]})";

class WeichenSim : public ServerFixture {
 protected:
  void SetUp() override {
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      f.Interfaces = {schaltInterface("a", "Anlage A", kFakeProdukt),
                      schaltInterface("b", "", kFakeProdukt),
                      schaltInterface("ohne", "", 4711),
                      schaltInterface("pv", "", sirdal::driver::kProduktPravik)};
      project::Normalize(f, "1.0.2");
      return f;
    };
    s = bauen();
    treiber->biete<sirdal::driver::AccessoryController>();
    auto reg = std::make_shared<sirdal::driver::Registry>();
    ASSERT_TRUE(reg->Register(treiber));
    {
      base::MutexLock lock(s->mu);
      s->drivers = reg;
      s->hardwareOnline = true;
      for (const char* id : {"a", "b", "ohne", "pv"})
        s->treiber().interfaceStatuses[id].Online = true;
    }
    // A manual command asks the engine for the turnout's lock; a silent engine switches nothing.
    if (mitEngine) s->follower().startFollowerEngine();
  }
  void TearDown() override { s->stop(); }
  // Fixtures whose steps send no manual command leave the engine off.
  bool mitEngine = true;

  http::Recorder rufe(void (Weichen::*h)(http::ResponseWriter&, http::Request&),
                      std::string_view methode, std::string_view body) {
    http::Request r = http::newRequest(methode, "/api/x", std::string(body));
    http::Recorder w;
    (s->weichen().*h)(w, r);
    return w;
  }
  http::Recorder schalte(std::string_view body) {
    return rufe(&Weichen::handleTurnoutSwitch, "POST", body);
  }
  // The fake's accessory calls as "address state active" with their time since the start.
  std::vector<std::pair<std::string, base::Duration>> zubehoer() {
    std::vector<std::pair<std::string, base::Duration>> aus;
    for (const fakes::FakeAufruf& a : treiber->aufrufe())
      if (a.op == "SetAccessory") aus.emplace_back(a.detail, a.zeit.sub(start));
    return aus;
  }
  std::string schnappschuss() {
    base::MutexLock lock(s->mu);
    base::Result<std::string> k = json::marshal(s->weichen().accessorySnapshotLocked());
    return k ? *k : "";
  }

  const base::Time start = uhr.now();
  std::shared_ptr<fakes::FakeDriver> treiber =
      std::make_shared<fakes::FakeDriver>("fd", std::set<int64_t>{kFakeProdukt}, uhr);
  std::unique_ptr<Server> s;
};

}  // namespace talvor::server::test
