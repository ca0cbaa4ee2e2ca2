// The maintenance routes of the module bus over real HTTP on 127.0.0.1, against the fake Ostrel
// station on the simulated network, with their timed steps on the simulated clock: a module's
// name, a booster's configuration and its read-back, the temperature calibration with the
// switch-off before it, the Prograv's supply profile and protocols, a new module's address.
//
// The transport's threads run outside the clock's bubble (they block in socket calls); each
// request is handed to a worker in the bubble, so every wait of a route moves the simulated
// time exactly as far as the route asks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/net/mem_network.h"
#include "base/select.h"
#include "fakes/fake_ostrel.h"
#include "server/bus/bus.h"
#include "server/firmware/firmware.h"
#include "server/http_anfrage.h"
#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"
#include "server/zubehoer/zubehoer.h"
#include "server/zugriff/rollen.h"
#include "server/zugriff/zugriff.h"
#include "sirdal/driver/registry.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::server {
namespace {

namespace db = sirdal::dravobus;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

// Carries one request from a transport thread to the worker in the bubble. Both pointers are
// borrowed from the HTTP handler, which stays blocked on fertig until the worker has served the
// route, so neither may be used once fertig has been sent.
struct Auftrag {
  http::ResponseWriter* w = nullptr;
  http::Request* r = nullptr;
  // The handler makes this with room for one, so the worker's send does not have to wait for the
  // handler to be receiving.
  base::Chan<base::Unit> fertig;
};

// Keeps one server, one fake station and one worker per test. Requests must come one at a time:
// dauer, kontext and erledigt describe the last request only, and a token left in erledigt would
// end the next post before its route had run.
class Wartung : public ServerFixture {
 protected:
  // The order matters. The fake's modules and the project entry exist before the first route can
  // run, the worker is started before the HTTP server that feeds it, and routen is set in between
  // because the worker reads it as soon as a job arrives.
  void SetUp() override {
    // The tests rely on these roles: 5 is the booster that is configured, renamed and calibrated,
    // 6 and 7 have no booster configuration, 8 sits in its bootloader and is refused as not
    // configurable, and 10 is the Prograv. Address 9 is left free on purpose of the refusal table,
    // which expects it to be unknown.
    fake.bus().modul({.adresse = 5, .typ = 3, .name = "Nord"});
    fake.bus().modul({.adresse = 6, .typ = 5, .name = "Tor"});
    fake.bus().modul({.adresse = 7, .typ = 4});
    fake.bus().modul({.adresse = 8, .typ = 3, .bootloader = true});
    fake.bus().modul({.adresse = 10,
                      .typ = 10,
                      .name = "Prog",
                      .maxStrom = 10,
                      .gleisProtokolle = 0x07,
                      .versorgung = 0x28,
                      .versorgungZehntelVolt = 90});
    s = bauen();
    // A registry of its own, holding just the Ostrel driver bound to netz, is what makes the
    // driver's UDP traffic end at the fake instead of a real socket.
    auto reg = std::make_shared<sirdal::driver::Registry>();
    ASSERT_TRUE(reg->Register(sirdal::drivers::ostrel::New(nullptr, netz)));
    {
      base::MutexLock lock(s->mu);
      project::Interface itf = project::testing::itf("ost", "Ostrel");
      itf.DeviceID = sirdal::driver::kProduktOstrel;
      itf.Host = "127.0.0.2";
      itf.Port = fake.port();
      itf.Transport = "udp";
      itf.Enabled = true;
      s->project.Interfaces.push_back(itf);
      s->drivers = reg;
      s->hardwareOnline = true;
      // The online state is entered by hand; the key must match the id "ost" that the request
      // bodies name.
      s->treiber().interfaceStatuses["ost"] = InterfaceRuntime{.Status = "online", .Online = true};
    }
    // Serves jobs one after another until the group is stopped. Because the route runs here and
    // not on the transport thread, its waits are waits on the simulated clock.
    arbeiter.go([this](base::Context ctx) {
      for (bool weiter = true; weiter;)
        base::select(base::recvCase(auftraege,
                                    [&](std::optional<Auftrag> a) {
                                      // Taken directly around the route, so dauer holds simulated
                                      // time alone and can be compared exactly, for example with
                                      // 250 ms + 11 * 400 ms.
                                      const base::Time t = uhr.now();
                                      routen(*a->w, *a->r);
                                      dauer = uhr.now().sub(t);
                                      // Sent after dauer is written, so a test that has received
                                      // from erledigt may read dauer without a lock. The channel's
                                      // one free place lets the worker go on to release the
                                      // handler even if the test is not receiving yet.
                                      erledigt.send({});
                                      a->fertig.send({});
                                    }),
                     base::recvCase(ctx.done(), [&] { weiter = false; }));
    });
    routen = s->Routes();
    // The HTTP server is started from a plain thread so that the threads it creates stay outside
    // the bubble. Joining at once makes sure the server has been started before SetUp returns.
    std::thread([&] {
      http.starten([this](http::ResponseWriter& w, http::Request& r) {
        Auftrag a{&w, &r, base::Chan<base::Unit>::make(1)};
        {
          // The context is stored before angenommen is raised: a test that has seen the count go
          // up finds the context of this request, not that of the one before.
          std::lock_guard l(kontextMu);
          kontext = r.context();
        }
        angenommen.fetch_add(1);
        // The channel has no buffer, so this waits until the worker takes the job; the receive
        // after it then keeps w and r alive while the route runs.
        auftraege.send(a);
        (void)a.fertig.recv();
      });
    }).join();
  }
  void TearDown() override {
    // HTTP ends first, while the worker can still serve and release a waiting handler. The worker
    // stops next, since it calls routes of the server, and the server goes last.
    http.beenden();
    arbeiter.stop();
    s->stop();
  }
  // One request; the simulated time runs while the worker serves it.
  Antwort post(std::string_view pfad, std::string_view body) {
    // The count is read before the client thread starts, so the loop below ends only when this
    // very request has reached the handler. That loop sleeps in real time because the request
    // travels over a real socket; after it, erledigt tells that the route is done.
    const int vorher = angenommen.load();
    Antwort a;
    std::thread t([&] { a = zerlegen(anfrage(http.adresse(), adminAnfrage("POST", pfad, body))); });
    while (angenommen.load() == vorher) std::this_thread::sleep_for(1ms);
    (void)erledigt.recv();
    // The client thread writes a, so it may be read only after the join.
    t.join();
    return a;
  }
  Antwort bus(std::string_view route, std::string_view body) {
    return post("/api/interfaces/dravobus/" + std::string(route), body);
  }
  // Makes the server read and store the module list, without which the configuration routes answer
  // 409. The ASSERT leaves just this helper on failure; the calling test runs on.
  void inventar() { ASSERT_EQ(bus("inventory", R"({"id":"ost"})").status, 200); }
  // Returns the payloads of one command as the fake recorded them, so the caller sees reads and
  // writes that share a command number and must tell them apart by their length.
  std::vector<Bytes> gesendet(uint8_t cmd) {
    std::vector<Bytes> out;
    for (const fakes::FakeBusAnfrage& a : fake.bus().anfragen(cmd)) out.push_back(a.payload);
    return out;
  }
  // The commands since the last `vergessen`, as "<ms after t> <cmd>".
  std::vector<std::string> folge(base::Time t) {
    // For example "250 93" is command 0x93 arriving 250 ms of simulated time after t.
    std::vector<std::string> out;
    for (const fakes::FakeBusAnfrage& a : fake.bus().anfragen())
      out.push_back(base::sprintf("%d %02X", a.at.sub(t) / 1ms, a.cmd));
    return out;
  }
  // Copies the module out of the server's stored state under the lock. With no state, or no module
  // at that address, an empty Module comes back, so a caller that reads through Booster needs the
  // address to be present.
  db::Module gespeichert(int64_t adresse) {
    base::MutexLock lock(s->mu);
    Bus::StatePtr st = s->bus().busStateLocked("ost");
    if (st)
      for (const db::Module& m : st->Modules)
        if (m.Address == adresse) return m;
    return {};
  }
  bool logHat(std::string_view text) {
    for (const std::string& z : prozessZeilen())
      if (z.find(text) != std::string::npos) return true;
    return false;
  }

