// The driving map's findings through the running engine: logged once per change after a new
// map, with the project's standard block length.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "follower/topo.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/log_ring.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/server_fixture.h"

namespace talvor::server {
namespace {

// Each test hands maps to the running engine through its inbox, waits for the engine by way of the
// debug request, and then reads what was logged from the server's log ring.
class BefundeEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerUmgebung u = stilleUmgebung();
    // The loader is replaced before the environment is moved into the server. The project it
    // returns carries 150 as standard block length.
    u.laden = [](std::string_view version, base::Time jetzt) {
      project::File f = project::Default(version, jetzt);
      f.TrackPlan.Model =
          json::Value(json::Value::Object{{"settings", json::Value(json::Value::Object{{"blockLen", 150}})}});
      return base::Result<project::File>(std::move(f));
    };
    // The server needs the transport's address and the transport needs the server's routes, so the
    // server is built first, then the transport starts, then the engine.
    server = std::make_unique<Server>("1.0.2", http_.adresse(), "token", std::move(u));
    http_.starten(server->Routes());
    server->start();
  }
  void TearDown() override {
    // The transport ends first, so that no request arrives at a server being stopped.
    http_.beenden();
    server->stop();
  }
  // Blocks B10, B11, ... of 100 cm; the first `ohne` of them without a sensor.
  void karte(int bloecke, int ohne) {
    follower::followerInput m;
    m.topo = follower::FollowerTopo{};
    for (int i = 0; i < bloecke; ++i) {
      follower::FollowerBlock b;
      // Numbering from 10 keeps the ids at two digits for the maps used here.
      b.ID = "B" + std::to_string(10 + i);
      b.CmLen = 100;
      if (i >= ohne) b.Melders.push_back(follower::FollowerMelder{"s", "1." + std::to_string(i + 1), 100, ""});
      m.topo->Blocks.push_back(b);
    }
    // A failed assertion leaves only this helper; the calling test runs on.
    ASSERT_TRUE(server->follower().inbox().offer(std::move(m), base::Offer::reportFull));
    // The dump, behind the map in the inbox, answers once the engine has taken it.
    (void)zerlegen(anfrage(http_.adresse(),
                           "POST /api/follower/debug HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
                           "close\r\nContent-Length: 0\r\n\r\n"));
  }
  // Returns each matching line from the match onwards, so whatever the log puts before it does not
  // disturb the comparison.
  std::vector<std::string> zeilen(std::string_view text) {
    std::vector<std::string> z;
    for (const std::string& l : server->logRing().zeilen())
      if (size_t p = l.find(text); p != std::string::npos) z.push_back(l.substr(p));
    return z;
  }

  EchterHttpServer http_;
  std::unique_ptr<Server> server;
};

TEST_F(BefundeEngine, ANewMapLogsItsFindingsOncePerChange) {
  // A first map without findings says nothing.
  karte(3, 0);
  EXPECT_THAT(zeilen("Fahr-Landkarte: "), ::testing::IsEmpty());
  karte(12, 12);
  EXPECT_THAT(zeilen("Fahr-Landkarte: "),
              ::testing::ElementsAre("Fahr-Landkarte: 12 Auffälligkeit(en) — gefahren wird "
                                     "trotzdem, die Zahlen sind nur nicht belastbar:"));
  // Twelve blocks without a sensor give twelve findings: ten are listed, and the closing line sums
  // up the other 12 - 10 = 2.
  EXPECT_EQ(zeilen("   B").size(), 10u);
  EXPECT_THAT(zeilen("   … und"), ::testing::ElementsAre("   … und 2 weitere."));
  karte(12, 12);
  // The ring still holds the earlier lines, so unchanged counts mean that the repeated map logged
  // nothing new.
  EXPECT_EQ(zeilen("Auffälligkeit(en)").size(), 1u);
  EXPECT_EQ(zeilen("   B").size(), 10u);
  // Unlike the first clean map, this one follows a map with findings and is therefore reported.
  karte(3, 0);
  EXPECT_THAT(zeilen("Fahr-Landkarte: keine"),
              ::testing::ElementsAre("Fahr-Landkarte: keine Auffälligkeiten mehr."));
}

TEST_F(BefundeEngine, TheProjectsStandardLengthMarksAGuessedBlock) {
  follower::followerInput m;
  m.topo = follower::FollowerTopo{};
  follower::FollowerBlock b;
  b.ID = "G";
  // 0.2 cm off the standard of 150 still counts as the standard length, and the message shows it
  // rounded.
  b.CmLen = 150.2;
  b.LenSource = "std";
  b.Melders.push_back(follower::FollowerMelder{"s", "1.1", 0, ""});
  m.topo->Blocks.push_back(b);
  ASSERT_TRUE(server->follower().inbox().offer(std::move(m), base::Offer::reportFull));
  // The empty map is sent for the debug request inside karte, which answers only after the map
  // with G has been taken.
  karte(0, 0);
  EXPECT_THAT(zeilen("   G:"), ::testing::ElementsAre(::testing::HasSubstr(
                                    "G: 150 cm ist die Standard-Blocklänge, also geraten")));
}

}  // namespace
}  // namespace talvor::server
