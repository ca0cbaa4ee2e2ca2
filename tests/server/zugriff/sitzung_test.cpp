// The session registry: cookies, locality, tabs and views, blocks, clean-up, listing, panels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/zugriff/fixture.h"
#include "base/json.h"

namespace talvor::server {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The clock is moved by hand through a full day on one session. The cookie goes out with the first
// answer, again on a plain request once 24 h have passed, and not in between. Conditional requests
// are left without it even when it is due.
TEST_F(RegistryFixture, NewBrowserGetsItsCookieAndARenewalAtMostOnceADay) {
  auto reg = neu();
  http::Request r = browserAnfrage("GET", "/api/state", "", true);
  http::Recorder erste;
  reg->touch(erste, r);
  std::string c = erste.resultHeader().get("Set-Cookie");
  std::string id = cookieId(erste);
  EXPECT_EQ(id.size(), 32u);
  // 2592000 s are 30 days, so a browser that calls at least now and then gets a fresh cookie long
  // before the old one runs out.
  EXPECT_EQ(c, "dravo_sirdal_session=" + id + "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax");

  // Sends one request with the known id, on request with a validator header, and tells whether the
  // answer set a cookie. It also checks each time that the session kept its id, since a dropped
  // session would get a new one and spoil the day's count.
  auto mitCookie = [&](std::string_view kopf) {
    http::Request r2 = browserAnfrage("GET", "/api/state", id, true);
    if (!kopf.empty()) r2.header.set(kopf, "\"x\"");
    http::Recorder w;
    BrowserSession s = reg->touch(w, r2);
    EXPECT_EQ(s.id, id);
    return w.resultHeader().has("Set-Cookie");
  };
  EXPECT_FALSE(mitCookie(""));
  // A session unseen for 12 h is dropped, so the browser keeps calling in between.
  uhr.sleep(11h);
  EXPECT_FALSE(mitCookie(""));
  uhr.sleep(11h);
  EXPECT_FALSE(mitCookie(""));
  // 11 h + 11 h + 2 h - 1 s = 23:59:59 since the cookie was set, the last second in which no
  // renewal is due.
  uhr.sleep(2h - 1s);
  EXPECT_FALSE(mitCookie(""));
  uhr.sleep(1s);
  // The 24 h are full now, but a request with a validator header gets no cookie. Nor does it use
  // up the renewal: the plain request after these two still receives it.
  EXPECT_FALSE(mitCookie("If-None-Match"));
  EXPECT_FALSE(mitCookie("If-Modified-Since"));
  EXPECT_TRUE(mitCookie(""));
  // The renewal starts a new day, so an immediate second request gets nothing.
  EXPECT_FALSE(mitCookie(""));
}

TEST_F(RegistryFixture, UnusableCookieValuesMakeANewSession) {
  auto reg = neu();
  // One value for each way to fail: 15 characters are one too few, the second is long enough but
  // has a dot in it, and 129 characters are too many. In each case the answer must carry the
  // cookie of the new session.
  for (std::string wert :
       {std::string("abcdefghijklmno"), std::string("abcdefghij.klmnopq"), std::string(129, 'a')}) {
    http::Request r = browserAnfrage("GET", "/api/state", wert, true);
    http::Recorder w;
    BrowserSession s = reg->touch(w, r);
    EXPECT_NE(s.id, wert);
    EXPECT_EQ(cookieId(w), s.id) << wert;
  }
  // 16 characters are enough, and a returning id keeps its record.
  std::string kurz = "abcdefghijklmnop";
  EXPECT_EQ(beruehren(*reg, kurz, true).id, kurz);
}

// The role of a local session follows from where its request comes from: nobody calls setRole with
// success here, yet it is "admin" with every right up to shutdown. That is why changing the role
// and kicking are both refused.
TEST_F(RegistryFixture, LocalBrowserIsAlwaysAdministrator) {
  auto reg = neu();
  std::string id = neueSitzung(*reg, false);
  BrowserSession s = beruehren(*reg, id, false);
  EXPECT_TRUE(s.local);
  EXPECT_EQ(s.role, "admin");
  EXPECT_EQ(s.roleLabel, "Verwalten");
  EXPECT_TRUE(s.capabilities.shutdown);
  EXPECT_EQ(reg->setRole(id, "observe").error().message(),
            "der lokale Host bleibt immer Verwalter");
  EXPECT_FALSE(reg->kick(id));
  EXPECT_EQ(reg->setRole("", "edit").error().message(), "Browser-Sitzung fehlt");
  // This id has 16 permitted characters, so it is refused because no session has it and not
  // because of its form. An empty id has a message of its own.
  EXPECT_EQ(reg->setRole("unbekannt1234567", "edit").error().message(),
            "Browser-Sitzung nicht gefunden");
}

TEST_F(RegistryFixture, TabsLiveFor18SecondsAndMakeTheView) {
  auto reg = neu();
  std::string id = neueSitzung(*reg, true);
  ASSERT_TRUE(reg->setRole(id, "edit"));
  // The view arrives with spaces and in capitals and still has to match the plain "track" of the
  // third tab below.
  beruehren(*reg, id, true, {"t1", " TRACK ", std::string(200, 'a'), "", ""});
  // One millisecond between the tabs gives each its own time, so that it is clear which was seen
  // last and supplies activeView.
  uhr.sleep(1ms);
  beruehren(*reg, id, true, {"t2", "editor", "zeichnet", "", ""});
  uhr.sleep(1ms);
  BrowserSession s = beruehren(*reg, id, true, {"t3", "track", "", "", ""});
  EXPECT_EQ(s.tabCount, 3);
  // Three tabs but two views: t1 and t3 both show "track", which is listed once.
  EXPECT_THAT(s.views, ElementsAre("editor", "track"));
  EXPECT_EQ(s.activeView, "track");
  EXPECT_FALSE(s.editing) << "edit is off under host_only";
  reg->setEditingMode("approved_live");
  // The new mode applies to the existing session at once. sessionForRequest only looks it up,
  // without reporting a tab again or setting the role anew.
  std::optional<BrowserSession> v = reg->sessionForRequest(browserAnfrage("GET", "/", id, true));
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->editing);

