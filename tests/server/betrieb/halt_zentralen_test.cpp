// ALL HALT with one station that holds its drive commands and one that answers at once, on a
// simulated clock with in-process fake drivers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/http/recorder.h"
#include "base/task_group.h"
#include "fakes/fake_driver.h"
#include "project/normalize.h"
#include "server/betrieb/halt.h"
#include "server/logbuch/logbuch.h"
#include "server/server_fixture.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
namespace drv = sirdal::driver;

constexpr int64_t kGehalten = 500;
constexpr int64_t kSofort = 501;

project::Interface zentrale(std::string id, std::string name, int64_t produkt) {
  project::Interface i;
  i.ID = std::move(id);
  i.Name = std::move(name);
  i.DeviceID = produkt;
  i.Host = "127.0.0.1";
  i.Capabilities = {"drive"};
  i.StandardFor = i.ID == "a" ? json::List<std::string>{"drive"} : json::List<std::string>{};
  i.Enabled = true;
  return i;
}

project::Loco lok(std::string id, int64_t adresse, std::string itf) {
  project::Loco l;
  l.ID = std::move(id);
  l.Name = "Lok " + std::to_string(adresse);
  l.Address = adresse;
  l.Protocol = "dcc";
  l.SpeedSteps = 28;
  l.Interface = std::move(itf);
  return l;
}

project::Train zug(std::string id, std::string lok) {
  project::Train t;
  t.ID = std::move(id);
  t.Name = t.ID;
  t.Locos.push_back(project::TrainVehicle{std::move(lok), false});
  t.Placement.emplace();
  t.Placement->BlockID = "b1";
  return t;
}

// Station A (locomotives 1 and 2) holds its drive commands; station B (locomotive 4) answers.
class ZentralenHalt : public ServerFixture {
 protected:
  void SetUp() override {
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      f.Interfaces = {zentrale("a", "A", kGehalten), zentrale("b", "B", kSofort)};
      f.Locos = {lok("L1", 1, "a"), lok("L2", 2, "a"), lok("L4", 4, "b")};
      f.Trains = {zug("T1", "L1"), zug("T2", "L2"), zug("T4", "L4")};
      project::Normalize(f, "1.0.2");
      return f;
    };
    s = bauen();
    for (auto* t : {a.get(), b.get()}) t->biete<drv::LocoController>();
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(a));
    ASSERT_TRUE(reg->Register(b));
    base::MutexLock lock(s->mu);
    s->drivers = reg;
    s->hardwareOnline = true;
    for (const char* id : {"a", "b"}) s->treiber().interfaceStatuses[id].Online = true;
  }
  http::Recorder alleHalt(std::string body) {
    http::Request r = http::newRequest("POST", "/api/operate/allhalt", std::move(body));
    http::Recorder w;
    s->betriebshalt().handleAllHalt(w, r);
    return w;
  }
  // "address step" of a driver's speed commands, as they returned.
  static std::vector<std::string> fahrten(const fakes::FakeDriver& d) {
    std::vector<std::string> aus;
    for (const fakes::FakeAufruf& c : d.aufrufe())
      if (c.op == "SetLocoSpeed") aus.push_back(c.detail.substr(0, c.detail.find(' ', 2)));
    return aus;
  }
  int64_t imLog(std::string_view text) {
    int64_t n = 0;
    for (const std::string& l : prozessZeilen()) n += l.find(text) != std::string::npos;
    return n;
  }

  std::shared_ptr<fakes::FakeDriver> a =
      std::make_shared<fakes::FakeDriver>("halter", std::set<int64_t>{kGehalten}, uhr);
  std::shared_ptr<fakes::FakeDriver> b =
      std::make_shared<fakes::FakeDriver>("sofort", std::set<int64_t>{kSofort}, uhr);
  std::unique_ptr<Server> s;
};

