// The server object, its log and its route chain, run in memory through the Recorder.
#include "server/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "base/http/recorder.h"
#include "base/sim_clock.h"
#include "server/log_ring.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/zugriff.h"
#include "server/prozess_log.h"
#include "server/server_fixture.h"
#include "webui/web_handler.h"

namespace talvor::server {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The fixture's laden returns an error unless a test replaces it, so this server starts without a
// loaded project and falls back to the default one. The version checked is the one bauen() passes
// in.
TEST_F(ServerFixture, StartsWithTheDefaultProjectWhenNoneLoads) {
  auto s = bauen();
  // Declared after s, so it is destroyed first: the lock is released before the server that owns
  // the mutex goes away.
  base::MutexLock lock(s->mu);
  EXPECT_EQ(s->project.App.Version, "1.0.2");
  EXPECT_TRUE(s->project.Interfaces.empty());
}

TEST_F(ServerFixture, TakesTheLoadedProjectAndTheDefaultWhenTheLoadFails) {
  std::string gefragt;
  laden = [&](std::string_view version, base::Time) {
    // Copies the view into a string of the test's own, so the check after bauen() does not depend
    // on how long the caller's text lives.
    gefragt = version;
    project::File f = project::Default(version, uhr.now());
    f.Project.Name = "Nebenbahn";
    return base::Result<project::File>(std::move(f));
  };
  {
    // The inner block ends this server before the second one is built on the same clock and
    // configuration folder.
    auto s = bauen();
    EXPECT_EQ(gefragt, "1.0.2");
    base::MutexLock lock(s->mu);
    EXPECT_EQ(s->project.Project.Name, "Nebenbahn");
  }
  laden = [](std::string_view, base::Time) {
    return base::Result<project::File>(base::fail("kaputt"));
  };
  // bauen() copies laden into the environment, so a new loader only reaches servers built after
  // the assignment. It also empties the captured process log, so the last check covers this start
  // alone.
  auto s = bauen();
  base::MutexLock lock(s->mu);
  EXPECT_EQ(s->project.Project.Name, project::Default("1.0.2", uhr.now()).Project.Name);
  EXPECT_TRUE(s->project.Interfaces.empty());
  // The delivered channel's dispatcher note goes to the log ring only.
  EXPECT_TRUE(prozessZeilen().empty()) << "no load report";
}

TEST_F(ServerFixture, TrimsTheAdminTokenAndTakesTheStartFromTheClock) {
  auto s = bauen();
  // The fixture hands over "  geheim\n": blanks in front and a line break behind, so both ends
  // have to be trimmed.
  EXPECT_EQ(s->sirdalAdminToken, "geheim");
  // Exact equality works because nothing in this test advances the simulated clock after the
  // start.
  EXPECT_EQ(s->started, uhr.now());
  EXPECT_EQ(s->httpAddr, "127.0.0.1:7061");
  EXPECT_EQ(s->bau.label, "");
}

// Relies on two fixture defaults: kanal is "kunde", and umgebung has no DRAVO_DISPATCHER, which
// the env function reports as an empty string. That is why the line shows "".
TEST_F(ServerFixture, CustomerChannelArmsTheDispatcherAndSaysSo) {
  auto s = bauen();
  EXPECT_TRUE(s->dispatcherOn);
  std::vector<std::string> z = s->logRing().zeilen();
  ASSERT_EQ(z.size(), 1u);
  EXPECT_THAT(z[0], HasSubstr("SCHARF (Channel=kunde, DRAVO_DISPATCHER=\"\")"));
  // Not the first line of the delivered program's terminal.
  EXPECT_THAT(prozessZeilen(), ::testing::IsEmpty());
}

TEST_F(ServerFixture, DevChannelArmsTheDispatcherOnlyByTheVariable) {
  kanal = "dev";
  // This temporary server is gone at the end of the statement. The variable is set before the next
  // bauen(), which reads it afresh.
  EXPECT_FALSE(bauen()->dispatcherOn);
  umgebung["DRAVO_DISPATCHER"] = " 1 ";
  auto s = bauen();
  EXPECT_TRUE(s->dispatcherOn);
  // The blanks around the 1 do not stop the arming, yet the log line quotes the value untrimmed.
  EXPECT_THAT(s->logRing().zeilen().back(), HasSubstr("DRAVO_DISPATCHER=\" 1 \")"));
  EXPECT_THAT(prozessZeilen().back(), HasSubstr("DRAVO_DISPATCHER=\" 1 \")"));
}

// What users read in the log ring names a library's cause in German; the process log keeps it.
TEST_F(ServerFixture, TheRingSaysTheCauseInGermanAndTheProcessLogKeepsItsWords) {
  kanal = "dev";
  auto s = bauen();
  // One call, two texts: the %v argument is an error, and its wording differs between the ring and
  // the process log.
  s->logf("Online-Sicherung (%s) nicht möglich: %v", "beim Beenden",
          base::Error("context deadline exceeded"));
  EXPECT_THAT(s->logRing().zeilen().back(),
              ::testing::EndsWith("Online-Sicherung (beim Beenden) nicht möglich: "
                                  "Zeitüberschreitung: keine Antwort in der erlaubten Zeit"));
  EXPECT_THAT(prozessZeilen().back(), ::testing::EndsWith("nicht möglich: context deadline exceeded"));
}

TEST_F(ServerFixture, LogfKeepsTheLast300LinesWithTheClockPrefix) {
  kanal = "dev";
  auto s = bauen();
  // One line more than the ring holds: Meldung 1 drops out and Meldung 2 becomes the front.
  for (int i = 1; i <= 301; ++i) s->logf("Meldung %d", i);
  std::vector<std::string> z = s->logRing().zeilen();
  ASSERT_EQ(z.size(), 300u);
  // The simulated clock starts at midnight UTC; the line shows local time.
  const std::string uhrzeit = base::formatClock(uhr.now().local());
  EXPECT_EQ(z.front(), uhrzeit + " · Meldung 2");
  EXPECT_EQ(z.back(), uhrzeit + " · Meldung 301");
  // The captured process log has no limit, so all 301 lines are there. The exact count also shows
  // that a dev start without the variable logs nothing itself.
  EXPECT_EQ(prozessZeilen().size(), 301u);
  // The process log puts its own date and time in front: the line holds no second one.
  EXPECT_EQ(prozessZeilen().back(), "Meldung 301");
}

TEST_F(ServerFixture, LogfMayBeCalledUnderTheCentralLock) {
  kanal = "dev";
  auto s = bauen();
  {
    base::MutexLock lock(s->mu);
    // Runs while this thread holds s->mu. If logf waited for that mutex, the test would hang here
    // rather than fail an expectation.
    s->logf("Weiche %d gestellt", 12);
  }
  EXPECT_THAT(s->logRing().zeilen(), ElementsAre(HasSubstr(" · Weiche 12 gestellt")));
}

TEST_F(ServerFixture, DiagnosticsLogAnswersTheRingAndFacts) {
  kanal = "dev";
  auto s = bauen();
  // A browser on this computer: the log is the administrator's.
  s->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
  http::Handler h = s->Routes();
  {
    http::Request r = http::newRequest("GET", "/api/diagnostics/log");
    http::Recorder rec;
    rec.serve(h, r);
    EXPECT_EQ(rec.status(), 200);
    EXPECT_EQ(rec.resultHeader().get("Content-Type"), "application/json; charset=utf-8");
    // The program facts in key order, then the empty ring.
    EXPECT_THAT(rec.body(), ::testing::StartsWith("{\"facts\":{\"allHalt\":\"\",\"appVersion\":"
                                                  "\"1.0.2\",\"channel\":\"dev\","));
    EXPECT_THAT(rec.body(), ::testing::EndsWith("},\"log\":[]}\n"));
  }
  s->logf("Projekt <%s> geladen", "A&B");
  http::Request r = http::newRequest("GET", "/api/diagnostics/log");
  http::Recorder rec;
  rec.serve(h, r);
  EXPECT_THAT(rec.body(), HasSubstr("Projekt \\u003cA\\u0026B\\u003e geladen\"]}\n"));
}

TEST_F(ServerFixture, WrongMethodIsRefusedAsPlainText) {
  auto s = bauen();
  // A browser on this computer: the log is the administrator's.
  s->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
  http::Handler h = s->Routes();
  for (const char* m : {"POST", "PUT", "DELETE"}) {
    http::Request r = http::newRequest(m, "/api/diagnostics/log", "{}");
      http::Recorder rec;
    rec.serve(h, r);
    EXPECT_EQ(rec.status(), 405) << m;
    EXPECT_EQ(rec.body(), "Methode nicht erlaubt\n");
    EXPECT_THAT(rec.resultHeader().get("Content-Type"), StartsWith("text/plain"));
  }
}

TEST_F(ServerFixture, UnknownPathsFallThroughToTheWebApplication) {
  auto s = bauen();
  http::Handler h = s->Routes();
  http::Handler web = webui::webHandler();
  // "/api/diagnostics/log/" differs from the served route only by its final slash, and that is
  // enough to miss it.
  for (const char* pfad :
       {"/", "/api/gibt-es-nicht", "/api/state/", "/api/diagnostics/log/", "/index.html"}) {
    http::Request r1 = http::newRequest("GET", pfad);
    http::Recorder ueberRoutes;
    ueberRoutes.serve(h, r1);
    // A second request for the direct call: handlers take it by non-const reference, so the first
    // may have been changed on its way through the chain.
    http::Request r2 = http::newRequest("GET", pfad);
    http::Recorder direkt;
    direkt.serve(web, r2);
    EXPECT_EQ(ueberRoutes.status(), direkt.status()) << pfad;
    EXPECT_EQ(ueberRoutes.body(), direkt.body()) << pfad;
    // API paths pass the session guard, which hands the browser its session cookie.
    http::Header kopf = ueberRoutes.resultHeader();
    kopf.del("Set-Cookie");
    EXPECT_EQ(kopf, direkt.resultHeader()) << pfad;
  }
  // The loop only proves that both handlers agree, which two equal error pages would satisfy too.
  // This request pins a real page.
  http::Request r = http::newRequest("GET", "/");
  http::Recorder rec;
  rec.serve(h, r);
  EXPECT_EQ(rec.status(), 200);
  EXPECT_THAT(rec.body(), HasSubstr("Dravo-Talvor"));
}

TEST_F(ServerFixture, RequestLogNamesApiRequestsButNotTheHeartbeat) {
  kanal = "dev";
  auto s = bauen();
  // A stub that answers 204 to everything, so what gets logged depends on the path alone and not
  // on the real routes.
  http::Handler h =
      s->logRequests([](http::ResponseWriter& w, http::Request&) { w.writeHeader(204); });
  for (const char* pfad :
       {"/api/state", "/api/sirdal/heartbeat", "/api/sirdal/disconnect", "/index.html", "/api/"}) {
    http::Request r = http::newRequest("GET", pfad);
    http::Recorder rec;
    rec.serve(h, r);
  }
  // "/api/" itself counts as an API path; "/index.html" lies outside, and heartbeat and disconnect
  // are left out.
  EXPECT_THAT(prozessZeilen(), ElementsAre("GET /api/state", "GET /api/"));
}

TEST_F(ServerFixture, SlowRequestsAreLoggedButNotEventStreams) {
  kanal = "dev";
  auto s = bauen();
  struct Fall {
    std::string pfad;
    base::Duration dauer;
    std::string typ;
  };
  // Exactly 1 s is not yet slow, 1.5 s is. The duration is rounded to one decimal, 2.26 s giving
  // "2.3s". A slow heartbeat is reported although a quick one is not, and the five-minute stream
  // gets its plain line because of its content type.
  for (const Fall& f : {
           Fall{"/index.html", std::chrono::milliseconds(1500), "text/html"},
           Fall{"/api/sirdal/heartbeat", std::chrono::milliseconds(2260), ""},
           Fall{"/api/x", std::chrono::seconds(1), "application/json"},
           Fall{"/api/stream", std::chrono::minutes(5), "text/event-stream"},
       }) {
    http::Handler h = s->logRequests([&](http::ResponseWriter& w, http::Request&) {
      if (!f.typ.empty()) w.header().set("Content-Type", f.typ);
      // Advances simulated time inside the handler, so logRequests measures f.dauer without the
      // test really waiting.
      uhr.sleep(f.dauer);
      w.writeHeader(200);
    });
    http::Request r = http::newRequest("GET", f.pfad);
    http::Recorder rec;
    rec.serve(h, r);
  }
  EXPECT_THAT(prozessZeilen(),
              ElementsAre("LANGSAM GET /index.html 1.5s", "LANGSAM GET /api/sirdal/heartbeat 2.3s",
                          "GET /api/x", "GET /api/stream"));
  EXPECT_TRUE(s->logRing().zeilen().empty());
}

TEST_F(ServerFixture, RevisionETagHoldsTheStartTime) {
  auto s = bauen();
  // With the start time in the tag, revision 7 after a restart at another time does not match a
  // tag from the earlier run. The quotes are part of the value.
  EXPECT_EQ(s->etagMitStart("pins", 7), "\"pins-" + std::to_string(uhr.now().unixNano()) + "-7\"");
}

TEST(ProzessLog, LinesCarryTheCrashLogsDateLayout) {
  std::FILE* datei = std::tmpfile();
  ASSERT_NE(datei, nullptr);
  // Empties stderr's buffer first, so earlier output still goes to the old target and not into the
  // file.
  std::fflush(stderr);
  // Keeps the real stderr for restoring. No ASSERT may stand between the two dup2 calls: it would
  // return early and leave descriptor 2 redirected.
  const int alt = ::dup(2);
  ::dup2(::fileno(datei), 2);
  stderrLog()("Sirdal gestartet");
  stderrLog()("GET /api/state");
  // Must come before the restore, or text still buffered would land on the real stderr instead of
  // in the file.
  std::fflush(stderr);
  ::dup2(alt, 2);
  ::close(alt);
  // Descriptor 2 shared its file position with datei, so the position is now behind the written
  // lines.
  std::rewind(datei);
  char zeile[256] = {};
  char zweite[256] = {};
  ASSERT_NE(std::fgets(zeile, sizeof zeile, datei), nullptr);
  ASSERT_NE(std::fgets(zweite, sizeof zweite, datei), nullptr);
  std::fclose(datei);
  // MatchesRegex has to match the whole string, so a doubled prefix or leftover text would fail.
  // fgets keeps the line break, hence the \n.
  EXPECT_THAT(zeile,
              ::testing::MatchesRegex(
                  "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Sirdal gestartet\n"));
  // The second line reuses the thread's prefix and still carries only its own text.
  EXPECT_THAT(zweite,
              ::testing::MatchesRegex(
                  "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} GET /api/state\n"));
}

}  // namespace
}  // namespace talvor::server
