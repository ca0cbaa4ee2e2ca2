/*
 * Checks the ends of a block with their side names, the route segments per kind of piece, and the
 * search for the nearest position on a piece. Plans are put together as JSON text and read into a
 * Plan; a linienSpeicher over that plan yields the spans of a block, and the ends follow from
 * those spans. The expected numbers rest on a standard straight of 120 px that starts at its
 * placement point. Y grows downwards, so a heading of 90° points to the bottom.
 */
#include "gleisgeometrie/enden.h"

#include <gtest/gtest.h>

#include "plan_fixture.h"

namespace talvor::gleisgeometrie {
namespace {

using test::lies;
using test::modell;
using test::stueck;

std::vector<Blockende> endenVon(const Plan& plan, double piece, double t) {
  linienSpeicher s(plan);
  return blockEndenMitSeite(s, plan, s.spannen(piece, 0, t));
}

TEST(BlockEnden, StraightEndsAndLabels) {
  Plan plan = lies(modell({stueck(1, "straight", 0, 0), stueck(2, "straight", 500, 0, 90)}));
  auto h = endenVon(plan, 1, 0.5);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].X, 0);
  EXPECT_EQ(h[0].Winkel, 180);
  EXPECT_EQ(h[0].T, 0);
  EXPECT_EQ(h[0].Label, "links");
  EXPECT_EQ(h[1].X, 120);
  EXPECT_EQ(h[1].Winkel, 0);
  EXPECT_EQ(h[1].T, 1);
  EXPECT_EQ(h[1].Label, "rechts");
  auto v = endenVon(plan, 2, 0.5);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].Label, "oben");
  EXPECT_EQ(v[1].Label, "unten");
  EXPECT_EQ(v[1].Seite, 1);
}

TEST(BlockEnden, ShortSpansAndInnerJoints) {
  Plan plan = lies(modell(
      {stueck(1, "straight", 0, 0), stueck(2, "straight", 120, 0), stueck(3, "straight", 1000, 0),
       stueck(4, "uebergabe", 1120, 0, 180, R"("marke": "M", "blockDurch": true)"),
       stueck(5, "uebergabe", 2000, 0, 0, R"("marke": "M", "blockDurch": true)"),
       stueck(6, "straight", 2000, 0)}));
  linienSpeicher s(plan);
  // The span covers 0.005 of 120 px, which is 0.6 px and too short to have ends.
  EXPECT_TRUE(blockEnden(s, {Spanne{1, 0, 0.4, 0.405}}).empty());
  EXPECT_EQ(endenVon(plan, 1, 0.5).size(), 2u);  // two joined straights
  auto naht = endenVon(plan, 3, 0.5);            // joined across a handover pair
  ASSERT_EQ(naht.size(), 2u);
  EXPECT_EQ(naht[0].X, 1000);
  // 2120 is 2000 + 120: the run continues through the pair although its halves lie 880 px apart in
  // the drawing.
  EXPECT_EQ(naht[1].X, 2120);
}

TEST(BlockEnden, UShapeTakesSidesFromTheCentre) {
  // Up, a half circle to the right, and back up: both ends point up (270°).
  Plan plan = lies(modell({stueck(1, "straight", 0, 0, 90),
                           stueck(2, "curve", 0, 120, 90, R"("opts": {"deg": 180, "dir": -1})"),
                           stueck(3, "straight", 440, 0, 90)}));
  auto e = endenVon(plan, 2, 0.5);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_NEAR(e[0].Winkel, 270, 1e-9);
  EXPECT_NEAR(e[1].Winkel, 270, 1e-9);
  // Both headings are equal, so only the x positions can tell the ends apart. The order in which
  // the ends come back is left open here, hence the comparison of X first.
  EXPECT_EQ(e[0].X < e[1].X ? e[0].Label : e[1].Label, "links");
  EXPECT_EQ(e[0].X < e[1].X ? e[1].Label : e[0].Label, "rechts");
}

TEST(Seite, Boundaries) {
  // A quarter includes its lower bound: 45 already belongs to side 1, while 44.9 is still side 0.
  // Side 0 wraps around zero and runs from 315 up to just below 45.
  const std::pair<double, int> faelle[] = {{45, 1},  {44.9, 0}, {315, 0}, {314.9, 3},
                                           {135, 2}, {225, 3},  {0, 0},   {359.9, 0}};
  for (auto [w, s] : faelle) EXPECT_EQ(Seite(w), s) << w;
}

std::vector<std::string> stellungen(const Plan& plan, double id) {
  std::vector<std::string> out;
  for (const auto& s : Weichensegmente(plan, *plan.nachInstanz(id))) out.push_back(s.Stellung);
  return out;
}

TEST(Weichensegmente, PerKind) {
  Plan plan = lies(modell({stueck(1, "turnout_right", 10, 20, 90), stueck(2, "dkw", 0, 0),
                           stueck(3, "ekw", 0, 0), stueck(4, "crossing", 0, 0),
                           stueck(5, "straight", 0, 0), stueck(6, "dreiweg", 0, 0)}));
  EXPECT_EQ(stellungen(plan, 1), (std::vector<std::string>{"stamm", "abzweig"}));
  EXPECT_EQ(stellungen(plan, 2), (std::vector<std::string>{"AD", "BC", "AC", "BD"}));
  EXPECT_EQ(stellungen(plan, 3), (std::vector<std::string>{"AD", "BC", "AC"}));
  EXPECT_EQ(stellungen(plan, 4), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(stellungen(plan, 5), std::vector<std::string>{""});
  EXPECT_EQ(stellungen(plan, 6), (std::vector<std::string>{"stamm", "up", "down"}));
  auto w = Weichensegmente(plan, plan.Instanzen[0]);
  for (const auto& s : w) {
    EXPECT_NEAR(s.A.X, 10, 1e-9);
    EXPECT_NEAR(s.A.Y, 20, 1e-9);
    EXPECT_EQ(s.A.A, 90);
  }
  // The branch turns by 30°, so it leaves the piece at 90 + 30.
  EXPECT_NEAR(w[1].B.A, 120, 1e-9);
}

TEST(Weichensegmente, DockedTurnoutUsesBentPaths) {
  Plan plan =
      lies(modell({stueck(1, "turnout_right", 0, 0, 0, R"("dock": {"B": {"id": 2, "port": "A"}})"),
                   stueck(2, "straight", 125, 3)}));
  auto w = Weichensegmente(plan, plan.Instanzen[0]);
  ASSERT_EQ(w.size(), 2u);
  // Undocked, the straight route would end at (120, 0). The dock pulls it to the placement point
  // of piece 2.
  EXPECT_NEAR(w[0].B.X, 125, 1e-9);
  EXPECT_NEAR(w[0].B.Y, 3, 1e-9);
}

TEST(LageAufBauteil, NearestSample) {
  Plan plan = lies(modell({stueck(1, "straight", 0, 0, 0, R"("length": 16)")}));
  linienSpeicher s(plan);
  auto l = lageAufBauteil(s, 1, 7, 1);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Line, 0);
  // 16 px give samples every 2 px. x = 7 lies midway between the samples at 6 and 8, and the
  // earlier one wins: 6 / 16 = 0.375.
  EXPECT_EQ(l->T, 0.375);
  EXPECT_FALSE(lageAufBauteil(s, 2, 7, 1));
}

}  // namespace
}  // namespace talvor::gleisgeometrie
