// The status window's browser administration and a tab's presence and leave, through the
// route chain in memory. Remote browsers are requests with another client address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "base/http/recorder.h"
#include "base/json.h"
#include "base/json_codec.h"
#include "server/log_ring.h"
#include "server/sirdal/betrieb.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kFremd = "192.0.2.7:40000";
constexpr std::string_view kHier = "127.0.0.1:40000";
constexpr std::string_view kTextSitzungFehlt = "Sitzungs-ID fehlt.\n";

class SirdalSitzungen : public ServerFixture {
 protected:
  // The registry saves its access file in the configuration folder: a fresh one per test.
  void SetUp() override {
    std::string vorlage = (std::filesystem::temp_directory_path() / "sirdal-sitzungen-XXXXXX");
    ASSERT_NE(::mkdtemp(vorlage.data()), nullptr);
    ordner_ = vorlage;
    umgebung["XDG_CONFIG_HOME"] = ordner_;
    server_ = bauen();
    routen_ = server_->Routes();
  }
  void TearDown() override {
    routen_ = nullptr;
    server_.reset();
    std::filesystem::remove_all(ordner_);
  }

  http::Recorder senden(std::string_view methode, std::string_view ziel, std::string_view adresse,
                        std::string body = "", std::string_view token = "",
                        std::string_view cookie = "") {
    http::Request r = http::newRequest(methode, ziel, std::move(body));
    r.remoteAddr = adresse;
    if (adresse == kHier) r.host = "localhost";
    if (!token.empty()) r.header.set(kSirdalAdminHeader, std::string(token));
    if (!cookie.empty()) r.header.set("Cookie", std::string(cookie));
    http::Recorder w;
    w.serve(routen_, r);
    return w;
  }
  // A browser on another computer announces itself; returns its cookie.
  std::string fremderBrowser(std::string tab = "tab-1") {
    http::Recorder w = senden("POST", "/api/sirdal/heartbeat", kFremd,
                              R"({"tabId":")" + tab + R"(","view":"fahren"})");
    EXPECT_EQ(w.status(), 200) << w.body();
    std::string cookie = w.resultHeader().get("Set-Cookie");
    return cookie.substr(0, cookie.find(';'));
  }
  json::Value liste() {
    http::Recorder w = senden("GET", "/api/sirdal/sessions", kHier, "", "geheim");
    EXPECT_EQ(w.status(), 200);
    json::Value v;
    EXPECT_TRUE(json::unmarshal(w.body(), v));
    return v;
  }

  std::string ordner_;
  std::unique_ptr<Server> server_;
  http::Handler routen_;
};

TEST_F(SirdalSitzungen, SessionListNeedsThisComputerAndTheTokenAndRevalidates) {
  EXPECT_EQ(senden("GET", "/api/sirdal/sessions", kFremd, "", "geheim").status(), 403);
  http::Recorder ohne = senden("GET", "/api/sirdal/sessions", kHier);
  EXPECT_EQ(ohne.status(), 401);
  EXPECT_EQ(ohne.body(),
            "Browser-Verwaltung ist nur im Programmfenster des Dravo-Talvor Sirdal möglich.\n");
  EXPECT_EQ(senden("POST", "/api/sirdal/sessions", kHier, "", "geheim").status(), 405);

  fremderBrowser();
  http::Recorder w = senden("GET", "/api/sirdal/sessions", kHier, "", "geheim");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.resultHeader().get("Cache-Control"), "no-store");
  std::string etag = w.resultHeader().get("ETag");
  EXPECT_THAT(etag, testing::MatchesRegex("\"[0-9a-f]{16}\""));
  json::Value v;
  ASSERT_TRUE(json::unmarshal(w.body(), v));
  ASSERT_TRUE(v.find("sessions") && v.find("sessions")->isArray());
  EXPECT_EQ(v.find("sessions")->asArray().size(), 1u);
  EXPECT_EQ(v.find("connected")->asNumber(), 1);
  EXPECT_EQ(v.find("remote")->asNumber(), 1);
  EXPECT_EQ(v.find("editors")->asNumber(), 0);
  EXPECT_TRUE(v.find("policy")->isObject());

  http::Request wieder = http::newRequest("GET", "/api/sirdal/sessions");
  wieder.remoteAddr = kHier;
  wieder.header.set(kSirdalAdminHeader, "geheim");
  wieder.header.set("If-None-Match", etag);
  http::Recorder w304;
  w304.serve(routen_, wieder);
  EXPECT_EQ(w304.status(), 304);
  EXPECT_EQ(w304.body(), "");
}

TEST_F(SirdalSitzungen, EmptyListIsAnEmptyArray) {
  http::Recorder w = senden("GET", "/api/sirdal/sessions", kHier, "", "geheim");
  EXPECT_THAT(w.body(), StartsWith(R"({"sessions":[],"connected":0,"remote":0,"editors":0,)"));
}

