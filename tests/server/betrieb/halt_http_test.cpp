// ALL HALT, the main switch, one station's track power, the drive locks and the command
// station's own reports, over real HTTP on 127.0.0.1 with the fake Z21 station on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "base/http/recorder.h"
#include "fakes/fake_driver.h"
#include "fakes/fake_z21.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/betrieb/halt.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// A missing key gives a shared empty value, so calls can be nested without a check in between.
// Otherwise the reference points into v: with a temporary argument, the result has to be read or
// copied within the same statement.
const json::Value& feld(const json::Value& v, std::string_view k) {
  static const json::Value leer;
  const json::Value* f = v.find(k);
  return f ? *f : leer;
}

// Text that does not parse fails the test with the text as its message, but the caller still gets
// a value and goes on.
json::Value alsJson(const std::string& text) {
  json::Value v;
  EXPECT_TRUE(json::unmarshal(text, v)) << text;
  return v;
}

project::Loco lok(std::string id, int64_t adresse) {
  project::Loco l;
  l.ID = std::move(id);
  l.Name = l.ID;
  l.Address = adresse;
  l.Protocol = "dcc";
  l.SpeedSteps = 128;
  return l;
}

// Places the train in the given block but sets no home block; tests that need one add it through
// ergaenzen.
project::Train zug(std::string id, std::string lok, std::string block) {
  project::Train t;
  t.ID = std::move(id);
  t.Name = t.ID;
  t.Locos.push_back(project::TrainVehicle{.ID = std::move(lok)});
  t.Placement.emplace();
  t.Placement->BlockID = std::move(block);
  return t;
}

