// The locomotive part on a simulated clock with in-process fake drivers: the wire, the consist
// memory, the live state, and the remembered direction, speed and functions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/http/recorder.h"
#include "base/http/request.h"
#include "fakes/fake_driver.h"
#include "project/normalize.h"
#include "server/lok/lok.h"
#include "server/projekt/lauf.h"
#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace drv = sirdal::driver;

// Two product numbers let the registry tell the fake drivers apart: interfaces a and b belong to
// treiber, s belongs to sim.
constexpr int64_t kFake = 500;
constexpr int64_t kSim = 501;

project::Interface fahrInterface(std::string id, int64_t produkt) {
  project::Interface i;
  i.ID = std::move(id);
  i.DeviceID = produkt;
  i.Host = "127.0.0.1";
  i.Capabilities = {"drive"};
  i.Enabled = true;
  return i;
}

// A file that cannot be opened reads as an empty string, so callers check for its existence first.
std::string lies(const std::string& pfad) {
  std::ifstream in(pfad);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Calls the locomotive part's handlers directly with a recorder, without a listener or a router.
// Commands end in two fake drivers whose call records the tests read back, and delays run on the
// simulated clock uhr. Where threads are involved, the tests wait in real time.
class LokSim : public ServerFixture {
 protected:
  void SetUp() override {
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      f.Interfaces = {fahrInterface("a", kFake), fahrInterface("b", kFake),
                      fahrInterface("s", kSim)};
      project::Normalize(f, "1.0.2");
      return f;
    };
    s = bauen();
    // A driver takes part in driving only through the LocoController it offers, so both fakes
    // offer it before they are registered.
    treiber->biete<drv::LocoController>();
    sim->biete<drv::LocoController>();
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(treiber));
    ASSERT_TRUE(reg->Register(sim));
    // The online state is set by hand under the server's mutex instead of through the online
    // route. No locomotive stream runs as a result, and several tests below rely on that.
    base::MutexLock lock(s->mu);
    s->drivers = reg;
    s->hardwareOnline = true;
    for (const char* id : {"a", "b", "s"}) s->treiber().interfaceStatuses[id].Online = true;
  }

  // The handler is called through a member pointer, so the path in the request plays no part in
  // choosing it.
  http::Recorder rufe(void (Lok::*h)(http::ResponseWriter&, http::Request&), std::string body) {
    http::Request r = http::newRequest("POST", "/api/x", std::move(body));
    http::Recorder w;
    (s->lok().*h)(w, r);
    return w;
  }
  http::Recorder fahre(std::string body) { return rufe(&Lok::handleLocoSpeed, std::move(body)); }
  http::Recorder schalte(std::string body) {
    return rufe(&Lok::handleLocoFunction, std::move(body));
  }
  // An entry is the interface's id, a blank and the call's detail. For SetLocoSpeed the detail is
  // address, step and direction, so a command without a direction leaves a trailing blank, as in
  // "s 0 4 ".
  std::vector<std::string> aufrufe(const fakes::FakeDriver& d, std::string_view op) {
    std::vector<std::string> aus;
    for (const fakes::FakeAufruf& a : d.aufrufe())
      if (a.op == op) aus.push_back(a.device + " " + a.detail);
    return aus;
  }
  bool geloggt(std::string_view teil) {
    for (const std::string& z : prozessZeilen())
      if (z.find(teil) != std::string::npos) return true;
    return false;
  }

  std::shared_ptr<fakes::FakeDriver> treiber =
      std::make_shared<fakes::FakeDriver>("fd", std::set<int64_t>{kFake}, uhr);
  std::shared_ptr<fakes::FakeDriver> sim =
      std::make_shared<fakes::FakeDriver>("sim", std::set<int64_t>{kSim}, uhr);
  std::unique_ptr<Server> s;
};

