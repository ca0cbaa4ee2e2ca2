// The server's one-time line of a refused short stop place, the arrival report of a train too
// long for its place, and the logbook line of a chosen target.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/automatik/automatik.h"
#include "server/log_ring.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The server is built but not started, so the tests call its functions directly and read the
// results back from the log ring and the logbook.
class Platz : public ServerFixture {
 protected:
  void SetUp() override { s = bauen(); }
  // Cuts each matching line at the first hit, so whatever stands before the text drops out and the
  // tests can compare whole messages.
  std::vector<std::string> zeilen(std::string_view text) {
    std::vector<std::string> z;
    for (const std::string& l : s->logRing().zeilen())
      if (size_t p = l.find(text); p != std::string::npos) z.push_back(l.substr(p));
    return z;
  }
  // Takes s->mu itself; a test has to close its own lock scope before calling this.
  std::string logbuch() {
    base::MutexLock lock(s->mu);
    return json::marshal(s->project.Logbuch).value();
  }
  std::unique_ptr<Server> s;
};

TEST_F(Platz, ShortStopPlaceLoggedOncePerTrainAndBlock) {
  Automatik& a = s->automatik();
  a.platzAbgelehnt("T", "D", 150, 200);
  a.platzAbgelehnt("T", "D", 150, 200);
  a.platzAbgelehnt("T", "", 150, 200);
  a.platzAbgelehnt("U", "D", 150, 200);
  // One line from three calls: the repeat for T in D is dropped, and the call with an empty block
  // writes nothing. U stands in the same block and still gets its own line.
  EXPECT_THAT(zeilen("PLATZ: T"),
              ElementsAre("PLATZ: T (200.0 cm) wird in D nicht halten — dort sind bis zum "
                          "Haltepunkt nur 150.0 cm Platz. Der Zug wartet lieber, als hinten im "
                          "Weichenfeld zu stehen."));
  EXPECT_EQ(zeilen("PLATZ: U").size(), 1u);
}

TEST_F(Platz, ArrivalReportAndChosenTargetInTheLogbook) {
  follower::FahrKarte k;
  k["D"].ID = "D";
  k["D"].CmLen = 150;
  k["D"].Ends = {json::List<follower::FollowerHop>{}, json::List<follower::FollowerHop>{}};
  follower::followerTrainState st;
  st.BlockID = "D";
  st.ForwardEnd = 1;
  {
    // The report wants the lock already held. The scope ends before zeilen and logbuch run.
    base::MutexLock lock(s->mu);
    // 140 cm fits into the 150 cm of D and stays silent; 200 cm in the next call leaves 50 cm
    // outside and is reported.
    s->automatik().platzBerichtLocked(k, "Nahverkehr", "", &st, 140);
    s->automatik().platzBerichtLocked(k, "Nahverkehr", "", &st, 200);
  }
  EXPECT_THAT(zeilen("PLATZ:"),
              ElementsAre("PLATZ: Nahverkehr (200.0 cm) haelt in D, wo bis zum Haltepunkt nur "
                          "150.0 cm Platz sind — 50.0 cm stehen hinten heraus."));
  EXPECT_THAT(logbuch(), HasSubstr("Nahverkehr hält in D, ist dafür aber 50.0 cm zu lang."));

  s->automatik().zielInsLogbuch("T", "C", "Stumpfgleis, kehrt dort um");
  // An empty target writes no entry, so its reason must not turn up in the logbook.
  s->automatik().zielInsLogbuch("T", "", "nichts");
  EXPECT_THAT(logbuch(), HasSubstr("fährt nach C — Stumpfgleis, kehrt dort um."));
  EXPECT_THAT(logbuch(), ::testing::Not(HasSubstr("nichts")));
}

}  // namespace
}  // namespace talvor::server