// Runs a whole server over HTTP against a fake station. A test first sets dispatcher and
// ergaenzen, then calls starten, and calls online if it needs the hardware; the station counts
// what it receives from its start on.
class HaltHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, so several runs do not get in each other's way.
    auto f = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0");
    ASSERT_TRUE(f) << f.error().message();
    fake = std::move(*f);
  }
  // Not part of SetUp, because the environment and the project are fixed here: dispatcher is
  // copied into the lookup, and a later change to it has no effect.
  void starten() {
    ServerUmgebung u = stilleUmgebung([cfg = konfig.pfad(), an = dispatcher](std::string_view n) {
      if (n == "DRAVO_DISPATCHER") return std::string(an ? "1" : "");
      return n == "XDG_CONFIG_HOME" ? cfg : std::string();
    });
    u.prozessLog = [this](std::string_view z) {
      // The server writes log lines while the test thread reads them, so both sides take logMu.
      std::lock_guard lock(logMu);
      log.emplace_back(z);
    };
    u.laden = [this](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::Interface z = project::testing::itf("z", "Z21");
      z.DeviceID = 122;
      // The interface points to the fake station's own address, known once SetUp has started it.
      z.Host = fake->host();
      z.Capabilities = {"drive", "switch"};
      z.Enabled = true;
      f.Interfaces = {z};
      f.Locos = {lok("l3", 3), lok("l4", 4)};
      f.Trains = {zug("T3", "l3", "B1"), zug("T4", "l4", "B2")};
      // Runs after the defaults, so a test can add to them or replace them, and before Normalize,
      // so its additions are normalised too.
      if (ergaenzen) ergaenzen(f);
      project::Normalize(f, "1.0.2");
      return f;
    };
    // The server needs the address before it is built, while the HTTP side needs the server's
    // routes, so the address exists before requests are accepted.
    server = std::make_unique<Server>("1.0.2", http.adresse(), "token", std::move(u));
    server->start();
    http.starten(server->Routes());
  }
  void TearDown() override {
    // The log is printed for failed tests alone; it often shows which refusal stood behind an
    // unexpected answer.
    if (HasFailure()) {
      std::lock_guard lock(logMu);
      for (const std::string& l : log) std::fprintf(stderr, "%s\n", l.c_str());
    }
    // HTTP ends first, so no request can reach a server that has already stopped. The server is
    // null if a test ended before starten.
    http.beenden();
    if (server) server->stop();
  }
  // Builds the request by hand, with the admin header and the body's exact length.
  std::string kopf(std::string_view methode, std::string_view pfad, std::string_view body,
                   bool schliessen = true) {
    std::string k = std::string(methode) + " " + std::string(pfad) +
                    " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n";
    // Event streams leave this header out, because their connection has to stay open after the
    // first answer.
    if (schliessen) k += "Connection: close\r\n";
    return k + "\r\n" + std::string(body);
  }
  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "") {
    return zerlegen(anfrage(http.adresse(), kopf(methode, pfad, body)));
  }
  // Online, with the station's subscription in place and the connection's own zeroing done.
  void online() {
    Antwort a = senden("POST", "/api/hardware/online");
    ASSERT_EQ(a.status, 200) << a.body;
    // Masking and comparing with the full mask demands all three bits: flags of 0x00000101 would
    // not pass, although two of them are set.
    ASSERT_TRUE(fake->warteAuf(
        [&](const auto&) {
          for (const auto& [_, flags] : fake->clients())
            if ((flags & 0x00010111u) == 0x00010111u) return true;
          return false;
        },
        5s));
    // Going online sends step 0 once to each placed locomotive. Waiting for it here fixes the
    // starting count, so tests after it wait for the second one.
    ASSERT_TRUE(anzahlWarten(stufe0(3), 1));
    ASSERT_TRUE(anzahlWarten(stufe0(4), 1));
  }
  // The datagram a Z21 gets for step 0, or with nothalt for an emergency stop. The first byte is
  // the length of 10 and the last one the XOR from 0xE4 on: for address 3 at step 0 that is
  // E4^13^00^03^80 = 74. Both kinds differ in their bytes and are counted apart.
  static std::string stufe0(int adresse, bool nothalt = false) {
    const int fahr = nothalt ? 0x81 : 0x80;
    return rohBytes(
        {0x0A, 0x00, 0x40, 0x00, 0xE4, 0x13, 0x00, adresse, fahr, 0x13 ^ adresse ^ fahr ^ 0xE4});
  }
  // Counts from the start of the fake station and not from the call, so n has to include what was
  // sent earlier.
  bool anzahlWarten(const std::string& d, size_t n) {
    return fake->warteAuf([&](const auto&) { return fake->empfangenAnzahl(d) >= n; }, 15s);
  }
  int64_t imLogWarten(std::string_view text) {
    // Polls 300 times at 50 ms, about 15 s, and ends with the first hit. The result is 0 if the
    // line never came.
    for (int i = 0; i < 300 && imLog(text) == 0; ++i) std::this_thread::sleep_for(50ms);
    return imLog(text);
  }
  int64_t imLog(std::string_view text) {
    std::lock_guard lock(logMu);
    int64_t n = 0;
    // Adds 1 for a line that contains the text, however often it does, so the result is a number
    // of lines.
    for (const std::string& l : log) n += l.find(text) != std::string::npos;
    return n;
  }
  // Until the station's short circuit has come in as its report.
  bool kurzschlussGemeldet() {
    for (int i = 0; i < 300; ++i) {
      {
        // Taken anew in each round and released before the pause; the server needs the same lock
        // to record the report that is awaited here.
        base::MutexLock lock(server->mu);
        if (server->betriebshalt().fahrSperreAlleLocked() ==
            "Kurzschluss an der Zentrale Z21 — kein Fahrstrom")
          return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  json::Value::Array logbuch() {
    // Copied, because feld returns a reference into a value that is gone at the end of this line.
    const json::Value v = feld(alsJson(senden("GET", "/api/logbuch").body), "logbuch");
    // An empty logbook may come as something other than an array; the caller then gets an empty
    // one.
    return v.isArray() ? v.asArray() : json::Value::Array{};
  }
  std::string liveAllHalt() {
    return feld(alsJson(senden("GET", "/api/live").body), "allHalt").asString();
  }

  // Read once by starten; a test that wants the dispatcher off sets this before.
  bool dispatcher = true;
  // Optional change to the project, applied each time the loader runs.
  std::function<void(project::File&)> ergaenzen;
  std::mutex logMu;
  std::vector<std::string> log;
  project::testing::TempOrdner konfig;
  std::unique_ptr<fakes::FakeZ21> fake;
  EchterHttpServer http;
  // Declared last and therefore destroyed first, while the fake station, the HTTP server and the
  // log that its callbacks use still exist.
  std::unique_ptr<Server> server;
};

TEST_F(HaltHttp, AllHaltSendsStepZeroAtTheStationAndLatchesForEveryWindow) {
  starten();
  // Before any hardware: a halt needs it, a release does not; other methods are refused.
  Antwort offline = senden("POST", "/api/operate/allhalt", "{}");
  EXPECT_EQ(offline.status, 503);
  EXPECT_EQ(offline.body, "Hardware ist offline. Bitte ein Interface online schalten.\n");
  EXPECT_EQ(senden("GET", "/api/operate/allhalt").status, 405);
  // The mode plays no part in a release: the latch in the answer is empty although "nothalt" was
  // sent.
  Antwort los = senden("POST", "/api/operate/allhalt", R"({"on":false,"mode":"nothalt"})");
  EXPECT_EQ(los.status, 200);
  EXPECT_EQ(los.body, "{\"ok\":true,\"on\":false,\"allHalt\":\"\"}\n");

  online();
  // Opened before the halt, since the event it waits for is sent at the moment of the halt.
  SseStrom strom = sseOeffnen(http.adresse(), kopf("GET", "/api/stream", "", false));
  Antwort a = senden("POST", "/api/operate/allhalt", "{}");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body,
            "{\"ok\":true,\"on\":true,\"allHalt\":\"soft\",\"stopped\":2,\"analog\":0,"
            "\"analogOffen\":null}\n");
  // The first one came from going online, the second is the halt.
  EXPECT_TRUE(anzahlWarten(stufe0(3), 2));
  EXPECT_TRUE(anzahlWarten(stufe0(4), 2));
  EXPECT_EQ(imLog("ALLE HALT (soft): 2 platzierte Lok(s) auf Fahrstufe 0 (ohne die sanft "
                  "bremsenden) (gilt für alle Fenster)."),
            1);
  // The stream may greet with the release sent before it opened.
  bool gesehen = false;
  // Takes up to three events and compares the whole JSON, so a release seen first is passed over.
  for (int i = 0; i < 3 && !gesehen; ++i) {
    std::optional<json::Value> e = strom.naechstes("follower:allhalt", 10s);
    if (!e) break;
    gesehen = json::marshal(*e).value_or("") == R"({"follower":{"kind":"allhalt","mode":"soft"}})";
  }
  EXPECT_TRUE(gesehen) << strom.gelesen;
  EXPECT_EQ(liveAllHalt(), "soft");
  EXPECT_EQ(feld(alsJson(senden("GET", "/api/state").body), "allHalt").asString(), "soft");
  // A window that opens now learns the latch from the follower feed's greeting.
  SseStrom neu = sseOeffnen(http.adresse(), kopf("GET", "/api/stream", "", false));
  std::optional<json::Value> hallo = neu.naechstes("follower", 10s);
  ASSERT_TRUE(hallo) << neu.gelesen;
  EXPECT_NE(json::marshal(*hallo).value_or("").find("\"allHalt\":\"soft\""), std::string::npos);
  {
    // The scope is kept short because the requests that follow need the same lock in the server.
    base::MutexLock lock(server->mu);
    EXPECT_EQ(server->betriebshalt().fahrSperreAlleLocked(),
              "STOP ist aktiv — erst STOP aufheben, dann losfahren");
  }

  // The emergency kind sets the emergency flag; an unknown kind is the soft one.
  EXPECT_EQ(
      feld(alsJson(senden("POST", "/api/operate/allhalt", R"({"mode":"nothalt"})").body), "allHalt")
          .asString(),
      "nothalt");
  // One is enough here: this datagram carries the emergency value and was not sent before.
  EXPECT_TRUE(anzahlWarten(stufe0(3, true), 1));
  EXPECT_TRUE(anzahlWarten(stufe0(4, true), 1));
  EXPECT_EQ(
      feld(alsJson(senden("POST", "/api/operate/allhalt", R"({"mode":"schnell"})").body), "allHalt")
          .asString(),
      "soft");

  Antwort frei = senden("POST", "/api/operate/allhalt", R"({"on":false})");
  EXPECT_EQ(frei.body, "{\"ok\":true,\"on\":false,\"allHalt\":\"\"}\n");
  EXPECT_EQ(liveAllHalt(), "");
  // Two lines: the release sent offline at the start counts as well as this one.
  EXPECT_EQ(imLog("ALLE HALT gelöst (gilt für alle Fenster; kein Auto-Weiterfahren)."), 2);
}

// Switched off while trains may run: the placed locomotives and one driven by hand get step 0
// at the station before the program leaves it.
TEST_F(HaltHttp, GoingOfflineStopsEveryLocomotiveBeforeTheStationIsLeft) {
  // Locomotive 5 is on no train. It has no place on the layout, so it gets its stop for being
  // driven by hand.
  ergaenzen = [](project::File& f) { f.Locos.push_back(lok("l5", 5)); };
  starten();
  online();
  const Antwort hand = senden("POST", "/api/loco/speed",
                              R"({"address":5,"speedSteps":128,"speed":20,"direction":"forward"})");
  ASSERT_EQ(hand.status, 200) << hand.body;
  // Until the station's stream shows locomotive 5 moving.
  const auto faehrt5 = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    // Looks at the state the server got back from the station, so the drive command has made the
    // whole way and not just been accepted.
    base::MutexLock lock(server->mu);
    for (const auto& [_, st] : server->lok().locoLive)
      if (st && st->Locos)
        for (const LocoLive& l : *st->Locos)
          if (l.Address == 5 && l.Speed > 0) return true;
    return false;
  };
  // Waits up to 200 times 20 ms, about 4 s. Going offline earlier could miss a locomotive not yet
  // known to move.
  for (int i = 0; i < 200 && !faehrt5(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(faehrt5());

  // Marks how many datagrams exist so far. The condition is true at once; the call merely serves
  // to look at the fake station's list.
  size_t bisher = 0;
  (void)fake->warteAuf(
      [&](const std::vector<fakes::FakeZ21Datagramm>& d) {
        bisher = d.size();
        return true;
      },
      1s);
  const Antwort a = senden("POST", "/api/hardware/offline");
  ASSERT_EQ(a.status, 200) << a.body;
  // Two for the placed locomotives, because going online already sent one. Locomotive 5 had none
  // before, so one is enough.
  EXPECT_TRUE(anzahlWarten(stufe0(3), 2));
  EXPECT_TRUE(anzahlWarten(stufe0(4), 2));
  EXPECT_TRUE(anzahlWarten(stufe0(5), 1));
  EXPECT_EQ(imLog("Vor dem Trennen: 2 platzierte Lok(s) auf Fahrstufe 0."), 1);
  EXPECT_EQ(imLog("Alle Hardwareverbindungen offline geschaltet."), 1);
  // Every halt went out before the program logged off from the station.
  const std::string abmelden = rohBytes({0x04, 0x00, 0x30, 0x00});
  std::vector<std::string> danach;
  ASSERT_TRUE(fake->warteAuf(
      [&](const std::vector<fakes::FakeZ21Datagramm>& d) {
        // The condition may run many times over the growing list, so it starts from empty each
        // time.
        danach.clear();
        // Leaves out what came before the request. Otherwise the step 0 from going online would
        // count as the halt looked for.
        for (size_t i = bisher; i < d.size(); ++i)
          if (d[i].empfangen) danach.push_back(d[i].bytes);
        return std::find(danach.begin(), danach.end(), abmelden) != danach.end();
      },
      5s));
  const auto ab = std::find(danach.begin(), danach.end(), abmelden);
  // The search ends at the log-off: a halt sent after it would not be found and the test would
  // fail.
  for (int adresse : {3, 4, 5})
    EXPECT_NE(std::find(danach.begin(), ab, stufe0(adresse)), ab) << adresse;
  // After the disconnect a drive command is refused and not kept for later.
  EXPECT_EQ(senden("POST", "/api/loco/speed", R"({"address":5,"speed":10})").status, 503);
}

TEST_F(HaltHttp, AllGoAndHomeRunAskTheEngineAndAreRefusedWhileLatched) {
  starten();
  EXPECT_EQ(senden("GET", "/api/operate/allgo").status, 405);
  EXPECT_EQ(senden("GET", "/api/operate/homerun").status, 405);
  EXPECT_EQ(senden("POST", "/api/operate/allgo").body,
            "Hardware ist offline. Bitte ein Interface online schalten.\n");
  const std::string leer =
      "\"unterwegs\":[],\"schonDa\":[],\"ohneHeimat\":2,\"bisBahnhof\":[],\"bleibenStehen\":[],"
      "\"ruhen\":0}\n";
  // A cancel needs no hardware; a body that is no clear "on" changes nothing.
  Antwort ab = senden("POST", "/api/operate/homerun", R"({"on":false})");
  // A cancel while nothing is on its way succeeds with empty lists.
  EXPECT_EQ(ab.status, 200);
  EXPECT_EQ(ab.body,
            "{\"ok\":true,\"on\":false,\"unterwegs\":[],\"schonDa\":[],\"ohneHeimat\":0,"
            "\"bisBahnhof\":[],\"bleibenStehen\":[],\"ruhen\":0}\n");
  // Broken JSON, a string, null and an array are all refused. A missing "on" is different: the
  // empty object further down counts as a start.
  for (const char* falsch : {"{kaputt", R"({"on":"nein"})", R"({"on":null})", "[true]"}) {
    Antwort a = senden("POST", "/api/operate/homerun", falsch);
    EXPECT_EQ(a.status, 400) << falsch;
    EXPECT_EQ(a.body, "erwarte {\"on\": true|false}\n") << falsch;
  }
  // Neither the refused bodies nor the cancel with no train on its way wrote a line.
  EXPECT_EQ(imLog("Heimfahren:"), 0);

  online();
  // The latch alone causes the two refusals below: the hardware is online and the dispatcher is
  // armed.
  ASSERT_EQ(senden("POST", "/api/operate/allhalt", "{}").status, 200);
  EXPECT_EQ(senden("POST", "/api/operate/allgo").body,
            "{\"ok\":false,\"reason\":\"ALLE HALT ist aktiv — erst lösen, dann losfahren\"}\n");
  EXPECT_EQ(senden("POST", "/api/operate/homerun", "{}").body,
            "{\"ok\":false,\"reason\":\"ALLE HALT ist aktiv — erst lösen, dann heimfahren\"}\n");
  // Cancelling works even while the halt is latched.
  EXPECT_EQ(senden("POST", "/api/operate/homerun", R"({"on":false})").status, 200);
  ASSERT_EQ(senden("POST", "/api/operate/allhalt", R"({"on":false})").status, 200);

  // Neither train has a home track.
  Antwort los = senden("POST", "/api/operate/allgo");
  EXPECT_EQ(los.body, "{\"ok\":true,\"started\":[],\"ohneHeimat\":2,\"nichtDaheim\":0}\n");
  EXPECT_EQ(imLog("ALLE GO: 0 Zug/Züge auf ihrem Heimatgleis fahren los (2 ohne Heimatgleis, 0 "
                  "stehen woanders)."),
            1);
  // Both trains are counted as ohneHeimat and nothing moves, yet the answer is ok: having no one
  // to send home is no failure.
  EXPECT_EQ(senden("POST", "/api/operate/homerun").body, "{\"ok\":true,\"on\":true," + leer);
  EXPECT_EQ(imLog("🏠 Heimfahren: 0 unterwegs, 0 standen schon daheim, 2 ohne Heimatgleis."), 1);

  // An engine that takes the message but never answers.
  server->follower().nachbarn.followerAnswerAllGo = [](follower::followerLauf&,
                                                       follower::followerAllGoMsg&) {};
  // The hook now returns without an answer, so the request has to end by its own time limit
  // instead of hanging.
  Antwort stumm = senden("POST", "/api/operate/allgo");
  EXPECT_EQ(stumm.status, 503);
  EXPECT_EQ(stumm.body, "Follower-Engine antwortet nicht\n");
}

// T at home in the other block of its home station, V a block away from home, W without one.
TEST_F(HaltHttp, AllGoAndHomeRunWithThreeTrainsAtTheStation) {
  ergaenzen = [](project::File& f) {
    f.Trains = {zug("T", "l3", "H2"), zug("V", "l4", "M"), zug("W", "l3", "S")};
    // T and V share the home block H1; W keeps none.
    f.Trains[0].Placement->HomeBlockID = "H1";
    f.Trains[1].Placement->HomeBlockID = "H1";
    json::Value st;
    ASSERT_TRUE(json::unmarshal(R"({"id":"heim","name":"Heim","blocks":["H1","H2"]})", st));
    f.Stations = {st};
  };
  starten();
  // A line H1, H2, M, S, with each connection entered at both blocks.
  follower::followerInput karte;
  karte.topo = follower::FollowerTopo{};
  ASSERT_TRUE(json::unmarshal(R"({"blocks":[
   {"id":"H1","cmLen":100,"ends":[[],[{"block":"H2","toEnd":0}]]},
   {"id":"H2","cmLen":100,"ends":[[{"block":"H1","toEnd":1}],[{"block":"M","toEnd":0}]]},
   {"id":"M","cmLen":100,"ends":[[{"block":"H2","toEnd":1}],[{"block":"S","toEnd":0}]]},
   {"id":"S","cmLen":100,"ends":[[{"block":"M","toEnd":1}],[]]}]})",
                              *karte.topo));
  // The map must be in the engine before the questions below, because V's way home is found on it.
  server->follower().inbox().send(std::move(karte));
  online();

  // T stands in H2 while its home is H1. Both blocks belong to the station Heim, so it counts as
  // at home and starts; V is elsewhere and W has no home.
  EXPECT_EQ(senden("POST", "/api/operate/allgo").body,
            "{\"ok\":true,\"started\":[\"T\"],\"ohneHeimat\":1,\"nichtDaheim\":1}\n");
  EXPECT_EQ(imLog("ALLE GO: 1 Zug/Züge auf ihrem Heimatgleis fahren los (1 ohne Heimatgleis, 1 "
                  "stehen woanders)."),
            1);
  // The same three trains sorted the other way round: V sets out, T is already there, W is just
  // counted.
  EXPECT_EQ(senden("POST", "/api/operate/homerun").body,
            "{\"ok\":true,\"on\":true,\"unterwegs\":[\"V\"],\"schonDa\":[\"T\"],\"ohneHeimat\":1,"
            "\"bisBahnhof\":[],\"bleibenStehen\":[],\"ruhen\":0}\n");
  {
    base::MutexLock lock(server->mu);
    // The train found at home is marked as parked by the home run; V is still on its way and gets
    // no mark yet.
    EXPECT_NE(server->project.Trains[0].Placement->ParkedAt, 0);
    EXPECT_EQ(server->project.Trains[1].Placement->ParkedAt, 0);
  }
  // The cancel names the trains it stops, here V alone; T had already been dealt with.
  EXPECT_EQ(senden("POST", "/api/operate/homerun", R"({"on":false})").body,
            "{\"ok\":true,\"on\":false,\"unterwegs\":[\"V\"],\"schonDa\":[],\"ohneHeimat\":0,"
            "\"bisBahnhof\":[],\"bleibenStehen\":[],\"ruhen\":0}\n");
  EXPECT_EQ(imLog("🏠 Heimfahren abgebrochen (1 Zug/Züge bleiben stehen, wo sie sind)."), 1);
}

