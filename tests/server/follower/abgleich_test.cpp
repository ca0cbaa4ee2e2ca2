// A train whose block left the plan while it had a drive order: its locomotive gets one
// emergency stop at step 0 and its booked route is released, through the areas' slots and
// through the dispatcher's own release; without a drive queue nothing is sent and nothing says so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "follower/lauf.h"
#include "server/follower/follower.h"
#include "server/log_ring.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

class DepotAbgleich : public ServerFixture {
 protected:
  void SetUp() override TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s = bauen();
    base::MutexLock lock(s->mu);
    project::Train t;
    t.ID = "T";
    t.Name = "Nahverkehr";
    t.Locos = {{"L3", false}};
    t.Placement = project::TrainPlacement{};
    t.Placement->BlockID = "X";
    t.Placement->HomeBlockID = "H";
    s->project.Trains = {t};
    lauf.topo["A"].ID = "A";
    lauf.trainSt["T"].BlockID = "X";
    lauf.orders["T"].Dir = -1;
  }
  bool imLog(std::string_view text) {
    for (const std::string& z : s->logRing().zeilen())
      if (z.find(text) != std::string::npos) return true;
    return false;
  }
  std::unique_ptr<Server> s;
  follower::followerLauf lauf = follower::neuerFollowerLauf();
};

TEST_F(DepotAbgleich, StopsTheLocomotiveAndReleasesTheRoute) {
  std::vector<driveCmd> gesendet;
  s->follower().takt.enqueueDriveCmd = [&](const driveCmd& c) {
    gesendet.push_back(c);
    return true;
  };
  std::vector<std::string> frei;
  s->follower().nachbarn.releaseHeldGanz = [&](const std::string& zug) {
    frei.push_back(zug);
    return true;
  };
  const int64_t routen = s->follower().seq().routes.load();
  s->follower().followerPlanReconcile(lauf);
  ASSERT_EQ(gesendet.size(), 1u);
  EXPECT_EQ(gesendet[0].trainID, "T");
  EXPECT_EQ(gesendet[0].locoID, "L3");
  EXPECT_EQ(gesendet[0].step, 0);
  EXPECT_EQ(gesendet[0].dir, -1);
  EXPECT_TRUE(gesendet[0].emergency);
  EXPECT_EQ(gesendet[0].reason, "Zustand gegen Plan: Block aus dem Gleisplan entfernt");
  EXPECT_THAT(frei, ::testing::ElementsAre("T"));
  EXPECT_EQ(s->follower().seq().routes.load(), routen + 1);
  EXPECT_EQ(s->follower().routesPush().load(), 1);
  EXPECT_FALSE(lauf.orders.contains("T"));
  EXPECT_FALSE(lauf.trainSt.contains("T"));
}

TEST_F(DepotAbgleich, AFullQueueIsReportedAndWithoutTheAreasNothingIsClaimed) {
  s->follower().takt.enqueueDriveCmd = [](const driveCmd&) { return false; };
  s->follower().followerPlanReconcile(lauf);
  EXPECT_TRUE(imLog("ZUSTAND GEGEN PLAN: Nahverkehr — Nothalt nicht angenommen (Sende-Kanal voll), "
                    "Lok VON HAND stoppen!"));
  EXPECT_FALSE(lauf.orders.contains("T"));

  // The program's own wiring: the drive queue takes the stop, the dispatcher gives the whole
  // route back.
  auto ohne = bauen();
  ASSERT_TRUE(ohne->follower().takt.enqueueDriveCmd);
  {
    base::MutexLock lock(ohne->mu);
    ohne->project.Trains = {s->project.Trains.front()};
    ohne->project.Trains.front().Placement->BlockID = "X";
  }
  auto route = std::make_shared<follower::heldRoute>();
  route->from = "X";
  route->hops = {follower::routeHop{.Block = "B"}};
  ohne->dispatcher->held["T"] = route;
  ohne->dispatcher->resBlock["B"] = {"T"};
  lauf.orders["T"].Dir = 1;
  const int64_t routen = ohne->follower().seq().routes.load();
  ohne->follower().followerPlanReconcile(lauf);
  EXPECT_FALSE(lauf.orders.contains("T"));
  EXPECT_TRUE(ohne->dispatcher->held.empty());
  EXPECT_TRUE(ohne->dispatcher->resBlock.empty());
  EXPECT_EQ(ohne->follower().seq().routes.load(), routen + 1);
  for (const std::string& z : ohne->logRing().zeilen()) EXPECT_THAT(z, ::testing::Not(::testing::HasSubstr("Nothalt")));
}

}  // namespace
}  // namespace talvor::server
