// The module-bus routes, the manual track power and the main switch against the fake Ostrel
// station's module bus, over real HTTP on loopback: refusals, the inventory, booster values, a
// booster's outputs (the Prograv's one-output rule), and what switching track power off and on
// sends and notes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "fakes/fake_ostrel.h"
#include "project/fixtures.h"
#include "server/betrieb/halt.h"
#include "server/bus/bus.h"
#include "server/http_anfrage.h"
#include "server/lok/eine_zentrale.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"
#include "server/zugriff/rollen.h"
#include "server/zugriff/zugriff.h"
#include "sirdal/driver/device.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace drv = sirdal::driver;
using Bytes = std::vector<uint8_t>;
namespace db = sirdal::dravobus;
using ::testing::HasSubstr;

// Fixture that runs a real server against a fake station with three bus modules. A test acts
// through HTTP and then checks up to three places: the frames the fake received, the process log
// and the project's logbook. Routes that talk to the bus need online() first; the channel route
// also needs a stored inventory, because it looks the module up there.
class BusHttp : public EineZentraleHttp {
 protected:
  // Modules and log hook are in place before starten, so the running server never meets a
  // half-filled bus and its first log lines are caught as well.
  void SetUp() override {
    fake.bus().modul({.adresse = 5, .typ = 3, .name = "Nord", .kanalA = 1, .kanalB = 0});
    fake.bus().modul({.adresse = 6, .typ = 6, .name = "Maxi", .kanalA = 0, .kanalB = 0});
    fake.bus().modul({.adresse = 62, .typ = 10, .name = "Prog"});
    prozessLog = [this](std::string_view z) {
      // The hook may run on a server thread while the test thread reads the log, so both sides
      // take logMu.
      std::lock_guard l(logMu);
      log.emplace_back(z);
    };
    starten(ostrelItf(fake.port()));
  }
  Antwort post(std::string_view pfad, std::string_view body) { return senden("POST", pfad, body); }
  // The 200 only says that the request was accepted. The helper therefore waits until the driver's
  // status for "ost" says Online, and a station with no status entry yet counts as not online.
  void online() {
    Antwort on = post("/api/hardware/online", "{}");
    ASSERT_EQ(on.status, 200) << on.body;
    ASSERT_TRUE(bisWahr([&] {
      // Locked anew for each try: holding server->mu around the whole wait would keep the server
      // from storing the status waited for.
      base::MutexLock lock(server->mu);
      auto it = server->treiber().statusesLocked().find("ost");
      return it != server->treiber().statusesLocked().end() && it->second.Online;
    }));
  }
  // Matches a part of a line and looks at everything logged since SetUp, so a hit may come from an
  // earlier step of the same test.
  bool logHat(std::string_view text) {
    std::lock_guard l(logMu);
    for (const std::string& z : log)
      if (z.find(text) != std::string::npos) return true;
    return false;
  }
  // The logbook's entries as "<severity>|<text>".
  std::vector<std::string> logbuch() {
    // Takes server->mu itself, so a caller must have released it. The entries are copied out and
    // can be searched after the lock is gone.
    base::MutexLock lock(server->mu);
    std::vector<std::string> out;
    for (const json::Value& e : server->project.Logbuch) {
      // The severity is marshalled as JSON, so a number 2 becomes "2" and an entry reads
      // "2|Fahrstrom AUS …". A missing field gives an empty part instead of a crash.
      const json::Value *sev = e.find("sev"), *msg = e.find("msg");
      out.push_back((sev ? json::marshal(*sev).value() : "") + "|" +
                    (msg && msg->isString() ? msg->asString() : ""));
    }
    return out;
  }
  // Payloads of the 0x90 commands in the order received, each as address, output A, output B:
  // {0x3E, 1, 0} is address 62 with A on and B off. Call fake.bus().vergessen() first when only
  // the next step's commands should count.
  std::vector<Bytes> kanalBefehle() {
    std::vector<Bytes> out;
    for (const fakes::FakeBusAnfrage& a : fake.bus().anfragen(0x90)) out.push_back(a.payload);
    return out;
  }

  fakes::FakeOstrel fake{{.host = "127.0.0.1"}};
  std::mutex logMu;
  std::vector<std::string> log;
};

