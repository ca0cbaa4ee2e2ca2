// The server's activity status, the admin-token check and the ping route.
#include "server/sirdal/betrieb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/http/recorder.h"
#include "base/json.h"
#include "base/json_codec.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;

TEST_F(ServerFixture, OverlappingActivitiesShowTheLatestUntilItEnds) {
  auto s = bauen();
  SirdalBetrieb& b = s->sirdal();
  EXPECT_EQ(b.sirdalRuntimeSnapshot().status, "ready");
  EXPECT_EQ(b.sirdalRuntimeSnapshot().activity, "Wartet auf Aufgaben");

  auto endeA = b.trackSirdalActivity("Speichert das Projekt");
  auto endeB = b.trackSirdalActivity("  Sucht Geräte ");
  EXPECT_EQ(b.sirdalRuntimeSnapshot().activity, "Sucht Geräte");
  endeA();
  EXPECT_EQ(b.sirdalRuntimeSnapshot().status, "busy");
  EXPECT_EQ(b.sirdalRuntimeSnapshot().activity, "Sucht Geräte");
  endeB();
  EXPECT_EQ(b.sirdalRuntimeSnapshot().status, "ready");

  // An end function runs once: a late second call must not end a newer activity.
  auto endeC = b.trackSirdalActivity(" \t");
  EXPECT_EQ(b.sirdalRuntimeSnapshot().activity, "Eine Aufgabe wird verarbeitet");
  endeB();
  EXPECT_EQ(b.sirdalRuntimeSnapshot().status, "busy");
  endeC();
  endeC();
  EXPECT_EQ(b.sirdalRuntimeSnapshot().status, "ready");
}

TEST_F(ServerFixture, StoppingIsFinalAndHandsOutTheShutdownHandler) {
  auto s = bauen();
  SirdalBetrieb& b = s->sirdal();
  EXPECT_FALSE(b.markSirdalStopping());

  int gerufen = 0;
  b.SetShutdownHandler([&] { ++gerufen; });
  auto ende = b.trackSirdalActivity("Lädt das Projekt");
  SirdalBetrieb::ShutdownHandler h = b.markSirdalStopping();
  ASSERT_TRUE(h);
  h();
  EXPECT_EQ(gerufen, 1);
  ende();
  SirdalRuntime r = b.sirdalRuntimeSnapshot();
  EXPECT_EQ(r.status, "stopping");
  EXPECT_EQ(r.activity, "Der Sirdal wird kontrolliert beendet");
  auto spaet = b.trackSirdalActivity("Noch etwas");
  spaet();
  EXPECT_EQ(b.sirdalRuntimeSnapshot().status, "stopping");
}

TEST_F(ServerFixture, SirdalRuntimeIsWrittenWithItsKeys) {
  auto s = bauen();
  base::Result<std::string> j = json::marshal(s->sirdal().sirdalRuntimeSnapshot());
  ASSERT_TRUE(j);
  EXPECT_EQ(*j, R"({"status":"ready","activity":"Wartet auf Aufgaben","since":")" +
                    base::formatClock(s->started.local()) + R"(","browserClients":0})");
}

TEST_F(ServerFixture, TheTokenCountsOnlyFromThisComputer) {
  auto s = bauen();  // admin token "geheim"
  struct Fall {
    std::string_view adresse, token;
    int status;  // 0: passes
    std::string_view text;
  } faelle[] = {
      {"192.0.2.1:1234", "geheim", 403, "Diese Funktion ist nur auf diesem Rechner verfügbar."},
      {"127.0.0.1:5000", "", 401,
       "Browser-Verwaltung ist nur im Programmfenster des Dravo-Talvor Sirdal möglich."},
      {"127.0.0.1:5000", "geheix", 401,
       "Browser-Verwaltung ist nur im Programmfenster des Dravo-Talvor Sirdal möglich."},
      {"127.0.0.1:5000", "geheimx", 401,
       "Browser-Verwaltung ist nur im Programmfenster des Dravo-Talvor Sirdal möglich."},
      {"127.0.0.1:5000", "geheim", 0, ""},
      {"[::1]:5000", " geheim ", 0, ""},
  };
  for (const Fall& f : faelle) {
    http::Request r = http::newRequest("GET", "/api/sirdal/sessions");
    r.remoteAddr = f.adresse;
    if (!f.token.empty()) r.header.set(kSirdalAdminHeader, std::string(f.token));
    http::Recorder w;
    bool durch = s->sirdal().requireSirdalToken(w, r);
    EXPECT_EQ(durch, f.status == 0) << f.adresse << " " << f.token;
    EXPECT_EQ(s->sirdal().hasValidSirdalToken(r), f.status == 0);
    if (f.status != 0) {
      EXPECT_EQ(w.status(), f.status);
      EXPECT_EQ(w.body(), std::string(f.text) + "\n");
    } else {
      EXPECT_FALSE(w.wroteHeader());
    }
  }
}

TEST_F(ServerFixture, TheStateAnswerCarriesTheActivity) {
  auto s = bauen();
  http::Handler routen = s->Routes();
  auto ende = s->sirdal().trackSirdalActivity("Speichert das Projekt");
  http::Request r = http::newRequest("GET", "/api/state");
  r.remoteAddr = "127.0.0.1:40000";
  r.header.set(kSirdalAdminHeader, "geheim");
  http::Recorder w;
  w.serve(routen, r);
  ASSERT_EQ(w.status(), 200);
  json::Value v;
  ASSERT_TRUE(json::unmarshal(w.body(), v));
  ASSERT_TRUE(v.find("sirdal") && v.find("sirdal")->isObject());
  EXPECT_EQ(v.find("sirdal")->find("status")->asString(), "busy");
  EXPECT_EQ(v.find("sirdal")->find("activity")->asString(), "Speichert das Projekt");
  ende();
}

TEST_F(ServerFixture, PingAnswersVersionAndAddressUncached) {
  auto s = bauen();
  http::Handler routen = s->Routes();
  http::Request r = http::newRequest("GET", "/api/sirdal/ping");
  http::Recorder w;
  w.serve(routen, r);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.resultHeader().get("Cache-Control"), "no-store");
  EXPECT_EQ(w.body(), "{\"ok\":true,\"appVersion\":\"1.0.2\",\"httpAddr\":\"127.0.0.1:7061\"}\n");

  http::Request post = http::newRequest("POST", "/api/sirdal/ping");
  http::Recorder w2;
  w2.serve(routen, post);
  EXPECT_EQ(w2.status(), 405);
  EXPECT_THAT(w2.body(), HasSubstr("Methode nicht erlaubt"));
}

}  // namespace
}  // namespace talvor::server
