// The follower routes over real HTTP on 127.0.0.1: the engine dump and the follower stream
// with its greeting, which the multiplexed stream shares.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "follower/topo.h"
#include "server/log_ring.h"
#include "server/zustand/http_fixture.h"
#include "webui/webdateien.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// With `schliessen` the request asks the server to close the connection and declares an empty
// body. The stream tests pass false: an HTTP/1.1 connection then stays open by default, and events
// can keep arriving on it.
std::string kopf(const std::string& methode, const std::string& pfad, bool schliessen = true) {
  return methode + " " + pfad + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         (schliessen ? "Connection: close\r\nContent-Length: 0\r\n" : "") + "\r\n";
}

// The data of the first follower event that has arrived on `c`.
std::string ersterFollower(net::Conn& c) {
  std::string gelesen;
  if (!lesenBis(c, gelesen, "event: follower\ndata: ")) return "";
  // The offset 22 is the length of the marker searched for: 15 characters for the event line, one
  // line break and 6 for the data prefix. Changing the marker means changing the number.
  const size_t ab = gelesen.find("event: follower\ndata: ") + 22;
  if (!lesenBis(c, gelesen, "\n\n")) return "";
  // The search for the blank line starts at `ab`, so one that closed an earlier event does not
  // count as the end of this one.
  return gelesen.substr(ab, gelesen.find("\n\n", ab) - ab);
}

using FollowerHttp = StateHttp;