  // An activity keeps 160 bytes; a view outside the five names is dropped.
  BrowserSession a = beruehren(*reg, id, true, {"t1", "keller", std::string(200, 'a'), "", ""});
  EXPECT_EQ(a.activity.size(), 160u);
  // Only the unknown view is lost. The tab itself stays registered and is one of the two counted
  // below.
  EXPECT_EQ(a.activeView, "");

  // Counted from the first report, t2 was seen at 1 ms, t3 and the repeated t1 at 2 ms. At 18.002
  // s two tabs are exactly 18 s old and t2 is 18.001 s old, which leaves 2; one millisecond later
  // all three are over the limit.
  uhr.sleep(18s);
  v = reg->sessionForRequest(browserAnfrage("GET", "/", id, true));
  EXPECT_EQ(v->tabCount, 2) << "seen 18 s ago is still live, 18.001 s ago not";
  EXPECT_TRUE(v->connected);
  uhr.sleep(1ms);
  // The lookup just before was no sign of life: it kept neither the tabs nor the connection alive.
  v = reg->sessionForRequest(browserAnfrage("GET", "/", id, true));
  EXPECT_EQ(v->tabCount, 0);
  EXPECT_FALSE(v->connected);
  EXPECT_TRUE(v->views.empty());
  // With no tabs the field has to be an empty JSON array, not null.
  EXPECT_EQ(*json::marshal(v->views), "[]");
}

// Panel keys are lower-cased and then either accepted whole or turned into an empty string. A key
// with a prefix needs a known prefix and a non-empty rest of letters, digits, "-" or "_"; the
// others must be a known name.
TEST(AccessKlient, PresenceAndPanelKeysAreCleaned) {
  EXPECT_EQ(panelSchluesselNormalisieren("throttle:Lok-12AB"), "throttle:lok-12ab");
  EXPECT_EQ(panelSchluesselNormalisieren("cvprog:x_1"), "cvprog:x_1");
  EXPECT_EQ(panelSchluesselNormalisieren("throttle:"), "");
  EXPECT_EQ(panelSchluesselNormalisieren("regler:lok"), "");
  EXPECT_EQ(panelSchluesselNormalisieren("throttle:lok.1"), "");
  EXPECT_EQ(panelSchluesselNormalisieren("Melder"), "melder");
  EXPECT_EQ(panelSchluesselNormalisieren("keller"), "");
  // The fields are tab, view, activity, panel and window. Spaces around the first three go, but
  // the activity is free text and keeps its inner space, while a token with a space in it is
  // refused below.
  BrowserPresence p = normalizePresence({" tab-1 ", "System", " tut was ", "eich", "w1"});
  EXPECT_EQ(p.tabId, "tab-1");
  EXPECT_EQ(p.view, "system");
  EXPECT_EQ(p.activity, "tut was");
  EXPECT_EQ(p.panelWin, "w1");
  EXPECT_EQ(normalizePresence({"t", "", "", "", "w1"}).panelWin, "") << "no window without panel";
  EXPECT_EQ(cleanToken("a b", 96), "");
  // A token over its limit becomes empty instead of being cut to 96 characters: a shortened id
  // could match another one. An activity, being mere text, is cut.
  EXPECT_EQ(cleanToken(std::string(97, 'a'), 96), "");
}

