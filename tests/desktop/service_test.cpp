// The status service against a stand-in on loopback (where a status must be forced) and against
// the real server with its admin token.
#include "desktop/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "desktop/umfeld.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/http_anfrage.h"
#include "server/netz/zweiter_rechner.h"
#include "sirdalhost/lokal_http.h"

namespace talvor::desktop {
namespace {

using test::Gesehen;
using test::Vertreter;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The one interface is disabled, so a device search on this state stops before switching hardware
// online. Its "enabled":false must stay ahead of the one in networkAccess, because the device
// search test edits the first match.
constexpr std::string_view kZustand = R"({"appVersion":"1.0.2","httpAddr":"127.0.0.1:7061",
  "project":{"project":{"name":"Anlage"},"interfaces":[
    {"id":"a","name":"","deviceId":9,"host":"192.168.0.40","firmware":"2.0.1","enabled":false}]},
  "lastScan":[],"interfaceStatuses":{},"networkAccess":{"enabled":false,"localUrl":"x","statusText":"aus"}})";

void json200(http::ResponseWriter& w, std::string_view body, std::string_view etag = "") {
  // Headers are set before the body is written, and no status is written here, unlike in the
  // branches that call writeHeader.
  w.header().set("Content-Type", "application/json");
  if (!etag.empty()) w.header().set("ETag", std::string(etag));
  (void)w.write(body);
}

// State with ETag "e1" (304 on a match); /api/scan and /api/hardware/online answer `scan`.
Vertreter::Antwort standard(std::string zustand = std::string(kZustand), int scan = 200) {
  // Both values are captured by copy because the returned handler outlives this call and its
  // parameters.
  return [zustand, scan](http::ResponseWriter& w, const Gesehen& g) {
    if (g.pfad == "/api/state") {
      // The tag is compared with its quotes, as it travels in the header. The 304 carries no body,
      // so whatever the service shows afterwards must come from its own cache.
      if (g.kopf.count("If-None-Match") && g.kopf.at("If-None-Match") == "\"e1\"") {
        w.writeHeader(304);
        return;
      }
      json200(w, zustand, "\"e1\"");
    } else if (g.pfad == "/api/scan" || g.pfad == "/api/hardware/online") {
      // One status serves both routes, so a scan of 500 would fail the search and the switching
      // online alike. The line break at the end of the message is there for the service to strip.
      w.writeHeader(scan);
      if (scan != 200) (void)w.write("Suche kaputt\n");
    } else if (g.pfad == "/api/diagnostics/log") {
      json200(w, R"({"log":["eins","zwei"]})");
    } else {
      // The session route lands here too. Tests with a token but no handler of their own therefore
      // see a server without session administration.
      w.writeHeader(404);
    }
  };
}

// The second answer has no body, so the project name and device count in the second snapshot prove
// that the state was kept together with its tag.
TEST(Service, ASecondRefreshAsksConditionallyAndTakesTheCachedStateOn304) {
  Vertreter v(standard());
  Service s(v.url(), true, std::nullopt);
  ASSERT_TRUE(s.refresh(base::Context::background(), false));
  Snapshot erst = s.Snapshot();
  ASSERT_TRUE(s.refresh(base::Context::background(), false));
  Snapshot dann = s.Snapshot();
  std::vector<Gesehen> g = v.gesehen();
  ASSERT_EQ(g.size(), 2u);  // no token: no session request
  EXPECT_EQ(g[0].kopf.count("If-None-Match"), 0u);
  EXPECT_EQ(g[1].kopf.at("If-None-Match"), "\"e1\"");
  EXPECT_EQ(dann.sirdal.projectName, "Anlage");
  // The disabled interface counts as configured.
  EXPECT_EQ(dann.configuredDeviceCount, 1);
  // A 304 still renews the time of the snapshot. The comparison is strict, so reusing the old time
  // would fail.
  EXPECT_TRUE(erst.generatedAt.before(dann.generatedAt));
  EXPECT_EQ(g[0].kopf.count("X-Dravo-Sirdal-Admin"), 0u);
}

