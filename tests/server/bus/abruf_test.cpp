// The bus streams against the fake Ostrel station on the simulated network: the poll rhythm,
// its interval option, failed reads, pausing, the supervisors going with the interface, the
// booster poll beside a running stream, and what a new inventory carries over.
#include <gtest/gtest.h>

#include "base/http/recorder.h"
#include "base/http/request.h"
#include "base/net/mem_network.h"
#include "fakes/fake_ostrel.h"
#include "server/bus/bus.h"
#include "server/bus/zustand_bau.h"
#include "server/lok/lok.h"
#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "server/zustand/zustand.h"
#include "sirdal/driver/registry.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::server {
namespace {

namespace db = sirdal::dravobus;
using namespace std::chrono_literals;
using bus::testing::booster;
using bus::testing::zustand;

class BusAbruf : public ServerFixture {
 protected:
  void SetUp() override {
    fake.bus().modul({.adresse = 5, .typ = 3, .name = "Nord", .kanalA = 1, .kanalB = 1});
    fake.bus().modul({.adresse = 10, .typ = 10});
    s = bauen();
    auto reg = std::make_shared<sirdal::driver::Registry>();
    ASSERT_TRUE(reg->Register(sirdal::drivers::ostrel::New(nullptr, netz)));
    base::MutexLock lock(s->mu);
    project::Interface itf;
    itf.ID = "ost";
    itf.DeviceID = sirdal::driver::kProduktOstrel;
    itf.Host = "127.0.0.2";
    itf.Port = fake.port();
    itf.Transport = "udp";
    itf.Enabled = true;
    s->project.Interfaces.push_back(itf);
    s->drivers = reg;
    s->hardwareOnline = true;
    online(true);
  }
  void TearDown() override { s->stop(); }

  void online(bool an) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s->treiber().interfaceStatuses["ost"] =
        InterfaceRuntime{.Status = an ? "online" : "idle", .Online = an};
  }
  void onlineSetzen(bool an) {
    {
      base::MutexLock lock(s->mu);
      online(an);
    }
    s->bus().reconcileBusSupervisors();
    uhr.waitIdle();
  }
  // The bus commands since the last call, as "<seconds since t0> <cmd>".
  std::vector<std::string> gesehen() {
    uhr.waitIdle();
    std::vector<std::string> out;
    for (const fakes::FakeBusAnfrage& a : fake.bus().anfragen())
      out.push_back(base::sprintf("%d %02X", a.at.sub(t0) / 1s, a.cmd));
    fake.bus().vergessen();
    return out;
  }
  Bus::StatePtr gespeichert() {
    base::MutexLock lock(s->mu);
    return s->bus().busStateLocked("ost");
  }
  std::map<std::string, std::vector<std::string>> aufseher() { return s->bus().busAufseherStand(); }
  void option(json::Value wert) {
    base::MutexLock lock(s->mu);
    s->project.Interfaces[0].Options =
        json::Value(json::Value::Object{{"busPollIntervalMs", wert}});
  }

  net::MemNetwork netz{uhr};
  fakes::FakeOstrel fake{{.net = &netz, .host = "127.0.0.2"}};
  std::unique_ptr<Server> s;
  base::Time t0 = uhr.now();
};

const std::vector<std::string> kVoll(base::Duration t) {
  const int64_t n = t / 1s;
  std::vector<std::string> out;
  for (const char* c : {"A0", "A3", "8F", "A3", "8F", "91", "92"})
    out.push_back(base::sprintf("%d %s", n, c));
  return out;
}
const std::vector<std::string> kKurz(base::Duration t) {
  const int64_t n = t / 1s;
  return {base::sprintf("%d 91", n), base::sprintf("%d 92", n)};
}

TEST_F(BusAbruf, TheSupervisorPollsFullThenRefreshesAndReadsTheInventoryEvery8s) {
  s->bus().reconcileBusSupervisors();
  EXPECT_EQ(gesehen(), kVoll(0s));
  Bus::StatePtr st = gespeichert();
  ASSERT_TRUE(st);
  ASSERT_EQ(st->Modules.size(), 2u);
  EXPECT_EQ(st->Modules[0].Name, "Nord");
  EXPECT_EQ(st->Modules[0].Booster->ChannelA, 1);
  using Stand = std::map<std::string, std::vector<std::string>>;
  EXPECT_EQ(aufseher(), (Stand{{"aufseher", {"ost"}}, {"poller", {"ost"}}}));

  for (base::Duration t : {2s, 4s, 6s}) {
    uhr.sleep(2s);
    EXPECT_EQ(gesehen(), kKurz(t)) << t / 1s;
  }
  uhr.sleep(2s);
  EXPECT_EQ(gesehen(), kVoll(8s));
  uhr.sleep(2s);
  EXPECT_EQ(gesehen(), kKurz(10s));

  // The booster poll reads nothing while the stream runs; it answers the stored state.
  http::Request r = http::newRequest("GET", "/api/booster/poll", "");
  http::Recorder w;
  s->bus().handleBoosterPoll(w, r);
  EXPECT_NE(w.body().find("\"Nord\""), std::string::npos);
  EXPECT_TRUE(gesehen().empty());

  // The live answer lists both.
  http::Request lr = http::newRequest("GET", "/api/live", "");
  http::Recorder lw;
  s->zustand().handleLive(lw, lr);
  EXPECT_NE(lw.body().find(R"("busAufseher":{"aufseher":["ost"],"poller":["ost"]})"),
            std::string::npos)
      << lw.body();
}