TEST_F(HaltHttp, AllGoAndHomeRunNeedTheDispatcherFirst) {
  // Has to come before starten, which copies the value.
  dispatcher = false;
  starten();
  for (const char* pfad : {"/api/operate/allgo", "/api/operate/homerun"}) {
    // The hardware is offline too, and on:false would pass as a cancel otherwise, so the 403 shows
    // that the dispatcher is checked first.
    Antwort a = senden("POST", pfad, R"({"on":false})");
    EXPECT_EQ(a.status, 403) << pfad;
    EXPECT_EQ(a.body, "Fahrstraßen-Dispatcher ist aus (DRAVO_DISPATCHER=1 nötig)\n") << pfad;
  }
}

TEST_F(HaltHttp, TheMainSwitchCutsPowerAndZeroesPlacedLocomotivesBeforeSwitchingOn) {
  starten();
  online();
  // Off and on differ in the command byte and in the XOR at the end: 21^80 = A1 and 21^81 = A0.
  const std::string aus = rohBytes({0x07, 0x00, 0x40, 0x00, 0x21, 0x80, 0xA1});
  const std::string ein = rohBytes({0x07, 0x00, 0x40, 0x00, 0x21, 0x81, 0xA0});
  // An empty body switches off.
  Antwort a = senden("POST", "/api/power/master");
  ASSERT_EQ(a.status, 200) << a.body;
  // Switching off zeroes no locomotive; genullt counts the ones set to step 0 before switching on.
  EXPECT_EQ(a.body,
            "{\"ok\":true,\"on\":false,\"switched\":[\"z\"],\"failed\":[],\"genullt\":0}\n");
  EXPECT_EQ(fake->empfangenAnzahl(aus), 1u);
  EXPECT_FALSE(
      feld(feld(feld(alsJson(senden("GET", "/api/live").body), "accessoryLive"), "trackPower"), "z")
          .asBool());

  // Marks the end of what was received so far, so the step 0 from going online cannot pass for the
  // one before the power command.
  const size_t vorher = fake->empfangen().size();
  Antwort an = senden("POST", "/api/power/master", R"({"on":true})");
  ASSERT_EQ(an.status, 200) << an.body;
  EXPECT_EQ(an.body,
            "{\"ok\":true,\"on\":true,\"switched\":[\"z\"],\"failed\":[],\"genullt\":2}\n");
  // Both locomotives are at 0 before the power command leaves.
  const std::vector<std::string> rx = fake->empfangen();
  std::vector<std::string> danach(rx.begin() + static_cast<std::ptrdiff_t>(vorher), rx.end());
  // Gives the position of the first hit, or the length of the list if there is none. A missing
  // step 0 therefore lies behind the power command and fails the comparison.
  auto pos = [&](const std::string& d) {
    return std::find(danach.begin(), danach.end(), d) - danach.begin();
  };
  EXPECT_LT(pos(stufe0(3)), pos(ein));
  EXPECT_LT(pos(stufe0(4)), pos(ein));
  // Needed for the two lines above: if the power command were missing, it would stand at the end
  // of the list and both comparisons would hold for nothing.
  EXPECT_LT(pos(ein), static_cast<std::ptrdiff_t>(danach.size()));
  EXPECT_EQ(imLog("Hauptschalter EIN: zuvor 2 aufgestellte Lok(s) auf Fahrstufe 0 — sonst führen "
                  "sie mit der Fahrstufe aus dem Lokstapel der Zentrale wieder los."),
            1);

  // A held short circuit: the station refuses, the answer stays 200 and names it.
  fake->kurzschluss(true);
  // Waits until the server knows of the short, so the request meets a settled state.
  ASSERT_TRUE(kurzschlussGemeldet());
  Antwort kurz = senden("POST", "/api/power/master", R"({"on":true})");
  ASSERT_EQ(kurz.status, 200) << kurz.body;
  const json::Value k = alsJson(kurz.body);
  // The refused station appears under failed and not under switched, so the lists tell the result
  // while the status stays 200.
  EXPECT_TRUE(feld(k, "switched").asArray().empty());
  ASSERT_EQ(feld(k, "failed").asArray().size(), 1u);
  EXPECT_NE(feld(feld(k, "failed").asArray()[0], "err")
                .asString()
                .find("schaltet den Fahrstrom nicht ein: Kurzschluss am Gleis"),
            std::string::npos);
  EXPECT_EQ(imLog("Hauptschalter EIN: Z21 nicht eingeschaltet — Z21 "), 1);
}