// The first refresh must succeed so that there is a project to keep. Then the flag turns the same
// server bad, and the snapshot has to show the failure without losing the name and the device
// count.
TEST(Service, AFailedStateMarksTheSnapshotAndKeepsTheRest) {
  struct Fall {
    std::string koerper;
    std::string fehler;
  };
  // With an empty body the message falls back to the status line. With a body its text is used,
  // without the line break at the end.
  for (const Fall& f : {Fall{"", "Programm meldet: 500 Internal Server Error"},
                        Fall{"kaputt\n", "Programm meldet: kaputt"}}) {
    std::atomic<bool> kaputt{false};
    auto gut = standard();
    Vertreter v([&](http::ResponseWriter& w, const Gesehen& g) {
      if (!kaputt) return gut(w, g);
      w.writeHeader(500);
      if (!f.koerper.empty()) (void)w.write(f.koerper);
    });
    Service s(v.url(), true, std::nullopt);
    ASSERT_TRUE(s.refresh(base::Context::background(), false));
    kaputt = true;
    base::Result<void> r = s.refresh(base::Context::background(), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), f.fehler);
    Snapshot n = s.Snapshot();
    EXPECT_EQ(n.lastError, f.fehler);
    EXPECT_FALSE(n.sirdal.running);
    EXPECT_EQ(n.sirdal.statusText, "Nicht erreichbar");
    EXPECT_EQ(n.sirdal.projectName, "Anlage");
    EXPECT_EQ(n.configuredDeviceCount, 1);
  }
}

TEST(Service, WithoutAddressOrWithAStartErrorNoRequestIsSent) {
  Vertreter v(standard());
  Service ohne("", true, std::nullopt);
  base::Result<void> r = ohne.refresh(base::Context::background(), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "keine Programm-Adresse eingerichtet");
  EXPECT_EQ(ohne.Snapshot().sirdal.statusText, "Nicht erreichbar");

  Service belegt(v.url(), false, base::Error("Der Port 0.0.0.0:7061 ist belegt: x"));
  EXPECT_EQ(belegt.Snapshot().sirdal.statusText, "Nicht verfügbar");
  // The search in the middle must not get past the start error or leave scanning set. The third
  // call shows that the error stays, unlike a failed search, whose message goes with the next
  // plain refresh.
  for (bool scan : {false, true, false}) {
    base::Result<void> e = belegt.refresh(base::Context::background(), scan);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "Der Port 0.0.0.0:7061 ist belegt: x");
  }
  EXPECT_EQ(belegt.Snapshot().lastError, "Der Port 0.0.0.0:7061 ist belegt: x");
  EXPECT_FALSE(belegt.Snapshot().scanning);
  EXPECT_TRUE(v.gesehen().empty());
}

// The order of requests is the point: search, then state, then switching online if an interface is
// enabled, then the state once more to pick up what that changed.
TEST(Service, ADeviceSearchBringsOnlyEnabledInterfacesOnline) {
  std::string mitEingeschalteter(kZustand);
  // 15 is the length of "enabled":false with its quotes. find returns the first match, which is
  // the interface's flag and not the one in networkAccess.
  mitEingeschalteter.replace(mitEingeschalteter.find("\"enabled\":false"), 15, "\"enabled\":true");
  struct Fall {
    std::string zustand;
    std::vector<std::string> pfade;
  };
  for (const Fall& f :
       {Fall{std::string(kZustand), {"GET /api/scan", "GET /api/state"}},
        Fall{mitEingeschalteter,
             {"GET /api/scan", "GET /api/state", "POST /api/hardware/online", "GET /api/state"}}}) {
    Vertreter v(standard(f.zustand));
    Service s(v.url(), true, std::nullopt);
    SnapshotErgebnis e = s.RefreshDevices(base::Context::background());
    EXPECT_FALSE(e.fehler);
    EXPECT_EQ(v.pfade(), f.pfade);
    // The state lists no found devices, yet the time is set: it tells that a search ran, not that
    // it found something.
    EXPECT_NE(e.snapshot.lastScan, base::Time());
    EXPECT_FALSE(e.snapshot.scanning);
  }
}

