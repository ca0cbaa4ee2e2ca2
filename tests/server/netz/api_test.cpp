// /api/access/network through the whole route chain: who may read and change the LAN access,
// the refusals of bad input, and the browsers of other computers when the switch goes off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/http/recorder.h"
#include "server/netz/fixture.h"
#include "project/fixtures.h"
#include "server/zugriff/zugriff.h"
#include "server/log_ring.h"
#include "server/netz/zugang.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
namespace pt = project::testing;

// Sends handmade requests through the complete handler chain in memory and reads each answer from
// a recorder. SetUp builds the server, loads its settings from a temporary folder and keeps the
// chain, so a test starts from the defaults: access on, autoStart on, no adapter chosen. Who is
// asking is decided by peer address, host, admin header and cookie, which the two request helpers
// fill in. The tests then compare the answer with what the server holds: the access snapshot,
// network.json, the session list and the log.
class NetzApiTest : public ServerFixture {
 protected:
  // Runs after ordner exists and before SetUp builds the server, so the settings path lands in the
  // temporary folder and not in the user's own configuration.
  NetzApiTest() { umgebung["XDG_CONFIG_HOME"] = ordner.pfad(); }

  void SetUp() override {
    s = bauen();
    s->netzZugang().LoadNetworkAccessSettings();
    kette = s->Routes();
  }

  // The first two both come from loopback and differ just by the admin header; the third changes
  // host and peer address.
  enum class Von { browserHier, statusFenster, fremderRechner };

  // The cookie parameter is the bare value; the session cookie's name is put in front here.
  http::Recorder anfrage(std::string_view method, std::string body, Von von,
                         std::string_view cookie = "") {
    http::Request r = http::newRequest(method, "/api/access/network", std::move(body));
    r.host = "127.0.0.1:7061";
    r.remoteAddr = "127.0.0.1:50000";
    if (von == Von::statusFenster) r.header.set("X-Dravo-Sirdal-Admin", "geheim");
    if (von == Von::fremderRechner) {
      r.host = "192.168.1.10:7061";
      r.remoteAddr = "192.168.1.77:50000";
    }
    if (!cookie.empty())
      r.header.set("Cookie", std::string(kSessionCookie) + "=" + std::string(cookie));
    http::Recorder w;
    w.serve(kette, r);
    return w;
  }

  // A browser of another computer that shows up with its cookie ("" for a new one).
  std::string fremderBrowser(std::string cookie = "") {
    http::Request r = http::newRequest("GET", "/api/access/me");
    r.host = "192.168.1.10:7061";
    r.remoteAddr = "192.168.1.77:50000";
    if (!cookie.empty()) r.header.set("Cookie", std::string(kSessionCookie) + "=" + cookie);
    http::Recorder w;
    w.serve(kette, r);
    EXPECT_EQ(w.status(), 200);
    std::string c = w.resultHeader().get("Set-Cookie");
    if (c.empty()) return cookie;
    // Cuts the value out of the header: in "name=abc; Path=/" the equals sign is at 4 and the
    // semicolon at 8, so 3 characters are taken from position 5. Without a semicolon the count is
    // huge and substr takes the rest.
    return c.substr(c.find('=') + 1, c.find(';') - c.find('=') - 1);
  }

  // Members go in reverse order: the chain before the server it came from, then the adapter
  // sources are put back, and the folder goes last.
  pt::TempOrdner ordner;
  TestAdapter adapter;
  std::unique_ptr<Server> s;
  http::Handler kette;
};

