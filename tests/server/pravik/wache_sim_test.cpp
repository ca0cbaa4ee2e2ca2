// The target watch on the simulated clock against the fake switching controller on the in-memory
// network, through the real driver: when the comparison base is taken, changes at the device's
// panel, a restart, failed reads and reconnects, a command the device clamped, and a send that
// overlaps the loading of the queue model.
#include <gtest/gtest.h>

#include <iostream>

#include "base/net/mem_network.h"
#include "base/task_group.h"
#include "fakes/fake_pravik.h"
#include "project/normalize.h"
#include "server/melder/melder.h"
#include "server/pravik/pravik.h"
#include "server/pravik/pravik_server.h"
#include "server/server_fixture.h"
#include "server/signale/signale.h"
#include "server/treiber/treiber.h"
#include "server/weichen/stellbuch.h"
#include "server/weichen/stelllauf.h"
#include "server/weichen/weichen.h"
#include "sirdal/driver/registry.h"
#include "sirdal/drivers/pravik/pravik.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace drv = sirdal::driver;

// W3 and W3b share node 3; H6 is a hand turnout; W4 a double slip (aspects 3, 1, 0, 2 by
// position) on a command type of only two aspects; S1 a signal on node 5; node 8 a
// self-resetting uncoupler nothing in the plan uses.
constexpr std::string_view kPlan = R"({"insts":[
  {"id":1,"name":"W1","px":0,"py":0,"rot":0,"type":"turnout_left","swProto":"pv","swInterfaceId":"P","swAddr":1},
  {"id":2,"name":"W2","px":90,"py":0,"rot":0,"type":"turnout_left","swProto":"pv","swInterfaceId":"P","swAddr":2},
  {"id":3,"name":"W3","px":180,"py":0,"rot":0,"type":"turnout_left","swProto":"pv","swInterfaceId":"P","swAddr":3},
  {"id":4,"name":"W3b","px":270,"py":0,"rot":0,"type":"turnout_left","swProto":"pv","swInterfaceId":"P","swAddr":3},
  {"id":6,"name":"H6","px":360,"py":0,"rot":0,"type":"turnout_left","swProto":"pv","swInterfaceId":"P","pvNode":6,"handWeiche":true},
  {"id":7,"name":"W4","px":450,"py":0,"rot":0,"type":"dkw","swProto":"pv","swInterfaceId":"P","pvNode":7}]})";