// The length comes from `std::string::size`, which counts bytes as Content-Length requires, so
// umlauts in a plan do not upset it.
std::string mitKoerper(const std::string& methode, const std::string& pfad,
                       const std::string& body) {
  return methode + " " + pfad +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
         "application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A file that cannot be opened gives an empty string and no error, so the caller has to check for
// that.
std::string datei(const std::string& pfad) {
  std::ifstream in(pfad, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The log lines (after their time stamp) that contain `text`, waiting up to 5 s for `n`.
std::vector<std::string> logWarten(Server& s, std::string_view text, size_t n) {
  std::vector<std::string> z;
  for (int i = 0; i < 100; ++i) {
    // The list is rebuilt in each round, since the ring is read from its start again and lines
    // found before would otherwise count twice.
    z.clear();
    for (const std::string& zeile : s.logRing().zeilen())
      if (size_t p = zeile.find(text); p != std::string::npos) z.push_back(zeile.substr(p));
    if (z.size() >= n) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // After 100 rounds of 50 ms the lines found so far are returned even if fewer than `n`. Callers
  // therefore check the size themselves, and a missing line fails the test without hanging it.
  return z;
}

TEST_F(FollowerHttp, TheDrivingMapComesFromThePlanAndUploadsAreDiscarded) {
  Antwort leer = zerlegen(anfrage(kopf("GET", "/api/follower/topology")));
  EXPECT_EQ(leer.status, 200);
  // Without a plan the route still answers with a valid, empty map rather than an empty body.
  EXPECT_EQ(leer.body, R"({"blocks":[]})");
  EXPECT_EQ(leer.kopf["content-type"], "application/json");

  const std::string plan = datei(std::string(TALVOR_KARTEN_DIR) + "/strecke.plan.json");
  ASSERT_FALSE(plan.empty());
  const std::string put = R"({"trackPlan":{"model":)" + plan + "}}";
  Antwort gespeichert = zerlegen(anfrage(mitKoerper("PUT", "/api/trackplan", put)));
  ASSERT_EQ(gespeichert.status, 200) << gespeichert.body;
  // The PUT is answered independently of the computation, so the test polls the log for its result
  // instead of reading the map straight away.
  std::vector<std::string> gerechnet =
      logWarten(*server, "Follower: Fahr-Landkarte aus dem Plan gerechnet (Plan-Revision ", 1);
  ASSERT_EQ(gerechnet.size(), 1u);
  // The dump further down reports the engine's own block count, so the test first waits for the
  // line that says the map was loaded.
  ASSERT_EQ(logWarten(*server, "Follower: Topologie geladen — ", 1).size(), 1u);

  Antwort karte = zerlegen(anfrage(kopf("GET", "/api/follower/topology")));
  std::string abschnitt;
  int64_t bloecke = 0;
  {
    // The inner scope releases `mu` before the next request is sent; only the copies `abschnitt`
    // and `bloecke` are used after it.
    base::MutexLock lock(server->mu);
    json::Raw roh;
    ASSERT_TRUE(*server->project.ReadSection("followerTopo/v1", roh));
    abschnitt = roh.text();
    follower::FollowerTopo t;
    ASSERT_TRUE(json::unmarshal(abschnitt, t));
    bloecke = static_cast<int64_t>(t.Blocks.size());
  }
  EXPECT_EQ(karte.body, abschnitt);
  // Without this check two equally empty maps would satisfy the comparison above.
  EXPECT_GT(bloecke, 0);
  Antwort dump = zerlegen(anfrage(kopf("GET", "/api/follower/debug")));
  EXPECT_THAT(dump.body, HasSubstr("\"topoBlocks\":" + std::to_string(bloecke)));

  // The same plan again: nothing new to adopt, nothing logged.
  ASSERT_EQ(zerlegen(anfrage(mitKoerper("PUT", "/api/trackplan", put))).status, 200);
  // The first line is already in the ring, so `logWarten` with 1 returns at once. This pause in
  // real time is what gives an unwanted second computation the chance to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(logWarten(*server, "Follower: Fahr-Landkarte", 1).size(), 1u);
  EXPECT_EQ(logWarten(*server, "Follower: Topologie geladen", 1).size(), 1u);

  for (int i = 0; i < 2; ++i) {
    Antwort a = zerlegen(anfrage(mitKoerper("PUT", "/api/follower/topology", R"({"blocks":[]})")));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "{\"ok\":true,\"verworfen\":true}\n");
  }
  // Both uploads were answered with 200, yet the notice about them stands in the log once.
  EXPECT_EQ(logWarten(*server, "eigene Fahr-Landkarte", 1).size(), 1u);
  EXPECT_EQ(zerlegen(anfrage(kopf("GET", "/api/follower/topology"))).body, abschnitt)
      << "an upload changes nothing";
  Antwort nein = zerlegen(anfrage(kopf("DELETE", "/api/follower/topology")));
  EXPECT_EQ(nein.status, 405);
  EXPECT_EQ(nein.body, "Methode nicht erlaubt\n");
}

TEST_F(FollowerHttp, TheDumpOfAFreshServerForGetAndPost) {
  // The dump accepts both methods with the same result, unlike the stream route, which answers
  // POST with 405.
  for (const char* methode : {"GET", "POST"}) {
    Antwort a = zerlegen(anfrage(kopf(methode, "/api/follower/debug")));
    EXPECT_EQ(a.status, 200) << methode;
    EXPECT_THAT(a.kopf["content-type"], StartsWith("application/json"));
    EXPECT_THAT(a.body, HasSubstr(R"("topoBlocks":0)"));
    EXPECT_THAT(a.body, HasSubstr(R"("occSeeded":false)"));
    EXPECT_THAT(a.body, HasSubstr(R"("blocksOccupied":[])"));
  }
}

TEST_F(FollowerHttp, TheStreamGreetsWithTheSameHelloAsTheMultiplexedStream) {
  net::ConnPtr eigen = senden(kopf("GET", "/api/follower/stream", false));
  ASSERT_TRUE(eigen);
  // This greeting is kept as the reference for the multiplexed stream below. The expectations on
  // it stop at the values of `projekt` and `sprache`, which the test leaves open.
  const std::string hallo = ersterFollower(*eigen);
  EXPECT_THAT(
      hallo,
      StartsWith(
          R"({"follower":{"betrieb":{"fahren":0,"heim":0,"ruht":[]},"kind":"hello","leader":false,)"
          R"("ohneAuskunft":{"bloecke":{},"weichen":{}},"portal":{"angemeldet":false},"projekt":")"));
  EXPECT_THAT(hallo, HasSubstr(R"("seq":{"ablauf":0,"blocklock":0,"booster":0,"fahrweg":0,)"
                               R"("kommandolisten":0,"kurven":0,"routes":0,"signale":0,)"
                               R"("turnout":0},"sprache":")"));
  EXPECT_THAT(hallo, HasSubstr(R"(,"topoBlocks":0,"webSig":")" + webui::Signatur() + R"("}})"));

  net::ConnPtr mux = senden(kopf("GET", "/api/stream", false));
  ASSERT_TRUE(mux);
  // The whole text is compared, so a field added to only one of the two greetings fails here.
  EXPECT_EQ(ersterFollower(*mux), hallo);

  Antwort nein = zerlegen(anfrage(kopf("POST", "/api/follower/stream")));
  EXPECT_EQ(nein.status, 405);
  EXPECT_EQ(nein.body, "Methode nicht erlaubt\n");
}

}  // namespace
}  // namespace talvor::server