// The refusals come in two tables, since some need the station offline and the others need it
// online but without a stored inventory.
TEST_F(BusHttp, RefusalsOfTheBusRoutes) {
  {
    // A second station without a module bus.
    base::MutexLock lock(server->mu);
    project::Interface z = project::testing::itf("z", "Z21");
    z.DeviceID = drv::kProduktZ21;
    z.Host = "127.0.0.1";
    z.Enabled = true;
    server->project.Interfaces.push_back(z);
  }
  // The id is trimmed, as "nix" in the answer shows, and an unknown station gets an empty state
  // with 200, not a 404.
  Antwort leer = senden("GET", "/api/interfaces/dravobus/state?id=%20nix%20");
  EXPECT_EQ(leer.status, 200);
  EXPECT_EQ(leer.body,
            R"({"state":{"interfaceId":"nix","updated":"0001-01-01T00:00:00Z","modules":[]}})"
            "\n");
  // text is looked for as a part of the answer. An empty text matches any body, so such a row
  // checks the status alone.
  struct Fall {
    const char* methode;
    const char* pfad;
    const char* body;
    int status;
    const char* text;
  };
  // The 503 row only holds while "ost" is offline, so this table must run before online(). An id
  // of blanks counts as missing (400), but " ost" is not trimmed here and names no station (404),
  // unlike in the state route above.
  const std::vector<Fall> vorOnline = {
      {"POST", "inventory", R"({"id":"ost"})", 503, "Dravo-Ostrel ist nicht online"},
      {"POST", "inventory", R"({"id":" "})", 400, "Interface-ID fehlt"},
      {"POST", "inventory", R"({"id":" ost"})", 404, "Interface nicht gefunden"},
      {"POST", "boosters", R"({"id":"z"})", 400, "Dieses Interface besitzt keinen Dravo-Bus"},
      {"POST", "channel", R"({"id":)", 400, ""},
      {"GET", "inventory", "", 405, "Methode nicht erlaubt"},
      {"POST", "state", "", 405, "Methode nicht erlaubt"},
  };
  // Module 5 does sit on the fake bus, yet the channel request gets 404: the server goes by its
  // stored inventory, and none has been loaded.
  const std::vector<Fall> nachOnline = {
      {"POST", "boosters", R"({"id":"ost"})", 409,
       "Dravo-Bus-Modulbestand wurde noch nicht geladen"},
      {"POST", "channel", R"({"id":"ost","address":5,"channelA":1})", 404,
       "Booster-Modul nicht gefunden"},
  };
  const auto pruefen = [&](const std::vector<Fall>& faelle) {
    for (const Fall& f : faelle) {
      Antwort a = senden(f.methode, std::string("/api/interfaces/dravobus/") + f.pfad, f.body);
      EXPECT_EQ(a.status, f.status) << f.pfad << " " << f.body;
      EXPECT_THAT(a.body, HasSubstr(f.text)) << f.pfad << " " << f.body;
    }
  };
  pruefen(vorOnline);
  // The bus never answers its inventory, so the supervisor stores no state while the refusals
  // of a station without one are asked.
  fake.skript(0xA0, {.still = true});
  online();
  pruefen(nachOnline);
  // The refused channel requests must not have reached the bus, not even the one with a valid
  // address.
  EXPECT_TRUE(kanalBefehle().empty());

  // Switching outputs needs "operate"; reading the state only "observe".
  const auto sitzung = [](std::string_view rolle) {
    BrowserSession s;
    s.role = rolle;
    s.capabilities = capabilitiesFor(rolle, false, kHostOnly);
    return s;
  };
  const BrowserSession beob = sitzung("observe"), bed = sitzung("operate");
  EXPECT_FALSE(sessionAllowedForRequest("/api/interfaces/dravobus/channel", "POST", beob));
  EXPECT_TRUE(sessionAllowedForRequest("/api/interfaces/dravobus/channel", "POST", bed));
  EXPECT_TRUE(sessionAllowedForRequest("/api/interfaces/dravobus/state", "GET", beob));
  // The right to switch outputs does not include reloading the inventory: "operate" is refused
  // here.
  EXPECT_FALSE(sessionAllowedForRequest("/api/interfaces/dravobus/inventory", "POST", bed));
}