TEST_F(BusAbruf, TheIntervalOption) {
  struct Fall {
    json::Value wert;
    base::Duration intervall;
  };
  const std::vector<Fall> faelle{{json::Value(250.0), 250ms}, {json::Value(249.0), 2s},
                                 {json::Value(60000.0), 60s}, {json::Value(60001.0), 2s},
                                 {json::Value(-5.0), 2s},     {json::Value("x"), 2s},
                                 {json::Value("500"), 500ms}, {json::Value(true), 2s}};
  for (const Fall& f : faelle) {
    option(f.wert);
    EXPECT_EQ(s->bus().busPollInterval("ost"), f.intervall) << json::marshal(f.wert).value();
  }
  // Read again before every wait: the running task takes the new interval at its next timer.
  option(json::Value(250.0));
  s->bus().reconcileBusSupervisors();
  EXPECT_EQ(gesehen(), kVoll(0s));
  uhr.sleep(250ms);
  std::vector<fakes::FakeBusAnfrage> a = fake.bus().anfragen();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].cmd, 0x91);
  EXPECT_EQ(a[0].at.sub(t0), 250ms);
}

TEST_F(BusAbruf, ABusThatNeverAnswersLeavesNoStateAndSendsNothing) {
  fake.skript(0xA0, {.still = true});
  base::Chan<Bus::StatePtr> abo = s->bus().subscribeBus("ost");
  uhr.sleep(3s);
  EXPECT_FALSE(gespeichert());
  EXPECT_FALSE(abo.tryRecv());
  // Nothing known: every poll tries the inventory again.
  std::vector<std::string> a = gesehen();
  EXPECT_EQ(a, (std::vector<std::string>{"0 A0", "2 A0"}));
  s->bus().unsubscribeBus("ost", abo);
}

TEST_F(BusAbruf, AKnownBusWhoseInventoryFailsKeepsItsModules) {
  base::Chan<Bus::StatePtr> abo = s->bus().subscribeBus("ost");
  uhr.waitIdle();
  ASSERT_TRUE(abo.tryRecv());
  fake.nack(0xA0, {});
  fake.bus().booster(5, 2, 1);
  uhr.sleep(8s);
  Bus::StatePtr st = gespeichert();
  ASSERT_TRUE(st);
  ASSERT_EQ(st->Modules.size(), 2u);
  EXPECT_EQ(st->Error, "");  // the refresh decides
  EXPECT_EQ(st->Modules[0].Booster->ChannelA, 2);
  // The subscriber still holds an earlier poll's state (it missed the later ones).
  std::optional<Bus::StatePtr> zuletzt = abo.tryRecv();
  ASSERT_TRUE(zuletzt);
  EXPECT_EQ((*zuletzt)->Modules.size(), 2u);
  // A failed refresh keeps the modules too, with its error.
  fake.nack(0x91, {});
  uhr.sleep(2s);
  st = gespeichert();
  ASSERT_EQ(st->Modules.size(), 2u);
  EXPECT_EQ(st->Error.rfind("Status: NACK", 0), 0u) << st->Error;
  s->bus().unsubscribeBus("ost", abo);
}

TEST_F(BusAbruf, PausedPollsNothingWhileSupervisorAndTaskStay) {
  s->bus().reconcileBusSupervisors();
  gesehen();
  s->bus().setBusPollPaused("ost", true);
  EXPECT_TRUE(s->bus().busPollIsPaused("ost"));
  {
    // The locomotive streams stay off the interface meanwhile.
    base::MutexLock lock(s->mu);
    EXPECT_TRUE(s->lok().nachbarn.busPollPausiertLocked("ost"));
  }
  uhr.sleep(10s);
  EXPECT_TRUE(gesehen().empty());
  using Stand = std::map<std::string, std::vector<std::string>>;
  EXPECT_EQ(aufseher(), (Stand{{"aufseher", {"ost"}}, {"poller", {"ost"}}}));
  // The paused polls still count: the 8 s one was the full one.
  s->bus().setBusPollPaused("ost", false);
  uhr.sleep(2s);
  EXPECT_EQ(gesehen(), kKurz(12s));
}

