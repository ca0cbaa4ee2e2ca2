// Browsers over real HTTP on 127.0.0.1: the session cookie, roles (driving, the call-out to
// every window), cross-site writes, and an unlock that does not hold other requests while the
// password is checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <thread>

#include "server/zugriff/fixture.h"
#include "base/context.h"
#include "base/http/server.h"
#include "base/net/conn.h"
#include "base/task_group.h"
#include "server/http_anfrage.h"
#include "server/zugriff/zugriff.h"
#include "server/server.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// Head of a request of a browser; "fern" marks it remote for the injected locality test.
std::string kopf(std::string_view methode, std::string_view pfad, std::string_view cookie,
                 bool fern, std::string_view extra = "", std::string_view body = "") {
  std::string k = std::string(methode) + " " + std::string(pfad) + " HTTP/1.1\r\nHost: pc\r\n";
  // Without an id the header is left out altogether, which is how a test plays a browser that has
  // no session yet.
  if (!cookie.empty()) k += "Cookie: dravo_sirdal_session=" + std::string(cookie) + "\r\n";
  if (fern) k += std::string(kFernKopf) + ": 1\r\n";
  // The extra text goes into the header block as it is, so each header line in it must bring its
  // own CRLF.
  k += extra;
  // The length is computed from the body and is 0 for a request without one. Closing the
  // connection gives each request a connection of its own.
  k += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  k += body;
  return k;
}

// Returns the id between the equals sign and the next semicolon, so "dravo_sirdal_session=abc;
// Path=/" gives "abc". Without the header the result is empty, and kopf would then send no cookie
// at all.
std::string setCookieId(const std::string& antwort) {
  size_t p = antwort.find("Set-Cookie: dravo_sirdal_session=");
  if (p == std::string::npos) return {};
  p += std::string("Set-Cookie: dravo_sirdal_session=").size();
  return antwort.substr(p, antwort.find(';', p) - p);
}

// Runs a complete Server behind a real listening socket. Members are destroyed in reverse order,
// so the Server goes first and the folder with its settings last.
class AccessHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string cfg = ordner_.pfad();
    server_ = std::make_unique<Server>("1.0.2", http_.adresse(), "token",
                                       stilleUmgebung([cfg](std::string_view n) {
                                         // The only variable with a value is the settings folder,
                                         // which points into the temporary one; any other reads as
                                         // empty, so the machine's own environment has no
                                         // influence. The path is captured as a copy because cfg
                                         // ends with SetUp.
                                         return n == "XDG_CONFIG_HOME" ? cfg : std::string();
                                       }));
    server_->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    http_.starten(server_->Routes());
  }
  // Stops serving before the members are destroyed, since the routes lead into server_.
  void TearDown() override { http_.beenden(); }
  // The same registry that answers the requests, so a role set through it counts from the
  // browser's next request on.
  browserSessionRegistry& reg() { return server_->zugriff().browserSessions(); }

  TempOrdner ordner_;
  EchterHttpServer http_;
  std::unique_ptr<Server> server_;
};

TEST_F(AccessHttp, FirstApiRequestGetsTheSessionCookie) {
  std::string a = anfrage(http_.adresse(), kopf("GET", "/api/access/me", "", true));
  EXPECT_THAT(a, StartsWith("HTTP/1.1 200 OK\r\n"));
  // MatchesRegex has to cover the whole answer, hence the groups at both ends that take up the
  // other lines. Max-Age is 30 days: 30 times 86400 seconds.
  EXPECT_THAT(a, MatchesRegex("(.|\r|\n)*\r\nSet-Cookie: dravo_sirdal_session=[A-Za-z0-9_-]{32}; "
                              "Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax\r\n(.|\r|\n)*"));
  std::string id = setCookieId(a);
  std::string b = anfrage(http_.adresse(), kopf("GET", "/api/access/me", id, true));
  EXPECT_THAT(b, Not(HasSubstr("Set-Cookie")));
  EXPECT_THAT(b, HasSubstr("\"id\":\"" + id + "\""));
  // The web application's files get no cookie.
  EXPECT_THAT(anfrage(http_.adresse(), kopf("GET", "/", "", true)), Not(HasSubstr("Set-Cookie")));
}

TEST_F(AccessHttp, RemoteObserverNeedsOperateToDrive) {
  std::string id = setCookieId(anfrage(http_.adresse(), kopf("GET", "/api/access/me", "", true)));
  std::string a = anfrage(http_.adresse(), kopf("POST", "/api/loco/speed", id, true, "", "{}"));
  EXPECT_THAT(a, StartsWith("HTTP/1.1 403 Forbidden\r\n"));
  EXPECT_THAT(a, HasSubstr("\"code\":\"permission_denied\""));
  EXPECT_THAT(a, HasSubstr("\"role\":\"observe\""));
  ASSERT_TRUE(reg().setRole(id, "operate"));
  EXPECT_THAT(anfrage(http_.adresse(), kopf("POST", "/api/loco/speed", id, true, "", "{}")),
              Not(StartsWith("HTTP/1.1 403")));
}

TEST_F(AccessHttp, RemoteObserverCannotCallOutToEveryWindow) {
  std::string id = setCookieId(anfrage(http_.adresse(), kopf("GET", "/api/access/me", "", true)));
  // The same body later earns a 204, so the first refusal is due to the role and not to the
  // content.
  const std::string body = R"({"art":"weiche","id":"W1","lokal":false})";
  std::string a = anfrage(http_.adresse(), kopf("POST", "/api/ui/zeige", id, true, "", body));
  EXPECT_THAT(a, StartsWith("HTTP/1.1 403 Forbidden\r\n"));
  EXPECT_THAT(a, HasSubstr("\"role\":\"observe\""));
  ASSERT_TRUE(reg().setRole(id, "operate"));
  EXPECT_THAT(anfrage(http_.adresse(), kopf("POST", "/api/ui/zeige", id, true, "", body)),
              StartsWith("HTTP/1.1 204 No Content\r\n"));
}