TEST(AccessKlient, UserAgentWords) {
  struct Fall {
    const char* ua;
    const char* browser;
    const char* geraet;
  };
  // Most of these strings name several browsers, so the order of the checks decides. The Edge line
  // also contains Chrome and Safari, the Opera line Chrome and Safari, and the Android line also
  // says Linux; the more specific word has to win. The last line shows the fallback words for an
  // unknown client.
  for (const Fall& f : std::initializer_list<Fall>{
           {"Mozilla/5.0 (Windows NT 10.0) Chrome/120 Safari/537 Edg/120", "Edge", "Windows-PC"},
           {"Mozilla/5.0 (iPad; CPU OS 17) CriOS/120 Safari/604", "Chrome", "iPad"},
           {"Mozilla/5.0 (iPhone) FxiOS/120 Safari/605", "Firefox", "iPhone"},
           {"Mozilla/5.0 (Linux; Android 14) Chrome/120 Mobile Safari/537 OPR/80", "Opera",
            "Android"},
           {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14) Safari/605", "Safari", "Mac"},
           {"Mozilla/5.0 (X11; Linux x86_64; rv:121) Gecko Firefox/121", "Firefox", "Linux-PC"},
           {"curl/8", "Browser", "Gerät"},
       }) {
    auto [b, g] = describeUserAgent(f.ua);
    EXPECT_EQ(b, f.browser) << f.ua;
    EXPECT_EQ(g, f.geraet) << f.ua;
  }
}

// Locality needs two things together: a loopback client address and a Host that names this
// computer. The cases first take the address alone, then vary one of the two while the other stays
// local.
TEST(AccessKlient, ClientAddressAndLocality) {
  http::Request r = http::newRequest("GET", "/");
  r.remoteAddr = "[::1]:4000";
  EXPECT_EQ(requestIP(r), "::1");
  EXPECT_TRUE(isLoopbackRequest(r));
  r.remoteAddr = " ";
  // A blank address becomes a placeholder word, which must not pass as local.
  EXPECT_EQ(requestIP(r), "unbekannt");
  EXPECT_FALSE(isLocalClientIP("unbekannt"));
  EXPECT_TRUE(isLocalClientIP("127.0.0.5"));
  // An IPv4 loopback address mapped into IPv6 counts too, brackets included.
  EXPECT_TRUE(isLocalClientIP("[::ffff:127.0.0.1]"));
  EXPECT_FALSE(isLocalClientIP("192.0.2.1"));

  // A local client reached under a foreign name does not count as this computer.
  r.remoteAddr = "127.0.0.1:4000";
  // Port, brackets, capitals and a trailing dot do not matter when the host is compared.
  for (const char* host : {"localhost:7061", "127.0.0.1:7061", "[::1]:7061", "LOCALHOST."}) {
    r.host = host;
    EXPECT_TRUE(lokalerBrowser(r)) << host;
  }
  for (const char* host : {"evil.example:7061", "", "192.0.2.1"}) {
    r.host = host;
    EXPECT_FALSE(lokalerBrowser(r)) << host;
  }
  // The computer's own name counts as local as well. It may be empty on some machines, and then
  // there is nothing to check.
  if (std::string name = rechnerName(); !name.empty()) {
    r.host = name + ":7061";
    EXPECT_TRUE(lokalerBrowser(r));
  }
  // The reverse case: a local name does not help a client from another address.
  r.host = "localhost";
  r.remoteAddr = "192.0.2.1:4000";
  EXPECT_FALSE(lokalerBrowser(r));
}

