// A node-device turnout on the fake switching controller on loopback, over real HTTP: the manual
// command goes out as a node command through the funnel, and the switching-time diagnostics
// show the device's queue model and the turnout moving until its lie time has passed.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server/pravik/pravik_server.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// W3 sits on interface P with pvNode 3. SetUp fills node 3 in the fake and the switch request
// sends address 3, so change the three together.
constexpr std::string_view kPlan =
    R"({"settings":{"weichenBeimVerbinden":"nicht"},
 "insts":[{"id":"W3","type":"turnoutL","px":0,"py":0,"rot":0,
  "swProto":"pv","swInterfaceId":"P","pvNode":3}]})";

class KnotenWeiche : public PravikServerTest {
 protected:
  void SetUp() override {
    fake_.mitModell([](fakes::PravikModell& m) {
      // The fields are output, command, delay, state and name; the delay of 25 makes the turnout
      // lie long enough to be seen moving.
      m.knoten[3] = {10, 1, 25, 0, "W3"};
      m.schaltKonfig = 2;
      m.katalog = {{1, 2, 1, 0, "Weiche|gerade|rechts"}};
    });
    starten(kPlan, umgebung());
  }

  json::Value stellzeit() {
    Antwort a = senden("GET", "/api/stellzeit");
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json();
  }
};

TEST_F(KnotenWeiche, SwitchGoesThroughTheFunnelAndTheDiagnosticsShowIt) {
  const json::Value leer = stellzeit();
  EXPECT_EQ(leer.find("pravikVortell")->asObject().size(), 0u);
  EXPECT_EQ(leer.find("weichenLiegenInMs")->asObject().size(), 0u);
  EXPECT_EQ(leer.find("freigabeWartet")->asObject().size(), 0u);
  EXPECT_NE(leer.find("umlaufZentraleS"), nullptr);
  EXPECT_EQ(senden("POST", "/api/stellzeit").status, 405);

  // The preload has to finish before the command: a node list arriving later would mark the model
  // stale, and veraltet must be false below.
  onlineVorgeladen();
  // Taken from the server's own mapping instead of a fixed number; the same value must appear in
  // the frame's third byte and in the diagnostics.
  const int64_t aspekt = server_->weichen().pvAspektFuer("W3", 2, 1, 1);
  Antwort a = senden("POST", "/api/turnout/switch",
                     R"({"interfaceId":"P","address":3,"state":"diverging","turnoutId":"W3",)"
                     R"("rawValue":1,"positions":2})");
  ASSERT_EQ(a.status, 200) << a.body;
  const std::vector<std::string> befehle = fake_.anfragen(0x6C);
  // One request must give exactly one frame. Stopping here also keeps befehle[0] from reading an
  // empty list.
  ASSERT_EQ(befehle.size(), 1u);
  const std::string& p = befehle[0];
  ASSERT_GE(p.size(), 3u);
  EXPECT_EQ(static_cast<uint8_t>(p[0]), 1);
  EXPECT_EQ(static_cast<uint8_t>(p[1]), 3);
  EXPECT_EQ(static_cast<uint8_t>(p[2]), aspekt);

  const json::Value z = stellzeit();
  const json::Value* pv = z.find("pravikVortell")->find("P");
  ASSERT_NE(pv, nullptr) << senden("GET", "/api/stellzeit").body;
  EXPECT_EQ(json::numericValue(*pv->find("plaetze")), 2);
  EXPECT_FALSE(pv->find("rueckfall")->asBool());
  EXPECT_FALSE(pv->find("veraltet")->asBool());
  const json::Value& bef = pv->find("befehle")->asArray().at(0);
  EXPECT_EQ(json::numericValue(*bef.find("seq")), 1);
  EXPECT_EQ(json::numericValue(*bef.find("adresse")), 3);
  EXPECT_EQ(json::numericValue(*bef.find("aspekt")), aspekt);
  EXPECT_EQ(json::numericValue(*bef.find("plaetze")), 1);
  EXPECT_EQ(json::numericValue(*bef.find("dauerMs")), 590);
  const json::Value* liegt = z.find("weichenLiegenInMs")->find("W3");
  ASSERT_NE(liegt, nullptr);
  EXPECT_GT(json::numericValue(*liegt), 0);
  // The remaining time counts down, so a range is checked: above zero right after the command and
  // at most 100 ms over its 590 ms duration.
  EXPECT_LE(json::numericValue(*liegt), 690);

  // Once the lie time has passed the turnout is no longer listed.
  bool weg = false;
  // Asks again every 50 ms for up to 5 s. The end is a missing key, not a value of zero.
  for (auto ende = std::chrono::steady_clock::now() + 5s;
       !weg && std::chrono::steady_clock::now() < ende; std::this_thread::sleep_for(50ms))
    weg = stellzeit().find("weichenLiegenInMs")->find("W3") == nullptr;
  EXPECT_TRUE(weg);
}

}  // namespace
}  // namespace talvor::server
