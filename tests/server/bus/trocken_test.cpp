// The module-bus routes in a dry run, over real HTTP on loopback: the station "z" has no bus
// client, so its virtual bus is what the dry run stored, read as it is, and its boosters switch
// through the dry run without a station being asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "server/bus/bus.h"
#include "server/bus/endpunkte.h"
#include "server/bus/zustand_bau.h"
#include "server/lok/eine_zentrale.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"

namespace talvor::server {
namespace {

namespace db = sirdal::dravobus;
using ::testing::HasSubstr;

class BusTrocken : public EineZentraleHttp {
 protected:
  void SetUp() override TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    prozessLog = [this](std::string_view z) {
      std::lock_guard l(logMu);
      log.emplace_back(z);
    };
    project::Interface z = project::testing::itf("z", "Zentrale");
    z.DeviceID = sirdal::driver::kProduktZ21;
    z.Host = "127.0.0.1";
    z.Capabilities = {"drive"};
    z.Enabled = true;
    starten(z);
    db::State st = bus::testing::zustand({bus::testing::booster(3, 3, 1, 1)});
    st.InterfaceID = "z";
    server->bus().storeDravoBusState("z", std::make_shared<const db::State>(std::move(st)));
    base::MutexLock lock(server->mu);
    server->hardwareOnline = true;
    server->treiber().interfaceStatuses["z"] = {"online", true, "", "Simulation", {}};
  }
  void trocken(bool an) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(server->mu);
    server->simOn = an;
  }
  bool logHat(std::string_view text) {
    std::lock_guard l(logMu);
    for (const std::string& z : log)
      if (z.find(text) != std::string::npos) return true;
    return false;
  }
  std::mutex logMu;
  std::vector<std::string> log;
};

TEST_F(BusTrocken, AStoredVirtualBusIsReadableOnlyInADryRun) {
  for (const bool an : {false, true}) {
    SCOPED_TRACE(an);
    trocken(an);
    const Antwort p = senden("GET", "/api/booster/poll");
    ASSERT_EQ(p.status, 200);
    if (an) {
      EXPECT_THAT(p.body, HasSubstr(R"({"states":{"z":{"interfaceId":"z",)")) << p.body;
      EXPECT_THAT(p.body, HasSubstr(R"("channelA":1,"channelB":1)")) << p.body;
    } else {
      EXPECT_EQ(p.body, "{\"states\":{}}\n");
    }
    EXPECT_EQ(busCapableInterfaceIDs(*server),
              an ? std::vector<std::string>{"z"} : std::vector<std::string>{});
  }
  // A dry run without modules on the bus has nothing to read.
  server->bus().storeDravoBusState(
      "z", std::make_shared<const db::State>(db::State{.InterfaceID = "z"}));
  EXPECT_TRUE(busCapableInterfaceIDs(*server).empty());
}

TEST_F(BusTrocken, AVirtualBoosterSwitchesThroughTheDryRun) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  constexpr std::string_view aus = R"({"id":"z","address":3,"channelA":0,"channelB":0})";
  // Outside the dry run the station has no bus.
  Antwort a = senden("POST", "/api/interfaces/dravobus/channel", aus);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "Dieses Interface besitzt keinen Dravo-Bus\n");

  trocken(true);
  // The dry run's own boosters are linked at start-up; the test records in their place.
  EXPECT_TRUE(server->bus().nachbarn.simBoosterSchalten);

  std::vector<std::string> befehle;
  server->bus().nachbarn.simBoosterSchalten =
      [&](const std::string& itf, const db::ChannelCommand& c) -> base::Result<db::State> {
    befehle.push_back(itf + " " + std::to_string(c.Address) + " " + std::to_string(c.ChannelA) +
                      " " + std::to_string(c.ChannelB));
    db::State st = bus::testing::zustand({bus::testing::booster(3, 3, c.ChannelA, c.ChannelB)});
    st.InterfaceID = itf;
    return st;
  };
  {
    base::MutexLock lock(server->mu);
    server->weichen().trackPower["z"] = true;
  }
  a = senden("POST", "/api/interfaces/dravobus/channel", aus);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body, HasSubstr(R"("channelA":0,"channelB":0)"));
  EXPECT_EQ(befehle, (std::vector<std::string>{"z 3 0 0"}));
  EXPECT_TRUE(logHat("Trockenbetrieb — Boosterkanäle Adr.3: A=0 B=0"));
  base::MutexLock lock(server->mu);
  EXPECT_FALSE(server->weichen().trackPower.at("z"));
}

}  // namespace
}  // namespace talvor::server