// A station whose drive commands hang: while the main switch's zeroing waits for it, another
// request switches off; the first one then refuses with plain text and switches nothing on.
TEST_F(HaltHttp, APowerOffDuringTheZeroingRefusesTheMainSwitchWith409) {
  starten();
  // Registered for 122, the device id that starten gives to interface z, so the drive commands for
  // z reach this driver.
  auto station = std::make_shared<fakes::FakeDriver>("haengt", std::set<int64_t>{122});
  station->biete<sirdal::driver::LocoController>().biete<sirdal::driver::TrackPowerController>();
  auto reg = std::make_shared<sirdal::driver::Registry>();
  ASSERT_TRUE(reg->Register(station));
  {
    // Registry and online state are set directly and not by the online route, so the fake driver
    // takes the place of the Z21 connection.
    base::MutexLock lock(server->mu);
    server->drivers = reg;
    server->hardwareOnline = true;
    server->treiber().interfaceStatuses["z"].Online = true;
  }
  // Blocks before the request is sent, so the zeroing is sure to get stuck.
  station->sperren("SetLocoSpeed");
  // Runs on its own thread, because the answer is held up while the zeroing waits and the test has
  // to send a second request meanwhile.
  std::future<Antwort> an = std::async(
      std::launch::async, [this] { return senden("POST", "/api/power/master", R"({"on":true})"); });
  for (int i = 0; i < 100 && station->wartend("SetLocoSpeed") == 0; ++i)
    std::this_thread::sleep_for(20ms);
  // Makes sure that the first request really is inside the zeroing; a power-off before that point
  // would test something else.
  ASSERT_EQ(station->wartend("SetLocoSpeed"), 1);
  EXPECT_EQ(senden("POST", "/api/power/master", R"({"on":false})").status, 200);
  // Fetched before the command is let go, so the refusal has to come although SetLocoSpeed still
  // hangs.
  const Antwort a = an.get();
  station->freigeben("SetLocoSpeed");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body,
            "Hauptschalter nicht eingeschaltet: während die Loks auf Fahrstufe 0 gingen, wurde an "
            "Z21 der Fahrstrom abgeschaltet.\n");
  std::vector<std::string> strom;
  for (const fakes::FakeAufruf& c : station->aufrufe())
    if (c.op == "SetTrackPower") strom.push_back(c.detail);
  // The list holds the one power-off and no power-on.
  EXPECT_EQ(strom, std::vector<std::string>{"aus"});
}

