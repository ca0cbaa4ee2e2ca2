// Turn, home and direction change of a standing train over real HTTP on 127.0.0.1, the
// direction change with the fake Z21 station on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "fakes/fake_z21.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/http_anfrage.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

project::Loco lok(std::string id, int64_t adresse) {
  project::Loco l;
  l.ID = std::move(id);
  l.Name = l.ID;
  l.Address = adresse;
  l.Protocol = "dcc";
  l.SpeedSteps = 128;
  return l;
}

project::Train zug(std::string id, std::vector<std::string> loks, std::string block) {
  project::Train t;
  t.ID = std::move(id);
  t.Name = t.ID;
  for (std::string& l : loks) t.Locos.push_back(project::TrainVehicle{.ID = std::move(l)});
  if (!block.empty()) {
    t.Placement.emplace();
    t.Placement->BlockID = std::move(block);
  }
  return t;
}

class ZugHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0");
    ASSERT_TRUE(f) << f.error().message();
    fake = std::move(*f);
    ServerUmgebung u = stilleUmgebung([cfg = konfig.pfad()](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? cfg : std::string();
    });
    u.prozessLog = [this](std::string_view z) {
      std::lock_guard lock(logMu);
      log.emplace_back(z);
    };
    u.laden = [this](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::Interface z = project::testing::itf("z", "Z21");
      z.DeviceID = 122;
      z.Host = fake->host();
      z.Capabilities = {"drive", "switch"};
      z.Enabled = true;
      f.Interfaces = {z};
      // l3b is a second entry on the decoder of l3.
      // l9 belongs to a station the project does not have: its commands fail.
      f.Locos = {lok("l3", 3), lok("l3b", 3), lok("l4", 4), lok("ohne", 0), lok("l9", 9)};
      f.Locos.back().Interface = "weg";
      project::Train t = zug("T", {"l3", "l3b"}, "A");
      t.Placement->Dir = 1;
      t.Placement->Orient = 1;
      t.Placement->ForwardEnd = 1;
      t.Placement->Push = true;
      t.Placement->FromBlock = "X";
      project::Train u = zug("U", {"l4"}, "B");
      f.Trains = {t, u, zug("N", {"ohne"}, "C"), zug("D", {"l4"}, ""), zug("F", {"l9"}, "C")};
      project::Normalize(f, "1.0.2");
      return f;
    };
    server = std::make_unique<Server>("1.0.2", http.adresse(), "token", std::move(u));
    server->start();
    http.starten(server->Routes());
  }
  void TearDown() override {
    if (HasFailure()) {
      std::lock_guard lock(logMu);
      for (const std::string& l : log) std::fprintf(stderr, "%s\n", l.c_str());
    }
    http.beenden();
    server->stop();
  }
  std::string kopf(std::string_view methode, std::string_view pfad, std::string_view body,
                   bool schliessen = true) {
    std::string k = std::string(methode) + " " + std::string(pfad) +
                    " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n";
    if (schliessen) k += "Connection: close\r\n";
    return k + "\r\n" + std::string(body);
  }
  Antwort senden(std::string_view pfad, std::string_view body) {
    return zerlegen(anfrage(http.adresse(), kopf("POST", pfad, body)));
  }
  int64_t imLog(std::string_view text) {
    std::lock_guard lock(logMu);
    int64_t n = 0;
    for (const std::string& l : log) n += l.find(text) != std::string::npos;
    return n;
  }
  project::TrainPlacement platz(const std::string& train) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(server->mu);
    for (const project::Train& t : server->project.Trains)
      if (t.ID == train && t.Placement) return *t.Placement;
    return {};
  }
  // The hardware online, once the fake station has our subscriptions.
  void online() {
    Antwort on = senden("/api/hardware/online", "");
    ASSERT_EQ(on.status, 200) << on.body;
    ASSERT_TRUE(fake->warteAuf(
        [&](const auto&) {
          for (const auto& [_, flags] : fake->clients())
            if ((flags & 0x00010111u) == 0x00010111u) return true;
          return false;
        },
        5s));
  }
  static std::string stufe0(int adresse, bool vorwaerts) {
    const int fahr = vorwaerts ? 0x80 : 0x00;
    return rohBytes(
        {0x0A, 0x00, 0x40, 0x00, 0xE4, 0x13, 0x00, adresse, fahr, 0x13 ^ adresse ^ fahr ^ 0xE4});
  }

  std::mutex logMu;
  std::vector<std::string> log;
  project::testing::TempOrdner konfig;
  std::unique_ptr<fakes::FakeZ21> fake;
  EchterHttpServer http;
  std::unique_ptr<Server> server;
};