// The state is fetched even after the search has failed. The snapshot therefore reports a running
// program and carries the search error in lastError, while fehler hands the same text to the
// caller.
TEST(Service, AFailedSearchIsReturnedWhileTheSnapshotIsFresh) {
  Vertreter v(standard(std::string(kZustand), 500));
  Service s(v.url(), true, std::nullopt);
  SnapshotErgebnis e = s.RefreshDevices(base::Context::background());
  ASSERT_TRUE(e.fehler);
  EXPECT_EQ(e.fehler->message(), "Programm meldet: Suche kaputt");
  EXPECT_EQ(e.snapshot.lastError, "Programm meldet: Suche kaputt");
  EXPECT_TRUE(e.snapshot.sirdal.running);
  // This text belongs to a service built with true as its second argument. With false, a reachable
  // program reads "Mit laufendem Programm verbunden", as the cookie test below expects.
  EXPECT_EQ(e.snapshot.sirdal.statusText, "Gleisbild bereit");
  EXPECT_NE(e.snapshot.lastScan, base::Time());
  // The next refresh without search clears the message.
  ASSERT_TRUE(s.refresh(base::Context::background(), false));
  EXPECT_EQ(s.Snapshot().lastError, "");
}

TEST(Service, AViewerKeepsTheSessionCookieItWasGiven) {
  std::atomic<int> n{0};
  auto gut = standard();
  Vertreter v([&](http::ResponseWriter& w, const Gesehen& g) {
    // The cookie goes out with the first answer alone, so its presence in the second request shows
    // that the service kept it. It has to be added before gut writes the answer.
    if (n++ == 0) w.header().add("Set-Cookie", "dravo_sirdal_session=abc; Path=/; HttpOnly");
    gut(w, g);
  });
  Service s(v.url(), false, std::nullopt);
  ASSERT_TRUE(s.refresh(base::Context::background(), false));
  ASSERT_TRUE(s.refresh(base::Context::background(), false));
  std::vector<Gesehen> g = v.gesehen();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].kopf.count("Cookie"), 0u);
  // Just the name and value are sent back. Path and HttpOnly are instructions to the client and do
  // not belong in a Cookie header.
  EXPECT_EQ(g[1].kopf.at("Cookie"), "dravo_sirdal_session=abc");
  EXPECT_EQ(s.Snapshot().sirdal.statusText, "Mit laufendem Programm verbunden");
}

TEST(Service, TheMainAdapterIsSetWithTheTokenAndTheNextStateFetchedWhole) {
  // The handler owns its copy of the standard answers through the init capture, so it needs
  // nothing from the test's scope.
  Vertreter v([gut = standard()](http::ResponseWriter& w, const Gesehen& g) {
    if (g.pfad == "/api/access/network") return json200(w, R"({"ok":true})");
    if (g.pfad == "/api/sirdal/sessions") return json200(w, R"({"sessions":[]})");
    gut(w, g);
  });
  Service s(v.url(), true, std::nullopt, "geheim");
  ASSERT_TRUE(s.refresh(base::Context::background(), false));
  SnapshotErgebnis e = s.SetHauptadapter(base::Context::background(), " WLAN ");
  EXPECT_FALSE(e.fehler);
  std::vector<Gesehen> g = v.gesehen();
  // The five requests are state and sessions from the refresh, the POST, then state and sessions
  // again. The indexes below rest on this order.
  ASSERT_EQ(g.size(), 5u);
  EXPECT_EQ(g[2].methode + " " + g[2].pfad, "POST /api/access/network");
  // The blanks around the name are trimmed before it is sent.
  EXPECT_EQ(g[2].koerper, R"({"hauptadapter":"WLAN"})");
  EXPECT_EQ(g[2].kopf.at("X-Dravo-Sirdal-Admin"), "geheim");
  EXPECT_EQ(g[3].pfad, "/api/state");
  EXPECT_EQ(g[3].kopf.count("If-None-Match"), 0u);
  EXPECT_TRUE(e.snapshot.browserControlAvailable);
}