TEST_F(HaltHttp, TheMainSwitchLeavesOutWhatMasterPowerExcludes) {
  starten();
  // An option value as JSON text, and whether the main switch then includes the interface.
  struct fall {
    const char* option;
    bool dabei;
  };
  // Exclusion takes a clear no, as false or "no". A missing entry, and even the number 5, leave
  // the interface in.
  for (const fall& f : std::vector<fall>{{"false", false},
                                         {"\"no\"", false},
                                         {"", true},
                                         {"true", true},
                                         {"\"yes\"", true},
                                         {"\"1\"", true},
                                         {"5", true}}) {
    {
      base::MutexLock lock(server->mu);
      json::Value v;
      json::Value::Object o;
      // An empty text stands for no masterPower key at all and not for an empty value.
      if (*f.option != '\0') {
        ASSERT_TRUE(json::unmarshal(f.option, v));
        o["masterPower"] = v;
      }
      server->project.Interfaces[0].Options = json::Value(o);
    }
    // Goes online once, in the first round. The comparison with std::string looks at the
    // characters; two char pointers would compare addresses.
    if (f.option == std::string("false")) online();
    Antwort a = senden("POST", "/api/power/master", R"({"on":false})");
    EXPECT_EQ(feld(alsJson(a.body), "switched").asArray().size(), f.dabei ? 1u : 0u)
        << f.option << a.body;
  }
}