TEST_F(ZentralenHalt, TheAnswerWaitsForTheHeldStationOnlyUntilItsTimeLimit) {
  a->sperren("SetLocoSpeed");
  const base::Time t0 = uhr.now();
  const http::Recorder w = alleHalt("{}");
  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_EQ(w.body(),
            "{\"ok\":true,\"on\":true,\"allHalt\":\"soft\",\"stopped\":1,\"analog\":0,"
            "\"analogOffen\":null}\n");
  // The engine's answer (it does not run) and the held station's time limit, nothing more.
  EXPECT_LE(uhr.now().sub(t0), 2800ms);
  EXPECT_EQ(imLog("ALLE-Loks-0: A nach 2.5 s noch nicht fertig — der Halt dort läuft weiter; was "
                  "scheitert, steht gleich hier."),
            1);
  EXPECT_THAT(fahrten(*b), ElementsAre("4 0"));
  // A's locomotives still go out, each within its own wire limit; the second attempt 1.2 s
  // after the last finds A still holding.
  uhr.sleep(10s);
  EXPECT_THAT(fahrten(*a), SizeIs(4));
  EXPECT_EQ(imLog("🛑 Lok 1 an A: Halt nicht angekommen — Zentrale nicht erreichbar ("), 1);
  EXPECT_EQ(imLog("🛑 Lok 2 an A: Halt nicht angekommen — Zentrale nicht erreichbar ("), 1);
  int64_t geraet = 0;
  {
    base::MutexLock lock(s->mu);
    for (const json::Value& e : s->project.Logbuch)
      if (const json::Value* k = e.find("kind"); k && k->isString() && k->asString() == "geraet")
        geraet += e.find("sev")->asNumber() == 3;
  }
  EXPECT_EQ(geraet, 2);
  a->freigeben("SetLocoSpeed");
}

// A holding 3 s: the command under way then fails at its wire limit, the next one gets
// through, and the second attempt brings the first locomotive to 0 as well.
TEST_F(ZentralenHalt, AStationHoldingThreeSecondsIsReachedInTheSecondAttempt) {
  a->sperren("SetLocoSpeed");
  base::TaskGroup frei;
  frei.go([this](base::Context) {
    uhr.sleep(3s);
    a->freigeben("SetLocoSpeed");
  });
  EXPECT_EQ(alleHalt(R"({"mode":"fast"})").status(), 200);
  frei.stop();
  uhr.sleep(5s);
  EXPECT_THAT(fahrten(*a), SizeIs(3));
  EXPECT_EQ(imLog("im zweiten Versuch angekommen."), 1);
  EXPECT_EQ(imLog("Halt nicht angekommen"), 0);
}

TEST_F(ZentralenHalt, AReleaseDuringTheRunStopsWhatIsLeftOfIt) {
  a->sperren("SetLocoSpeed");
  base::TaskGroup loesen;
  loesen.go([this](base::Context) {
    uhr.sleep(1s);
    EXPECT_EQ(alleHalt(R"({"on":false})").status(), 200);
  });
  EXPECT_EQ(alleHalt(R"({"mode":"fast"})").status(), 200);
  loesen.stop();
  uhr.sleep(8s);
  a->freigeben("SetLocoSpeed");
  // The command under way when the release came ends; the other one and the retry never go.
  EXPECT_THAT(fahrten(*a), SizeIs(1));
  EXPECT_EQ(imLog("Halt nicht angekommen"), 0);
  EXPECT_EQ(imLog("im zweiten Versuch"), 0);
}

// Switching off while locomotives may run: each station halts its locomotives first; one whose
// halt does not arrive stays connected, and the request says where and which train.
class TrennHalt : public ZentralenHalt {
 protected:
  void SetUp() override TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    ZentralenHalt::SetUp();
    base::MutexLock lock(s->mu);
    for (const char* id : {"a", "b"}) s->treiber().interfaceStatuses[id].Status = "online";
  }
  http::Recorder schalten(std::string_view pfad, std::string body = "") {
    http::Request r = http::newRequest("POST", std::string(pfad), std::move(body));
    http::Recorder w;
    if (pfad == "/api/hardware/offline")
      s->hardware().handleHardwareOffline(w, r);
    else if (pfad == "/api/interfaces/offline")
      s->hardware().handleInterfaceOffline(w, r);
    else
      s->hardware().handleInterfaceRemove(w, r);
    return w;
  }
  std::string status(const std::string& id) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    return s->treiber().interfaceStatuses[id].Status;
  }
  bool hardwareAn() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    return s->hardwareOnline;
  }
  static base::Error abgelehnt() { return base::fail("vom Gerät abgelehnt (NACK)").error(); }
};

TEST_F(TrennHalt, EveryStationHaltsItsLocomotivesBeforeTheHardwareGoesOffline) {
  const http::Recorder w = schalten("/api/hardware/offline");
  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_THAT(fahrten(*a), ::testing::UnorderedElementsAre("1 0", "2 0"));
  EXPECT_THAT(fahrten(*b), ElementsAre("4 0"));
  EXPECT_EQ(imLog("Vor dem Trennen: 3 platzierte Lok(s) auf Fahrstufe 0."), 1);
  EXPECT_EQ(imLog("Alle Hardwareverbindungen offline geschaltet."), 1);
  EXPECT_EQ(status("a"), "idle");
  EXPECT_EQ(status("b"), "idle");
  EXPECT_FALSE(hardwareAn());
}