class PvWacheSim : public ServerFixture {
 protected:
  void SetUp() override {
    fake.mitModell([](fakes::PravikModell& m) {
      for (int k : {1, 2, 3, 6}) m.knoten[k] = {10 + k, 1, 25, 1, "W"};
      m.knoten[5] = {20, 3, 0, 0, "S1"};
      m.knoten[7] = {30, 4, 0, 2, "W4"};
      m.knoten[8] = {40, 7, 10, 0, "Entkuppler"};
      m.schaltKonfig = 2;
      m.katalog = {{1, 2, 1, 0, "Weiche|gerade|rechts"},
                   {3, 4, 3, 1, "Signal|rot|grün|gelb|weiß"},
                   {4, 2, 2, 0, "DKW|gerade|abzweig"},
                   {7, 2, 1, 2, "Entkuppler|aus|an"}};
    });
  }
  // `plan`: the track plan's JSON; `firmware`: the device's, which decides the transport.
  void starten(std::string_view plan = kPlan, std::string firmware = "v01.09.03") {
    laden = [this, plan = std::string(plan), firmware](std::string_view, base::Time) {
      return knotenProjekt(fake, plan, firmware);
    };
    s = bauen();
    // The liveness probes reach the fake too.
    s->melder().netz = &netz;
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(sirdal::drivers::pravik::New(s->treiber().requester(), netz)));
    {
      base::MutexLock lock(s->mu);
      s->drivers = reg;
      s->hardwareOnline = true;
      s->treiber().interfaceStatuses["P"] = InterfaceRuntime{.Status = "online", .Online = true};
      dev = deviceFromInterface(s->project.Interfaces.at(0));
      follower::FollowerSignal s1;
      s1.ID = "S1";
      s1.Name = "S1";
      s1.Itf = "P";
      s1.Proto = "pv";
      s1.Addr = 5;
      s->signale().karteUebernehmenLocked({s1});
    }
    // The node list with the catalogue's aspect counts, as the preload leaves it.
    ASSERT_TRUE(s->pravik().pravikListeLesenVoll(base::Context::background(), "P",
                                                 s->pravik().pravikSwitcherFor(dev), true, dev));
    t0 = uhr.now();
    s->start();
  }
  void TearDown() override {
    // What the program logged tells why a step did not come.
    if (HasFailure())
      for (const std::string& z : prozessZeilen()) std::cerr << z << "\n";
    if (s) s->stop();
  }
  // Runs the clock to `t` after the watch started.
  void bis(base::Duration t) {
    const base::Duration rest = t0.add(t).sub(uhr.now());
    if (rest > base::Duration::zero()) uhr.sleep(rest);
  }
  // Runs the clock in steps of 100 ms until `f` holds, for at most `frist`.
  bool bisDass(const std::function<bool()>& f, base::Duration frist = 30s) {
    for (base::Time ende = uhr.now().add(frist); !f(); uhr.sleep(100ms))
      if (uhr.now().after(ende)) return false;
    return true;
  }
  std::optional<int64_t> lage(const std::string& id) {
    lageVorher v = s->weichen().weichenLageVorher(id);
    if (!v.bekannt) return std::nullopt;
    return v.pos;
  }
  bool basisGenommen() { return lage("1") == 1 && lage("2") == 1 && lage("3") == 1; }
  int geloggt(std::string_view teil) {
    int n = 0;
    for (const std::string& z : prozessZeilen()) n += z.find(teil) != std::string::npos;
    return n;
  }
  // Every logbook entry as "kind name: text (severity)".
  std::vector<std::string> logbuch() {
    std::vector<std::string> aus;
    base::MutexLock lock(s->mu);
    for (const json::Value& e : s->project.Logbuch)
      aus.push_back(e.find("kind")->asString() + " " + e.find("name")->asString() + ": " +
                    e.find("msg")->asString() + " (" +
                    std::to_string(static_cast<int>(e.find("sev")->asNumber())) + ")");
    return aus;
  }
  bool imLogbuch(const std::string& eintrag) {
    const std::vector<std::string> lb = logbuch();
    return std::find(lb.begin(), lb.end(), eintrag) != lb.end();
  }
  // The live accessory states of the device's "pv" node `addr`, as "name=state".
  std::vector<std::string> zubehoer(int64_t addr) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    std::vector<std::string> aus;
    base::MutexLock lock(s->mu);
    for (const auto& [k, a] : s->weichen().accessoryStates)
      if (a.InterfaceID == "P" && a.Protocol == "pv" && a.Address == addr)
        aus.push_back(a.Name + "=" + std::to_string(a.State));
    std::sort(aus.begin(), aus.end());
    return aus;
  }
  size_t lesungen() { return fake.anfragen(sirdal::drivers::pravik::kCmdZustaende).size(); }
  base::Result<void> senden(int64_t knoten, int64_t aspekt, const std::string& weiche) {
    return s->weichen().pvKnotenSenden(
        knoten, aspekt, weiche,
        [&] {
          return s->weichen().pvKnotenDraht(base::Context::background(), knoten, aspekt, dev);
        },
        dev);
  }
  // A send to node 9 in `g` that stays in flight until `frei` is sent to.
  void haengen(base::TaskGroup& g, base::Chan<base::Unit> frei) {
    g.go([this, frei](base::Context) mutable {
      (void)s->weichen().pvKnotenSenden(
          9, 1, "",
          [&]() -> base::Result<void> {
            (void)frei.recv();
            return {};
          },
          dev);
    });
  }
  stellmodell::pvModell modell() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->weichen().stellzeit.mu);
    return s->weichen().stellzeit.pv.at("P");
  }
  std::optional<stellEintrag> stellzeitVon(const std::string& w) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->weichen().stellzeit.mu);
    auto it = s->weichen().stellzeit.weichen.find(w);
    if (it == s->weichen().stellzeit.weichen.end()) return std::nullopt;
    return it->second;
  }

  net::MemNetwork netz{uhr};
  fakes::FakePravik fake{{.net = &netz, .host = "127.0.0.2"}};
  std::unique_ptr<Server> s;
  drv::Device dev;
  base::Time t0;
};

