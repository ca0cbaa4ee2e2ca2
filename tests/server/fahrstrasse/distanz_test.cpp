// The server's inputs of route distances: the head buffer from the plan's gauge and the safety
// distance of the driving map in force.
#include <gtest/gtest.h>

#include "base/json_codec.h"
#include "base/mutex.h"
#include "server/follower/follower.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

class RoutenDistanz : public ServerFixture {
 protected:
  void SetUp() override { s = bauen(); }
  // Writes the plan's model under the server's mutex, in the running server; saegePuffer must
  // follow each change without a restart.
  void spur(std::string_view model) {
    base::MutexLock lock(s->mu);
    ASSERT_TRUE(json::unmarshal(model, s->project.TrackPlan.Model));
  }
  std::unique_ptr<Server> s;
};

TEST_F(RoutenDistanz, HeadBufferFromTheGauge) {
  // Only "N" gives its own value. An unknown gauge, an empty one, settings that are not an object
  // and missing settings all fall back to the H0 value, 350 / 87 or about 4.023 cm.
  struct Fall {
    const char* model;
    double cm;
  } faelle[] = {
      {R"({"settings":{"gauge":"N"}})", 2.1875},
      {R"({"settings":{"gauge":"H0"}})", 4.022988505747127},
      {R"({"settings":{"gauge":"Q"}})", 350.0 / 87},
      {R"({"settings":{"gauge":""}})", 350.0 / 87},
      {R"({"settings":7})", 350.0 / 87},
      {R"({})", 350.0 / 87},
  };
  for (const Fall& f : faelle) {
    spur(f.model);
    EXPECT_DOUBLE_EQ(s->follower().saegePuffer(), f.cm) << f.model;
  }
}

// The distance starts at 0, follows the map to 35 and returns to 0 with the world reset.
TEST_F(RoutenDistanz, SafetyDistanceFollowsTheMapAndTheWorldReset) {
  EXPECT_EQ(s->follower().safeDistCmSnapshot(), 0);
  follower::FollowerTopo topo;
  topo.Safety = follower::FollowerSafety{.DistCm = 35};
  s->follower().nachbarn.karteServerTabellen(topo, nullptr);
  EXPECT_EQ(s->follower().safeDistCmSnapshot(), 35);
  s->follower().nachbarn.weltServerLeeren();
  EXPECT_EQ(s->follower().safeDistCmSnapshot(), 0);
  // Sets 35 again so that the next map, which has no Safety, has an old value to clear.
  s->follower().nachbarn.karteServerTabellen(topo, nullptr);
  s->follower().nachbarn.karteServerTabellen(follower::FollowerTopo{}, nullptr);
  EXPECT_EQ(s->follower().safeDistCmSnapshot(), 0);
}

}  // namespace
}  // namespace talvor::server