TEST_F(HaltHttp, OneStationsTrackPowerRouteAndItsRefusals) {
  starten();
  online();
  Antwort a = senden("POST", "/api/track/power", R"({"interfaceId":"z","on":false})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"ok\":true,\"on\":false}\n");
  // Polled, since the line need not be in the log yet when the answer arrives.
  EXPECT_EQ(imLogWarten("Fahrstrom AUS (manuell geschaltet)."), 1);
  std::map<std::string, uint64_t> stand = server->betriebshalt().ausGenStand();
  // At least 1 and not exactly 1: what counts is that a power-off has left its mark.
  EXPECT_GE(stand["z"], 1u);
  // An empty id is the standard drive interface.
  EXPECT_EQ(senden("POST", "/api/track/power", R"({"on":true})").body,
            "{\"ok\":true,\"on\":true}\n");
  EXPECT_EQ(senden("GET", "/api/track/power").status, 405);
  EXPECT_EQ(senden("POST", "/api/track/power", "{kaputt").status, 400);
  // Refused while a short is held: 504 with the station's text; the generation rose anyway.
  fake->kurzschluss(true);
  ASSERT_TRUE(kurzschlussGemeldet());
  Antwort kurz = senden("POST", "/api/track/power", R"({"interfaceId":"z","on":true})");
  // Unlike the main switch, this route has a single target, so its refusal becomes the status of
  // the answer.
  EXPECT_EQ(kurz.status, 504);
  EXPECT_NE(kurz.body.find("Kurzschluss am Gleis"), std::string::npos);
}

TEST_F(HaltHttp, StatusReportsKeepTheStateAndLockDriving) {
  starten();
  Betriebshalt& b = server->betriebshalt();
  int gefunkt = 0;
  // Replaces the sending of measured values with a counter.
  b.zentraleMesswerteSenden = [&](const std::string&, const ZentraleMesswerte&) { ++gefunkt; };
  // Returns a snapshot made under the lock, so the checks can read it without holding the lock.
  const auto zustand = [&] {
    base::MutexLock lock(server->mu);
    return server->weichen().accessorySnapshotLocked();
  };
  sirdal::driver::ZentraleStatus an{.FahrstromAn = true, .MitMesswerten = true};
  b.applyZentraleStatus("z", an);
  const std::string at = zustand().Zentralen.at("z").text();
  b.applyZentraleStatus("z", an);
  // The same report again leaves the stored text as it was.
  EXPECT_EQ(zustand().Zentralen.at("z").text(), at);
  // Measured values at most once a second; the first report goes to no logbook.
  EXPECT_EQ(gefunkt, 1);
  EXPECT_TRUE(logbuch().empty());

  sirdal::driver::ZentraleStatus unbekannt{.FahrstromUnbekannt = true};
  b.applyZentraleStatus("z", unbekannt);
  // A report that does not know the track power leaves the last known state, here on, as it is.
  EXPECT_TRUE(zustand().TrackPower.at("z"));

  b.applyZentraleStatus("z",
                        sirdal::driver::ZentraleStatus{.FahrstromAn = false, .Kurzschluss = true});
  // The first power-off raises the generation to 1; the two reports with power on and the unknown
  // one left it alone.
  EXPECT_EQ(b.ausGenStand()["z"], 1u);
  EXPECT_FALSE(zustand().TrackPower.at("z"));
  // A result of 0 means that the text begins with the short circuit.
  EXPECT_EQ(zustand().Zentralen.at("z").text().find("{\"kurzschluss\":true,"), 0u);
  const json::Value::Array eintraege = logbuch();
  // One entry after four reports: the short circuit is the one that reaches the logbook.
  ASSERT_EQ(eintraege.size(), 1u);
  EXPECT_EQ(feld(eintraege[0], "msg").asString(),
            "KURZSCHLUSS am Gleis — die Zentrale hat den Fahrstrom abgeschaltet. Die virtuelle "
            "Fahrt hält mit an.");
  EXPECT_EQ(feld(eintraege[0], "sev").asNumber(), 3);
  // Taken last, because the helpers above lock the same mutex themselves.
  base::MutexLock lock(server->mu);
  EXPECT_EQ(b.fahrSperreAlleLocked(), "Kurzschluss an der Zentrale Z21 — kein Fahrstrom");
}

