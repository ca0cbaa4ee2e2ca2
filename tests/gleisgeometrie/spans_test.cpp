/*
 * Checks how far a block spreads from its anchor over the drawn lines before separators, gaps,
 * seams or a closed ring stop it. The tests build a plan from small JSON pieces, ask for the spans
 * at a piece, line and position t, and compare the result in order. Positions run from 0 to 1
 * along a line; the anchor's own piece comes first and the lines joined to it follow. BlockSpannen
 * gives the same kind of list straight from a block of the plan.
 */
#include "gleisgeometrie/spans.h"

#include <gtest/gtest.h>

#include "plan_fixture.h"

namespace talvor::gleisgeometrie {
namespace {

using test::block;
using test::lies;
using test::modell;
using test::stueck;
using test::trenn;

struct S {
  double piece, lo, hi;
};

// Order counts, as spans are compared by index. The size check leaves this helper on a mismatch,
// so the loop cannot index past got, but the calling test goes on.
void spannenSind(const std::vector<Spanne>& got, const std::vector<S>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].PieceID, want[i].piece) << i;
    EXPECT_NEAR(got[i].TLo, want[i].lo, 1e-12) << i;
    EXPECT_NEAR(got[i].THi, want[i].hi, 1e-12) << i;
  }
}

TEST(Spannen, AnchorKinds) {
  Plan plan = lies(modell({stueck(1, "turnout_left", 0, 0), stueck(2, "crossing", 400, 0),
                           stueck(3, "uebergabe", 800, 0), stueck(4, "turntable", 1200, 0),
                           stueck(5, "straight", 1600, 0)}));
  linienSpeicher s(plan);
  EXPECT_TRUE(s.spannen(1, 0, 0.5).empty());
  EXPECT_TRUE(s.spannen(2, 0, 0.5).empty());
  EXPECT_TRUE(s.spannen(3, 0, 0.5).empty());
  spannenSind(s.spannen(4, 3, 0.2), {{4, 0, 1}});
  spannenSind(s.spannen(5, 0.9, 0.5), {{5, 0, 1}});  // line truncated to 0
  // An unknown piece ID gives empty results instead of an error.
  EXPECT_TRUE(s.spannen(99, 0, 0.5).empty());
  EXPECT_TRUE(s.linien(99).empty());
  EXPECT_EQ(&s.linien(99), &s.linien(99));  // answered from the cache
}

TEST(Spannen, SeparatorsStopTheBlock) {
  // Three straights in a row; a separator 4 px before the first joint (on straight 1) and one
  // 4 px after the second joint (on straight 3).
  auto m = modell(
      {stueck(1, "straight", 0, 0), stueck(2, "straight", 120, 0), stueck(3, "straight", 240, 0)},
      {}, {trenn("s1", 1, 0.97), trenn("s2", 3, 0.03)});
  Plan plan = lies(m);
  linienSpeicher s(plan);
  // At t 0.97 of 120 px only 3.6 px remain to the joint, so the separator acts as if it sat on the
  // joint: the block keeps its whole line but does not cross to straight 2.
  spannenSind(s.spannen(1, 0, 0.5), {{1, 0, 1}});
  spannenSind(s.spannen(2, 0, 0.5), {{2, 0, 1}});
  EXPECT_TRUE(s.mittelSchnitte(0, 1).empty());  // near a line end: no cut inside the line

  // A separator 20 px inside straight 2 cuts it; each side keeps to its own section.
  Plan mitte = lies(modell({stueck(1, "straight", 0, 0), stueck(2, "straight", 120, 0)}, {},
                           {trenn("s", 2, 20.0 / 120)}));
  linienSpeicher t(mitte);
  // The cut is at t 0.167. Anchor 0.1 lies below it, so the block runs back over the start joint
  // onto straight 1; anchor 0.6 lies above it and meets only the free end.
  spannenSind(t.spannen(2, 0, 0.1), {{2, 0, 20.0 / 120}, {1, 0, 1}});
  spannenSind(t.spannen(2, 0, 0.6), {{2, 20.0 / 120, 1}});
}