TEST_F(RegistryFixture, KickBlocksUntilAllowAndTellsTheListeners) {
  auto reg = neu();
  std::string id = neueSitzung(*reg, true);
  ASSERT_TRUE(reg->setRole(id, "operate"));
  std::vector<std::string> gemeldet;
  // The number returned here is the handle with which sperreVergessen removes this listener at the
  // end.
  uint64_t nr = reg->sperreBeobachten([&](const std::string& s) { gemeldet.push_back(s); });
  // The id is trimmed before the lookup, and the listener gets the trimmed form. It has been
  // called by the time kick returns, so no waiting is needed.
  EXPECT_TRUE(reg->kick(" " + id + " "));
  EXPECT_THAT(gemeldet, ElementsAre(id));
  // A blocked browser that calls again still gets its session back, marked as blocked and not
  // connected.
  BrowserSession s = beruehren(*reg, id, true);
  EXPECT_TRUE(s.blocked);
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.role, "observe") << "a block takes the role back";
  EXPECT_TRUE(reg->allow(id));
  std::optional<BrowserSession> v = reg->sessionForRequest(browserAnfrage("GET", "/", id, true));
  EXPECT_FALSE(v->blocked);
  EXPECT_FALSE(v->connected) << "disconnected until its next request";
  EXPECT_TRUE(beruehren(*reg, id, true).connected);
  EXPECT_FALSE(reg->kick(""));
  EXPECT_FALSE(reg->kick("unbekannt1234567"));
  EXPECT_FALSE(reg->allow("unbekannt1234567"));
  reg->sperreVergessen(nr);
  EXPECT_TRUE(reg->kick(id));
  // The second kick succeeded, but the listener had been removed, so the list still holds only the
  // first report.
  EXPECT_EQ(gemeldet.size(), 1u);
}

TEST_F(RegistryFixture, BlockedSessionOutlivesItsRecord) {
  auto reg = neu();
  std::string id = neueSitzung(*reg, true);
  ASSERT_TRUE(reg->kick(id));
  // An unblocked session would be gone after 12 h; a blocked one is still listed after 13 h, so it
  // can be found and allowed again.
  uhr.sleep(13h);
  std::vector<BrowserSession> l = reg->list();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(l[0].blocked);
  uhr.sleep(12h);
  EXPECT_TRUE(reg->list().empty());
  // 25 h after the kick the record is gone from the list, but the block is remembered apart from
  // it and applies as soon as the same id returns.
  EXPECT_TRUE(beruehren(*reg, id, true).blocked);
}

TEST_F(RegistryFixture, DisconnectOfTheLastTabAndListOrder) {
  auto reg = neu();
  std::string fern = neueSitzung(*reg, true);
  beruehren(*reg, fern, true, {"t1", "track", "", "", ""});
  reg->disconnect(browserAnfrage("POST", "/", fern, true), "t1");
  EXPECT_FALSE(reg->sessionForRequest(browserAnfrage("GET", "/", fern, true))->connected);

  std::string lokal = neueSitzung(*reg, false);
  reg->disconnect(browserAnfrage("POST", "/", lokal, false), "");
  std::string fern2 = neueSitzung(*reg, true);
  std::string lokal2 = neueSitzung(*reg, false);
  std::vector<std::string> ids;
  for (const BrowserSession& s : reg->list()) ids.push_back(s.id);
  // Connected first (local before remote), then the disconnected, latest first.
  EXPECT_THAT(ids, ElementsAre(lokal2, fern2, lokal, fern));

  // Only remote sessions are cut off; the local one stays connected.
  reg->disconnectRemote();
  EXPECT_FALSE(reg->sessionForRequest(browserAnfrage("GET", "/", fern2, true))->connected);
  EXPECT_TRUE(reg->sessionForRequest(browserAnfrage("GET", "/", lokal2, false))->connected);
}

// Both browsers report the same panel, and b does so one second later, so its window is the one
// named, whoever asks.
TEST_F(RegistryFixture, OpenPanelsNameTheTabSeenLast) {
  auto reg = neu();
  std::string a = neueSitzung(*reg, true);
  std::string b = neueSitzung(*reg, false);
  beruehren(*reg, a, true, {"t1", "track", "", "melder", "w-a"});
  uhr.sleep(1s);
  beruehren(*reg, b, false, {"t2", "track", "", "melder", "w-b"});
  auto p = reg->offenePanels(a, reg->now());
  ASSERT_TRUE(p);
  ASSERT_EQ(p->count("melder"), 1u);
  EXPECT_EQ(p->at("melder").win, "w-b");
  EXPECT_EQ(p->at("melder").geraet, "Windows-PC Chrome");
  EXPECT_FALSE(p->at("melder").eigen);
  // The flag depends on who asks: the same entry is foreign for a and its own for b. In the JSON
  // below it is left out when false.
  EXPECT_TRUE(reg->offenePanels(b, reg->now())->at("melder").eigen);
  EXPECT_EQ(*json::marshal(p->at("melder")), R"({"win":"w-b","geraet":"Windows-PC Chrome"})");
  uhr.sleep(19s);
  // The tabs were seen 20 s and 19 s ago, past their 18 s, and without an open panel there is no
  // table at all.
  EXPECT_FALSE(reg->offenePanels(a, reg->now()));
}