TEST_F(HaltHttp, AReportQueuedBeforeAnOwnSwitchingChangesNothing) {
  starten();
  Betriebshalt& b = server->betriebshalt();
  // Accepts each command and reports nothing back, so the test alone decides when a confirmation
  // or an old report arrives.
  struct schalter final : sirdal::driver::TrackPowerController {
    base::Result<void> SetTrackPower(const sirdal::driver::Ctx&, sirdal::driver::Device,
                                     bool) override {
      return {};
    }
  } station;
  const sirdal::driver::Device dev{.ID = "z"};
  // Does an own switching in two steps: the command to the station, then the new state in the
  // server's record.
  const auto schalten = [&](bool an) {
    ASSERT_TRUE(b.stromSchalten(station, base::Context::background(), dev, an));
    server->weichen().injectTrackPower("z", an);
  };
  const auto strom = [&] {
    base::MutexLock lock(server->mu);
    return server->weichen().trackPower.at("z");
  };
  b.applyZentraleStatus("z", {.FahrstromAn = true});
  schalten(false);
  // Kept for comparison: the generation may rise by a real power-off, but not by the confirmation
  // of our own.
  const uint64_t gen = b.ausGenStand()["z"];
  // The report from before the command, then the station's confirmation: still off, and no
  // power-off of the station's own that would refuse a power-on zeroing meanwhile.
  b.applyZentraleStatus("z", {.FahrstromAn = true});
  EXPECT_FALSE(strom());
  b.applyZentraleStatus("z", {.FahrstromAn = false});
  EXPECT_EQ(b.ausGenStand()["z"], gen);
  // Confirmed: another throttle's power-on counts.
  b.applyZentraleStatus("z", {.FahrstromAn = true});
  EXPECT_TRUE(strom());
  // A short counts at once.
  schalten(true);
  // Right after our own power-on a plain off report would be taken for an old one. The short
  // circuit sets it apart, so it switches the state and raises the generation.
  b.applyZentraleStatus("z", {.FahrstromAn = false, .Kurzschluss = true});
  EXPECT_FALSE(strom());
  EXPECT_EQ(b.ausGenStand()["z"], gen + 1);
  // A station that never confirms is believed again after 2 s.
  schalten(true);
  // Contradicts the power-on just made and is passed over, so the state stays on.
  b.applyZentraleStatus("z", {.FahrstromAn = false});
  EXPECT_TRUE(strom());
  // A little over the 2 s, so the same report now counts.
  std::this_thread::sleep_for(2100ms);
  b.applyZentraleStatus("z", {.FahrstromAn = false});
  EXPECT_FALSE(strom());
}

TEST_F(HaltHttp, AShortReportedByTheStationRefusesTheDeparture) {
  starten();
  online();
  fake->kurzschluss(true);
  const std::string satz = "Kurzschluss an der Zentrale Z21 — kein Fahrstrom";
  ASSERT_TRUE(kurzschlussGemeldet());
  // The train is refused as a whole: with depart set, the lock is checked before it sets off.
  Antwort a = senden("POST", "/api/train/auto", R"({"trainId":"T3","on":true,"depart":true})");
  EXPECT_EQ(a.status, 409);
  // The same sentence stands in message and in reason.
  EXPECT_EQ(a.body, "{\"ok\":false,\"gesperrt\":true,\"message\":\"" + satz + "\",\"reason\":\"" +
                        satz + "\"}\n");
}

TEST_F(HaltHttp, DriveLocksInTheirOrder) {
  starten();
  Betriebshalt& b = server->betriebshalt();
  // One row: the latch, the station's report and the recorded power flags, with the sentence that
  // has to win.
  struct fall {
    const char* name;
    std::string latch;
    sirdal::driver::ZentraleStatus station;
    // Goes into the interface's Enabled flag, so false is the row with the interface switched off.
    bool aus = true;
    std::vector<bool> strom;  // the recorded track-power flags
    const char* erwartet;
  };
  // The rows fix the order of precedence: our own latch comes before anything the station reports,
  // and its emergency stop comes before its short circuit. A disabled interface locks nothing,
  // even with a short circuit.
  const std::vector<fall> faelle{
      {"NothaltSchlaegtKurzschluss",
       "nothalt",
       {.FahrstromAn = false, .Kurzschluss = true},
       true,
       {},
       "NOTHALT ist aktiv — erst den Nothalt aufheben, dann losfahren"},
      {"Sanft",
       "soft",
       {.FahrstromAn = true},
       true,
       {},
       "STOP ist aktiv — erst STOP aufheben, dann losfahren"},
      {"Schnell",
       "fast",
       {.FahrstromAn = true},
       true,
       {},
       "STOP ist aktiv — erst STOP aufheben, dann losfahren"},
      {"NothaltUndKurzschlussAnDerZentrale",
       "",
       {.FahrstromAn = false, .Kurzschluss = true, .Nothalt = true},
       true,
       {},
       "Nothalt an der Zentrale Z21 — erst dort aufheben, dann losfahren"},
      {"AusgeschaltetesInterface",
       "",
       {.FahrstromAn = true, .Kurzschluss = true},
       false,
       {true},
       ""},
      {"AlleFlaggenAus",
       "",
       {.FahrstromAn = false},
       true,
       {false},
       "Kein Fahrstrom — die Booster sind aus. Erst den Fahrstrom einschalten, dann losfahren"},
      {"Frei", "", {.FahrstromAn = true}, true, {true}, ""},
  };
  for (const fall& f : faelle) {
    // Called before the lock is taken, as in the tests above; the rest of the row is set under the
    // lock.
    b.applyZentraleStatus("z", f.station);
    base::MutexLock lock(server->mu);
    b.allHaltSetzenLocked(f.latch);
    server->project.Interfaces[0].Enabled = f.aus;
    // The report just applied has written a flag of its own. Clearing it makes the row's strom
    // column the whole record.
    server->weichen().trackPower.clear();
    if (!f.strom.empty()) server->weichen().trackPower["z"] = f.strom[0];
    EXPECT_EQ(b.fahrSperreAlleLocked(), f.erwartet) << f.name;
  }
  {
    // Takes away the general lock, so that the part below sees the locks of single blocks alone.
    base::MutexLock lock(server->mu);
    b.allHaltSetzenLocked("");
    server->weichen().trackPower.clear();
  }

  // A block fed by two boosters is powered while one of them is on.
  follower::FahrKarte karte;
  follower::FollowerBlock blk;
  blk.ID = "B1";
  // Two detectors with different leading address parts, 1 and 2, which match the feeds z|1 and z|2
  // below and so two boosters.
  blk.Melders.push_back(follower::FollowerMelder{.Itf = "z", .Addr = "1.1"});
  blk.Melders.push_back(follower::FollowerMelder{.Itf = "z", .Addr = "2.1"});
  karte["B1"] = blk;
  // Booster 3 starts off and booster 4 on.
  std::map<int64_t, int64_t> kanal{{3, 0}, {4, 1}};
  // Reads kanal by reference, so changing the map below changes the answer without setting the
  // hook again.
  b.boosterChannelStateFor = [&](const std::string&, int64_t addr,
                                 const std::string&) -> std::optional<int64_t> {
    return kanal.at(addr);
  };
  {
    base::MutexLock lock(server->mu);
    b.boosterFeeds["z|1"] = follower::FollowerBoosterFeed{.Itf = "z", .Addr = 3, .Channel = "a"};
    b.boosterFeeds["z|2"] = follower::FollowerBoosterFeed{.Itf = "z", .Addr = 4, .Channel = "b"};
  }
  // Booster 3 is off, but booster 4 still feeds part of B1, so the block is not locked.
  EXPECT_EQ(b.fahrSperreJetzt(karte).bloecke.size(), 0u);
  kanal[4] = 0;
  const fahrSperreStand st = b.fahrSperreJetzt(karte);
  EXPECT_EQ(st.alle, "");
  ASSERT_EQ(st.bloecke.size(), 1u);
  // With both off, the sentence names one booster, the first, and writes its channel "a" as a
  // capital.
  EXPECT_EQ(st.bloecke.at("B1"), "Booster 3 Kanal A ist aus (B1 auf dem Weg)");
  // B9 is not in the map and is passed over; the first locked block on the way gives the reason.
  EXPECT_EQ(b.fahrSperreWeg(karte, {"B9", "B1"}), "Booster 3 Kanal A ist aus (B1 auf dem Weg)");
}