TEST(LokTabellen, KeysNamesProtocolsAndIntegers) {
  // The key joins interface, protocol and address. An empty interface falls back to the fourth
  // argument, the protocol is trimmed and put in lower case, and an empty one counts as dcc: "", "
  // MM ", 3 and "A" give "A|mm|3".
  EXPECT_EQ(traktionSchluessel("", " MM ", 3, "A"), "A|mm|3");
  EXPECT_EQ(traktionSchluessel("", "", 3, "A"), "A|dcc|3");
  EXPECT_EQ(traktionSchluessel("", "dcc", 3, ""), "|dcc|3");
  EXPECT_EQ(traktionSchluessel("B", "dcc", -2, "A"), "B|dcc|-2");
  // A name of blanks counts as no name, and a fresh record with neither name nor address gets the
  // general text.
  project::Loco l;
  EXPECT_EQ(traktionLokName(l), "Lok ohne Namen");
  l.Address = 12;
  EXPECT_EQ(traktionLokName(l), "Lok Adresse 12");
  l.Name = "  ";
  EXPECT_EQ(traktionLokName(l), "Lok Adresse 12");
  l.Name = "V 200";
  EXPECT_EQ(traktionLokName(l), "V 200");

  struct fall {
    std::string proto;
    int64_t geraet;
    bool moeglich;
  };
  // The answer depends on protocol and product together: 122 and 108 refuse both analog and mm,
  // while 3 takes both. Blanks and capitals in the protocol do not matter, as " DCC " shows.
  for (const fall& f : std::vector<fall>{{"analog", 3, true},
                                         {"analog", 122, false},
                                         {"analog", 108, false},
                                         {"analog", 7, false},
                                         {"mm", 122, false},
                                         {"mm", 108, false},
                                         {"mm", 3, true},
                                         {" DCC ", 122, true},
                                         {"", 108, true}}) {
    project::Interface i;
    i.DeviceID = f.geraet;
    EXPECT_EQ(lokProtokollMoeglich(f.proto, i), f.moeglich) << f.proto << " " << f.geraet;
  }

  // Numbers lose their fraction towards zero, so -3.9 gives -3. Text is read as far as it forms an
  // integer, so " -4x" gives -4. Text that does not start with a number, a bool, an array and null
  // give the fallback 7.
  EXPECT_EQ(anyInt(json::Value(), 7), 7);
  EXPECT_EQ(anyInt(json::Value(42), 7), 42);
  EXPECT_EQ(anyInt(json::Value(-3.9), 7), -3);
  EXPECT_EQ(anyInt(json::Value("15"), 7), 15);
  EXPECT_EQ(anyInt(json::Value(" -4x"), 7), -4);
  EXPECT_EQ(anyInt(json::Value("x4"), 7), 7);
  EXPECT_EQ(anyInt(json::Value(true), 7), 7);
  EXPECT_EQ(anyInt(json::Value(json::Value::Array{}), 7), 7);
}

TEST_F(LokSim, AddressZeroOnlyThroughTheSimulator) {
  http::Recorder w = fahre(R"({"interfaceId":"s","address":0,"speed":4})");
  EXPECT_EQ(w.status(), 200) << w.body();
  w = schalte(R"({"interfaceId":"s","address":0,"index":1,"on":true})");
  EXPECT_EQ(w.status(), 200) << w.body();
  // The list holds speed calls only, so the function command sent in between does not show up
  // here.
  EXPECT_EQ(aufrufe(*sim, "SetLocoSpeed"), (std::vector<std::string>{"s 0 4 "}));
  w = fahre(R"({"interfaceId":"a","address":0,"speed":4})");
  EXPECT_EQ(w.status(), 400);
  // The status alone would not show that the refusal came before the driver call; the empty record
  // does.
  EXPECT_TRUE(aufrufe(*treiber, "SetLocoSpeed").empty());
}