TEST_F(RegistryFixture, CapDropsTheLeastRecentlySeenSessionWithoutAStoredRole) {
  auto reg = neu();
  std::string bedienen = neueSitzung(*reg, true);
  ASSERT_TRUE(reg->setRole(bedienen, "operate"));
  std::string frueh = neueSitzung(*reg, true);
  // Local sessions are "admin" by their place alone, so they may go like any other.
  std::vector<std::string> lokale;
  while (reg->anzahl() < kSitzungenMax) lokale.push_back(neueSitzung(*reg, false));
  // frueh was made before all the local sessions. This request moves it behind them, so lokale[0]
  // is now the one unseen for longest among those that may go.
  beruehren(*reg, frueh, true);

  std::string neue = neueSitzung(*reg, true);
  EXPECT_EQ(reg->anzahl(), kSitzungenMax);
  auto da = [&](const std::string& id, bool fern) {
    return reg->sessionForRequest(browserAnfrage("GET", "/", id, fern)).has_value();
  };
  // This session has been unseen for longest of all, but its role was given by hand and would be
  // lost with it, so it is passed over.
  EXPECT_TRUE(da(bedienen, true));
  EXPECT_FALSE(da(lokale[0], false));
  EXPECT_TRUE(da(lokale[1], false));
  EXPECT_TRUE(da(frueh, true));
  EXPECT_TRUE(da(neue, true));
  neueSitzung(*reg, true);
  // The lookup of lokale[1] a few lines above did not count as being seen, so it is still the next
  // to go.
  EXPECT_FALSE(da(lokale[1], false));
  EXPECT_EQ(beruehren(*reg, bedienen, true).role, "operate");
}

TEST_F(RegistryFixture, CountsAndCleansUpAtMostOncePerSecond) {
  auto reg = neu();
  std::string alt = neueSitzung(*reg, true);
  std::string gesperrt = neueSitzung(*reg, true);
  ASSERT_TRUE(reg->kick(gesperrt));
  std::string lokal = neueSitzung(*reg, false);
  BrowserZahl z = reg->zaehlen();
  // The blocked session counts in neither number: alt and lokal are connected, and alt is the one
  // remote browser.
  EXPECT_EQ(z.verbunden, 2);
  EXPECT_EQ(z.fremde, 1);

  // This request runs a clean-up pass at 11:59:59.5, when alt is still half a second short of 12
  // h. It also renews lokal, which therefore survives the later pass.
  uhr.sleep(12h - 500ms);
  beruehren(*reg, lokal, false);
  EXPECT_EQ(reg->anzahl(), 3u);
  // "alt" is stale now, but the last pass is less than a second old.
  uhr.sleep(600ms);
  beruehren(*reg, lokal, false);
  EXPECT_EQ(reg->anzahl(), 3u);
  // 0.6 s + 0.4 s make a full second since the last pass, so this request cleans up again. It
  // removes alt, while the blocked session stays, which leaves 2.
  uhr.sleep(400ms);
  beruehren(*reg, lokal, false);
  EXPECT_EQ(reg->anzahl(), 2u);
  z = reg->zaehlen();
  EXPECT_EQ(z.verbunden, 1);
  EXPECT_EQ(z.fremde, 0);
}

TEST(AccessRollen, RolesAndCapabilities) {
  EXPECT_EQ(normalizeRole(" ADMIN "), "admin");
  EXPECT_EQ(normalizeRole(""), "observe");
  // An unknown role falls back to the lowest one, never to a higher one.
  EXPECT_EQ(normalizeRole("chef"), "observe");
  struct Fall {
    const char* rolle;
    bool lokal;
    const char* modus;
    const char* flags;  // observe operate edit admin shutdown
  };
  // Each digit is one right. Edit needs the mode approved_live, otherwise the role "edit" has the
  // rights of "operate". The mode is trimmed but compared with its case. Shutdown depends on being
  // local, and a local administrator may edit in any mode shown here.
  for (const Fall& f : std::initializer_list<Fall>{
           {"observe", false, "host_only", "10000"},
           {"operate", false, "host_only", "11000"},
           {"edit", false, "host_only", "11000"},
           {"edit", false, "approved_live ", "11100"},
           {"edit", false, "Approved_Live", "11000"},
           {"admin", false, "approved_live", "11110"},
           {"admin", true, "host_only", "11111"},
       }) {
    AccessCapabilities c = capabilitiesFor(f.rolle, f.lokal, f.modus);
    std::string ist{c.observe ? '1' : '0', c.operate ? '1' : '0', c.edit ? '1' : '0',
                    c.admin ? '1' : '0', c.shutdown ? '1' : '0'};
    EXPECT_EQ(ist, f.flags) << f.rolle << " " << f.modus;
  }
}

}  // namespace
}  // namespace talvor::server
