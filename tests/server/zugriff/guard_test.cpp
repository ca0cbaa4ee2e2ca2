// The session guard in the server's chain: capability rules, cross-site writes, blocked
// browsers, the exemptions, and the three refusal answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/zugriff/fixture.h"
#include "server/zugriff/server_fixture.h"
#include "server/zugriff/zugriff.h"
#include "server/log_ring.h"

namespace talvor::server {
namespace {

using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Pins the whole refusal for a missing capability: status, headers, body and log line. Afterwards
// only the role of the same session id changes, so the second answer depends on nothing but the
// role.
TEST_F(GuardFixture, ObserverIsRefusedWhatNeedsOperate) {
  std::string id = fernBrowser("observe");
  http::Recorder w = senden(browserAnfrage("POST", "/api/loco/speed", id, true, "{}"));
  EXPECT_EQ(w.status(), 403);
  EXPECT_EQ(w.resultHeader().get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.resultHeader().get("Cache-Control"), "no-store");
  // The body is compared as a whole, so the order of the members, the capability list and the
  // closing newline are all fixed here. A changed text also has to be entered in the token test
  // below, which spells out the same answer for a request without a session.
  EXPECT_EQ(w.body(),
            R"({"capabilities":{"observe":true,"operate":false,"edit":false,"admin":false,)"
            R"("shutdown":false},"code":"permission_denied","message":"Dieser Browser darf diese )"
            R"(Funktion nicht verwenden.","ok":false,"role":"observe"})"
            "\n");
  // The refusal has to be the newest log line, hence back(). EndsWith leaves open what stands
  // before the browser's description.
  EXPECT_THAT(logZeilen().back(),
              EndsWith("(Chrome · Windows-PC, 192.168.1.77, Recht Beobachten): „Fahrstufe“ "
                       "abgewiesen — dafür reicht das Recht nicht."));
  // With "operate" the request reaches the multiplexer.
  ASSERT_TRUE(s->zugriff().browserSessions().setRole(id, "operate"));
  // Only 403 is excluded, because what an empty object leads to is the handler's business and not
  // the guard's.
  EXPECT_NE(senden(browserAnfrage("POST", "/api/loco/speed", id, true, "{}")).status(), 403);
  // Paths are compared as they arrive.
  std::string beob = fernBrowser("observe");
  EXPECT_NE(senden(browserAnfrage("POST", "/api/loco/speed/", beob, true)).status(), 403);
}

TEST_F(GuardFixture, PathSpecificMessagesAndLocalOnlyRules) {
  std::string admin = fernBrowser("admin");
  EXPECT_THAT(senden(browserAnfrage("POST", "/api/shutdown", admin, true)).body(),
              HasSubstr("Nur ein Browser auf dem Anlagenrechner darf Dravo-Talvor beenden."));
  // The answer itself reports the role admin, so rank is not what is missing: a remote
  // administrator is refused because he is remote.
  http::Recorder rolle = senden(browserAnfrage("POST", "/api/access/role", admin, true, "{}"));
  EXPECT_EQ(rolle.status(), 403);
  EXPECT_THAT(rolle.body(), HasSubstr("\"role\":\"admin\""));
  std::string edit = fernBrowser("edit");
  // The role edit alone does not open this write, and the text speaks of the track plan instead of
  // giving the general refusal. Reading the same path stays open to the same browser.
  EXPECT_THAT(senden(browserAnfrage("PUT", "/api/trackplan", edit, true)).body(),
              HasSubstr("Für diesen Browser ist das Bearbeiten des Gleisbilds nicht freigegeben."));
  EXPECT_NE(senden(browserAnfrage("GET", "/api/trackplan", edit, true)).status(), 403);
  // An empty id sends no session, so the server creates one, and the false flag makes it local.
  // cookieId takes the new id from the answer.
  std::string lokal = cookieId(senden(browserAnfrage("GET", "/api/access/me", "", false)));
  // Being local does not lift every rule: this write is refused to the local browser too, while
  // reading the same path is not.
  EXPECT_EQ(senden(browserAnfrage("POST", "/api/train/traktion", lokal, false)).status(), 403);
  EXPECT_NE(senden(browserAnfrage("GET", "/api/train/traktion", lokal, false)).status(), 403);
}