// The list changes on the server's side at the kick. A client shown as disconnected and blocked
// can therefore come only from a list fetched after it.
TEST(Service, KickAndAllowFetchTheListAgainAndRefuseABlankId) {
  std::atomic<bool> getrennt{false};
  Vertreter v([&](http::ResponseWriter& w, const Gesehen& g) {
    if (g.pfad == "/api/sirdal/sessions/kick") {
      getrennt = true;
      return json200(w, R"({"ok":true})");
    }
    if (g.pfad == "/api/sirdal/sessions")
      return json200(
          w, getrennt ? R"({"sessions":[{"id":"s2","connected":false,"blocked":true}]})"
                      : R"({"sessions":[{"id":"s2","connected":true}],"connected":1,"remote":1})");
    standard()(w, g);
  });
  Service s(v.url(), true, std::nullopt, "geheim");
  ASSERT_TRUE(s.refresh(base::Context::background(), false));
  // The listed session has no "local" field, so it counts as remote.
  EXPECT_EQ(s.Snapshot().remoteBrowsers, 1);
  // Two requests have been made by now, state and sessions. The number is used twice: to show that
  // the blank id sent nothing, and as the index of the kick request, the first one after it.
  size_t vorher = v.gesehen().size();
  SnapshotErgebnis leer = s.KickBrowserSession(base::Context::background(), "  ");
  ASSERT_TRUE(leer.fehler);
  EXPECT_EQ(leer.fehler->message(), "Browser-Sitzungs-ID fehlt");
  EXPECT_EQ(v.gesehen().size(), vorher);

  SnapshotErgebnis e = s.KickBrowserSession(base::Context::background(), " s2 ");
  ASSERT_FALSE(e.fehler);
  EXPECT_EQ(v.gesehen()[vorher].koerper, R"({"id":"s2"})");
  ASSERT_EQ(e.snapshot.browserClients.size(), 1u);
  EXPECT_FALSE(e.snapshot.browserClients[0].connected);
  EXPECT_TRUE(e.snapshot.browserClients[0].blocked);
}

TEST(Service, WithoutSessionAdministrationNoSessionIsAskedForAndNothingShown) {
  Vertreter v(standard());  // the session route answers 404
  struct Fall {
    std::string token;
    size_t anfragen;
  };
  for (const Fall& f : {Fall{"", 1}, Fall{"geheim", 2}}) {
    size_t vorher = v.gesehen().size();
    Service s(v.url(), true, std::nullopt, f.token);
    ASSERT_TRUE(s.refresh(base::Context::background(), false));
    EXPECT_EQ(v.gesehen().size() - vorher, f.anfragen);
    Snapshot n = s.Snapshot();
    EXPECT_FALSE(n.browserControlAvailable);
    EXPECT_EQ(n.browserError, "");
    EXPECT_TRUE(n.browserClients.empty());
    if (f.token.empty()) {
      // The id is not blank, so the refusal comes from the missing administration and not from the
      // check for an empty id. The count below shows that it was decided without a request.
      SnapshotErgebnis k = s.AllowBrowserSession(base::Context::background(), "x");
      ASSERT_TRUE(k.fehler);
      EXPECT_EQ(k.fehler->message(), "Browser-Sitzungsverwaltung nicht verfügbar");
      EXPECT_EQ(v.gesehen().size() - vorher, f.anfragen);
    }
  }
}

TEST(Service, BrowserCountsAndTheEditingLabel) {
  struct Fall {
    int gelistet;
    int64_t connected;
    std::string modus;
    int64_t erwartet;
    std::string label;
  };
  // The larger of the reported number and the connected sessions in the list wins: 2 listed
  // against 3 reported gives 3, and 4 against 3 gives 4. An empty editing mode is labelled like
  // host_only.
  for (const Fall& f : {Fall{2, 3, "approved_live", 3, "Freigegebene Editoren · Live"},
                        Fall{4, 3, "host_only", 4, "Nur TALVOR-Rechner"},
                        Fall{0, 0, "", 0, "Nur TALVOR-Rechner"}}) {
    browserSessionsResponse r;
    for (int i = 0; i < f.gelistet; ++i)
      r.sessions.push_back({.id = std::to_string(i), .local = i == 0, .connected = true});
    r.connected = f.connected;
    r.policy.editingMode = f.modus;
    Snapshot s;
    applyBrowserSessions(s, r);
    EXPECT_EQ(s.connectedBrowsers, f.erwartet);
    // Session 0 is the local one, so 4 listed sessions make 3 remote ones. The max keeps the empty
    // list at 0 instead of -1.
    EXPECT_EQ(s.remoteBrowsers, std::max(0, f.gelistet - 1));
    EXPECT_EQ(s.editingModeLabel, f.label);
    EXPECT_TRUE(s.browserControlAvailable);
  }
}