TEST_F(PvWacheSim, TheBaseWaitsThreeSeconds) {
  starten();
  // The run starts at 0.5 s; its cycle at 3.5 s is the first one 3 s after.
  bis(3400ms);
  EXPECT_FALSE(lage("1"));
  bis(3600ms);
  EXPECT_TRUE(basisGenommen());

  EXPECT_FALSE(lage("6")) << "a hand turnout is never adopted";
  EXPECT_EQ(lage("4"), 1);
}

TEST_F(PvWacheSim, ADeviceWithoutPlanObjectsIsReadOnlyForAReader) {
  starten(R"({"insts":[]})");
  {
    base::MutexLock lock(s->mu);
    s->signale().karteUebernehmenLocked({});
  }
  const size_t vorher = lesungen();
  bis(3s);
  EXPECT_EQ(lesungen(), vorher);
  EXPECT_TRUE(s->pravik().wache().laeuft("P"));
  s->pravik().wache().leser("P", 1);
  bis(4s);
  EXPECT_GT(lesungen(), vorher);
  std::optional<pvKnotenBild> b = s->pravik().wache().bild("P");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->states.at(7), 2);
  s->pravik().wache().leser("P", -1);
}

TEST_F(PvWacheSim, NoBaseWhileASendIsInFlight) {
  starten();
  base::Chan<base::Unit> frei = base::Chan<base::Unit>::make(0);
  base::TaskGroup g;
  bis(3s);
  haengen(g, frei);
  bis(6s);
  EXPECT_FALSE(lage("1")) << "every read overlapped the send";
  frei.send(base::Unit{});
  g.stop();
  bis(6600ms);
  EXPECT_TRUE(basisGenommen());
}

TEST_F(PvWacheSim, NoBaseWhileTheConnectRunRuns) {
  starten();
  // The device's connect run, however long it takes.
  ASSERT_TRUE(s->weichen().stellLaeufe.beginnen(verbindenLaufKey("P"), 0s, uhr.now()));
  bis(20s);
  EXPECT_FALSE(lage("1"));
  s->weichen().stellLaeufe.ende(verbindenLaufKey("P"), true, uhr.now());
  bis(20600ms);
  EXPECT_TRUE(basisGenommen());
}

TEST_F(PvWacheSim, ChangesAtThePanelAreAdopted) {
  starten();
  bis(4s);
  ASSERT_TRUE(basisGenommen());

  // Both turnouts on one address, each with its accessory state.
  fake.panel(3, 0);
  bis(5s);
  EXPECT_EQ(lage("3"), 0);
  EXPECT_EQ(lage("4"), 0);
  // One live state per address: the last turnout's.
  EXPECT_EQ(zubehoer(3), std::vector<std::string>{"W3b=0"});
  EXPECT_EQ(lage("1"), 1);

  // A hand turnout alone: nothing, not even the bare state.
  fake.panel(6, 0);
  bis(6s);
  EXPECT_FALSE(lage("6"));
  EXPECT_TRUE(zubehoer(6).empty());

  // A signal: its state, a log line and a logbook entry.
  fake.panel(5, 2);
  bis(7s);
  EXPECT_EQ(zubehoer(5), std::vector<std::string>{"S1=2"});
  EXPECT_EQ(geloggt("Signal S1 von außen umgestellt (P): Aspekt 2."), 1);
  EXPECT_TRUE(imLogbuch(
      "stell S1: von außen umgestellt (P): Aspekt 2 — die Fahrstraße stellt es beim nächsten "
      "Wechsel wieder. (2)"));

  // An own command whose send failed but arrived late: only the state.
  ASSERT_FALSE(s->weichen().pvKnotenSenden(
      5, 1, "",
      [&]() -> base::Result<void> {
        EXPECT_TRUE(s->weichen().pvKnotenDraht(base::Context::background(), 5, 1, dev));
        return base::fail("keine Antwort");
      },
      dev));
  bis(8s);
  EXPECT_EQ(zubehoer(5), std::vector<std::string>{"S1=1"});
  EXPECT_EQ(geloggt("Signal S1 von außen umgestellt (P): Aspekt 1."), 0);
}