TEST_F(SirdalSitzungen, KickBlocksTheBrowserAndAllowLetsItBack) {
  std::string cookie = fremderBrowser();
  std::string id = liste().find("sessions")->asArray()[0].find("id")->asString();

  http::Recorder kick =
      senden("POST", "/api/sirdal/sessions/kick", kHier, R"({"id":" )" + id + R"( "})", "geheim");
  EXPECT_EQ(kick.status(), 200);
  EXPECT_EQ(kick.body(), "{\"ok\":true}\n");
  EXPECT_THAT(server_->logRing().zeilen(),
              Contains(EndsWith("Browser-Sitzung " + id.substr(0, 8) + " getrennt.")));

  http::Recorder puls = senden("GET", "/api/sirdal/heartbeat", kFremd, "", "", cookie);
  EXPECT_EQ(puls.status(), 403);
  EXPECT_THAT(puls.body(), HasSubstr("\"code\":\"session_kicked\""));
  EXPECT_EQ(puls.resultHeader().get("Cache-Control"), "no-store");

  http::Recorder allow =
      senden("POST", "/api/sirdal/sessions/allow", kHier, R"({"id":")" + id + R"("})", "geheim");
  EXPECT_EQ(allow.status(), 200);
  EXPECT_THAT(server_->logRing().zeilen(),
              Contains(EndsWith("Browser-Sitzung " + id.substr(0, 8) + " wieder zugelassen.")));
  EXPECT_EQ(senden("GET", "/api/sirdal/heartbeat", kFremd, "", "", cookie).status(), 200);
}

TEST_F(SirdalSitzungen, KickAndAllowCheckInTheirOrder) {
  // The local browser's own session cannot be kicked.
  http::Recorder lokal = senden("POST", "/api/sirdal/heartbeat", kHier, R"({"tabId":"t"})");
  ASSERT_EQ(lokal.status(), 200);
  json::Value eigen;
  ASSERT_TRUE(json::unmarshal(lokal.body(), eigen));
  std::string lokaleId = eigen.find("session")->find("id")->asString();

  struct Fall {
    std::string_view methode, pfad, adresse, token;
    std::string body;
    int status;
    std::string text;
  } faelle[] = {
      {"GET", "/api/sirdal/sessions/kick", kFremd, "", "", 405, "Methode nicht erlaubt\n"},
      {"POST", "/api/sirdal/sessions/kick", kFremd, "geheim", R"({"id":"x"})", 403,
       "Diese Funktion ist nur auf diesem Rechner verfügbar.\n"},
      {"POST", "/api/sirdal/sessions/allow", kHier, "falsch", R"({"id":"x"})", 401,
       "Browser-Verwaltung ist nur im Programmfenster des Dravo-Talvor Sirdal möglich.\n"},
      {"POST", "/api/sirdal/sessions/kick", kHier, "geheim", R"({"id":" "})", 400,
       std::string(kTextSitzungFehlt)},
      {"POST", "/api/sirdal/sessions/allow", kHier, "geheim", R"({})", 400,
       std::string(kTextSitzungFehlt)},
      {"POST", "/api/sirdal/sessions/kick", kHier, "geheim", R"({"id":")" + lokaleId + R"("})", 404,
       "Browser-Sitzung nicht gefunden oder lokaler Host.\n"},
      {"POST", "/api/sirdal/sessions/allow", kHier, "geheim", R"({"id":"unbekannt"})", 404,
       "Browser-Sitzung nicht gefunden.\n"},
  };
  for (const Fall& f : faelle) {
    http::Recorder w = senden(f.methode, f.pfad, f.adresse, f.body, f.token);
    EXPECT_EQ(w.status(), f.status) << f.pfad << " " << f.body;
    EXPECT_EQ(w.body(), f.text) << f.pfad << " " << f.body;
  }
  // A body that does not decode gets the decoder's words.
  http::Recorder kaputt = senden("POST", "/api/sirdal/sessions/kick", kHier, "{kaputt", "geheim");
  EXPECT_EQ(kaputt.status(), 400);
  EXPECT_NE(kaputt.body(), kTextSitzungFehlt);
}

TEST_F(SirdalSitzungen, HeartbeatCountsTheBrowserAndDisconnectLetsItGo) {
  std::string cookie = fremderBrowser("tab-a");
  http::Recorder puls = senden("POST", "/api/sirdal/heartbeat", kFremd, "kein json", "", cookie);
  EXPECT_EQ(puls.status(), 200);
  EXPECT_EQ(puls.resultHeader().get("Cache-Control"), "no-store");
  json::Value v;
  ASSERT_TRUE(json::unmarshal(puls.body(), v));
  EXPECT_TRUE(v.find("ok")->asBool());
  EXPECT_EQ(v.find("sirdal")->find("browserClients")->asNumber(), 1);
  EXPECT_EQ(v.find("sirdal")->find("status")->asString(), "ready");
  EXPECT_TRUE(v.find("policy")->isObject());
  EXPECT_EQ(server_->sirdal().sirdalRuntimeSnapshot().browserClients, 1);

  EXPECT_EQ(senden("GET", "/api/sirdal/disconnect", kFremd, "", "", cookie).status(), 405);
  http::Recorder weg = senden("POST", "/api/sirdal/disconnect", kFremd, "", "", cookie);
  EXPECT_EQ(weg.status(), 204);
  EXPECT_EQ(server_->sirdal().sirdalRuntimeSnapshot().browserClients, 0);
  EXPECT_EQ(senden("PUT", "/api/sirdal/heartbeat", kFremd).status(), 405);
}

}  // namespace
}  // namespace talvor::server