// Against the real server: sessions with the admin token, a refusal of the server's own, the
// report.
// A browser on this computer says hello: its session is listed, local and connected.
void lokalMelden(sirdalhost::Host& host) {
  // The request goes to the host's own URL on this computer, which is what makes the session a
  // local one. An ASSERT here leaves this helper but not the calling test, so callers still have
  // to check what they need.
  base::Result<sirdalhost::LokaleAntwort> a =
      sirdalhost::lokalAbrufen({.methode = "POST",
                                .url = host.URL() + "/api/sirdal/heartbeat",
                                .kopf = {{"Content-Type", "application/json"}},
                                .koerper = R"({"tabId":"t1","view":"track"})",
                                .zeit = std::chrono::seconds(5)});
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
}

// Each test gets its own host, so sessions do not carry over from one to the next. A failed ASSERT
// in SetUp skips the test body, but TearDown still closes the host.
class EchterServer : public ::testing::Test {
 protected:
  void SetUp() override {
    host = test::echterHost();
    ASSERT_TRUE(host->Owned());
  }
  void browserMelden() { lokalMelden(*host); }
  void TearDown() override { test::schliessen(*host); }
  std::unique_ptr<sirdalhost::Host> host;
};

// The heartbeat must come before the refresh, or there would be no session to list. The refusal
// carries the prefix "Programm meldet", so the request did reach the server and was turned down
// there.
TEST_F(EchterServer, ALocalBrowserIsListedButCannotBeKicked) {
  browserMelden();
  Service s(host->URL(), true, std::nullopt, host->AdminToken());
  ASSERT_TRUE(s.refresh(base::Context::background(), false));
  Snapshot n = s.Snapshot();
  ASSERT_EQ(n.browserClients.size(), 1u);
  EXPECT_TRUE(n.browserClients[0].local);
  EXPECT_TRUE(n.browserControlAvailable);
  EXPECT_EQ(n.sirdal.appVersion, "1.0.2");
  // The second fetch is answered 304 and takes the cached list.
  base::Result<browserSessionsResponse> zweit = s.fetchBrowserSessions(base::Context::background());
  ASSERT_TRUE(zweit);
  ASSERT_EQ(zweit->sessions.size(), 1u);
  SnapshotErgebnis k = s.KickBrowserSession(base::Context::background(), n.browserClients[0].id);
  ASSERT_TRUE(k.fehler);
  EXPECT_EQ(k.fehler->message(),
            "Programm meldet: Browser-Sitzung nicht gefunden oder lokaler Host.");
}

TEST_F(EchterServer, AnAdapterNameTooLongIsRefusedByTheServer) {
  Service s(host->URL(), true, std::nullopt, host->AdminToken());
  // 257 characters are passed on unchecked by the service. The prefix in the message shows that
  // the server did the refusing.
  SnapshotErgebnis e = s.SetHauptadapter(base::Context::background(), std::string(257, 'a'));
  ASSERT_TRUE(e.fehler);
  EXPECT_EQ(e.fehler->message(), "Programm meldet: Dieser Adaptername ist ungültig.");
}