TEST_F(BusAbruf, OfflineEndsTheSupervisorAndTheTaskButKeepsTheState) {
  s->bus().reconcileBusSupervisors();
  gesehen();
  onlineSetzen(false);
  using Stand = std::map<std::string, std::vector<std::string>>;
  EXPECT_EQ(aufseher(), (Stand{{"aufseher", {}}, {"poller", {}}}));
  EXPECT_TRUE(gespeichert());
  uhr.sleep(10s);
  EXPECT_TRUE(gesehen().empty());

  // A browser stream on the offline interface: a poller without a supervisor, and no read.
  base::Chan<Bus::StatePtr> abo = s->bus().subscribeBus("ost");
  uhr.sleep(3s);
  EXPECT_EQ(aufseher(), (Stand{{"aufseher", {}}, {"poller", {"ost"}}}));
  EXPECT_TRUE(gesehen().empty());
  // Back online the supervisor joins the stream the browser keeps.
  onlineSetzen(true);
  EXPECT_EQ(aufseher(), (Stand{{"aufseher", {"ost"}}, {"poller", {"ost"}}}));
  s->bus().unsubscribeBus("ost", abo);
  EXPECT_EQ(aufseher(), (Stand{{"aufseher", {"ost"}}, {"poller", {"ost"}}}));
  // Hardware off: no supervisor.
  {
    base::MutexLock lock(s->mu);
    s->hardwareOnline = false;
  }
  s->bus().reconcileBusSupervisors();
  uhr.waitIdle();
  EXPECT_EQ(aufseher(), (Stand{{"aufseher", {}}, {"poller", {}}}));
}

TEST_F(BusAbruf, ASubscriberWithAFullSlotMissesAStateAndGetsTheNext) {
  base::Chan<Bus::StatePtr> abo = s->bus().subscribeBus("ost");
  uhr.waitIdle();
  const auto a = std::make_shared<const db::State>(zustand({booster(5, 3, 1, 1)}));
  const auto b = std::make_shared<const db::State>(zustand({booster(5, 3, 0, 1)}));
  s->bus().broadcastBus("ost", a);  // the first poll's state still waits
  s->bus().broadcastBus("ost", b);
  std::optional<Bus::StatePtr> erster = abo.tryRecv();
  ASSERT_TRUE(erster);
  EXPECT_NE(*erster, a);
  EXPECT_NE(*erster, b);
  EXPECT_FALSE(abo.tryRecv());
  s->bus().broadcastBus("ost", b);
  EXPECT_EQ(abo.tryRecv(), b);
  s->bus().unsubscribeBus("ost", abo);
}

TEST(CarryBoosterConfigs, OutputsWhenUnreadAndConfigurationsOfTheSameModule) {
  db::State alt = zustand({booster(5, 3, 1, 2), booster(6, 3, 1, 1), booster(7, 6, 2, 0)});
  alt.Modules[0].Booster->Config = db::BoosterConfig{.Sensitivity = 40};
  alt.Modules[2].Booster->Config = db::BoosterConfig{.Sensitivity = 20};
  // 5 the same, 6 new, 7 now of another type.
  db::State neu = zustand({booster(5, 3, 0, 0), booster(7, 3, 0, 0), booster(8, 3, 0, 0)});
  neu.KanaeleUngelesen = true;
  carryBoosterConfigs(neu, alt);
  EXPECT_EQ(neu.Modules[0].Booster->ChannelA, 1);
  EXPECT_EQ(neu.Modules[0].Booster->ChannelB, 2);
  ASSERT_TRUE(neu.Modules[0].Booster->Config);
  EXPECT_EQ(neu.Modules[0].Booster->Config->Sensitivity, 40);
  EXPECT_EQ(neu.Modules[1].Booster->ChannelA, 0);
  EXPECT_FALSE(neu.Modules[1].Booster->Config);
  EXPECT_FALSE(neu.Modules[2].Booster->Config);

  // Read outputs stay; a configuration of the new read stays.
  db::State gelesen = zustand({booster(5, 3, 0, 1)});
  gelesen.Modules[0].Booster->Config = db::BoosterConfig{.Sensitivity = 10};
  carryBoosterConfigs(gelesen, alt);
  EXPECT_EQ(gelesen.Modules[0].Booster->ChannelA, 0);
  EXPECT_EQ(gelesen.Modules[0].Booster->Config->Sensitivity, 10);
}

}  // namespace
}  // namespace talvor::server