TEST_F(NetzApiTest, TheLocalAdministratorReadsAndSwitches) {
  http::Recorder w = anfrage("GET", "", Von::browserHier);
  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_THAT(w.body(), HasSubstr(R"({"network":{"enabled":true,"autoStart":true,)"));

  // The body is one value: text after it is refused, white space is not.
  EXPECT_EQ(anfrage("POST", R"({"enabled":false}   und mehr)", Von::browserHier).status(), 400);
  // The refused body must not have been applied in part, although its first value was a valid
  // request to switch off.
  EXPECT_TRUE(s->netzZugang().networkAccessEnabled());
  w = anfrage("POST", "{\"enabled\":false}   \n", Von::browserHier);
  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_THAT(w.body(), HasSubstr(R"({"ok":true,"network":{"enabled":false,"autoStart":true,)"));
  EXPECT_FALSE(s->netzZugang().networkAccessEnabled());
  // The running switch is not stored; a change that leaves autoStart and the adapter alone writes
  // no file.
  EXPECT_FALSE(pt::gibtEs(ordner / "Dravo-TALVOR/network.json"));

  w = anfrage("POST", R"({"autoStart":false,"hauptadapter":"WLAN"})", Von::browserHier);
  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_THAT(w.body(), HasSubstr(R"("autoStart":false,)"));
  EXPECT_THAT(w.body(), HasSubstr(R"("hauptadapter":"WLAN")"));
  // The exact text shows that both values were saved by one request and that "enabled" has no key
  // in the file.
  EXPECT_EQ(pt::inhalt(ordner / "Dravo-TALVOR/network.json"),
            "{\n  \"version\": 1,\n  \"autoStart\": false,\n  \"hauptadapter\": \"WLAN\"\n}");
}

TEST_F(NetzApiTest, BadRequestsAreRefused) {
  struct Fall {
    std::string method;
    std::string body;
    int status;
    std::string text;
  };
  // 257 bytes is one over the limit. In the raw string \t is a JSON escape, so the server sees a
  // real tab after parsing. A null counts as absent and an unknown key does not help, which leaves
  // that body with nothing to change.
  const std::vector<Fall> faelle = {
      {"POST", R"({"hauptadapter":")" + std::string(257, 'a') + R"("})", 400,
       "Dieser Adaptername ist ungültig.\n"},
      {"POST", R"({"hauptadapter":"eth\t0"})", 400, "Dieser Adaptername ist ungültig.\n"},
      {"POST", R"({"enabled":null,"andere":1})", 400,
       "enabled, autoStart oder hauptadapter fehlt\n"},
      {"PUT", "{}", 405, "Methode nicht erlaubt\n"},
  };
  for (const Fall& f : faelle) {
    http::Recorder w = anfrage(f.method, f.body, Von::browserHier);
    EXPECT_EQ(w.status(), f.status) << f.body;
    EXPECT_EQ(w.body(), f.text) << f.body;
  }
  http::Recorder w = anfrage("POST", "{kaputt", Von::browserHier);
  EXPECT_EQ(w.status(), 400);
  // The wording for unparsable JSON is left open; there just has to be some.
  EXPECT_FALSE(w.body().empty());
  // A name of 256 bytes with blanks around it is fine.
  w = anfrage("POST", R"({"hauptadapter":"  )" + std::string(256, 'a') + R"( "})",
              Von::browserHier);
  // The limit holds after trimming: 2 + 256 + 1 = 259 bytes are sent, 256 remain.
  EXPECT_EQ(w.status(), 200);
}

TEST_F(NetzApiTest, TheStatusWindowMayOnlyChooseTheMainAdapter) {
  // The last body mixes the permitted adapter choice with the switch. One forbidden field refuses
  // the whole request, and the checks after the loop show that the adapter was not taken over
  // either.
  for (auto [method, body] : {std::pair{"GET", ""}, std::pair{"POST", R"({"autoStart":false})"},
                              std::pair{"POST", R"({"enabled":false,"hauptadapter":"WLAN"})"}}) {
    http::Recorder w = anfrage(method, body, Von::statusFenster);
    EXPECT_EQ(w.status(), 403) << method << body;
    EXPECT_THAT(w.body(), HasSubstr(R"("code":"permission_denied")"));
    EXPECT_THAT(w.body(), HasSubstr("Dieser Browser darf diese Funktion nicht verwenden."));
  }
  EXPECT_TRUE(s->netzZugang().networkAccessEnabled());
  EXPECT_EQ(s->netzZugang().networkAccessSnapshot().hauptadapter, "");

  http::Recorder w = anfrage("POST", R"({"hauptadapter":"WLAN"})", Von::statusFenster);
  EXPECT_EQ(w.status(), 200) << w.body();
  EXPECT_EQ(s->netzZugang().networkAccessSnapshot().hauptadapter, "WLAN");
}