TEST_F(LokSim, ReversingUnderWayForcesStepZeroButNotForAnEmergencyStop) {
  struct fall {
    int64_t letzte;  // -1: unknown
    std::string body;
    std::string gesendet;
    bool zwang;
  };
  // Step 0 is forced only when the last step is known and above 0 and the direction really
  // changes: after 10 forward, a request for 10 reverse goes out as "a 3 0 reverse". From
  // standstill, with an unknown speed or in an emergency the command passes unchanged.
  const std::vector<fall> faelle = {
      {10, R"({"interfaceId":"a","address":3,"speed":10,"direction":"reverse"})",
       "a 3 0 reverse", true},
      {10, R"({"interfaceId":"a","address":3,"speed":10,"direction":"forward"})",
       "a 3 10 forward", false},
      {0, R"({"interfaceId":"a","address":3,"speed":10,"direction":"reverse"})",
       "a 3 10 reverse", false},
      {-1, R"({"interfaceId":"a","address":3,"speed":10,"direction":"reverse"})",
       "a 3 10 reverse", false},
      {10, R"({"interfaceId":"a","address":3,"speed":10,"direction":"reverse","emergency":true})",
       "a 3 10 reverse", false},
      // Only "reverse" exactly counts as backwards; the driver gets the text as given.
      {10, R"({"interfaceId":"a","address":3,"speed":10,"direction":"Reverse"})",
       "a 3 10 Reverse", false},
  };
  for (const fall& f : faelle) {
    SCOPED_TRACE(f.body + " after " + std::to_string(f.letzte));
    {
      // Each case starts from a clean memory, since the command of the case before may have left
      // its own speed and direction there.
      base::MutexLock lock(s->lok().locoDirMu);
      s->lok().locoLastDir.clear();
      s->lok().locoLastSpeed.clear();
      // Unknown means that the maps have no entry; the table's -1 is never stored.
      if (f.letzte >= 0) {
        s->lok().locoLastSpeed[3] = f.letzte;
        s->lok().locoLastDir[3] = "forward";
      }
    }
    // The driver's record grows over all cases, so the check is for exactly one more call, and
    // only the last entry is compared.
    const size_t vorher = aufrufe(*treiber, "SetLocoSpeed").size();
    http::Recorder w = fahre(f.body);
    ASSERT_EQ(w.status(), 200) << w.body();
    std::vector<std::string> a = aufrufe(*treiber, "SetLocoSpeed");
    ASSERT_EQ(a.size(), vorher + 1);
    EXPECT_EQ(a.back(), f.gesendet);
  }
  EXPECT_TRUE(geloggt("FS-0-Zwang: Richtungswechsel unter Fahrt für Adresse 3 → Fahrstufe 0 (war "
                      "forward, jetzt reverse)"));
}

TEST_F(LokSim, TwoSpeedCommandsToOneWireNeverOverlapAndFunctionsPassThem) {
  // The driver holds speed calls until freigeben, which keeps the first command inside the driver
  // while the second one tries to get there.
  treiber->sperren("SetLocoSpeed");
  std::thread erster([&] { fahre(R"({"interfaceId":"a","address":3,"speed":5})"); });
  std::thread zweiter([&] { fahre(R"({"interfaceId":"a","address":3,"speed":6})"); });
  for (int i = 0; i < 500 && treiber->wartend("SetLocoSpeed") < 1; ++i)
    std::this_thread::sleep_for(2ms);
  // Gives the second thread time to reach the driver if nothing held it back. Without this pause a
  // count of 1 could just mean that the thread was late.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(treiber->wartend("SetLocoSpeed"), 1);
  // The function command is not held back by the wire.
  http::Recorder f = schalte(R"({"interfaceId":"a","address":3,"index":4,"on":true})");
  EXPECT_EQ(f.status(), 200) << f.body();
  // The release has to come before the joins, as both threads depend on the blocked call ending.
  treiber->freigeben("SetLocoSpeed");
  erster.join();
  zweiter.join();
  // Both commands arrive, one after the other. Which of steps 5 and 6 goes first is left open.
  EXPECT_EQ(treiber->hoechstGleichzeitig("SetLocoSpeed"), 1);
  EXPECT_EQ(aufrufe(*treiber, "SetLocoSpeed").size(), 2u);
}