// A turn reverses the train's locos the way the layout can follow (the exit end then moves with
// the station's echo); turning again runs them forward.
TEST_F(ZugHttp, TurningReversesTheLocosOncePerDecoderAndTurningBackRunsThemForward) {
  // Without the hardware a train with locos is not turned.
  EXPECT_EQ(senden("/api/train/turn", R"({"trainId":"T"})").status, 503);
  EXPECT_EQ(platz("T").Dir, 1);
  ASSERT_NO_FATAL_FAILURE(online());
  // The locos' first reports after the connect are in before the turn: a report the station
  // built before it would carry the direction from before it.
  for (auto frist = std::chrono::steady_clock::now() + 5s;
       (imLog("Fahrstufen-Skala: Lok 3 meldet") == 0 || imLog("Fahrstufen-Skala: Lok 4 meldet") == 0) &&
       std::chrono::steady_clock::now() < frist;)
    std::this_thread::sleep_for(10ms);
  ASSERT_GT(imLog("Fahrstufen-Skala: Lok 3 meldet"), 0);
  ASSERT_GT(imLog("Fahrstufen-Skala: Lok 4 meldet"), 0);
  SseStrom st = sseOeffnen(http.adresse(), kopf("GET", "/api/follower/stream", "", false));
  ASSERT_TRUE(st.naechstes("follower"));
  const size_t vorher = fake->empfangenAnzahl(stufe0(3, false));
  Antwort a = senden("/api/train/turn", R"({"trainId":" T ","headW":2.5})");
  ASSERT_EQ(a.status, 200) << a.body;
  // Turned on the screen at once; nose and exit end stay until the station reports.
  EXPECT_EQ(base::trimSpace(a.body),
            R"({"ok":true,"placement":{"blockId":"A","headW":2.5,"dir":-1,"push":false,)"
            R"("orient":1,"forwardEnd":1,"melded":true}})");
  EXPECT_EQ(imLog("Wende: T in A gedreht (gilt für alle Fenster)."), 1);
  EXPECT_TRUE(fake->warteAuf(
      [&](const auto&) { return fake->empfangenAnzahl(stufe0(3, false)) > vorher; }, 5s));
  std::this_thread::sleep_for(200ms);
  // Two entries on one decoder: one command.
  EXPECT_EQ(fake->empfangenAnzahl(stufe0(3, false)), vorher + 1);
  bool push = false;
  for (int i = 0; i < 5 && !push; ++i) {
    std::optional<json::Value> e = st.naechstes("follower");
    if (!e) break;
    push = json::marshal(*e).value_or("").find(R"("kind":"placement")") != std::string::npos;
  }
  EXPECT_TRUE(push) << st.gelesen;

  // Turned back: the locos run forward again.
  const size_t vor = fake->empfangenAnzahl(stufe0(3, true));
  ASSERT_EQ(senden("/api/train/turn", R"({"trainId":"T"})").status, 200);
  EXPECT_TRUE(fake->warteAuf(
      [&](const auto&) { return fake->empfangenAnzahl(stufe0(3, true)) > vor; }, 5s));
  const project::TrainPlacement p = platz("T");
  EXPECT_EQ(p.Dir, 1);
  EXPECT_EQ(p.FromBlock, "");

  // A train without a drive address turns in the picture alone; with neither nose nor exit end
  // the nose comes from the display axis.
  a = senden("/api/train/turn", R"({"trainId":"N"})");
  EXPECT_THAT(a.body, HasSubstr(R"("dir":-1,"push":false,"orient":0,"forwardEnd":0)"));
  EXPECT_EQ(imLog("Wende: N hatte keine bekannte Nase — jetzt festgelegt (Nase Ende 0, aus der "
                  "Anzeige-Achse)."),
            1);
}

