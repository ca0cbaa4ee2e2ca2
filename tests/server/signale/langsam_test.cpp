// The slow aspects set by hand in the driving caps: right behind the signal the slow speed, on
// the way to it a gentle braking curve for the train's load, merged with the layout's caps so
// that the lower one governs with its reason and record.
#include "server/signale/langsam.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/json.h"

namespace talvor::server {
namespace {

// A (300 cm) → B → C (200 cm each) in line, each entered by its end 0.
class HandLangsam : public ::testing::Test {
 protected:
  void SetUp() override {
    auto block = [&](const char* id, double len,
                     std::vector<std::vector<follower::FollowerHop>> e) {
      FollowerBlock b;
      b.ID = id;
      b.CmLen = len;
      for (auto& x : e) b.Ends.emplace_back(x.begin(), x.end());
      blocks[id] = b;
    };
    block("A", 300, {{}, {{.Block = "B", .ToEnd = 0}}});
    block("B", 200, {{{.Block = "A", .ToEnd = 1}}, {{.Block = "C", .ToEnd = 0}}});
    block("C", 200, {{{.Block = "B", .ToEnd = 1}}, {}});
    route.from = "A";
    route.hops = {routeHop{.Block = "B", .ToEnd = 0}, routeHop{.Block = "C", .ToEnd = 0}};
    st.BlockID = "A";
    st.ForwardEnd = 1;
    st.PosCm = 200;  // 100 cm before A's end 1
  }
  tempoDeckel deckel(const signale::LangsamKarte* m, const FollowerSpeed* sp = nullptr) {
    return followerSpeedCapGrenzeSignal(blocks, &route, &st, &zug, sp, nullptr, m);
  }
  blockKarte blocks;
  heldRoute route;
  followerTrainState st;
  Train zug;
};

TEST_F(HandLangsam, TheLowerCapGovernsWithItsReasonAndRecord) {
  const signale::LangsamKarte s2 = {{"A|1", {"Signal s2", 40}}};
  const double v = 40 * 27.77777777777778 / 87;

  // On the way to the signal: √(2·g·d + v²) with g = 18/3, and its plan speed.
  tempoDeckel d = deckel(&s2);
  EXPECT_NEAR(d.capCmS, std::sqrt(2 * 6.0 * 100 + v * v), 1e-9);
  EXPECT_EQ(d.label, "Tempo-Plan: sanft auf Langsamfahrt an Signal s2");
  EXPECT_EQ(json::marshal(d.grenze),
            R"({"tempoArt":"signal","tempoKmh":40,"tempoOrt":"Signal s2"})");
  EXPECT_NEAR(d.planCmS, std::sqrt(2 * 6.0 * 100 + 25 * 36 + v * v) - 30, 1e-9);
  EXPECT_EQ(d.planText, "lohnt nicht: Langsamfahrt an Signal s2");
  // A very heavy train brakes more gently: g = 18 / 2.25 / 3.
  zug.Zuglast = "sehrschwer";
  EXPECT_NEAR(deckel(&s2).capCmS, std::sqrt(2 * (8.0 / 3) * 100 + v * v), 1e-9);
  zug.Zuglast.clear();

  // Right behind it, in B: the slow speed; one block further, in C, nothing.
  st.BlockID = "B";
  st.PosCm = 50;
  d = deckel(&s2);
  EXPECT_NEAR(d.capCmS, 12.77, 0.01);
  EXPECT_EQ(d.label, "Signal von Hand: Langsamfahrt hinter Signal s2");
  EXPECT_EQ(d.grenze.TempoArt, "signal");
  st.BlockID = "C";
  EXPECT_EQ(deckel(&s2).capCmS, 0);
  st.BlockID = "B";

  // A lower layout speed keeps its own reason; a higher one gives way.
  FollowerSpeed sp;
  sp.Layout = 30;
  EXPECT_EQ(deckel(&s2, &sp).label, "Anlagen-Tempo");
  sp.Layout = 80;
  d = deckel(&s2, &sp);
  EXPECT_NEAR(d.capCmS, v, 1e-9);
  EXPECT_EQ(d.label, "Signal von Hand: Langsamfahrt hinter Signal s2");
  // Without slow aspects, or for a train of unknown direction, the layout's caps alone.
  EXPECT_EQ(deckel(nullptr, &sp).label, "Anlagen-Tempo");
  st.ForwardEnd = -1;
  EXPECT_EQ(deckel(&s2, &sp).label, "Anlagen-Tempo");
}

}  // namespace
}  // namespace talvor::server