TEST_F(EchterServer, TheReportLeavesTheSessionCookieOut) {
  browserMelden();
  Service s(host->URL(), true, std::nullopt, host->AdminToken());
  ASSERT_TRUE(s.refresh(base::Context::background(), false));
  std::string id = s.Snapshot().browserClients.at(0).id;
  // Searching for an empty string finds it at position 0, so an empty id would make the search
  // further down fail for a misleading reason.
  ASSERT_FALSE(id.empty());
  base::Result<std::string> bericht = s.SupportReport();
  ASSERT_TRUE(bericht);
  size_t created = bericht->find("\"createdAt\"");
  size_t note = bericht->find("\"note\"");
  size_t snapshot = bericht->find("\"snapshot\"");
  // npos is the largest size_t, so a missing createdAt or note fails one of these comparisons. A
  // missing snapshot would pass both, hence the separate check against npos.
  EXPECT_LT(created, note);
  EXPECT_LT(note, snapshot);
  EXPECT_NE(snapshot, std::string::npos);
  EXPECT_THAT(*bericht, HasSubstr("\"shortId\""));
  // The full id may not occur anywhere in the text; the shortened one is enough to tell sessions
  // apart.
  EXPECT_EQ(bericht->find(id), std::string::npos);
  EXPECT_THAT(*bericht, HasSubstr("\n  \"note\": \"Dravo-Talvor Diagnose."));
}

// Outside the namespaces: runs the test again inside them (or skips it where none can be made).
void draussen() {
  // GTEST_SKIP and the ASSERT macros return from the function they stand in, which therefore has
  // to return void. The test calls this as its last act, so its own body does not go on outside
  // the namespaces.
  if (!server::namensraumMoeglich()) GTEST_SKIP() << "this system makes no network namespaces";
  EXPECT_EQ(server::imZweitenRechnerTesten(), 0)
      << "the run in the namespaces failed (its output above)";
}

// The result points into the given snapshot, so it is valid as long as that snapshot lives and is
// not changed. Pass a named snapshot, not a temporary one. Null means that no client has this
// address.
const BrowserClient* browserMit(const Snapshot& s, std::string_view ip) {
  for (const BrowserClient& b : s.browserClients)
    if (b.ip == ip) return &b;
  return nullptr;
}