TEST_F(ZugHttp, TurnAndDirectionRefusals) {
  server->lok().rememberLocoSpeed(3, 12);
  EXPECT_EQ(base::trimSpace(senden("/api/train/turn", R"({"trainId":"T"})").body),
            R"({"ok":false,"reason":"zug-faehrt"})");
  EXPECT_EQ(imLog("Wende abgelehnt: T fährt (Adresse 3) — Wende nur im Stand."), 1);
  EXPECT_EQ(platz("T").Dir, 1);
  struct fall {
    const char* pfad;
    const char* body;
    const char* reason;
  };
  for (const fall& f : std::initializer_list<fall>{
           {"/api/train/turn", R"({"trainId":"X"})", "zug-unbekannt"},
           {"/api/train/turn", R"({"trainId":"D"})", "nicht-aufgestellt"},
           {"/api/train/home", R"({"trainId":"X","blockId":"A"})", "zug-unbekannt"},
       })
    EXPECT_THAT(senden(f.pfad, f.body).body, HasSubstr(f.reason)) << f.body;
  Antwort a = senden("/api/train/turn", "{kaputt");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(zerlegen(anfrage(http.adresse(), kopf("GET", "/api/train/turn", ""))).status, 405);
  // The direction change needs the hardware before anything else.
  a = senden("/api/train/richtung", R"({"trainId":"U"})");
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.body, "Hardware ist offline. Bitte ein Interface online schalten.\n");
}

TEST_F(ZugHttp, HomeIsRememberedAndCleared) {
  Antwort a = senden("/api/train/home", R"({"trainId":"T","blockId":" B "})");
  EXPECT_THAT(a.body, HasSubstr(R"("homeBlockId":"B")"));
  EXPECT_EQ(imLog("Heimat: T → B gemerkt (gilt für alle Fenster, überlebt Reload)."), 1);
  EXPECT_EQ(platz("T").HomeBlockID, "B");
  // A train without placement gets an empty one.
  a = senden("/api/train/home", R"({"trainId":"D","blockId":""})");
  EXPECT_EQ(base::trimSpace(a.body), R"({"ok":true,"placement":{"push":false}})");
  EXPECT_EQ(imLog("Heimat: D — Heimatgleis gelöscht (gilt für alle Fenster)."), 1);
  // A train with a name of its own is named so, its id in brackets.
  {
    base::MutexLock lock(server->mu);
    server->project.Trains.front().Name = "Güterzug";
  }
  senden("/api/train/home", R"({"trainId":"T","blockId":"B"})");
  EXPECT_EQ(imLog("Heimat: Güterzug (T) → B gemerkt (gilt für alle Fenster, überlebt Reload)."), 1);
}

TEST_F(ZugHttp, DirectionChangeSendsStepZeroWithTheOtherDirectionOncePerDecoder) {
  ASSERT_NO_FATAL_FAILURE(online());
  const size_t vorher = fake->empfangenAnzahl(stufe0(3, false));
  Antwort a = senden("/api/train/richtung", R"({"trainId":"T"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(base::trimSpace(a.body), R"({"ok":true,"trainId":"T","direction":"reverse"})");
  EXPECT_TRUE(fake->warteAuf(
      [&](const auto&) { return fake->empfangenAnzahl(stufe0(3, false)) > vorher; }, 5s));
  EXPECT_EQ(imLog("Fahrtrichtung gewechselt: T → rückwärts (Ausfahrt-Ende kippt mit dem "
                  "Richtungs-Echo, die Nase bleibt)."),
            1);
  std::this_thread::sleep_for(200ms);
  // Two entries on one decoder: one command.
  EXPECT_EQ(fake->empfangenAnzahl(stufe0(3, false)), vorher + 1);
  const json::Value b = [&] {
    json::Value v;
    EXPECT_TRUE(json::unmarshal(
        zerlegen(anfrage(http.adresse(), kopf("GET", "/api/logbuch", ""))).body, v));
    return v;
  }();
  EXPECT_THAT(json::marshal(b).value_or(""),
              HasSubstr("Fahrtrichtung gewechselt: die Lok fährt jetzt rückwärts."));
  EXPECT_EQ(base::trimSpace(senden("/api/train/richtung", R"({"trainId":"N"})").body),
            R"({"ok":false,"reason":"keine-lok"})");
}

TEST_F(ZugHttp, AFailingSendAnswers504WithTheError) {
  ASSERT_NO_FATAL_FAILURE(online());
  const Antwort a = senden("/api/train/richtung", R"({"trainId":"F"})");
  EXPECT_EQ(a.status, 504);
  EXPECT_NE(base::trimSpace(a.body), "");
  EXPECT_EQ(imLog("Fahrtrichtungswechsel F: Befehl an Adresse 9 fehlgeschlagen: " +
                  std::string(base::trimSpace(a.body))),
            1)
      << a.body;
  EXPECT_EQ(imLog("Fahrtrichtung gewechselt: F"), 0);
}

}  // namespace
}  // namespace talvor::server