// Asks the rule function directly, without server, cookie or handler, so a row can state an exact
// yes or no where the tests above can only exclude 403.
TEST(AccessRegeln, CapabilityTable) {
  // Role and locality are set beside the capabilities derived from them, because the rule function
  // is given the whole session.
  auto sitzung = [](std::string_view role, bool lokal, std::string_view modus) {
    BrowserSession s;
    s.role = role;
    s.local = lokal;
    s.capabilities = capabilitiesFor(role, lokal, modus);
    return s;
  };
  // The last two sessions differ only in being local. The edit session is the one built with
  // kApprovedLive; the others use kHostOnly.
  BrowserSession beob = sitzung("observe", false, kHostOnly);
  BrowserSession bed = sitzung("operate", false, kHostOnly);
  BrowserSession bearb = sitzung("edit", false, kApprovedLive);
  BrowserSession fernAdmin = sitzung("admin", false, kHostOnly);
  BrowserSession lokal = sitzung("admin", true, kHostOnly);
  struct Fall {
    const char* pfad;
    const char* methode;
    const BrowserSession* s;
    bool erlaubt;
  };
  // Many rows come in pairs that change one thing. The session list is refused to the remote
  // administrator and open to the local one; raumlicht refuses the observer POST but not PUT;
  // mfx/taste takes a POST from operate where mfx/liste does not. Rank alone does not decide:
  // projekt/bild takes a POST from edit under kApprovedLive and refuses admin under kHostOnly.
  for (const Fall& f : std::initializer_list<Fall>{
           {"/api/pravik/nodes", "GET", &beob, true},
           {"/api/pravik/nodes", "POST", &beob, false},
           {"/api/pravik/nodes", "POST", &bed, true},
           {"/api/access/me", "GET", &beob, true},
           {"/api/access/unlock", "POST", &beob, true},
           {"/api/access/sessions", "GET", &fernAdmin, false},
           {"/api/access/sessions", "GET", &lokal, true},
           {"/api/update/install", "POST", &fernAdmin, false},
           {"/api/update/install", "GET", &beob, true},
           {"/api/project/save", "POST", &fernAdmin, true},
           {"/api/project/save", "POST", &bed, false},
           {"/api/project/save", "POST", &bearb, true},
           {"/api/lokwartung/zaehler", "GET", &beob, true},
           {"/api/lokwartung/zaehler", "POST", &bed, false},
           {"/api/staende", "GET", &beob, true},
           {"/api/staende/x", "POST", &bearb, false},
           {"/api/zubehoer/mfx/liste", "GET", &beob, true},
           {"/api/zubehoer/mfx/taste", "POST", &bed, true},
           {"/api/zubehoer/mfx/liste", "POST", &bed, false},
           {"/api/zubehoer/mfx/taste", "PUT", &fernAdmin, true},
           {"/api/modellzeit", "GET", &beob, true},
           {"/api/modellzeit", "POST", &bearb, false},
           {"/api/raumlicht", "POST", &beob, false},
           {"/api/raumlicht", "PUT", &beob, true},
           {"/api/projekt/bild", "GET", &beob, true},
           {"/api/projekt/bild", "POST", &bearb, true},
           {"/api/projekt/bild", "POST", &fernAdmin, false},
           {"/api/portal", "GET", &bearb, false},
           {"/api/portal/konto", "GET", &fernAdmin, true},
           {"/api/debug/pprof/heap", "GET", &bearb, false},
           // The log and the raw recording, as the diagnostics package: the administrator's.
           {"/api/diagnostics/log", "GET", &beob, false},
           {"/api/diagnostics/log", "GET", &fernAdmin, true},
           {"/api/diagnostics/protocol/record", "POST", &bed, false},
           {"/api/diagnostics/protocol/clear", "POST", &bed, false},
           {"/api/diagnostics/protocol/clear", "POST", &fernAdmin, true},
           {"/api/shutdown", "POST", &lokal, true},
           {"/api/shutdown", "GET", &fernAdmin, false},
           {"/api/trackplan", "put", &beob, true},
           {"/api/gibt-es-nicht", "DELETE", &beob, true},
       }) {
    // The message adds "lokal" because both administrator sessions would otherwise print the same
    // role.
    EXPECT_EQ(sessionAllowedForRequest(f.pfad, f.methode, *f.s), f.erlaubt)
        << f.methode << " " << f.pfad << " " << f.s->role << (f.s->local ? " lokal" : "");
  }
}

TEST_F(GuardFixture, CrossSiteWritesAreRefusedBeforeTheSessionIsTouched) {
  // The three spellings show that the header value is compared without regard to case or
  // surrounding blanks.
  for (const char* wert : {"cross-site", " Cross-Site ", "CROSS-SITE"}) {
    // The request brings no session, which would normally earn it a new cookie. That is why the
    // missing Set-Cookie below proves that the refusal comes before the session is created.
    http::Request r = browserAnfrage("POST", "/api/turnout/switch", "", true);
    r.header.set("Sec-Fetch-Site", wert);
    // Sec-Fetch-Site already settles the refusal; the origin is set so that the log line has a
    // foreign site to name.
    r.header.set("Origin", "http://boese.example");
    http::Recorder w = senden(r);
    EXPECT_EQ(w.status(), 403) << wert;
    EXPECT_EQ(w.body(),
              "{\"code\":\"cross_site_denied\",\"message\":\"Anfragen fremder Webseiten an "
              "Dravo-Talvor sind nicht erlaubt.\",\"ok\":false}\n");
    EXPECT_FALSE(w.resultHeader().has("Set-Cookie"));
  }
  EXPECT_THAT(
      logZeilen(),
      Contains(EndsWith("Anfrage einer fremden Webseite (http://boese.example) von 192.168.1.77 "
                        "an „Weiche stellen“ abgewiesen — Fremdseiten-Schutz.")));
  http::Request get = browserAnfrage("GET", "/api/access/me", "", true);
  get.header.set("Sec-Fetch-Site", "cross-site");
  EXPECT_EQ(senden(get).status(), 200) << "a read is no cross-site write";
}