TEST_F(TrennHalt, AStationWhoseHaltFailsStaysConnectedAndTheRequestNamesItAndTheTrain) {
  a->fehlerSkripten("SetLocoSpeed 1", abgelehnt());
  const http::Recorder w = schalten("/api/hardware/offline");
  EXPECT_EQ(w.status(), 409);
  EXPECT_EQ(w.body(),
            "Halt nicht angekommen: T1 an A — diese Zentrale bleibt verbunden. Zug dort anhalten "
            "(Stopp an der Zentrale oder ALLE HALT), dann erneut trennen.\n");
  EXPECT_EQ(status("a"), "online");
  EXPECT_EQ(status("b"), "idle");
  EXPECT_TRUE(hardwareAn());
  // The kept station's second attempt still reaches the locomotive.
  uhr.sleep(2s);
  EXPECT_EQ(imLog("Loks-auf-0 (Adr 1): im zweiten Versuch angekommen."), 1);

  // One interface: refused the same way, and left as it was; then switched off once the halt
  // arrives.
  a->fehlerSkripten("SetLocoSpeed 2", abgelehnt());
  const http::Recorder einzeln = schalten("/api/interfaces/offline", R"({"id":"a"})");
  EXPECT_EQ(einzeln.status(), 409);
  EXPECT_THAT(einzeln.body(), ::testing::HasSubstr("Halt nicht angekommen: T2 an A"));
  {
    base::MutexLock lock(s->mu);
    EXPECT_TRUE(s->project.Interfaces.front().Enabled);
  }
  uhr.sleep(2s);
  EXPECT_EQ(schalten("/api/interfaces/offline", R"({"id":"a"})").status(), 200);
  EXPECT_EQ(status("a"), "disabled");
}

// Before the program ends: every station halts its locomotives, once per run, and track power
// is not touched; a halt that does not arrive is named in the sentence and the log, and its
// second attempt gets its turn before the program lets go.
TEST_F(TrennHalt, BeforeTheEndEveryStationHaltsItsLocomotivesOnce) {
  const beendenHalt h = s->betriebshalt().haltVorDemBeenden();
  EXPECT_EQ(h.anzahl, 3);
  EXPECT_TRUE(h.satz.empty()) << h.satz;
  EXPECT_THAT(fahrten(*a), ::testing::UnorderedElementsAre("1 0", "2 0"));
  EXPECT_THAT(fahrten(*b), ElementsAre("4 0"));
  EXPECT_EQ(imLog("Vor dem Beenden: 3 Lok(s) auf Fahrstufe 0."), 1);
  for (const fakes::FakeAufruf& c : a->aufrufe()) EXPECT_NE(c.op, "SetTrackPower");
  // The route's halt and the close's: one halt.
  EXPECT_EQ(s->betriebshalt().haltVorDemBeenden().anzahl, 3);
  s->betriebshalt().beendenHaltAbwarten();
  EXPECT_THAT(fahrten(*b), SizeIs(1));
  EXPECT_EQ(imLog("Vor dem Beenden:"), 1);
  EXPECT_EQ(status("a"), "online") << "the stations stay as they are";
}

TEST_F(TrennHalt, AHaltThatDoesNotArriveBeforeTheEndIsReportedAndTriedOnceMore) {
  a->fehlerSkripten("SetLocoSpeed 1", abgelehnt());
  const beendenHalt h = s->betriebshalt().haltVorDemBeenden();
  EXPECT_EQ(h.satz,
            "Halt vor dem Beenden nicht angekommen: T1 an A — der Sirdal versucht es vor dem Ende "
            "noch einmal; kommt er nicht an, fährt der Zug ohne Steuerung weiter. Dort an der "
            "Zentrale anhalten (Stopp) oder den Fahrstrom abschalten.");
  EXPECT_EQ(imLog(h.satz), 1);
  s->betriebshalt().beendenHaltAbwarten();
  EXPECT_EQ(imLog("Loks-auf-0 (Adr 1): im zweiten Versuch angekommen."), 1);
}

TEST_F(TrennHalt, ARemovedInterfaceHaltsItsTrainsFirst) {
  b->fehlerSkripten("SetLocoSpeed 4", abgelehnt());
  const http::Recorder w = schalten("/api/interfaces/remove", R"({"id":"b"})");
  EXPECT_EQ(w.status(), 409);
  EXPECT_THAT(w.body(), ::testing::HasSubstr("Halt nicht angekommen: T4 an B"));
  EXPECT_TRUE(fahrten(*a).empty());
  {
    base::MutexLock lock(s->mu);
    EXPECT_EQ(s->project.Interfaces.size(), 2u);
  }
}

}  // namespace
}  // namespace talvor::server