TEST_F(PvWacheSim, ARestartSetsTheTurnoutsAgain) {
  starten();
  bis(4s);
  ASSERT_TRUE(basisGenommen());
  fake.neustart();
  ASSERT_TRUE(bisDass([&] {
    return geloggt(
               "Pravik-Wache P: viele Weichen auf einmal anders (Neustart?) — Weichen werden "
               "nach der Einstellung nachgestellt.") == 1;
  }));
  EXPECT_TRUE(imLogbuch(
      "geraet P: meldet viele Weichen auf einmal anders (Neustart?) — die Weichen werden nach "
      "der Einstellung „Weichen beim Verbinden“ nachgestellt. (2)"));
  EXPECT_EQ(lage("1"), 1) << "nothing adopted as a change";
  // The connect run puts the turnouts back where the program had them.
  EXPECT_TRUE(bisDass([&] {
    const fakes::PravikModell m = fake.modell();
    return m.knoten[1].state == 1 && m.knoten[2].state == 1 && m.knoten[3].state == 1;
  }));
}

TEST_F(PvWacheSim, ThreeChangesWithOneNotAtZeroAreEachAdopted) {
  starten();
  bis(4s);
  ASSERT_TRUE(basisGenommen());
  fake.mitModell([](fakes::PravikModell& m) {
    m.knoten[1].state = 0;
    m.knoten[2].state = 0;
    m.knoten[7].state = 1;
  });
  bis(5s);
  EXPECT_EQ(lage("1"), 0);
  EXPECT_EQ(lage("2"), 0);
  EXPECT_EQ(lage("7"), 1) << "aspect 1 is the double slip's position 1";
  EXPECT_EQ(geloggt("Neustart?"), 0);
}

TEST_F(PvWacheSim, FailedReadsAndOutages) {
  starten();
  bis(4s);
  ASSERT_TRUE(basisGenommen());

  // One refused read keeps the connection: no outage.
  fake.mitModell([](fakes::PravikModell& m) { m.gestoert[0x6A] = {.nack = true}; });
  const size_t vorher = lesungen();
  ASSERT_TRUE(bisDass([&] { return lesungen() > vorher; }));
  fake.mitModell([](fakes::PravikModell& m) { m.gestoert.clear(); });
  uhr.sleep(2s);
  EXPECT_EQ(geloggt("kurz nicht erreichbar"), 0);

  // A silent device: each read tries three times. Nine failed reads log nothing, the tenth
  // once, the later ones nothing more.
  fake.mitModell([](fakes::PravikModell& m) { m.gestoert[0x6A] = {.still = true}; });
  const size_t start = lesungen();
  const std::string zehn = "Pravik-Wache P: Knoten-Zustände seit 10 Abfragen nicht lesbar (";
  ASSERT_TRUE(bisDass([&] { return lesungen() >= start + 9 * 3 + 1; }, 60s));
  EXPECT_EQ(geloggt(zehn), 0);
  ASSERT_TRUE(bisDass([&] { return lesungen() >= start + 12 * 3 + 1; }, 60s));
  EXPECT_EQ(geloggt(zehn), 1);
  EXPECT_EQ(geloggt("— fremdes Schalten bleibt so lange unbemerkt."), 1);

  // The next good read is a short outage.
  fake.mitModell([](fakes::PravikModell& m) { m.gestoert.clear(); });
  ASSERT_TRUE(bisDass([&] {
    return geloggt(
               "Pravik-Wache P: kurz nicht erreichbar (Neustart?) — Weichen werden nach der "
               "Einstellung nachgestellt.") == 1;
  }));
  EXPECT_TRUE(
      imLogbuch("geraet P: war kurz nicht erreichbar (Neustart?) — die Weichen werden nach der "
                "Einstellung „Weichen beim Verbinden“ nachgestellt. (2)"));
}