TEST_F(LokSim, DriverErrorsAnswer504AndTheWireStillCounts) {
  treiber->fehlerSkripten("SetLocoSpeed", base::Error("Zentrale antwortet nicht"));
  http::Recorder w = fahre(R"({"interfaceId":"a","address":3,"speed":5})");
  EXPECT_EQ(w.status(), 504);
  EXPECT_EQ(w.body(), "Zentrale antwortet nicht\n");
  // The request named no protocol, so its wire is found under dcc. The failed command has still
  // taken number 1, but the wire does not record a station for it.
  std::shared_ptr<traktionDrahtStand> d = s->lok().traktionDraht("a|dcc|3");
  base::MutexLock lock(d->mu);
  EXPECT_EQ(d->nr, 1u);
  EXPECT_EQ(d->zentrale, "");
}

TEST_F(LokSim, GenerationsAndTheMemory) {
  Lok& l = s->lok();
  traktionZiel z{.locoID = "L1", .name = "V 1", .itf = "a", .proto = "dcc", .addr = 3,
                 .format = 128, .key = "a|dcc|3"};
  l.traktionGenHoch("Z1");
  l.traktionGenHoch("");
  l.traktionMerken("Z1", 5, 1, z);
  l.traktionMerken("Z2", 7, -1, z);
  l.traktionGenHoch("Z3");
  // Raising all generations also covers trains known only from the memory: Z1 and Z3 go from 1 to
  // 2, while Z2, never raised before, goes from 0 to 1. The empty id stays at 0.
  l.traktionAlleGenHoch();
  EXPECT_EQ(l.traktionGen("Z1"), 2u);
  EXPECT_EQ(l.traktionGen("Z2"), 1u);
  EXPECT_EQ(l.traktionGen("Z3"), 2u);
  EXPECT_EQ(l.traktionGen(""), 0u);
  EXPECT_EQ(l.traktionVorher("Z2", "a|dcc|3"), 7);
  EXPECT_EQ(l.traktionVorher("Z9", "a|dcc|3"), 0);
  // Remembering step 0 clears the wire, not just the caller's entry: Z2 holds the same key and
  // loses its entry as well.
  l.traktionMerken("Z1", 0, 1, z);
  EXPECT_TRUE(l.traktionGemerkte("Z1").empty());
  EXPECT_TRUE(l.traktionGemerkte("Z2").empty());
}

TEST_F(LokSim, BeforeASwitchEveryRunningWireIsHaltedOnceThroughItsLastInterface) {
  Lok& l = s->lok();
  // Address 3 was last driven through "b", its record names "a".
  ASSERT_EQ(fahre(R"({"interfaceId":"b","address":3,"speed":5})").status(), 200);
  traktionZiel z{.locoID = "L1", .name = "V 1", .itf = "a", .proto = "dcc", .addr = 3,
                 .format = 128, .key = "a|dcc|3"};
  {
    // Set by hand: the state under the record's key says that the wire's last command went through
    // b, although the key itself names a.
    std::shared_ptr<traktionDrahtStand> d = l.traktionDraht(z.key);
    base::MutexLock lock(d->mu);
    d->zentrale = "b";
  }
  // Two trains remember the same wire, so a halt sent per train instead of per wire would show up
  // twice. The -1 stands for backwards and comes back as "reverse" in the halt.
  l.traktionMerken("Z1", 5, -1, z);
  l.traktionMerken("Z2", 5, -1, z);
  // This has to run before traktionProjektwechsel, which empties the memory that tells which wires
  // are running. Both calls raise the generation, so Z1 stands at 1 after this one and at 2 after
  // the other.
  l.traktionVorProjektwechsel();
  std::vector<std::string> a = aufrufe(*treiber, "SetLocoSpeed");
  EXPECT_EQ(a, (std::vector<std::string>{"b 3 5 ", "b 3 0 reverse"}));
  EXPECT_EQ(l.traktionGen("Z1"), 1u);

  l.traktionProjektwechsel();
  EXPECT_TRUE(l.traktionGemerkte("Z1").empty());
  EXPECT_EQ(l.traktionGen("Z1"), 2u);
  std::shared_ptr<traktionDrahtStand> d = l.traktionDraht(z.key);
  base::MutexLock lock(d->mu);
  EXPECT_EQ(d->nr, 1u);
  // Nothing remembered: nothing sent, nothing logged.
}