  // Declared before fake, which keeps a pointer to it; members are destroyed in reverse order, so
  // the network outlives the station on it.
  net::MemNetwork netz{uhr};
  fakes::FakeOstrel fake{{.net = &netz, .host = "127.0.0.2"}};
  std::unique_ptr<Server> s;
  http::Handler routen;
  // No buffer: a job is handed over only when the worker is ready for it.
  base::Chan<Auftrag> auftraege = base::Chan<Auftrag>::make(0);
  base::Chan<base::Unit> erledigt = base::Chan<base::Unit>::make(1);
  // Counts the requests that have reached the handler, not those that have been answered.
  std::atomic<int> angenommen{0};
  // Simulated time the last route took; read it only after receiving from erledigt.
  base::Duration dauer{};
  // Guards kontext, which the transport thread writes and a test may read while the request is
  // still running.
  std::mutex kontextMu;
  base::Context kontext;  // of the last request
  base::TaskGroup arbeiter;
  EchterHttpServer http;
};

// The config object is left open, so each use closes it itself: "}}" ends config and request,
// while a further field such as maxCurrentRaw can be put in before the braces.
const std::string kKonfig =
    R"("config":{"sensitivity":30,"shutdownSeconds":2,"automaticStart":true,"railCom":false)";

// The fake shows the new values from the third reading on. The route reads first after 250 ms and
// then every 400 ms, so the readings fall at 250, 650 and 250 + 2 * 400 = 1050 ms, and the third
// one ends the loop without a warning.
TEST_F(Wartung, AWrittenConfigurationIsReadBackUntilTheBoosterShowsIt) {
  fakes::FakeBusModul b = *fake.bus().modulAn(5);
  b.konfigAbLesung = 3;
  fake.bus().modul(b);
  inventar();
  fake.bus().vergessen();
  const base::Time t = uhr.now();
  Antwort a = bus("booster/config/write", R"({"id":"ost","address":5,)" + kKonfig + "}}");
  ASSERT_EQ(a.status, 200) << a.body;
  json::Value v = a.json();
  EXPECT_EQ(v.find("warning")->asString(), "");
  EXPECT_EQ(v.find("config")->find("shutdownSeconds")->asNumber(), 2);
  EXPECT_FALSE(v.find("config")->find("railCom")->asBool());
  EXPECT_EQ(folge(t), (std::vector<std::string>{"0 94", "250 93", "650 93", "1050 93"}));
  // After the two leading bytes come the address 5, the sensitivity 30 and the shutdown time 2.
  // The leading pair stands the other way round in the address broadcast 0x95, so the two must not
  // share one constant blindly.
  EXPECT_EQ(gesendet(0x94), (std::vector<Bytes>{{0xA7, 0x5C, 5, 30, 2, 0, 0}}));
  EXPECT_EQ(gespeichert(5).Booster->Config->ShutdownSeconds, 2);
  EXPECT_TRUE(logHat("Booster-Konfiguration Ostrel Adr.5 gespeichert."));
}

// The write itself succeeded, so the route answers 200 with the requested values and puts the
// doubt into the warning. The requested values are stored as well, even when the device could not
// confirm them.
TEST_F(Wartung, AnUnconfirmedOrUnreadableWriteAnswersTheRequestedValuesWithAWarning) {
  inventar();
  struct Fall {
    const char* name;
    int abLesung;
    bool scheitert;
    const char* warnung;
  };
  // A konfigAbLesung of 0 means the fake keeps showing the old values; in the second case the
  // readings themselves fail. Both use up the full number of attempts.
  for (const Fall& f : std::vector<Fall>{
           {"old values", 0, false, "das Gerät meldet aber noch den alten Stand"},
           {"reads fail", 1, true,
            "Konfiguration wurde geschrieben, konnte aber nicht zurückgelesen werden: "
            "Booster-Konfiguration konnte nicht gelesen werden: "},
       }) {
    fakes::FakeBusModul b = *fake.bus().modulAn(5);
    b.konfigAbLesung = f.abLesung;
    b.konfigLesenScheitert = f.scheitert;
    fake.bus().modul(b);
    fake.bus().vergessen();
    Antwort a = bus("booster/config/write",
                    R"({"id":"ost","address":5,)" + kKonfig + R"(,"maxCurrentRaw":40}})");
    ASSERT_EQ(a.status, 200) << f.name << a.body;
    json::Value v = a.json();
    EXPECT_THAT(v.find("warning")->asString(), HasSubstr(f.warnung)) << f.name;
    // One step is 0.05 A, so the raw value 40 is answered as 40 * 0.05 = 2 A.
    EXPECT_EQ(v.find("config")->find("maxCurrentA")->asNumber(), 2) << f.name;
    EXPECT_EQ(v.find("config")->find("sensitivity")->asNumber(), 30) << f.name;
    EXPECT_EQ(gesendet(0x93).size(), 12u) << f.name;
    // Twelve readings have eleven gaps between them: 250 + 11 * 400 = 4650 ms.
    EXPECT_EQ(dauer, 250ms + 11 * 400ms) << f.name;
    const db::Module m = gespeichert(5);
    ASSERT_TRUE(m.Booster && m.Booster->Config) << f.name;
    EXPECT_EQ(m.Booster->Config->ShutdownSeconds, 2) << f.name;
    EXPECT_EQ(m.Booster->Config->MaxCurrentRaw, 40) << f.name;
  }
}

// Before the inventory the route cannot know the module's type, hence the 409 at the start. After
// it, the whole table must be decided from the request and the stored modules alone, which the
// empty record of the fake proves at the end.
TEST_F(Wartung, RefusalsOfTheNameAndConfigurationRoutes) {
  Antwort vorher = bus("booster/config/read", R"({"id":"ost","address":5})");
  EXPECT_EQ(vorher.status, 409);
  EXPECT_EQ(vorher.body, "Dravo-Bus-Modulbestand wurde noch nicht abgefragt\n");
  inventar();
  fake.bus().vergessen();
  const std::string keineGrund =
      "Dieses Dravo-Bus-Gerät verwendet keine Booster-Grundkonfiguration";
  const std::string prograv =
      "Beim Prograv braucht der Maximalstrom einen Wert von 0,05 bis 1,00 A — 0 hieße dort "
      "„Überstrom ab der ersten Last“.";
  // Left open like kKonfig, so a case can add maxCurrentRaw or leave it out.
  const std::string kurz = R"("config":{"sensitivity":30,"shutdownSeconds":2)";
  struct Fall {
    std::string route, body;
    int status;
    std::string text;
  };
  // For the Prograv 1 to 20 steps are valid: 0 is refused, 21 would be 1.05 A, and a missing value
  // is refused like 0. The name limit counts bytes, and the 17 digits are one too many. A module
  // in its bootloader gets the same 404 as an address nobody has.
  const std::vector<Fall> faelle = {
      {"booster/config/write", R"({"id":"ost","address":5})", 400, "Booster-Konfiguration fehlt"},
      {"booster/config/write", R"({"id":" ","address":5})", 400, "Interface-ID fehlt"},
      {"booster/config/write", R"({"id":"ost","address":10,)" + kurz + R"(,"maxCurrentRaw":0}})",
       400, prograv},
      {"booster/config/write", R"({"id":"ost","address":10,)" + kurz + R"(,"maxCurrentRaw":21}})",
       400, prograv},
      {"booster/config/write", R"({"id":"ost","address":10,)" + kurz + "}}", 400, prograv},
      {"booster/config/read", R"({"id":"ost","address":6})", 400, keineGrund},
      {"booster/config/read", R"({"id":"ost","address":7})", 400, keineGrund},
      {"booster/config/read", R"({"id":"ost","address":8})", 404,
       "Dravo-Bus-Modul nicht konfigurierbar"},
      {"booster/config/read", R"({"id":"ost","address":9})", 404,
       "Dravo-Bus-Modul nicht konfigurierbar"},
      // An input error: refused before the bus is asked.
      {"module/name", R"({"id":"ost","address":5,"name":"12345678901234567"})", 400,
       "Modulname darf höchstens 16 Bytes lang sein"},
      // The module's display would cut the name at the NUL: refused before anything is sent.
      {"module/name", R"({"id":"ost","address":5,"name":"S\u0000d"})", 400,
       "Der Name darf keine Steuerzeichen enthalten."},
      {"module/name", R"({"id":"ost","address":5,"name":"S\td"})", 400,
       "Der Name darf keine Steuerzeichen enthalten."},
  };
  for (const Fall& f : faelle) {
    Antwort a = bus(f.route, f.body);
    EXPECT_EQ(a.status, f.status) << f.route << " " << f.body << " " << a.body;
    EXPECT_EQ(a.body, f.text + "\n") << f.route << " " << f.body;
  }
  EXPECT_TRUE(fake.bus().anfragen().empty());
  EXPECT_EQ(post("/api/interfaces/dravobus/module/name", "").status, 400);

  // 20 steps are the Prograv's 1.00 A.
  Antwort p = bus("booster/config/write",
                  R"({"id":"ost","address":10,)" + kurz + R"(,"maxCurrentRaw":20}})");
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_EQ(p.json().find("config")->find("maxCurrentA")->asNumber(), 1);

  // The blanks around the name are cut off before it is sent and stored, while the inner quotes
  // are kept; the log line shows them escaped.
  Antwort n = bus("module/name", R"({"id":"ost","address":5,"name":"  Süd \"1\" "})");
  ASSERT_EQ(n.status, 200) << n.body;
  EXPECT_EQ(n.json().find("module")->find("name")->asString(), "Süd \"1\"");
  EXPECT_EQ(fake.bus().modulAn(5)->name, "Süd \"1\"");
  EXPECT_EQ(gespeichert(5).Name, "Süd \"1\"");
  EXPECT_TRUE(logHat(R"(Modulname Ostrel Adr.5 auf "Süd \"1\"" gesetzt.)"));

  Antwort r = bus("booster/config/read", R"({"id":"ost","address":5})");
  ASSERT_EQ(r.status, 200) << r.body;
  // Booster 5 was not written in this test, so this 30 is the fake's starting value and not the
  // one just sent to the Prograv.
  EXPECT_EQ(r.json().find("config")->find("sensitivity")->asNumber(), 30);
}

// Two separate conditions block the bus: an update job whose target is this station, and paused
// polling. The test sets them one at a time so that each 409 can be traced to its cause.
TEST_F(Wartung, EveryMaintenanceRouteWaitsWhileAModuleUpdateHoldsTheBus) {
  inventar();
  auto job = std::make_shared<fwJob>();
  {
    // The job's lock is released before the server's is taken, so the two are not nested here.
    base::MutexLock l(job->mu);
    job->ziel = "ost";
  }
  {
    base::MutexLock lock(s->mu);
    s->firmware().firmwareJob = job;
  }
  fake.bus().vergessen();
  // Each body is complete enough to get past the input checks, so the 409 comes from the running
  // update. A new maintenance route belongs in this list, which also feeds the role check below.
  const std::vector<std::pair<std::string, std::string>> faelle = {
      {"module/name", R"({"id":"ost","address":5,"name":"x"})"},
      {"booster/config/read", R"({"id":"ost","address":5})"},
      {"booster/config/write", R"({"id":"ost","address":5,)" + kKonfig + "}}"},
      {"booster/tempcal", R"({"id":"ost","address":5})"},
      {"module/address", R"({"id":"ost","address":20})"},
      {"cvprog/config", R"({"id":"ost","address":10})"},
      {"cvprog/power", R"({"id":"ost","address":10,"profile":0})"},
      {"cvprog/protocols", R"({"id":"ost","address":10,"protocols":{"dcc":true}})"},
  };
  for (const auto& [route, body] : faelle) {
    Antwort a = bus(route, body);
    EXPECT_EQ(a.status, 409) << route;
    EXPECT_EQ(a.body, "Am Ostrel läuft gerade ein Modul-Update — erst danach.\n") << route;
  }
  EXPECT_TRUE(fake.bus().anfragen().empty());

  // The same while the polling is paused; a job for another station does not count.
  {
    base::MutexLock l(job->mu);
    // With the job pointing elsewhere, the next 409 can come only from the pause, and the 200
    // after it shows that the other station's job does not block this one.
    job->ziel = "andere";
  }
  s->bus().setBusPollPaused("ost", true);
  EXPECT_EQ(bus("booster/tempcal", R"({"id":"ost","address":5})").status, 409);
  s->bus().setBusPollPaused("ost", false);
  EXPECT_EQ(bus("booster/tempcal", R"({"id":"ost","address":5})").status, 200);

  // Only the administrator reaches them.
  BrowserSession bed;
  // The permission check is called directly with an operator's session, because the HTTP helper
  // sends its requests as administrator.
  bed.role = "operate";
  bed.capabilities = capabilitiesFor("operate", false, kHostOnly);
  for (const auto& [route, _] : faelle)
    EXPECT_FALSE(sessionAllowedForRequest("/api/interfaces/dravobus/" + route, "POST", bed))
        << route;
}

// The limit is 4.02, compared as two numbers: 4.10 passes since 10 is above 2, and a leading "v"
// or zero does not matter. A version without a second part, such as "4", counts as unsupported.
TEST_F(Wartung, TheFirmwareDecidesWhetherABoosterCalibrates) {
  struct Fall {
    const char* firmware;
    bool kann;
  };
  for (const Fall& f : std::vector<Fall>{{"v4.02", true},
                                         {"4.10", true},
                                         {"v05.00", true},
                                         {"4.01", false},
                                         {"3.99", false},
                                         {"4", false}}) {
    db::Module m{.Address = 5, .Type = 3, .Firmware = f.firmware};
    EXPECT_EQ(db::TempCalSupported(m), f.kann) << f.firmware;
  }
  fakes::FakeBusModul alt = *fake.bus().modulAn(5);
  // Makes the booster report 4.01, just under the limit. It has to happen before the inventory,
  // since the route decides by the stored firmware.
  alt.fwMinor = 1;
  fake.bus().modul(alt);
  inventar();
  Antwort a = bus("booster/tempcal", R"({"id":"ost","address":5})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "Temperatur kalibrieren gibt es nur beim Dravo-Booster ab Firmware 4.02.\n");
}

// First without the flag: the outputs are read, found on, and nothing is switched. Then with
// "ausschalten", where the fake shows the outputs off from the second check after the switch
// command, at 250 + 250 = 500 ms.
TEST_F(Wartung, TheCalibrationSwitchesABoosterOffFirstWhenAsked) {
  fakes::FakeBusModul b = *fake.bus().modulAn(5);
  b.kanalA = 1;
  b.kanaeleAbStatus = 2;
  fake.bus().modul(b);
  inventar();
  {
    base::MutexLock lock(s->mu);
    // Set to true so that the later check can show that switching the booster off also clears the
    // station's track power.
    s->weichen().trackPower["ost"] = true;
  }
  fake.bus().vergessen();
  Antwort nein = bus("booster/tempcal", R"({"id":"ost","address":5})");
  EXPECT_EQ(nein.status, 409);
  EXPECT_EQ(nein.body,
            "Beide Ausgänge des Boosters müssen aus sein — erst ausschalten, dann kalibrieren.\n");
  EXPECT_TRUE(gesendet(0x90).empty());

  fake.bus().vergessen();
  const base::Time t = uhr.now();
  Antwort a = bus("booster/tempcal", R"({"id":"ost","address":5,"ausschalten":true})");
  ASSERT_EQ(a.status, 200) << a.body;
  // Both fields are false although A was on at first: they show the outputs after the switch-off.
  // The earlier state appears in the log line checked below.
  EXPECT_EQ(a.body, R"({"ok":true,"ergebnis":{"gemeldet":true,"warAnA":false,"warAnB":false}})"
                    "\n");
  // Off on the second check, the state read again, then the calibration.
  EXPECT_EQ(folge(t), (std::vector<std::string>{"0 91", "0 90", "250 91", "500 91", "500 91",
                                                "500 92", "500 8E"}));
  // Address 5, then channels A and B, both 0.
  EXPECT_EQ(gesendet(0x90), (std::vector<Bytes>{{5, 0, 0}}));
  EXPECT_EQ(fake.bus().modulAn(5)->kanalA, 0);
  EXPECT_EQ(gespeichert(5).Booster->ChannelA, 0);
  {
    base::MutexLock lock(s->mu);
    EXPECT_FALSE(s->weichen().trackPower.at("ost"));
  }
  EXPECT_TRUE(
      logHat("Booster-Temperatur Ostrel Adr.5: Booster war an (A 1, B 0) — vor dem "
             "Kalibrieren ausgeschaltet."));
  EXPECT_TRUE(logHat("Booster-Temperatur Ostrel Adr.5 kalibriert (fest auf 24 °C)"));
}

// Each case checks the exact command sequence as well as the answer, since 0x8E must go out only
// when both outputs have been read as off.
TEST_F(Wartung, CalibrationOutcomes) {
  inventar();
  struct Fall {
    const char* name;
    uint8_t a, b;
    // From which check after a switch-off the fake shows the outputs as off; 0 means it never
    // does.
    int abStatus;
    bool kurz, stationNein;
    std::string body;
    int status;
    std::string antwort;
    std::vector<uint8_t> befehle;  // the commands sent, in order
  };
  const std::string kNochAn =
      "Der Booster meldet sich noch nicht als aus — nichts kalibriert. Bitte gleich noch einmal "
      "versuchen.\n";
  // An output in short is not off and blocks the calibration like one that is on. A short answer
  // still counts as success, only with gemeldet false. In "stays on" six checks follow the switch
  // command, then the state is read again with 0x91 and 0x92, and no 0x8E is sent.
  const std::vector<Fall> faelle = {
      {"both off",
       0,
       0,
       1,
       false,
       false,
       R"({"id":"ost","address":5,"ausschalten":true})",
       200,
       R"({"ok":true,"ergebnis":{"gemeldet":true,"warAnA":false,"warAnB":false}})"
       "\n",
       {0x91, 0x8E}},
      {"short answer",
       0,
       0,
       1,
       true,
       false,
       R"({"id":"ost","address":5})",
       200,
       R"({"ok":true,"ergebnis":{"gemeldet":false,"warAnA":false,"warAnB":false}})"
       "\n",
       {0x91, 0x8E}},
      {"B in short",
       0,
       2,
       1,
       false,
       false,
       R"({"id":"ost","address":5})",
       409,
       "Beide Ausgänge des Boosters müssen aus sein — erst ausschalten, dann kalibrieren.\n",
       {0x91}},
      {"stays on",
       1,
       0,
       0,
       false,
       false,
       R"({"id":"ost","address":5,"ausschalten":true})",
       409,
       kNochAn,
       {0x91, 0x90, 0x91, 0x91, 0x91, 0x91, 0x91, 0x91, 0x91, 0x92}},
      {"unreadable",
       1,
       0,
       1,
       false,
       true,
       R"({"id":"ost","address":5,"ausschalten":true})",
       502,
       "Der Zustand des Boosters ließ sich gerade nicht lesen — nichts gesendet. Bitte noch "
       "einmal versuchen.\n",
       {0x91}},
  };
  for (const Fall& f : faelle) {
    fakes::FakeBusModul b = *fake.bus().modulAn(5);
    b.kanalA = f.a;
    b.kanalB = f.b;
    b.kanaeleAbStatus = f.abStatus;
    b.kalibrierKurz = f.kurz;
    fake.bus().modul(b);
    // Only the last case uses this, so the scripted refusal has no later case to disturb.
    if (f.stationNein) fake.nack(0x91, {});
    fake.bus().vergessen();
    Antwort a = bus("booster/tempcal", f.body);
    EXPECT_EQ(a.status, f.status) << f.name;
    EXPECT_EQ(a.body, f.antwort) << f.name;
    std::vector<uint8_t> cmds;
    for (const fakes::FakeBusAnfrage& x : fake.bus().anfragen()) cmds.push_back(x.cmd);
    EXPECT_EQ(cmds, f.befehle) << f.name;
  }
}

// Switching off and calibrating act on a real layout, so the route must look at the request's
// context again after its first read. The delayed 0x91 answer opens the gap in which the browser
// disconnects.
TEST_F(Wartung, ABrowserGoneBeforeTheSwitchOffGetsNothingSwitchedOrCalibrated) {
  fakes::FakeBusModul b = *fake.bus().modulAn(5);
  b.kanalA = 1;
  fake.bus().modul(b);
  inventar();
  // The outputs come late; the browser leaves meanwhile.
  fake.skript(0x91, {.payload = {1, 5, 1, 0}, .verzoegerung = 500ms});
  fake.bus().vergessen();
  // Read before the client starts, as in post, which cannot be used here because it waits for an
  // answer.
  const int vorher = angenommen.load();
  std::thread t([&] {
    auto c = net::dial(http.adresse(), 5s);
    ASSERT_TRUE(c);
    (void)(*c)->write(adminAnfrage("POST", "/api/interfaces/dravobus/booster/tempcal",
                                   R"({"id":"ost","address":5,"ausschalten":true})"));
    (void)(*c)->close();
  });
  while (angenommen.load() == vorher) std::this_thread::sleep_for(1ms);
  t.join();
  // Takes the lock on each call, since kontext is shared with the transport thread.
  const auto weg = [&] {
    std::lock_guard l(kontextMu);
    return kontext.err().has_value();
  };
  // The disconnect comes through a real socket, so this polls in real time, for up to 500 * 10 ms
  // = 5 s. Only when the context is cancelled does the test wait for the route, so the route finds
  // the browser gone when the outputs arrive.
  for (int i = 0; i < 500 && !weg(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(weg());
  (void)erledigt.recv();
  std::vector<uint8_t> cmds;
  for (const fakes::FakeBusAnfrage& x : fake.bus().anfragen()) cmds.push_back(x.cmd);
  // One read and nothing more: neither the switch command 0x90 nor the calibration 0x8E was sent.
  EXPECT_EQ(cmds, std::vector<uint8_t>{0x91});
  EXPECT_EQ(fake.bus().modulAn(5)->kanalA, 1);
  EXPECT_TRUE(
      logHat("Booster-Temperatur Ostrel Adr.5: der Browser hat nicht mehr gewartet — "
             "nichts ausgeschaltet, nichts kalibriert."))
      << ::testing::PrintToString(prozessZeilen());
}

// The supply set up as 90 tenths of a volt is answered as 9 V, and the protocol byte 0x07 as DCC,
// MM and mfx on with analog off. The profiles on offer, 0 and 2, decide which change is accepted
// below.
TEST_F(Wartung, TheProgravsSupplyProfile) {
  inventar();
  Antwort k = bus("cvprog/config", R"({"id":"ost","address":10})");
  ASSERT_EQ(k.status, 200) << k.body;
  EXPECT_EQ(
      k.body,
      R"({"profile":0,"offered":[0,2],"pps":false,"voltageV":9,"profileVoltages":[9,12,15,20],)"
      R"("protocols":{"dcc":true,"mm":true,"mfx":true,"analog":false},)"
      R"("options":{"railcomPlus":false,"dccA":false,"mfxScan":false}})"
      "\n");
  EXPECT_EQ(bus("cvprog/config", R"({"id":"ost","address":5})").body,
            "Dieses Modul ist kein Dravo-Prograv\n");
  fake.bus().vergessen();
  // Profiles above, below and missing are refused without a question to the bus; a missing profile
  // must not be taken for profile 0.
  for (const char* body :
       {R"({"id":"ost","address":10,"profile":4})", R"({"id":"ost","address":10,"profile":-1})",
        R"({"id":"ost","address":10})"}) {
    Antwort a = bus("cvprog/power", body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(a.body, "Nur die festen Profile 0–3 (9/12/15/20 V) sind erlaubt.\n") << body;
  }
  EXPECT_TRUE(fake.bus().anfragen().empty());
  // Profile 3 is valid in itself, but whether the supply offers 20 V is known only after asking
  // the module, so exactly one reading goes out and no write.
  Antwort zwanzig = bus("cvprog/power", R"({"id":"ost","address":10,"profile":3})");
  EXPECT_EQ(zwanzig.status, 409);
  EXPECT_EQ(zwanzig.body, "Das Netzteil bietet 20 V nicht an.\n");
  EXPECT_EQ(gesendet(0x98), (std::vector<Bytes>{{10}}));

  fake.bus().vergessen();
  Antwort a = bus("cvprog/power", R"({"id":"ost","address":10,"profile":2})");
  ASSERT_EQ(a.status, 200) << a.body;
  // With one byte 0x98 reads, with three it sets: address 10, profile 2 and 150 tenths, that is 15
  // V. The reading at the end supplies the profile and voltage of the answer.
  EXPECT_EQ(gesendet(0x98), (std::vector<Bytes>{{10}, {10, 2, 150}, {10}}));
  EXPECT_EQ(dauer, 1500ms);
  EXPECT_EQ(a.json().find("profile")->asNumber(), 2);
  EXPECT_EQ(a.json().find("voltageV")->asNumber(), 15);
  EXPECT_TRUE(logHat("Prograv 10: PD-Profil auf 15 V gestellt — Netzteil verhandelt neu."));
}

// A request can change DCC and mfx, while MM and analog stay as the module has them, whatever the
// request says about MM. A field left out counts as off.
TEST_F(Wartung, TheProgravsTrackProtocolsKeepMMAndAnalog) {
  inventar();
  Antwort ohne = bus("cvprog/protocols", R"({"id":"ost","address":10})");
  EXPECT_EQ(ohne.status, 400);
  EXPECT_EQ(ohne.body, "protocols fehlt\n");
  struct Fall {
    uint8_t vorher;
    std::string protokolle;
    int status;
    Bytes geschrieben;  // empty: nothing written
  };
  // The bits are DCC 1, MM 2, mfx 4 and analog 8. From 0x0F with DCC and mfx off, 2 + 8 = 0x0A
  // remains. From 0x05 the wish for MM is ignored and the missing mfx drops out, leaving 0x01. In
  // the last case nothing would be left, so the write is refused.
  for (const Fall& f : std::vector<Fall>{
           {0x0F,
            R"({"dcc":false,"mfx":false,"mm":false,"railcomPlus":true,"mfxScan":true})",
            200,
            {10, 0x0A, 0x11}},
           {0x05, R"({"dcc":true,"mm":true,"dccA":true})", 200, {10, 0x01, 0x02}},
           {0x05, R"({"mm":true})", 400, {}},
       }) {
    fakes::FakeBusModul p = *fake.bus().modulAn(10);
    p.gleisProtokolle = f.vorher;
    fake.bus().modul(p);
    fake.bus().vergessen();
    Antwort a =
        bus("cvprog/protocols", R"({"id":"ost","address":10,"protocols":)" + f.protokolle + "}");
    EXPECT_EQ(a.status, f.status) << f.protokolle << a.body;
    std::vector<Bytes> schreiben;
    // The command 0x97 also serves for reading; the three-byte payloads of address, protocols and
    // options are the writes.
    for (const Bytes& x : gesendet(0x97))
      if (x.size() == 3) schreiben.push_back(x);
    EXPECT_EQ(schreiben,
              f.geschrieben.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{f.geschrieben})
        << f.protokolle;
    if (f.status == 400) {
      EXPECT_EQ(a.body, "Mindestens ein Gleisprotokoll muss aktiv bleiben.\n");
    }
  }

  {
    base::MutexLock lock(s->mu);
    // Marks an accessory CV access as running on this station; the route must then refuse before
    // any bus traffic.
    s->zubehoer().zubehoerCVAktiv["ost"] = true;
  }
  fake.bus().vergessen();
  Antwort belegt = bus("cvprog/protocols", R"({"id":"ost","address":10,"protocols":{"dcc":true}})");
  EXPECT_EQ(belegt.status, 409);
  EXPECT_THAT(belegt.body, HasSubstr("Zubehör-CV-Zugriff"));
  EXPECT_TRUE(fake.bus().anfragen().empty());
}

class WartungAdresse : public Wartung {
 protected:
  // Only the new address is sent. The request names no module, because the broadcast reaches
  // whichever module is waiting in programming mode.
  Antwort vergeben(int adresse) {
    return bus("module/address", R"({"id":"ost","address":)" + std::to_string(adresse) + "}");
  }
};

// The checks run from cheap to costly: the range without the bus, then the module list for waiting
// modules and taken addresses, and only then the broadcast. No inventory is needed first, as the
// route reads the list itself.
TEST_F(WartungAdresse, RefusalsBeforeTheBroadcast) {
  for (int adresse : {0, 64}) {
    Antwort a = vergeben(adresse);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, "Die Bus-Adresse muss zwischen 1 und 63 liegen.\n");
  }
  EXPECT_TRUE(fake.bus().anfragen().empty());
  fake.bus().modul({.adresse = 30, .typ = 3, .wartetAufAdresse = true});
  fake.bus().modul({.adresse = 31, .typ = 3, .wartetAufAdresse = true});
  Antwort zwei = vergeben(20);
  EXPECT_EQ(zwei.status, 409);
  EXPECT_EQ(zwei.body,
            "Mehrere Module sind im Programmiermodus — sie bekämen alle dieselbe Adresse. Bitte "
            "nur eines.\n");
  // Leaves module 30 as the only one waiting, so the next refusal is due to the taken address 5.
  fake.bus().entfernen(31);
  Antwort belegt = vergeben(5);
  EXPECT_EQ(belegt.status, 409);
  EXPECT_EQ(belegt.body, "Die gewählte Adresse ist schon belegt.\n");
  EXPECT_TRUE(gesendet(0x95).empty());

  fake.bus().vergessen();
  // The station refuses the broadcast itself. As no module can have taken the address, the route
  // gives up at once instead of searching for it.
  fake.nack(0x95, {});
  Antwort nack = vergeben(20);
  EXPECT_EQ(nack.status, 502);
  EXPECT_EQ(nack.body, "Der Ostrel hat die Adressvergabe abgelehnt — nichts gesendet.\n");
  // No re-check: the list was read once, before.
  EXPECT_EQ(gesendet(0xA0).size(), 1u);

  fake.nack(0xA0, {});
  Antwort liste = vergeben(20);
  EXPECT_EQ(liste.status, 502);
  EXPECT_EQ(liste.body,
            "Die Modulliste des Ostrels ließ sich gerade nicht lesen — nichts gesendet. Bitte "
            "noch einmal versuchen.\n");
}

// The broadcast does not tell who took the address, so the route looks for the module afterwards.
// It counts as confirmed only when it is listed at the new address with its old type and outside
// its bootloader; otherwise the search ends after 8 s with 200 and bestaetigt false.
TEST_F(WartungAdresse, TheModuleIsLookedForAtItsNewAddress) {
  inventar();
  struct Fall {
    const char* name;
    fakes::FakeBusModul neu;  // none waiting: address 0
    bool stumm;
    int adresse;
    bool bestaetigt;
    base::Duration dauer;
  };
  // In the second case the waiting module already sits at the requested address 22, which must not
  // count as taken by another. In the third the station stays silent, yet the module is found at
  // 24, so silence alone is no failure.
  const std::vector<Fall> faelle = {
      {"confirmed",
       {.adresse = 20, .typ = 3, .name = "Neu", .wartetAufAdresse = true},
       false,
       21,
       true,
       1s},
      {"listed at the address itself",
       {.adresse = 22, .typ = 3, .wartetAufAdresse = true},
       false,
       22,
       true,
       1s},
      {"no acknowledgement",
       {.adresse = 23, .typ = 3, .wartetAufAdresse = true},
       true,
       24,
       true,
       1s},
      {"in its bootloader",
       {.adresse = 25, .typ = 3, .wartetAufAdresse = true, .bootloaderNachAdresse = true},
       false,
       26,
       false,
       8s},
      {"another type",
       {.adresse = 27, .typ = 3, .wartetAufAdresse = true, .typNachAdresse = 6},
       false,
       28,
       false,
       8s},
      {"none waiting", {.adresse = 0}, false, 29, false, 8s},
  };
  for (const Fall& f : faelle) {
    if (f.neu.adresse != 0) fake.bus().modul(f.neu);
    fake.bus().adresseOhneAntwort(f.stumm);
    fake.bus().vergessen();
    Antwort a = vergeben(f.adresse);
    ASSERT_EQ(a.status, 200) << f.name << a.body;
    json::Value v = a.json();
    EXPECT_EQ(v.find("bestaetigt")->asBool(), f.bestaetigt) << f.name;
    // The payload holds the two leading bytes and the new address, with no field for the module
    // meant.
    EXPECT_EQ(gesendet(0x95), (std::vector<Bytes>{{0x5C, 0xA7, static_cast<uint8_t>(f.adresse)}}))
        << f.name;
    // The fresh inventory ends it (its name and firmware reads take no time here); an
    // unanswered broadcast first waits out its request.
    if (f.stumm)
      EXPECT_GT(dauer, f.dauer) << f.name;
    else
      EXPECT_EQ(dauer, f.dauer) << f.name;
    if (f.bestaetigt) {
      EXPECT_THAT(json::marshal(*v.find("state")).value(),
                  HasSubstr(base::sprintf(R"({"address":%d,)", f.adresse)))
          << f.name;
      EXPECT_EQ(gespeichert(f.adresse).Address, f.adresse) << f.name;
    }
    // Frees the new address again, so a module from one case is not in the list of the next.
    fake.bus().entfernen(f.adresse);
  }
  EXPECT_TRUE(logHat("Bus-Adresse 21 an Ostrel übernommen."));
  EXPECT_TRUE(logHat("Bus-Adresse 29 an Ostrel: kein Modul meldet sich im Programmiermodus"));
  EXPECT_TRUE(logHat("Bus-Adresse 24 an Ostrel: keine Bestätigung vom Ostrel"));
}

// An unconfirmed search would run for 8 s. Here polling is paused at 2.5 s, and the route stops at
// 3 s with what it has.
TEST_F(WartungAdresse, PausedPollingEndsTheReCheckEarly) {
  inventar();
  // Taken by none: the module waits on at its old slot.
  fake.bus().modul({.adresse = 20, .typ = 3, .wartetAufAdresse = true});
  // The scripted answer takes the place of the fake's own handling, so the station acknowledges
  // the broadcast but module 20 does not move.
  fake.skript(0x95, {});
  base::TaskGroup pause;
  pause.go([this](base::Context) {
    // Runs on the simulated clock, so the pause falls into the middle of the search at the same
    // point in each run.
    uhr.sleep(2500ms);
    s->bus().setBusPollPaused("ost", true);
  });
  fake.bus().vergessen();
  Antwort a = vergeben(21);
  pause.stop();
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_FALSE(a.json().find("bestaetigt")->asBool());
  EXPECT_EQ(dauer, 3s);
  // The stored state is answered: no inventory was read after the pause.
  EXPECT_EQ(gesendet(0xA0).size(), 4u);
  // The name "Nord" comes from the inventory read at the start of the test.
  EXPECT_THAT(json::marshal(*a.json().find("state")).value(), HasSubstr(R"("name":"Nord")"));
}

}  // namespace
}  // namespace talvor::server