// Follows one station through a loaded inventory, switched outputs, a refused command and a failed
// reload. The order matters, since each step builds on the state stored by the one before.
TEST_F(BusHttp, InventoryBoostersAndChannels) {
  online();
  Antwort inv = post("/api/interfaces/dravobus/inventory", R"({"id":"ost"})");
  ASSERT_EQ(inv.status, 200) << inv.body;
  EXPECT_TRUE(logHat("Dravo-Bus-Modulbestand Ostrel: 3 Modul(e)."));
  EXPECT_THAT(inv.body, HasSubstr(R"("name":"Prog")"));

  Antwort b = post("/api/interfaces/dravobus/boosters", R"({"id":"ost"})");
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_THAT(b.body, HasSubstr(R"("interfaceId":"ost")"));

  // The Prograv switches one output only, A first.
  struct Fall {
    const char* body;
    Bytes gesendet;
  };
  // Address 62 is 0x3E. With both outputs asked for, A wins and B is sent as 0; with A off, B goes
  // through. The booster at address 5 gets its request unchanged.
  for (const Fall& f : std::vector<Fall>{
           {R"({"id":"ost","address":62,"channelA":1,"channelB":1})", {0x3E, 1, 0}},
           {R"({"id":"ost","address":62,"channelA":0,"channelB":1})", {0x3E, 0, 1}},
           {R"({"id":"ost","address":5,"channelA":1,"channelB":0})", {0x05, 1, 0}},
       }) {
    // Drops the commands of the row before, so the comparison below can demand exactly one.
    fake.bus().vergessen();
    Antwort a = post("/api/interfaces/dravobus/channel", f.body);
    ASSERT_EQ(a.status, 200) << f.body << " " << a.body;
    EXPECT_EQ(kanalBefehle(), std::vector<Bytes>{f.gesendet}) << f.body;
  }
  EXPECT_TRUE(logHat("Boosterkanäle Ostrel Adr.5: A=1 B=0"));
  // The outputs were read back after the command.
  EXPECT_EQ(fake.bus().modulAn(62)->kanalB, 1);
  EXPECT_THAT(post("/api/interfaces/dravobus/state", "").body, HasSubstr("Methode"));
  // Shows module 62 as the second row left it, A off and B on; the third row only touched address
  // 5.
  Antwort st = senden("GET", "/api/interfaces/dravobus/state?id=ost");
  EXPECT_THAT(st.body, HasSubstr(R"("channelA":0,"channelB":1)"));

  fake.nack(0x90, {});
  // The body leaves out both outputs, which counts as switching both off. The station's NACK comes
  // back as 502.
  Antwort nein = post("/api/interfaces/dravobus/channel", R"({"id":"ost","address":5})");
  EXPECT_EQ(nein.status, 502);
  EXPECT_TRUE(logHat("Boosterkanal Ostrel Adr.5 fehlgeschlagen"));

  // A failed inventory replaces the known modules by the error state.
  fake.nack(0xA0, {});
  Antwort kaputt = post("/api/interfaces/dravobus/inventory", R"({"id":"ost"})");
  EXPECT_EQ(kaputt.status, 502);
  EXPECT_THAT(kaputt.body, HasSubstr("Dravo-Bus-Modulbestand konnte nicht abgefragt werden"));
  EXPECT_TRUE(logHat("Dravo-Bus-Modulbestand Ostrel konnte nicht gelesen werden"));
  // Taken only after the last request, because the handlers need server->mu too. The state must be
  // fetched under it.
  base::MutexLock lock(server->mu);
  Bus::StatePtr fehler = server->bus().busStateLocked("ost");
  ASSERT_TRUE(fehler);
  EXPECT_TRUE(fehler->Modules.empty());
  EXPECT_THAT(fehler->Error, HasSubstr("NACK"));
}