TEST(WiederholBuch, RetryLinesWaitForTheSummaryAndSuccessesNeedANamedStation) {
  std::vector<std::string> geschrieben;
  // Makes a callback that notes its text, so the list shows what was written and in which order.
  auto zeile = [&](std::string text) {
    return [&geschrieben, text] { geschrieben.push_back(text); };
  };
  auto buch = std::make_shared<wiederholBuch>();
  // Marks A as a named station; B and C stay unnamed, and that decides on their success lines.
  buch->nennen("A");
  // The true at the end marks a failure. It needs no named station and is kept with an empty name
  // too.
  wiederholBuch::zeile(buch.get(), "", zeile("fehler B"), true);
  wiederholBuch::zeile(buch.get(), "A", zeile("erfolg A"), false);
  wiederholBuch::zeile(buch.get(), "C", zeile("erfolg C"), false);
  // Nothing is written before the summary, not even the failure.
  EXPECT_TRUE(geschrieben.empty());
  buch->gemeldet();
  // The held lines come out in the order they went in; C's success is gone because C was never
  // named.
  EXPECT_EQ(geschrieben, (std::vector<std::string>{"fehler B", "erfolg A"}));
  // Released: at once, by the same rule; without a book only failures are written.
  wiederholBuch::zeile(buch.get(), "A", zeile("spaet A"), false);
  // The rule outlasts the summary: C's success is still dropped, while A's was written at once.
  wiederholBuch::zeile(buch.get(), "C", zeile("spaet C"), false);
  wiederholBuch::zeile(nullptr, "A", zeile("ohne Buch Erfolg"), false);
  wiederholBuch::zeile(nullptr, "", zeile("ohne Buch Fehler"), true);
  EXPECT_EQ(geschrieben,
            (std::vector<std::string>{"fehler B", "erfolg A", "spaet A", "ohne Buch Fehler"}));
}

TEST_F(HaltHttp, ChannelOnRequestsOfOneGenerationShareOneZeroingRun) {
  starten();
  Betriebshalt& b = server->betriebshalt();
  const sirdal::driver::Device dev{.ID = "z"};
  // The start of the line written by a zeroing run; counting it tells how many runs there were.
  const std::string lauf = "Erster Booster EIN an Z21: ";
  http::Recorder w;
  EXPECT_TRUE(b.kanalNullenGeteilt(w, b.ausGenStand(), dev, "Z21"));
  // Same station and same generation: the second request uses the result of the first, and the log
  // still shows one run.
  EXPECT_TRUE(b.kanalNullenGeteilt(w, b.ausGenStand(), dev, "Z21"));
  EXPECT_EQ(imLog(lauf), 1);
  // A power-off since: the next request runs again.
  b.ausGenHoch({"z"});
  // The snapshot is taken after the rise, so it matches again and the run is simply repeated.
  EXPECT_TRUE(b.kanalNullenGeteilt(w, b.ausGenStand(), dev, "Z21"));
  EXPECT_EQ(imLog(lauf), 2);
  // A power-off during the run (taken before the snapshot moved) refuses with 409.
  const std::map<std::string, uint64_t> alt = b.ausGenStand();
  // Raises the generation after the snapshot, which looks to the call like a power-off in the
  // middle of the run.
  b.ausGenHoch({"z"});
  EXPECT_FALSE(b.kanalNullenGeteilt(w, alt, dev, "Z21"));
  EXPECT_EQ(w.status(), 409);
  EXPECT_EQ(w.body(),
            "Booster an Z21 nicht eingeschaltet: während die Loks auf Fahrstufe 0 gingen, wurde "
            "der Fahrstrom abgeschaltet.\n");
  // The main switch checks every target, also without a drive device among them.
  http::Recorder h;
  // The old snapshot knows no count for y and an outdated one for z, so both targets have moved
  // and both are named.
  b.ausGenHoch({"y"});
  // The empty third argument means that no drive device is among the targets. Nothing is zeroed,
  // yet the generations are compared all the same.
  auto [genullt, weiter] =
      b.hauptschalterVorEinschalten(h, {{"y", "Booster Y"}, {"z", "Z21"}}, {}, alt);
  EXPECT_FALSE(weiter);
  EXPECT_EQ(genullt, 0);
  EXPECT_EQ(h.status(), 409);
  EXPECT_EQ(h.body(),
            "Hauptschalter nicht eingeschaltet: während die Loks auf Fahrstufe 0 gingen, wurde an "
            "Booster Y, Z21 der Fahrstrom abgeschaltet.\n");
}

}  // namespace
}  // namespace talvor::server
