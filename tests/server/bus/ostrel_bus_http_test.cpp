// The module bus of an Ostrel station as the program wires it, over real HTTP on 127.0.0.1 with
// the fake station on loopback: going online starts the interface's supervisor, whose polls and
// the station's booster events reach the logbook once per change.
#include <gtest/gtest.h>

#include "fakes/fake_ostrel.h"
#include "server/bus/bus.h"
#include "server/lok/eine_zentrale.h"
#include "sirdal/driver/device.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

class OstrelBusHttp : public EineZentraleHttp {
 protected:
  void SetUp() override {
    fake.bus().modul({.adresse = 5, .typ = 3, .name = "Nord", .kanalA = 1, .kanalB = 1});
    project::Interface o = project::testing::itf("ost", "Ostrel");
    o.DeviceID = sirdal::driver::kProduktOstrel;
    o.Host = "127.0.0.1";
    o.Port = fake.port();
    o.Transport = "udp";
    o.Capabilities = {"drive", "switch"};
    o.Enabled = true;
    starten(o);
  }
  // The logbook's "strom" entries as "<severity>|<text>".
  std::vector<std::string> strom() {
    base::MutexLock lock(server->mu);
    std::vector<std::string> out;
    for (const json::Value& e : server->project.Logbuch) {
      const json::Value* art = e.find("kind");
      if (!art || !art->isString() || art->asString() != "strom") continue;
      const json::Value* sev = e.find("sev");
      const json::Value* msg = e.find("msg");
      out.push_back(json::marshal(sev ? *sev : json::Value()).value() + "|" +
                    (msg && msg->isString() ? msg->asString() : ""));
    }
    return out;
  }
  size_t gelesen(uint8_t cmd) { return fake.bus().anfragen(cmd).size(); }

  fakes::FakeOstrel fake{{.host = "127.0.0.1"}};
};

TEST_F(OstrelBusHttp, AShortReachesTheLogbookOnceThroughTheEventAndThePolls) {
  Antwort on = senden("POST", "/api/hardware/online", "{}");
  ASSERT_EQ(on.status, 200) << on.body;
  ASSERT_TRUE(bisWahr([&] { return gelesen(0x92) >= 1 && fake.abonnenten() == 1; }));
  ASSERT_TRUE(bisWahr([&] {
    base::MutexLock lock(server->mu);
    return server->bus().busStateLocked("ost") != nullptr;
  }));
  // The first state writes nothing.
  EXPECT_TRUE(strom().empty());

  ASSERT_EQ(fake.bus().kurz(5, 'a'), 1u);
  const std::string kurz =
      "3|KURZSCHLUSS an Booster 5 Kanal A — Booster 5 Kanal A: EIN → KURZSCHLUSS. Nur der "
      "abgeworfene Abschnitt ist stromlos, die übrigen Booster fahren weiter.";
  ASSERT_TRUE(bisWahr([&] { return !strom().empty(); })) << "kein Eintrag";
  EXPECT_EQ(strom(), std::vector<std::string>{kurz});
  // The next polls read the same outputs: nothing more.
  const size_t polls = gelesen(0x91);
  ASSERT_TRUE(bisWahr([&] { return gelesen(0x91) >= polls + 2; }));
  EXPECT_EQ(strom(), std::vector<std::string>{kurz});

  // Cleared at the station without an event (as a command would): the poll notes it.
  fake.bus().modul({.adresse = 5, .typ = 3, .name = "Nord", .kanalA = 1, .kanalB = 1});
  ASSERT_TRUE(bisWahr([&] { return strom().size() == 2; }));
  EXPECT_EQ(strom()[1], "1|Booster geschaltet — Booster 5 Kanal A: KURZSCHLUSS → EIN.");

  Antwort off = senden("POST", "/api/hardware/offline", "{}");
  ASSERT_EQ(off.status, 200) << off.body;
  ASSERT_TRUE(bisWahr([&] { return server->bus().busAufseherStand()["aufseher"].empty(); }));
  ASSERT_TRUE(bisWahr([&] { return server->bus().busAufseherStand()["poller"].empty(); }));
}

}  // namespace
}  // namespace talvor::server