TEST_F(LokSim, MergedViewOfSeveralInterfaces) {
  Lok& l = s->lok();
  {
    // The merge reads under the server's mutex, which the caller has to hold already.
    base::MutexLock lock(s->mu);
    LocoLiveState leer = l.mergedLocoLiveLocked();
    EXPECT_EQ(*locoLiveJSON(leer), R"({"updated":"","interfaceId":"","locos":null})");
  }
  LocoLiveMap a, b;
  // A function event alone creates the entry with step 0 and forward, which is what the JSON below
  // shows for address 5.
  applyLocoEvent(a, drv::LocoEvent{.Address = 5, .Kind = "function", .Function = 3,
                                   .FunctionOn = true});
  applyLocoEvent(b, drv::LocoEvent{.Address = 5, .Kind = "speed", .Speed = 9, .Direction = ""});
  applyLocoEvent(b, drv::LocoEvent{.Address = 2, .Kind = "speed", .Speed = 1,
                                   .Direction = "reverse", .Emergency = true});
  // The two states lie on either side of midnight. As text "23:59:58" is greater than "00:00:03",
  // so the newer state can be found only through the real times, 5 s apart.
  const base::Time vorMitternacht = uhr.now();
  LocoLiveState sa = locoSnapshot("a", a, vorMitternacht);
  sa.Updated = "23:59:58";
  LocoLiveState sb = locoSnapshot("b", b, vorMitternacht.add(5s));
  sb.Updated = "00:00:03";
  l.locoVeroeffentlichen("a", sa);
  {
    base::MutexLock lock(s->mu);
    EXPECT_EQ(*locoLiveJSON(l.mergedLocoLiveLocked()),
              R"({"updated":"23:59:58","interfaceId":"a","locos":[{"address":5,"speed":0,)"
              R"("direction":"forward","functions":[3]}]})");
  }
  l.locoVeroeffentlichen("b", sb);
  base::MutexLock lock(s->mu);
  // With two interfaces the merged state names neither of them. The entries are sorted by address
  // but not joined: address 5 appears twice, once per interface, which makes three with address 2.
  LocoLiveState m = l.mergedLocoLiveLocked();
  EXPECT_EQ(m.Updated, "00:00:03");
  EXPECT_EQ(m.InterfaceID, "");
  ASSERT_TRUE(m.Locos);
  ASSERT_EQ(m.Locos->size(), 3u);
  EXPECT_EQ((*m.Locos)[0].Address, 2);
  EXPECT_TRUE((*m.Locos)[0].Emergency);
  // No function was ever reported for address 2, so its list is absent rather than empty.
  EXPECT_FALSE((*m.Locos)[0].Functions);
  EXPECT_EQ((*m.Locos)[1].Address, 5);
  EXPECT_EQ((*m.Locos)[2].Address, 5);
}