// A browser on another computer (a network namespace behind a virtual cable) is kicked from the
// window: the returned snapshot shows it disconnected and blocked, its next heartbeat is
// refused; allowed again, it is admitted.
TEST(EchterServerLan, AKickedRemoteBrowserIsBlockedUntilAllowed) {
  if (!server::imNamensraum()) return draussen();
  server::ZweiterRechner zweiter;
  ASSERT_TRUE(zweiter.bereit());
  // Listening on all addresses makes the host reachable over the virtual cable; port 0 takes a
  // free one. host->URL() is then used for its port, and dort supplies the address as the second
  // computer sees it.
  std::unique_ptr<sirdalhost::Host> host = test::echterHost("", "0.0.0.0:0");
  ASSERT_TRUE(host->Owned());
  const std::string dort = std::string(server::kDieserRechner) + ":" + portFromURL(host->URL());
  auto herzschlag = [&](const std::string& cookie) {
    const std::string body = R"({"tabId":"fern","view":"track"})";
    std::string antwort;
    // The request has to be made inside this call, so that it leaves from the second computer and
    // the server sees that address. The answer comes back through the captured string.
    zweiter.dort([&] {
      antwort = server::anfrage(dort, "POST /api/sirdal/heartbeat HTTP/1.1\r\nHost: " + dort +
                                          "\r\nContent-Type: application/json\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n" +
                                          (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
                                          "Connection: close\r\n\r\n" + body);
    });
    return antwort;
  };
  const std::string erste = herzschlag("");
  ASSERT_THAT(erste, ::testing::StartsWith("HTTP/1.1 200")) << erste;
  const size_t c = erste.find("dravo_sirdal_session=");
  ASSERT_NE(c, std::string::npos) << erste;
  // Cuts the header down to name=value, ending at the first semicolon or carriage return:
  // "dravo_sirdal_session=abc; Path=/" becomes "dravo_sirdal_session=abc".
  const std::string cookie = erste.substr(c, erste.find_first_of(";\r", c) - c);

  Service s(host->URL(), true, std::nullopt, host->AdminToken());
  ASSERT_TRUE(s.refresh(base::Context::background(), false));
  // Kept as a variable because fern points into it.
  const Snapshot vorher = s.Snapshot();
  const BrowserClient* fern = browserMit(vorher, server::kZweiterRechner);
  ASSERT_NE(fern, nullptr);
  EXPECT_FALSE(fern->local);
  EXPECT_TRUE(fern->connected);
  const std::string id = fern->id;

  SnapshotErgebnis k = s.KickBrowserSession(base::Context::background(), id);
  ASSERT_FALSE(k.fehler) << k.fehler->message();
  fern = browserMit(k.snapshot, server::kZweiterRechner);
  ASSERT_NE(fern, nullptr);
  EXPECT_FALSE(fern->connected);
  EXPECT_TRUE(fern->blocked);
  // The same cookie ties this heartbeat to the kicked session. Without it the request would not
  // name that session.
  EXPECT_THAT(herzschlag(cookie), HasSubstr("session_kicked"));

  SnapshotErgebnis z = s.AllowBrowserSession(base::Context::background(), id);
  ASSERT_FALSE(z.fehler) << z.fehler->message();
  fern = browserMit(z.snapshot, server::kZweiterRechner);
  ASSERT_NE(fern, nullptr);
  EXPECT_FALSE(fern->blocked);
  EXPECT_THAT(herzschlag(cookie), ::testing::StartsWith("HTTP/1.1 200"));
  test::schliessen(*host);
}

// A device row with a local browser open: the browser's own stream is told to show the device,
// and nothing is opened.
TEST(EchterServerZeige, TheLocalBrowsersStreamIsToldToShowTheDevice) {
  std::unique_ptr<sirdalhost::Host> host =
      test::echterHost("", "127.0.0.1:0", [](std::string_view, base::Time) {
        project::File f = project::Default("1.0.2");
        project::Interface z = project::testing::itf("Meine Z21", "Meine Z21");
        z.DeviceID = 122;
        z.Host = "127.0.0.1";
        z.Enabled = false;  // never dialled
        f.Interfaces = {z};
        project::Normalize(f, "1.0.2");
        return base::Result<project::File>(f);
      });
  ASSERT_TRUE(host->Owned());
  host->kern()->start();  // the event streams
  const std::string hier = "127.0.0.1:" + portFromURL(host->URL());
  base::Result<net::ConnPtr> strom = net::dial(hier, std::chrono::seconds(5));
  ASSERT_TRUE(strom);
  ASSERT_TRUE((*strom)->write("GET /api/stream HTTP/1.1\r\nHost: " + hier + "\r\n\r\n"));
  std::string gelesen;
  // Waiting for the end of the headers makes sure that the server has accepted the stream before
  // anything is sent to it. The buffer is handed on to the later call, since bytes after the blank
  // line may already be in it.
  ASSERT_TRUE(server::lesenBis(**strom, gelesen, "\r\n\r\n"));
  lokalMelden(*host);

  Service s(host->URL(), true, std::nullopt, host->AdminToken());
  ASSERT_TRUE(s.refresh(base::Context::background(), false));
  ASSERT_EQ(s.Snapshot().configuredDevices.size(), 1u);
  std::vector<std::string> geoeffnet;
  // One recorder stands in for both openers, so the empty list at the end shows that neither was
  // called.
  auto merken = [&](const std::string& a) -> base::Result<void> {
    geoeffnet.push_back(a);
    return {};
  };
  ASSERT_TRUE(s.GeraetOeffnen(base::Context::background(), "Meine Z21", merken, merken, {}));
  // The literals are joined by the compiler, so the id reads "Meine Z21" although it is split
  // across two lines.
  EXPECT_TRUE(server::lesenBis(
      **strom, gelesen,
      "event: ui\ndata: {\"ui\":{\"kind\":\"zeige\",\"art\":\"geraet\",\"id\":\"Meine "
      "Z21\",\"lokal\":true}}"))
      << gelesen;
  EXPECT_TRUE(geoeffnet.empty());
  (void)(*strom)->close();
  test::schliessen(*host);
}

}  // namespace
}  // namespace talvor::desktop
