// The large benchmark project is a plan the program reads: its driving map, computed by the
// program's own pipeline from the project as loaded, has the blocks, sensors and turnouts the
// generator laid, and the trains' placements name blocks of it.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "../../../bench/grossprojekt/grossprojekt.h"
#include "base/json_codec.h"
#include "follower/topo.h"
#include "server/follower/follower.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

class GrossprojektKarteTest : public ServerFixture {
 protected:
  void SetUp() override {
    laden = [](std::string_view, base::Time) {
      return base::Result<project::File>(project::grossesProjekt());
    };
    s = bauen();
  }
  void TearDown() override { s->stop(); }

  std::unique_ptr<Server> s;
};

TEST_F(GrossprojektKarteTest, TheProgramBuildsItsDrivingMapFromThePlan) {
  s->follower().karteRechnen("Test", true);
  std::string text;
  std::vector<std::string> zuege;
  {
    base::ReadOnlyLock lock(s->mu);
    text = s->followerTopoJSON;
    for (const project::Train& t : s->project.Trains)
      if (t.Placement) zuege.push_back(t.Placement->BlockID);
  }
  follower::FollowerTopo karte;
  ASSERT_TRUE(json::unmarshal(text, karte)) << text.substr(0, 200);

  // Every block as generated, each with its two sensors on its interface.
  ASSERT_EQ(karte.Blocks.size(), static_cast<size_t>(project::kGrossBloecke));
  std::map<std::string, const follower::FollowerBlock*> bloecke;
  std::set<std::string> vias;
  for (const follower::FollowerBlock& b : karte.Blocks) bloecke[b.ID] = &b;
  for (int k = 0; k < project::kGrossBloecke; ++k) {
    const std::string id = "B" + std::to_string(k);
    ASSERT_TRUE(bloecke.contains(id)) << id;
    const follower::FollowerBlock& b = *bloecke[id];
    EXPECT_GT(b.CmLen, 0) << id;
    ASSERT_EQ(b.Melders.size(), 2u) << id;
    const std::string itf = k < project::kGrossBloecke / 2 ? "if1" : "if2";
    for (int n = 0; n < 2; ++n) {
      EXPECT_EQ(b.Melders[n].Itf, itf) << id;
      EXPECT_EQ(b.Melders[n].Addr, project::grossMelder(k, n)) << id;
    }
    // Along its row a block reaches the next one over the turnout between them.
    ASSERT_EQ(b.Ends.size(), 2u) << id;
    if (k % 10 == 9) continue;
    const std::string naechster = "B" + std::to_string(k + 1);
    const std::string weiche = std::to_string(project::grossStueck(k / 10, k % 10 * 10 + 10));
    bool gefunden = false;
    for (const auto& ende : b.Ends)
      for (const follower::FollowerHop& h : ende) {
        if (h.Block != naechster) continue;
        gefunden = true;
        ASSERT_EQ(h.Via.size(), 1u) << id;
        vias.insert(h.Via[0].ID);
        EXPECT_EQ(h.Via[0].ID, weiche) << id;
        EXPECT_EQ(h.Via[0].Itf, k < project::kGrossWeichen / 2 ? "if1" : "if2") << id;
      }
    EXPECT_TRUE(gefunden) << id << " → " << naechster;
  }

  // Every turnout between two blocks was met on its hop (the first of each row lies before the
  // row's first block, on no hop).
  EXPECT_EQ(vias.size(), static_cast<size_t>(project::kGrossWeichen - project::kGrossReihen));

  // The trains stand in blocks of the map.
  ASSERT_EQ(zuege.size(), 200u);
  for (const std::string& b : zuege) EXPECT_TRUE(bloecke.contains(b)) << b;
}

}  // namespace
}  // namespace talvor::server