TEST_F(LokSim, ASubscriberKeepsOnlyTheNewestState) {
  base::Chan<LocoStatePtr> c = s->lok().subscribeLocoStream("a");
  // Nobody reads while ten states are published, so each new one has to push out the one before
  // instead of blocking the publisher.
  for (int i = 1; i <= 10; ++i) {
    LocoLiveState st;
    st.Updated = std::to_string(i);
    s->lok().locoVeroeffentlichen("a", st);
  }
  std::optional<LocoStatePtr> erhalten = c.tryRecv();
  ASSERT_TRUE(erhalten);
  EXPECT_EQ((*erhalten)->Updated, "10");
  EXPECT_FALSE(c.tryRecv());
  s->lok().unsubscribeLocoStream("a", c);
  base::MutexLock lock(s->lok().hub.mu);
  // When the last subscriber leaves, the interface's entry goes too, so the map does not keep
  // empty lists.
  EXPECT_FALSE(s->lok().hub.subscribers.contains("a"));
}

TEST_F(LokSim, FunctionsWithoutAStreamAreRememberedAndSavedOnce) {
  const std::string pfad = konfig / "Anlage";
  project::File f;
  {
    base::MutexLock lock(s->mu);
    f = s->project;
  }
  // Activating the project under a folder gives the saves below a place to go.
  s->projektLauf().projektAktivieren(f, pfad, "Projekt öffnen");
  {
    base::MutexLock lock(s->mu);
    // Set again after the activation, so the commands find interface a online whatever the switch
    // did to that state.
    s->hardwareOnline = true;
    s->treiber().interfaceStatuses["a"].Online = true;
  }
  const std::string betrieb = pfad + "/betrieb.json";
  // Removed so that a file found later can come only from the function commands.
  fs::remove(betrieb);
  ASSERT_EQ(schalte(R"({"interfaceId":"a","address":3,"index":0,"on":true})").status(), 200);
  uhr.sleep(100ms);
  ASSERT_EQ(schalte(R"({"interfaceId":"a","address":3,"index":4,"on":true})").status(), 200);
  EXPECT_EQ(s->lok().locoFnListe(3), (std::vector<int64_t>{0, 4}));
  // With the second command at 100 ms, the checks fall at 295 ms and 305 ms after the first. The
  // file appears between them and holds both functions, so one write serves both commands.
  uhr.sleep(195ms);
  EXPECT_FALSE(fs::exists(betrieb));
  uhr.sleep(10ms);
  ASSERT_TRUE(fs::exists(betrieb));
  const std::string text = lies(betrieb);
  EXPECT_NE(text.find("\"locoFns/v1\": {\n      \"3\": [\n        0,\n        4\n      ]"),
            std::string::npos)
      << text;
  fs::remove(betrieb);
  // Off for a function that is not on: the list stays, and is still written.
  ASSERT_EQ(schalte(R"({"interfaceId":"a","address":3,"index":7,"on":false})").status(), 200);
  EXPECT_EQ(s->lok().locoFnListe(3), (std::vector<int64_t>{0, 4}));
  uhr.sleep(400ms);
  EXPECT_TRUE(fs::exists(betrieb));
}

TEST_F(LokSim, DirectionsAreWrittenOnlyOnAChange) {
  int saves = 0;
  // The counter takes the place of the save itself, so the test sees how often one was asked for.
  s->projektLauf().scheduleFollowerSave = [&] { ++saves; };
  Lok& l = s->lok();
  // An unknown locomotive counts as forward here, while lastLocoDirBekannt keeps unknown apart
  // from a real forward. The second value of locoFnIstAn does the same for functions.
  EXPECT_EQ(l.lastLocoDir(3), "forward");
  EXPECT_EQ(l.lastLocoDirBekannt(3), (std::pair<std::string, bool>{"", false}));
  EXPECT_EQ(l.lastLocoSpeed(3), -1);
  EXPECT_EQ(l.locoFnIstAn(3, 0), (std::pair<bool, bool>{false, false}));
  // Only the first call counts. The second repeats the known direction, "Reverse" and the empty
  // text are no directions, and address 0 is not remembered.
  l.rememberLocoDir(3, "reverse");
  l.rememberLocoDir(3, "reverse");
  l.rememberLocoDir(3, "Reverse");
  l.rememberLocoDir(3, "");
  l.rememberLocoDir(0, "forward");
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(l.lastLocoDir(3), "reverse");
  // Function lists differ from directions: an unchanged list asks for a save again, so the count
  // goes from 1 to 3.
  l.rememberLocoFns(4, {});
  l.rememberLocoFns(4, {});
  EXPECT_EQ(saves, 3);
  // An empty list is still knowledge: function 0 is off and known to be off. In the section the
  // same list is written as null.
  EXPECT_EQ(l.locoFnIstAn(4, 0), (std::pair<bool, bool>{false, true}));
  base::MutexLock lock(s->mu);
  json::Map<std::string, std::string> dirs;
  ASSERT_TRUE(s->project.ReadSection(kLocoDirSektion, dirs));
  EXPECT_EQ(dirs.at("3"), "reverse");
  json::Map<std::string, json::List<int64_t>> fns;
  ASSERT_TRUE(s->project.ReadSection(kLocoFnsSektion, fns));
  EXPECT_TRUE(fns.at("4").isNull());
}

