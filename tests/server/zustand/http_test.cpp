// The state answer, the event stream and the shutdown route over real HTTP on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>

#include "base/select.h"
#include "server/sirdal/betrieb.h"
#include "server/zustand/oberflaeche.h"
#include "server/zustand/zustand.h"
#include "server/zustand/stroeme.h"
#include "server/zustand/http_fixture.h"

namespace talvor::server {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Each line passed in must end with CRLF, as the last CRLF here makes the empty line that ends the
// header. "Connection: close" matters because anfrage reads until the server closes the
// connection.
std::string kopf(const std::string& zeilen) {
  return "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + zeilen + "\r\n";
}

// A stream does not end by itself, so the tests read it with lesenBis up to an expected text
// instead of using anfrage.
const std::string kStream = "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// The first push cycle (1 s after start) has filled the ETag cache.
std::string ersteRunde(Server& s) {
  // Waits for the signal of a state change for at most 5 s. The result is not checked here: after
  // a timeout the cache is returned as it is, and the length check in the first test would notice
  // an empty tag.
  base::select(base::recvCase(s.zustand().StateGeaendert()),
               base::timeoutCase(base::realClock(), std::chrono::seconds(5)));
  return s.zustand().stateHash().lesen();
}

TEST_F(StateHttp, StateCarriesItsETagAndAMatchingPollGets304WithoutBody) {
  std::string etag = ersteRunde(*server);
  // 16 characters and the two quotation marks that belong to an ETag.
  ASSERT_EQ(etag.size(), 18u);
  std::string voll = anfrage(kopf(""));
  EXPECT_THAT(voll, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(voll, HasSubstr("\r\nEtag: " + etag + "\r\n"));
  EXPECT_THAT(voll, HasSubstr("\r\nCache-Control: no-store\r\n"));
  EXPECT_THAT(voll, HasSubstr(R"({"appVersion":"1.0.2",)"));

  std::string nicht = anfrage(kopf("If-None-Match: " + etag + "\r\n"));
  EXPECT_THAT(nicht, StartsWith("HTTP/1.1 304 Not Modified\r\n"));
  EXPECT_THAT(nicht, HasSubstr("\r\nEtag: " + etag + "\r\n"));
  // The answer ends with the empty line after its header, so no body follows.
  EXPECT_THAT(nicht, EndsWith("\r\n\r\n"));
  EXPECT_THAT(nicht, Not(HasSubstr("Content-Type")));
}

TEST_F(StateHttp, RenamingALocomotiveIsAnnouncedOnTheStream) {
  std::string alt = ersteRunde(*server);
  net::ConnPtr c = senden(kStream);
  ASSERT_TRUE(c);
  std::string gelesen;
  // The tag stands inside a JSON string, so its own quotation marks appear as \". substr(1, 16)
  // takes the 16 characters between them.
  ASSERT_TRUE(lesenBis(*c, gelesen,
                       "event: projekt\ndata: {\"projekt\":{\"etag\":\"\\\"" + alt.substr(1, 16)));
  EXPECT_THAT(gelesen, HasSubstr("Content-Type: text/event-stream\r\n"));
  {
    // The server's threads use the project too, so it is changed under the server's lock. The
    // block ends before the wait, so that they can get at it again. Nothing announces the change;
    // the server has to find it in its regular cycle.
    base::MutexLock lock(server->mu);
    server->project.Locos[0].Name = "V 200";
  }
  base::Time vorher = base::realClock().now();
  // Without this the first event, which carries the old tag, would still be in the text and
  // satisfy the search.
  gelesen.clear();
  ASSERT_TRUE(lesenBis(*c, gelesen, "event: projekt\n"));
  // The push cycle takes about 1 s, so 2.5 s leave room for a slow machine while still showing
  // that the change was found promptly.
  EXPECT_LT(base::realClock().now().sub(vorher), std::chrono::milliseconds(2500));
  EXPECT_THAT(gelesen, Not(HasSubstr(alt.substr(1, 16))));
}

TEST_F(StateHttp, AStreamEndsAsSoonAsItsClientGoesAway) {
  net::ConnPtr c = senden(kStream);
  ASSERT_TRUE(c);
  std::string gelesen;
  // The header has to be complete and the connection counted before the close, or the count of 0
  // below could simply mean that the stream had not begun.
  ASSERT_TRUE(lesenBis(*c, gelesen, "\r\n\r\n"));
  ASSERT_TRUE(verbindungenWerden(*server, 1));
  (void)c->close();
  EXPECT_TRUE(verbindungenWerden(*server, 0)) << "the handler's context was not cancelled";
}

// Both ends of every stream live in this process, each with its wake-up descriptor: 300 streams
// need more descriptors than a login session's soft limit of 1024, so the soft limit is raised
// towards the hard one. False when even that is too small.
bool genugDeskriptoren(rlim_t noetig) {
  rlimit grenze{};
  if (::getrlimit(RLIMIT_NOFILE, &grenze) != 0) return false;
  if (grenze.rlim_cur >= noetig) return true;
  // An ordinary process may raise its soft limit only as far as the hard one. The raised limit
  // stays in force for the rest of this process.
  if (grenze.rlim_max < noetig) return false;
  grenze.rlim_cur = noetig;
  return ::setrlimit(RLIMIT_NOFILE, &grenze) == 0;
}

TEST_F(StateHttp, ThreeHundredStreamsAllReceiveADispatchedEvent) {
  constexpr size_t kStroeme = 300;
  // Four for each stream, a socket and a wake-up descriptor at either end, and 256 for everything
  // else: 4 * 300 + 256 = 1456.
  constexpr rlim_t kDeskriptoren = 4 * kStroeme + 256;
  if (!genugDeskriptoren(kDeskriptoren))
    GTEST_SKIP() << "braucht " << kDeskriptoren << " Dateideskriptoren; die harte Grenze "
                 << "(ulimit -Hn) dieses Prozesses ist kleiner";
  std::vector<net::ConnPtr> conns;
  for (size_t i = 0; i < kStroeme; ++i) {
    conns.push_back(senden(kStream));
    ASSERT_TRUE(conns.back());
  }
  // A transient event is not kept for streams that join later, so all 300 must be attached before
  // it is sent.
  ASSERT_TRUE(verbindungenWerden(*server, kStroeme));
  server->stroeme().mux()->dispatchFluechtig("ui", R"({"ui":{"kind":"zeige","art":"a","id":"1"}})");
  size_t erhalten = 0;
  // The streams can be read one after another, since an event waits in its connection until it is
  // read.
  for (net::ConnPtr& c : conns) {
    std::string gelesen;
    if (lesenBis(*c, gelesen, "event: ui\ndata: {\"ui\":{\"kind\":\"zeige\"")) ++erhalten;
  }
  EXPECT_EQ(erhalten, kStroeme);
}

TEST_F(StateHttp, TheLocalAdministratorEndsTheProgram) {
  // Room for one value and an offer that drops the newest: the handler never waits for the test,
  // and the first time of call is the one that stays.
  base::Chan<base::Time> beendet = base::Chan<base::Time>::make(1);
  server->sirdal().SetShutdownHandler(
      [beendet] { beendet.offer(base::realClock().now(), base::Offer::dropNewest); });
  net::ConnPtr strom = senden(kStream);
  ASSERT_TRUE(strom);
  ASSERT_TRUE(verbindungenWerden(*server, 1));

  std::string get =
      anfrage("GET /api/shutdown HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  // Only POST ends the program; a GET is refused.
  EXPECT_THAT(get, StartsWith("HTTP/1.1 405 "));

  // Taken before the request, this time serves both limits. The answer must arrive in less than
  // kBeendenVerzug and the handler must run no sooner than that, which gives the answer and the
  // event time to reach the browsers.
  base::Time vorher = base::realClock().now();
  std::string a = anfrage(
      "POST /api/shutdown HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
      "Connection: close\r\n\r\n");
  base::Time beantwortet = base::realClock().now();
  EXPECT_THAT(a, StartsWith("HTTP/1.1 202 Accepted\r\n"));
  EXPECT_THAT(a, EndsWith("\r\n\r\n{\"ok\":true,\"status\":\"accepted\"}\n"));
  EXPECT_LT(beantwortet.sub(vorher), kBeendenVerzug);

  std::string gelesen;
  EXPECT_TRUE(lesenBis(*strom, gelesen, "event: ui\ndata: {\"ui\":{\"kind\":\"beenden\"}}\n\n"));
  std::optional<base::Time> ende;
  base::select(base::recvCase(beendet, [&](std::optional<base::Time> t) { ende = t; }),
               base::timeoutCase(base::realClock(), std::chrono::seconds(5)));
  ASSERT_TRUE(ende);
  EXPECT_GE(ende->sub(vorher), kBeendenVerzug);
}

TEST_F(StateHttp, OnlyABrowserOnThisComputerUnderItsOwnNameSetsItsLanguage) {
  auto anUi = [this](std::string_view host, std::string_view methode, std::string_view pfad,
                     std::string_view body = "") {
    return anfrage(std::string(methode) + " " + std::string(pfad) + " HTTP/1.1\r\nHost: " +
                   std::string(host) + "\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n\r\n" + std::string(body));
  };
  // From 127.0.0.1, but reached under a foreign name (a rebound DNS name): not this computer.
  for (const std::string& fremd :
       std::vector<std::string>{"evil.example", "evil.example:" + adresse.substr(10)}) {
    std::string a = anUi(fremd, "POST", "/api/ui/sprache", R"({"sprache":"en"})");
    EXPECT_THAT(a, StartsWith("HTTP/1.1 200 OK\r\n")) << fremd;
    EXPECT_THAT(a, HasSubstr(R"("geaendert":false)")) << fremd;
    EXPECT_THAT(a, HasSubstr(R"("lokal":false)")) << fremd;
    // The stored choice is checked as well, so the answer's claim is not all there is to go by.
    EXPECT_EQ(server->oberflaeche().sprache().Lesen().gewaehlt, "") << fremd;
    EXPECT_THAT(anUi(fremd, "GET", "/api/ui/sprache.js"),
                EndsWith("\r\n\r\nwindow.DRAVO_SPRACHE={\"rechner\":false};\n"))
        << fremd;
    EXPECT_THAT(anUi(fremd, "GET", "/api/ui/sprache"), HasSubstr(R"("lokal":false)")) << fremd;
  }
  std::string a = anUi(adresse, "POST", "/api/ui/sprache", R"({"sprache":"en"})");
  EXPECT_THAT(a, HasSubstr(R"("geaendert":true)"));
  EXPECT_THAT(a, HasSubstr(R"("lokal":true)"));
  EXPECT_EQ(server->oberflaeche().sprache().Lesen().gewaehlt, "en");
  // "localhost" with the right port counts as this computer just like the address, and now the
  // script also names the chosen language.
  EXPECT_THAT(anUi("localhost:" + adresse.substr(10), "GET", "/api/ui/sprache.js"),
              EndsWith("window.DRAVO_SPRACHE={\"gilt\":\"en\",\"rechner\":true};\n"));
}

}  // namespace
}  // namespace talvor::server