// At the start output A of module 5 is the only one switched on, so turning it off leaves the main
// track dead. That has to raise the station's off generation, record track power as off and write
// a logbook entry.
TEST_F(BusHttp, SwitchingTheLastOutputOffAnnouncesItAndSetsTrackPowerOff) {
  online();
  ASSERT_EQ(post("/api/interfaces/dravobus/inventory", R"({"id":"ost"})").status, 200);
  // Read right before the command, so that gen + 1 means exactly one announcement. A station
  // without an entry reads as 0 through operator[].
  const uint64_t gen = server->betriebshalt().ausGenStand()["ost"];
  Antwort a = post("/api/interfaces/dravobus/channel", R"({"id":"ost","address":5})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(server->betriebshalt().ausGenStand()["ost"], gen + 1);
  {
    // The inner block releases server->mu before logbuch() takes it again.
    base::MutexLock lock(server->mu);
    // at() throws if nothing was recorded, so a missing entry cannot pass for "off".
    EXPECT_FALSE(server->weichen().trackPower.at("ost"));
  }
  EXPECT_THAT(logbuch(), ::testing::Contains("2|Fahrstrom AUS — die Booster sind stromlos."));
}

TEST_F(BusHttp, TrackPowerOffGoesToEveryBooster) {
  online();
  ASSERT_EQ(post("/api/interfaces/dravobus/inventory", R"({"id":"ost"})").status, 200);
  // A switching note needs a reading of the outputs from before the command; the supervisor's
  // own first poll may not have come yet on a loaded machine.
  server->bus().pollBusOnce("ost", false);
  // Opened before the command, so the change it broadcasts cannot be missed.
  SseStrom zub = sseOeffnen(http.adresse(),
                            "GET /api/accessory/stream HTTP/1.1\r\nHost: pc\r\n"
                            "X-Dravo-Sirdal-Admin: token\r\n\r\n");
  Antwort a = post("/api/track/power", R"({"on":false})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true,\"on\":false}\n");
  // 0xFF is the address of none of the modules here (5, 6, 62), yet the poll further down finds
  // module 5 switched off by this command.
  EXPECT_THAT(kanalBefehle(), ::testing::Contains(Bytes{0xFF, 0, 0}));
  EXPECT_TRUE(logHat("Fahrstrom AUS (manuell geschaltet)."));
  EXPECT_THAT(logbuch(), ::testing::Contains("2|Fahrstrom AUS — die Booster sind stromlos."));
  bool gesehen = false;
  // The first events may still show the state from before the command, so up to ten are read. No
  // further event ends the loop early.
  for (int i = 0; i < 10 && !gesehen; ++i) {
    std::optional<json::Value> e = zub.naechstes("accessory");
    if (!e) break;
    gesehen =
        json::marshal(*e).value_or("").find(R"("trackPower":{"ost":false})") != std::string::npos;
  }
  EXPECT_TRUE(gesehen) << zub.gelesen;

  // The next poll reads the outputs the command switched off: a switching note, no alarm.
  server->bus().pollBusOnce("ost", false);
  // The note is the difference between two readings: output A of module 5 was on in the poll
  // before the command and is off in this one.
  const std::string geschaltet = "2|Booster geschaltet — Booster 5 Kanal A: EIN → AUS.";
  ASSERT_TRUE(bisWahr([&] {
    std::vector<std::string> l = logbuch();
    return std::find(l.begin(), l.end(), geschaltet) != l.end();
  })) << ::testing::PrintToString(logbuch());
  // Checked only after the note has appeared, when the poll's result has reached the logbook.
  for (const std::string& e : logbuch()) EXPECT_THAT(e, ::testing::Not(HasSubstr("obwohl")));
}

// Only modules 3 and 6 remain on the bus, one of type 3 and one of type 6, so the commands show
// how the main switch treats the outputs of each.
TEST_F(BusHttp, TheMainSwitchGoesThroughTheBoosters) {
  fake.bus().entfernen(62);
  fake.bus().entfernen(5);
  fake.bus().modul({.adresse = 3, .typ = 3});
  online();
  ASSERT_EQ(post("/api/interfaces/dravobus/inventory", R"({"id":"ost"})").status, 200);
  // Forgets the inventory's traffic, so the lists below hold what came after it.
  fake.bus().vergessen();
  Antwort an = post("/api/power/master", R"({"on":true})");
  ASSERT_EQ(an.status, 200) << an.body;
  EXPECT_THAT(an.body, HasSubstr(R"("switched":["ost"])"));
  // Output B of the large booster is no main track: it stays off.
  std::vector<uint8_t> befehle;
  for (const fakes::FakeBusAnfrage& x : fake.bus().anfragen())
    if (x.cmd == 0x90 || x.cmd == 0x91 || x.cmd == 0x92) befehle.push_back(x.cmd);
  // Type 3 gets both outputs, type 6 only A. The comparison also fixes the order: address 3 before
  // address 6.
  EXPECT_EQ(kanalBefehle(), (std::vector<Bytes>{{3, 1, 1}, {6, 1, 0}}));
  // The outputs are read back after the commands.
  const auto letzter = std::find(befehle.rbegin(), befehle.rend(), 0x90).base();
  EXPECT_NE(std::find(letzter, befehle.end(), 0x91), befehle.end());
  EXPECT_NE(std::find(letzter, befehle.end(), 0x92), befehle.end());
  {
    base::MutexLock lock(server->mu);
    EXPECT_TRUE(server->weichen().trackPower.at("ost"));
  }

  fake.bus().vergessen();
  // An empty body counts as switching off.
  Antwort aus = post("/api/power/master", "");
  ASSERT_EQ(aus.status, 200) << aus.body;
  EXPECT_EQ(kanalBefehle(), (std::vector<Bytes>{{3, 0, 0}, {6, 0, 0}}));
  base::MutexLock lock(server->mu);
  EXPECT_FALSE(server->weichen().trackPower.at("ost"));
}

TEST_F(BusHttp, TheStreamsSendTheStoredStateThenEachBroadcast) {
  // Unlike the state route, the stream refuses an unknown station.
  EXPECT_EQ(senden("GET", "/api/interfaces/dravobus/stream?id=nix").status, 404);
  {
    base::MutexLock lock(server->mu);
    project::Interface z = project::testing::itf("z", "Z21");
    z.DeviceID = drv::kProduktZ21;
    z.Enabled = true;
    server->project.Interfaces.push_back(z);
  }
  Antwort ohne = senden("GET", "/api/interfaces/dravobus/stream?id=z");
  EXPECT_EQ(ohne.status, 400);
  EXPECT_EQ(ohne.body, "Dieses Interface besitzt keinen Dravo-Bus\n");

  online();
  ASSERT_EQ(post("/api/interfaces/dravobus/inventory", R"({"id":"ost"})").status, 200);
  // Starts with a blank because it is appended directly to the request target.
  const std::string kopf = " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n\r\n";
  SseStrom eins =
      sseOeffnen(http.adresse(), "GET /api/interfaces/dravobus/stream?id=%20ost" + kopf);
  // A blank id is trimmed to nothing and subscribes to all stations. The events then carry the
  // station in their name, "state:ost" instead of "state".
  SseStrom alle = sseOeffnen(http.adresse(), "GET /api/interfaces/dravobus/stream?id=%20" + kopf);
  std::optional<json::Value> erst = eins.naechstes("state");
  ASSERT_TRUE(erst) << eins.gelesen;
  EXPECT_THAT(json::marshal(*erst).value(), HasSubstr(R"("name":"Prog")"));
  ASSERT_TRUE(alle.naechstes("state:ost")) << alle.gelesen;
  EXPECT_EQ(alle.gelesen.find("state:z"), std::string::npos);

  // A state handed to the stream reaches both forms.
  db::State neu;
  {
    // The stored state is shared and const, so the test changes a copy of its own.
    base::MutexLock lock(server->mu);
    neu = *server->bus().busStateLocked("ost");
  }
  neu.Error = "Messwerte: weg";
  // A subscriber whose one slot still holds the poll's last state misses a broadcast: under
  // load its forwarder may not have taken it yet. So the state is handed on until it shows.
  const auto zeigt = [&](SseStrom& strom, std::string_view event) {
    // Each round hands the state on once and then reads until 500 ms pass without an event,
    // skipping states that come from polls. After 20 rounds the stream counts as not served.
    for (int runde = 0; runde < 20; ++runde) {
      server->bus().broadcastBus("ost", std::make_shared<const db::State>(neu));
      while (std::optional<json::Value> e = strom.naechstes(event, 500ms))
        if (json::marshal(*e).value().find("Messwerte: weg") != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(zeigt(eins, "state")) << eins.gelesen;
  EXPECT_TRUE(zeigt(alle, "state:ost")) << alle.gelesen;
}

}  // namespace
}  // namespace talvor::server