TEST_F(PvWacheSim, ANewConnectionIsAnOutage) {
  starten(R"({"settings":{"weichenBeimVerbinden":"nicht"},"insts":[
    {"id":1,"name":"W1","type":"turnout_left","swProto":"pv","swInterfaceId":"P","pvNode":1}]})",
          "v02.00.00");  // over TCP
  bis(4s);
  ASSERT_EQ(lage("1"), 1);
  // The device drops its clients: the driver connects anew.
  fake.geraet().trennen();
  ASSERT_TRUE(bisDass([&] {
    return geloggt(
               "Pravik-Wache P: kurz nicht erreichbar (Neustart?) — Einstellung „nicht "
               "stellen“, es gilt die Lage am Gerät.") == 1;
  }));
  EXPECT_TRUE(imLogbuch(
      "geraet P: war kurz nicht erreichbar (Neustart?) — Einstellung „nicht stellen“: es gilt "
      "die Lage am Gerät; Züge halten vor anders liegenden gebuchten Weichen. (2)"));
}

TEST_F(PvWacheSim, ACommandTheDeviceClampedIsReported) {
  starten();
  bis(4s);
  ASSERT_TRUE(basisGenommen());
  const int64_t aspekt = s->weichen().pvAspektFuer("7", 4, 0, 0);
  ASSERT_EQ(aspekt, 3);
  ASSERT_TRUE(senden(7, aspekt, "7"));
  EXPECT_EQ(fake.modell().knoten[7].state, 1) << "the fake shows its highest aspect";
  const std::optional<stellEintrag> gebucht = stellzeitVon("7");
  ASSERT_TRUE(gebucht);

  bis(5s);
  EXPECT_EQ(geloggt("P hat Aspekt 3 für W4 nicht angenommen (zeigt 1)."), 1);
  EXPECT_TRUE(imLogbuch("geraet P: hat Aspekt 3 für W4 nicht angenommen (zeigt 1). (2)"));
  EXPECT_EQ(modell().ziel.at(7), 1);
  const std::optional<stellEintrag> danach = stellzeitVon("7");
  ASSERT_TRUE(danach);
  EXPECT_EQ(danach->seq, gebucht->seq) << "the switching time stays the command's";

  // A self-resetting node falls back by itself: its own, and nothing to report.
  ASSERT_TRUE(senden(8, 1, ""));
  bis(6s);
  EXPECT_EQ(fake.modell().knoten[8].state, 0);
  EXPECT_EQ(modell().ziel.at(8), 0);
  EXPECT_EQ(geloggt("nicht angenommen"), 1);
}

TEST_F(PvWacheSim, ASendDuringTheModelLoadLeavesItStale) {
  starten();
  bis(4s);
  ASSERT_TRUE(basisGenommen());
  base::Chan<base::Unit> frei = base::Chan<base::Unit>::make(0);
  base::TaskGroup g;
  haengen(g, frei);
  uhr.waitIdle();
  s->weichen().pvModellAlt("P", false);
  s->weichen().pvModellBereit(dev);
  EXPECT_TRUE(modell().veraltet);
  frei.send(base::Unit{});
  g.stop();
  // The watch loads it again once the send is over.
  EXPECT_TRUE(bisDass([&] { return !modell().veraltet; }, 2s));
}

}  // namespace
}  // namespace talvor::server
