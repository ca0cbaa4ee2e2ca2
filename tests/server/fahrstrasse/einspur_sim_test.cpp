// Single-track chains on the simulated layout: the routes feed shows a window's way out of the
// chain, and a second train books along behind the first through the same chain without ever
// holding a block the first one holds.
#include <gtest/gtest.h>

#include "server/fahrstrasse/strecke_sim.h"
#include "server/sim_warten.h"

namespace talvor::server {
namespace {

using namespace strecke;

// Station track X (300 cm), single track E1–E2–E3 (100 cm each), then turnout V into the
// station tracks Y1 (straight) and Y2. T is 20 cm long, its head 280 cm into X.
class EinspurSim : public StreckeSim {
 protected:
  follower::FollowerTopo karte() override {
    follower::FollowerTopo t = linie(
        {{"X", 300}, {"E1", 100}, {"E2", 100}, {"E3", 100}, {"Y1", 200, {motor("V", 21, 0)}}});
    follower::FollowerBlock y2;
    y2.ID = "Y2";
    y2.CmLen = 200;
    y2.Melders.push_back(follower::FollowerMelder{.Itf = "s", .Addr = "1.6", .LenCm = 200});
    y2.Ends.resize(2);
    follower::FollowerHop zurueck;
    zurueck.Block = "E3";
    zurueck.ToEnd = 1;
    zurueck.Via.push_back(motor("V", 21, 1));
    y2.Ends[0].push_back(zurueck);
    t.Blocks.push_back(y2);
    // The engine is handed the map directly, with the flags the plan's analysis would set.
    for (follower::FollowerBlock& b : t.Blocks) {
      b.Einspur = b.ID.starts_with("E");
      if (b.ID != "E3") continue;
      follower::FollowerHop hin;
      hin.Block = "Y2";
      hin.ToEnd = 0;
      hin.Via.push_back(motor("V", 21, 1));
      b.Ends[1].push_back(hin);
    }
    return t;
  }
  double startCm() override { return 280; }
  void projekt(project::File& f) override {
    ASSERT_TRUE(json::unmarshal(R"([{"id":"x","name":"Xdorf","blocks":["X"]},)"
                                R"({"id":"y","name":"Ystadt","blocks":["Y1","Y2"]}])",
                                f.Stations));
    zweiterZug(f, "U");
  }
  // U placed with its head `cm` into the block, pointing to `ende`.
  void uSetzen(const std::string& block, int64_t ende, double cm) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    {
      base::MutexLock lock(s->mu);
      for (project::Train& t : s->project.Trains)
        if (t.ID == "U")
          t.Placement = project::TrainPlacement{.BlockID = block, .PosCm = cm, .ForwardEnd = ende};
    }
    zugStandFragen("U");
    s->follower().reconcileFollowerFeeds();
    ASSERT_FALSE(bank->aufgleisen("U", block, ende, cm));
  }
  void uInX() { uSetzen("X", 1, 150); }
  Antwort buchenFuer(const std::string& zug, const std::string& ziel) {
    std::future<Antwort> f = std::async(std::launch::async, [&] {
      return senden("POST", "/api/follower/book?train=" + zug + "&to=" + ziel);
    });
    return simBisFertig(uhr, f);
  }
  std::map<std::string, std::string> reserviert() { return blick(dump()).reservedBlocks; }
  // The routes feed's entry of the train.
  json::Value routenEintrag(const std::string& zug) {
    const Antwort a = senden("GET", "/api/follower/routes");
    EXPECT_EQ(a.status, 200) << a.body;
    json::Value v;
    EXPECT_TRUE(json::unmarshal(a.body, v));
    if (const json::Value* held = v.find("routes"); held && held->isArray())
      for (const json::Value& e : held->asArray())
        if (e.find("train") && e.find("train")->asString() == zug) return e;
    return json::Value();
  }
};

TEST_F(EinspurSim, TheSecondTrainFollowsTheFirstThroughTheChain) {
  // T's start window takes the whole chain with the block behind it.
  const Antwort a = buchenFuer("T", "Y1");
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_NE(a.body.find(R"("booked":true)"), std::string::npos) << a.body;
  for (const char* b : {"E1", "E2", "E3", "Y1"}) EXPECT_EQ(reserviert()[b], "T") << b;

  // T runs into E2 and stops there.
  auftrag(30);
  fahren(5);
  ASSERT_TRUE(warten([&] { return blick(dump()).block == "E2"; }));
  fahren(0);
  uInX();
  const std::map<std::string, std::string> vorher = reserviert();
  ASSERT_EQ(vorher.at("E2"), "T");

  // U books through the chain behind T: the route passes T's blocks and turnout V, the window
  // stops before them.
  const Antwort b = buchenFuer("U", "Y2");
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_NE(b.body.find(R"("booked":true)"), std::string::npos) << b.body;
  for (const auto& [block, wer] : vorher)
    if (wer == "T") {
      EXPECT_EQ(reserviert()[block], "T") << block;
    }
  const json::Value d = dump();
  const json::Value* u = d.find("held")->find("U");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->find("bookedTo")->asNumber(), -1);

  // T runs on into Y1; once its tail has left E1, U's window takes it.
  imTakt([](follower::followerLauf& lauf) {
    follower::goOrder o;
    o.MaxCmS = 30;
    o.LimitCmS = 30;
    o.LastBlock = "X";
    lauf.orders["U"] = o;
  });
  fahren(5);
  ASSERT_TRUE(warten([&] {
    const std::map<std::string, std::string> r = reserviert();
    auto it = r.find("E1");
    EXPECT_TRUE(it == r.end() || it->second == "T" || it->second == "U");
    return it != r.end() && it->second == "U";
  }));
  fahren(0);
}

// The same line with T standing in E2 without a route, its head towards E3.
class EinspurSimStehend : public EinspurSim {
 protected:
  follower::FollowerTopo karte() override {
    follower::FollowerTopo t = EinspurSim::karte();
    auto e2 = std::find_if(t.Blocks.begin(), t.Blocks.end(),
                           [](const follower::FollowerBlock& b) { return b.ID == "E2"; });
    std::rotate(t.Blocks.begin(), e2, t.Blocks.end());  // T is placed in the first block
    return t;
  }
  double startCm() override { return 50; }
};

TEST_F(EinspurSimStehend, ATrainInTheChainEarmarksItAgainstOncomingTrains) {
  uSetzen("Y1", 0, 150);
  const Antwort a = buchenFuer("U", "X");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find(R"("booked":false)"), std::string::npos) << a.body;
  // E3, which nobody holds, is refused as reserved: T's chain ahead earmarks it.
  EXPECT_NE(a.body.find("E3: für einen anderen Zug reserviert"), std::string::npos) << a.body;
  EXPECT_TRUE(reserviert().empty());
}

}  // namespace
}  // namespace talvor::server