TEST(AccessGuard, WritesWithoutFetchMetadataAreJudgedByTheirOrigin) {
  // An empty origin or referer stands for a header that is not sent.
  struct Fall {
    const char* origin;
    const char* referer;
    const char* host;
    bool fremd;
  };
  for (const Fall& f : std::initializer_list<Fall>{
           {"", "", "192.168.1.20:7061", false},
           {"http://192.168.1.20:7061", "", "192.168.1.20:7061", false},
           {"HTTP://PC:7061", "", "pc:7061", false},
           {"http://pc", "", "pc:80", false},
           {"http://boese.example", "", "192.168.1.20:7061", true},
           {"http://192.168.1.20:8080", "", "192.168.1.20:7061", true},
           {"null", "http://192.168.1.20:7061/", "192.168.1.20:7061", true},
           {"", "http://192.168.1.20:7061/index.html?x", "192.168.1.20:7061", false},
           {"", "http://boese.example/seite", "192.168.1.20:7061", true},
           {"", "kaputt", "192.168.1.20:7061", true},
       }) {
    http::Request r = http::newRequest("POST", "/api/turnout/switch");
    r.host = f.host;
    // Set only when not empty, so that the rows test a missing header and not one with an empty
    // value.
    if (*f.origin) r.header.set("Origin", f.origin);
    if (*f.referer) r.header.set("Referer", f.referer);
    EXPECT_EQ(crossSiteSchreibzugriff(r), f.fremd) << f.origin << " " << f.referer;
  }
  // The two headers contradict each other on purpose: judged by its Origin alone, this request
  // would be foreign.
  http::Request same = http::newRequest("POST", "/api/turnout/switch");
  same.header.set("Sec-Fetch-Site", "same-origin");
  same.header.set("Origin", "http://boese.example");
  EXPECT_FALSE(crossSiteSchreibzugriff(same)) << "fetch metadata decides when present";
}

TEST_F(GuardFixture, BlockedBrowserIsRefusedEvenToObserve) {
  std::string id = fernBrowser("operate");
  // The block outweighs the role: the session held operate, yet it now loses even a read that a
  // plain observer may do. The code session_kicked sets this answer apart from a missing
  // capability.
  ASSERT_TRUE(s->zugriff().browserSessions().kick(id));
  http::Recorder w = senden(browserAnfrage("GET", "/api/access/me", id, true));
  EXPECT_EQ(w.status(), 403);
  EXPECT_EQ(w.body(),
            "{\"code\":\"session_kicked\",\"message\":\"Diese Browser-Verbindung wurde von "
            "Dravo-Talvor getrennt.\",\"ok\":false}\n");
  // These two paths are exempt from the block. What they answer is left open; it just must not be
  // the guard's 403.
  EXPECT_NE(senden(browserAnfrage("GET", "/api/sirdal/ping", id, true)).status(), 403);
  EXPECT_NE(senden(browserAnfrage("GET", "/api/sirdal/sessions/x", id, true)).status(), 403);
}

TEST_F(GuardFixture, AdminTokenPassesWithoutASession) {
  http::Request r = browserAnfrage("GET", "/api/access/sessions", "", false);
  r.header.set("X-Dravo-Sirdal-Admin", "geheim");
  http::Recorder w = senden(r);
  // No cookie means that the token let the request through before a session was created for it.
  EXPECT_FALSE(w.resultHeader().has("Set-Cookie"));
  EXPECT_EQ(w.status(), 403) << "the handler wants a local administrator's session";
  // With no session behind the request the role is empty and even observe is false, unlike the
  // observer's refusal at the top, which otherwise reads the same.
  EXPECT_EQ(w.body(),
            R"({"capabilities":{"observe":false,"operate":false,"edit":false,"admin":false,)"
            R"("shutdown":false},"code":"permission_denied","message":"Dieser Browser darf diese )"
            R"(Funktion nicht verwenden.","ok":false,"role":""})"
            "\n");
  // The token counts only from the loopback address and only when it matches whole.
  http::Request fern = browserAnfrage("GET", "/api/access/me", "", true);
  // The token is the right one here, so the remote address is the only reason left for the
  // refusal.
  fern.header.set("X-Dravo-Sirdal-Admin", "geheim");
  EXPECT_FALSE(adminTokenGueltig(fern, s->sirdalAdminToken));
  // The local request is used again with one letter in the wrong case, which is enough to fail.
  // Blanks around the right token, as in the next step, do no harm.
  r.header.set("X-Dravo-Sirdal-Admin", "geheiM");
  EXPECT_FALSE(adminTokenGueltig(r, s->sirdalAdminToken));
  r.header.set("X-Dravo-Sirdal-Admin", " geheim ");
  EXPECT_TRUE(adminTokenGueltig(r, s->sirdalAdminToken));
}

}  // namespace
}  // namespace talvor::server