TEST_F(LokSim, AProjectSwitchTakesTheNewProjectsMemoryOnly) {
  Lok& l = s->lok();
  l.rememberLocoDir(3, "reverse");
  l.rememberLocoFns(3, {0});
  l.rememberLocoSpeed(3, 8);
  project::File neu = project::Default("1.0.2");
  ASSERT_TRUE(neu.PutSection(kLocoDirSektion, json::Map<std::string, std::string>{{"9", "reverse"}}));
  s->projektLauf().projektAktivieren(neu, konfig / "Neu", "Projekt öffnen");
  EXPECT_EQ(l.lastLocoDirSnapshot(), (std::map<int64_t, std::string>{{9, "reverse"}}));
  EXPECT_TRUE(l.lastLocoFnsSnapshot().empty());
  // The last speed is not among what the project brings along, so the switch leaves it at 8.
  EXPECT_EQ(l.lastLocoSpeed(3), 8);
  // A new entry writes the section afresh. If the old project's functions were still in memory,
  // address 3 would now get into the new project.
  l.rememberLocoFns(5, {1});
  base::MutexLock lock(s->mu);
  json::Map<std::string, json::List<int64_t>> fns;
  ASSERT_TRUE(s->project.ReadSection(kLocoFnsSektion, fns));
  EXPECT_FALSE(fns.contains("3"));
}

TEST_F(LokSim, OwnCommandsFoldIntoTheRunAndDropsAreReportedOnce) {
  Lok& l = s->lok();
  // No stream: a speed command changes nothing, a function command the remembered state.
  l.injectLoco("a", drv::LocoEvent{.Address = 3, .Kind = "speed", .Speed = 4});
  EXPECT_EQ(l.lastLocoSpeed(3), -1);
  l.rememberLocoFns(3, {0});
  // Function 4 joins the remembered 0 directly, as there is no stream to pass it on.
  l.funktionGeschaltet("a", 3, 4, true);
  EXPECT_EQ(l.locoFnListe(3), (std::vector<int64_t>{0, 4}));

  // With two places and five commands, the speed and the function command fit and the last three
  // are dropped.
  base::Chan<drv::LocoEvent> q = base::Chan<drv::LocoEvent>::make(2);
  {
    base::MutexLock lock(l.hub.mu);
    // An entry in injects is what makes a stream count as running, so the test acts as the stream
    // and reads the queue itself.
    l.hub.injects["a"] = q;
  }
  l.injectLoco("a", drv::LocoEvent{.Address = 3, .Kind = "speed", .Speed = 6,
                                   .Direction = "reverse"});
  l.funktionGeschaltet("a", 3, 0, false);
  for (int i = 0; i < 3; ++i) l.injectLoco("a", drv::LocoEvent{.Address = 3, .Kind = "speed"});
  LocoLiveMap live;
  Lok::eigeneBefehle eigene;
  std::optional<drv::LocoEvent> e = q.tryRecv();
  ASSERT_TRUE(e);
  // Folding one command updates the live state as well as the remembered speed and direction, and
  // notes the address among the own commands.
  l.injectFalten("a", live, eigene, *e);
  EXPECT_EQ(live.at(3).Speed, 6);
  EXPECT_EQ(l.lastLocoSpeed(3), 6);
  EXPECT_EQ(l.lastLocoDir(3), "reverse");
  EXPECT_TRUE(eigene.contains(3));
  // The function command still waits when the run ends: it reaches the remembered functions.
  l.injectAbmelden("a", q);
  EXPECT_EQ(l.locoFnListe(3), (std::vector<int64_t>{4}));
  {
    base::MutexLock lock(l.hub.mu);
    EXPECT_FALSE(l.hub.injects.contains("a"));
    EXPECT_FALSE(l.hub.verworfen.contains("a"));
  }
  int zeilen = 0;
  for (const std::string& z : prozessZeilen())
    if (z.find("Lok-Event-Stream a: 3 eigene Befehl(e) fanden keinen Platz mehr") !=
        std::string::npos)
      ++zeilen;
  EXPECT_EQ(zeilen, 1);
}