TEST(Spannen, SectionsOfALongStraight) {
  Plan plan = lies(
      modell({stueck(1, "straight", 0, 0, 0, R"("length": 600)"), stueck(2, "straight", 600, 0)},
             {}, {trenn("b", 1, 0.6), trenn("a", 1, 0.3)}));
  linienSpeicher s(plan);
  // The separators are given as 0.6 before 0.3, yet the sections come out in rising t.
  auto ab = s.abschnitte(0, 1);
  ASSERT_EQ(ab.size(), 3u);
  EXPECT_EQ(ab[0].Hi, 0.3);
  EXPECT_EQ(ab[1].Lo, 0.3);
  EXPECT_EQ(ab[1].Hi, 0.6);
  EXPECT_EQ(ab[2].Hi, 1);
  spannenSind(s.spannen(1, 0, 0.45), {{1, 0.3, 0.6}});
  spannenSind(s.spannen(1, 0, 0.3), {{1, 0, 0.3}});  // a cut belongs to the lower section
  spannenSind(s.spannen(1, 0, 0.9), {{1, 0.6, 1}, {2, 0, 1}});
  // A t outside the line, here 1.5, falls back to section 0.
  EXPECT_EQ(s.abschnittBei(0, 1, 1.5), 0);
}

TEST(Spannen, JoinTolerance) {
  // The limit is strict: ends 7.9 px apart still join, ends exactly 8 px apart do not.
  for (auto [gap, joined] : {std::pair{7.9, true}, std::pair{8.0, false}}) {
    Plan plan = lies(modell({stueck(1, "straight", 0, 0), stueck(2, "straight", 120 + gap, 0)}));
    EXPECT_EQ(linienSpeicher(plan).spannen(1, 0, 0.5).size(), joined ? 2u : 1u) << gap;
  }
}

TEST(Spannen, RingGivesEachLineOnce) {
  // Twelve 30° curves closed into a ring, the anchor on curve 5.
  std::vector<std::string> insts = test::ring();
  Plan plan = lies(modell(insts));
  auto s = linienSpeicher(plan).spannen(5, 0, 0.5);
  ASSERT_EQ(s.size(), 12u);
  EXPECT_EQ(s[0].PieceID, 5);
  // The block can reach a curve from both sides of the ring, so twelve spans alone would not rule
  // out a duplicate; twelve different IDs do.
  std::set<double> ids;
  for (const Spanne& sp : s) ids.insert(sp.PieceID);
  EXPECT_EQ(ids.size(), 12u);
}

TEST(Spannen, HandoverSeams) {
  // Straight 1 ends at handover 3; its partner 4 sits far away where straight 2 begins.
  auto plan = [](const char* durch3, const char* durch4, bool dritte) {
    // durch3 and durch4 go in as raw JSON, so a caller can pass the boolean true or a quoted text.
    std::vector<std::string> insts = {
        stueck(1, "straight", 0, 0), stueck(2, "straight", 1000, 0),
        stueck(3, "uebergabe", 120, 0, 180,
               std::string(R"("marke": "X", "blockDurch": )") + durch3),
        stueck(4, "uebergabe", 1000, 0, 0,
               std::string(R"("marke": "X", "blockDurch": )") + durch4)};
    if (dritte)
      insts.push_back(stueck(5, "uebergabe", 3000, 0, 0, R"("marke": "X", "blockDurch": true)"));
    return lies(modell(insts));
  };
  Plan paar = plan("true", "true", false);
  linienSpeicher s(paar);
  spannenSind(s.spannen(1, 0, 0.5), {{1, 0, 1}, {2, 0, 1}});
  ASSERT_EQ(s.durchNaehte().size(), 1u);
  // The point need not hit the seam exactly: (121, 1) finds the one at (120, 0) and gives the
  // partner's place.
  auto n = s.blockDurchNaht(121, 1);
  ASSERT_TRUE(n);
  EXPECT_NEAR(n->X, 1000, 1e-9);

  // Both sides must hold the boolean true; the text "ja" does not count and the block stops at the
  // handover.
  Plan halb = plan("true", "\"ja\"", false);
  EXPECT_EQ(linienSpeicher(halb).spannen(1, 0, 0.5).size(), 1u);
  // Three handovers with the same marke form no pair, so there is no seam to pass.
  Plan drei = plan("true", "true", true);
  EXPECT_EQ(linienSpeicher(drei).spannen(1, 0, 0.5).size(), 1u);
}

TEST(BlockSpannen, FromTheAnchor) {
  Plan plan = lies(
      modell({stueck(1, "straight", 0, 0), stueck(2, "straight", 120, 0)}, {block("B", 2, 0.2)}));
  spannenSind(BlockSpannen(plan, plan.Bloecke[0]), {{2, 0, 1}, {1, 0, 1}});
  EXPECT_TRUE(Blockfaehig("buffer"));
  EXPECT_FALSE(Blockfaehig("uebergabe"));
}

}  // namespace
}  // namespace talvor::gleisgeometrie