TEST_F(NetzApiTest, OtherComputersMayNotChangeIt) {
  // The browser visits first, so the refusal also holds for one the server already knows by its
  // cookie.
  std::string cookie = fremderBrowser();
  http::Recorder w = anfrage("POST", R"({"enabled":false})", Von::fremderRechner, cookie);
  EXPECT_EQ(w.status(), 403);
  EXPECT_THAT(w.body(), HasSubstr("permission_denied"));
  EXPECT_TRUE(s->netzZugang().networkAccessEnabled());
}

TEST_F(NetzApiTest, SwitchingOffDisconnectsTheBrowsersOfOtherComputers) {
  std::string a = fremderBrowser();
  // No cookie is passed, so this is a second browser although it has the same peer address;
  // browsers are counted by session, not by computer.
  fremderBrowser();
  EXPECT_EQ(s->netzZugang().networkAccessSnapshot().remoteBrowsers, 2);

  http::Recorder w = anfrage("POST", R"({"enabled":false})", Von::browserHier);
  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_THAT(w.body(), HasSubstr(R"("remoteBrowsers":0)"));
  int fremde = 0;
  for (const BrowserSession& b : s->zugriff().browserSessions().list()) {
    // The local browser that threw the switch may be listed too and is not affected.
    if (b.local) continue;
    ++fremde;
    EXPECT_FALSE(b.connected) << b.id;
  }
  EXPECT_EQ(fremde, 2);
  // Switching off what is already off succeeds but must not log the end a second time.
  ASSERT_EQ(anfrage("POST", R"({"enabled":false})", Von::browserHier).status(), 200);
  int stopps = 0;
  for (const std::string& z : s->logRing().zeilen())
    if (z.find("TALVOR-Netzwerkserver beendet") != std::string::npos) ++stopps;
  EXPECT_EQ(stopps, 1);

  // The refused browser does not come back while the switch is off.
  http::Request r = http::newRequest("GET", "/api/access/me");
  r.remoteAddr = "192.168.1.77:50000";
  r.header.set("Cookie", std::string(kSessionCookie) + "=" + a);
  http::Recorder weg;
  weg.serve(kette, r);
  // Even a cookie that was valid before gets no further than the switch, and the visit must not
  // mark the session as connected again.
  EXPECT_EQ(weg.status(), 503);
  EXPECT_EQ(s->netzZugang().networkAccessSnapshot().remoteBrowsers, 0);
}

TEST_F(NetzApiTest, AFailedSaveAnswers500WithTheCause) {
  pt::schreiben(ordner / "Dravo-TALVOR", "kein Ordner");
  // The switch alone would need no file, but together with autoStart it depends on the save: when
  // that fails, neither value changes.
  http::Recorder w = anfrage("POST", R"({"enabled":false,"autoStart":false})", Von::browserHier);
  EXPECT_EQ(w.status(), 500);
  EXPECT_THAT(w.body(), HasSubstr("Die Netzwerkeinstellungen konnten nicht gespeichert werden: "));
  EXPECT_TRUE(s->netzZugang().networkAccessEnabled());
  EXPECT_TRUE(s->netzZugang().networkAccessSnapshot().autoStart);

  w = anfrage("POST", R"({"hauptadapter":"WLAN"})", Von::browserHier);
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(s->netzZugang().networkAccessSnapshot().hauptadapter, "");
}

}  // namespace
}  // namespace talvor::server