TEST_F(AccessHttp, CrossSiteWriteIsRefused) {
  // Unlocking is open to observers by the capability table, so only the cross-site check can
  // refuse this request.
  std::string a = anfrage(http_.adresse(), kopf("POST", "/api/access/unlock", "", true,
                                                "Sec-Fetch-Site: cross-site\r\n", "{}"));
  EXPECT_THAT(a, StartsWith("HTTP/1.1 403 Forbidden\r\n"));
  EXPECT_THAT(a, HasSubstr("\"code\":\"cross_site_denied\""));
  EXPECT_THAT(anfrage(http_.adresse(),
                      kopf("GET", "/api/access/me", "", true, "Sec-Fetch-Site: cross-site\r\n")),
              StartsWith("HTTP/1.1 200 OK\r\n"));
  // Without fetch metadata a foreign Origin gives it away.
  EXPECT_THAT(anfrage(http_.adresse(), kopf("POST", "/api/access/unlock", "", true,
                                            "Origin: http://boese.example\r\n", "{}")),
              HasSubstr("cross_site_denied"));
}

TEST_F(AccessHttp, OtherRequestsAreAnsweredWhileAPasswordIsChecked) {
  // Must come before the derivation is replaced: setting a password derives a key as well, and
  // with the replacement this thread would wait for a signal that it gives itself only later.
  ASSERT_TRUE(reg().setAccessPassword("geheim123", "edit"));
  std::promise<void> begonnen;
  std::promise<void> weiter;
  std::shared_future<void> weiterF = weiter.get_future().share();
  // Turns the key derivation into a gate: it reports that the check has begun, then waits until
  // the test lets it go on. The real scrypt result follows, so that the right password still
  // matches. A second check would make set_value throw, so only one may run here.
  reg().setSchluesselAbleitung(
      [&](std::string_view pw, std::string_view salt, uint64_t n, uint32_t r, uint32_t p) {
        begonnen.set_value();
        weiterF.wait();
        return scryptSchluessel(pw, salt, n, r, p);
      });
  std::string id = setCookieId(anfrage(http_.adresse(), kopf("GET", "/api/access/me", "", true)));
  std::string ander =
      setCookieId(anfrage(http_.adresse(), kopf("GET", "/api/access/me", "", true)));
  std::string unlockAntwort;
  // The unlock needs a thread of its own because its answer does not come until the gate opens.
  // The answer may be read only after join.
  std::thread t([&] {
    unlockAntwort = anfrage(http_.adresse(), kopf("POST", "/api/access/unlock", id, true, "",
                                                  R"({"password":"geheim123"})"));
  });
  // From here on the check is certain to be inside the derivation, so the next requests overlap
  // with it without any timing guess.
  begonnen.get_future().wait();
  // The check is running: the registry answers other browsers meanwhile.
  EXPECT_THAT(anfrage(http_.adresse(), kopf("GET", "/api/access/me", ander, true)),
              StartsWith("HTTP/1.1 200 OK\r\n"));
  // Called directly on the registry: if it kept its lock during the derivation, this call would
  // never return, as the gate opens only afterwards. The two entries are the unlocking browser and
  // the bystander.
  EXPECT_EQ(reg().list().size(), 2u);
  weiter.set_value();
  t.join();
  EXPECT_THAT(unlockAntwort, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(unlockAntwort, HasSubstr("\"role\":\"edit\""));
}

TEST_F(AccessHttp, AThirdSimultaneousCheckIsRefused) {
  ASSERT_TRUE(reg().setAccessPassword("geheim123", "edit"));
  std::promise<void> zwei;
  // Atomic because the two checks count themselves from different server threads.
  std::atomic<int> laufend{0};
  std::promise<void> weiter;
  std::shared_future<void> weiterF = weiter.get_future().share();
  reg().setSchluesselAbleitung([&](std::string_view, std::string_view, uint64_t, uint32_t,
                                   uint32_t) -> base::Result<std::string> {
    // Exactly the second arrival gives the signal, so the promise is fulfilled once and both
    // places are known to be taken.
    if (++laufend == 2) zwei.set_value();
    weiterF.wait();
    // Any key will do, since the answers to the two waiting attempts are not looked at.
    return std::string(32, 'x');
  });
  std::string id = setCookieId(anfrage(http_.adresse(), kopf("GET", "/api/access/me", "", true)));
  std::string body = R"({"password":"falsch123"})";
  std::vector<std::thread> laufende;
  for (int i = 0; i < 2; ++i)
    laufende.emplace_back(
        [&] { anfrage(http_.adresse(), kopf("POST", "/api/access/unlock", id, true, "", body)); });
  zwei.get_future().wait();
  // Sent from the test's own thread: it has to be turned away before the derivation, because there
  // it would wait for the signal given below.
  std::string dritte =
      anfrage(http_.adresse(), kopf("POST", "/api/access/unlock", id, true, "", body));
  EXPECT_THAT(dritte, HasSubstr("gerade laufen zu viele Anmeldeversuche — bitte kurz warten"));
  // Release comes before join; the other way round the two threads would never finish.
  weiter.set_value();
  for (std::thread& t : laufende) t.join();
}

}  // namespace
}  // namespace talvor::server