TEST_F(LokSim, BackfillTrainOrient) {
  int saves = 0;
  s->projektLauf().scheduleFollowerSave = [&] { ++saves; };
  // All three trains carry the same locomotive L3; they differ only in the forward end and in
  // whether it stands reversed in the train.
  auto zug = [](std::string id, std::optional<int64_t> fe, bool rev) {
    project::Train t;
    t.ID = std::move(id);
    t.Locos = json::List<project::TrainVehicle>{{"L3", rev}};
    t.Placement = project::TrainPlacement{};
    t.Placement->ForwardEnd = fe;
    return t;
  };
  {
    base::MutexLock lock(s->mu);
    project::Loco lok;
    lok.ID = "L3";
    lok.Address = 3;
    s->project.Locos = json::List<project::Loco>{lok};
    s->project.Trains = json::List<project::Train>{zug("vor", 1, false), zug("rev", 1, true),
                                                   zug("zwei", 2, false)};
  }
  s->lok().rememberLocoDir(3, "reverse");
  // rememberLocoDir has just asked for a save of its own, so the count starts again before the
  // part under test.
  saves = 0;
  s->lok().backfillTrainOrient();
  // Two trains get an orientation, but one save covers both.
  EXPECT_EQ(saves, 1);
  // Once set, the orientation is the placement's own: a later start leaves it.
  s->lok().rememberLocoDir(3, "forward");
  saves = 0;
  s->lok().backfillTrainOrient();
  EXPECT_EQ(saves, 0);
  base::MutexLock lock(s->mu);
  // The locomotive last ran in reverse, which gives 0 for the train that holds it unreversed; the
  // reversed one turns this round to 1. Forward end 2 stays without an orientation.
  EXPECT_EQ(s->project.Trains[0].Placement->Orient, std::optional<int64_t>(0));
  EXPECT_EQ(s->project.Trains[1].Placement->Orient, std::optional<int64_t>(1));
  EXPECT_FALSE(s->project.Trains[2].Placement->Orient);
}

TEST_F(LokSim, ATrainWithForwardEndTwoOnlyAsksForNoSave) {
  int saves = 0;
  s->projektLauf().scheduleFollowerSave = [&] { ++saves; };
  {
    base::MutexLock lock(s->mu);
    project::Train t;
    t.ID = "T";
    t.Placement = project::TrainPlacement{};
    t.Placement->ForwardEnd = 2;
    s->project.Trains = json::List<project::Train>{t};
  }
  s->lok().backfillTrainOrient();
  // Nothing was filled in, so nothing needs to be written.
  EXPECT_EQ(saves, 0);
  base::MutexLock lock(s->mu);
  EXPECT_FALSE(s->project.Trains[0].Placement->Orient);
}

}  // namespace
}  // namespace talvor::server
