#include "gleisgeometrie/flex.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvor::gleisgeometrie {
namespace {

TEST(FlexProben, StraightRunIsTwoStraightHalves) {
  auto s = FlexProben({}, Ende{0, 0, 0}, Ende{100, 0, 180}, 0, 0);
  ASSERT_EQ(s.size(), 17u);
  EXPECT_NEAR(s[8].X, 50, 1e-9);
  for (const Punkt& p : s) {
    EXPECT_NEAR(p.Y, 0, 1e-9);
    EXPECT_NEAR(p.A, 0, 1e-9);
  }
  EXPECT_NEAR(s.back().X, 100, 1e-9);
}

TEST(FlexProben, CoincidentEndsGiveOneSample) {
  auto s = FlexProben({}, Ende{5, 5, 42}, Ende{5, 5.00001, 0}, 0, 220);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].A, 42);
}

// The smaller radius along a sampled biarc, from three consecutive samples.
double kleinsterRadius(const std::vector<Punkt>& s) {
  double r = INFINITY;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    double ax = s[i].X - s[i - 1].X, ay = s[i].Y - s[i - 1].Y;
    double bx = s[i + 1].X - s[i].X, by = s[i + 1].Y - s[i].Y;
    double cx = s[i + 1].X - s[i - 1].X, cy = s[i + 1].Y - s[i - 1].Y;
    double kreuz = std::abs(ax * by - ay * bx);
    if (kreuz < 1e-9) continue;
    r = std::min(r, std::hypot(ax, ay) * std::hypot(bx, by) * std::hypot(cx, cy) / (2 * kreuz));
  }
  return r;
}

TEST(FlexProben, MinimumRadiusResplitsTheBiarc) {
  // A bend arriving at 60°: the even split has radius ~179, the roundest split ~225.
  Ende a{0, 0, 0}, b{300, 100, 240};
  Vek P1{0, 0}, P2{300, 100}, T1{1, 0}, T2{0.5, std::sqrt(3) / 2}, v{300, 100};
  double vv = 300 * 300 + 100 * 100;
  auto gleich = biarcGliedBei(P1, T1, P2, T2, v, vv, 0.5);
  auto rund = biarcRundester(P1, T1, P2, T2, v, vv);
  ASSERT_TRUE(gleich && rund);
  EXPECT_NEAR(gleich->r, 178.56, 0.01);
  EXPECT_NEAR(rund->r, 224.94, 0.01);
  auto g = biarcNachGrenze(P1, T1, P2, T2, v, vv, 200.5);
  ASSERT_TRUE(g);
  EXPECT_NEAR(g->r, 200.5, 0.01);  // the split nearest the even one that reaches the limit
  EXPECT_LT(g->lam, 0.5);
  EXPECT_GT(g->lam, rund->lam);

  auto frei = FlexProben({}, a, b, 0, 0);
  auto begrenzt = FlexProben({}, a, b, 0, 200);
  EXPECT_LT(kleinsterRadius(frei), 180);
  EXPECT_GT(kleinsterRadius(begrenzt), 200);
  EXPECT_NEAR(begrenzt.back().X, 300, 1e-9);
  EXPECT_NEAR(begrenzt.back().Y, 100, 1e-9);
  EXPECT_NEAR(begrenzt.back().A, 60, 1e-6);
}

TEST(FlexProben, UnreachableLimitDrawsRoundestSplit) {
  // A tight U-turn: no split reaches the limit, so the roundest one is drawn.
  Vek P1{0, 0}, P2{0, 40}, T1{1, 0}, T2{-1, 0};
  Vek v{0, 40};
  auto rund = biarcRundester(P1, T1, P2, T2, v, 1600);
  auto g = biarcNachGrenze(P1, T1, P2, T2, v, 1600, 220.5);
  ASSERT_TRUE(rund && g);
  EXPECT_EQ(g->lam, rund->lam);
  EXPECT_LT(g->r, 220.5);
  auto s = FlexProben({}, Ende{0, 0, 0}, Ende{0, 40, 0}, 0, 220);
  EXPECT_NEAR(s.back().Y, 40, 1e-9);
}

TEST(FlexProben, LimitMetKeepsSymmetricBiarc) {
  // A gentle bend already rounder than the limit stays the symmetric biarc.
  auto frei = FlexProben({}, Ende{0, 0, 0}, Ende{600, 40, 180}, 0, 0);
  auto begrenzt = FlexProben({}, Ende{0, 0, 0}, Ende{600, 40, 180}, 0, 220);
  ASSERT_EQ(frei.size(), begrenzt.size());
  for (size_t i = 0; i < frei.size(); ++i) EXPECT_EQ(frei[i].X, begrenzt[i].X);
}

TEST(BogenProben, HeadingSideFollowsTurn) {
  auto rechts = BogenProben({0, 0}, {1, 0}, {100, 40}, 0);
  auto links = BogenProben({0, 0}, {1, 0}, {100, -40}, 0);
  EXPECT_NEAR(rechts.front().A, 0, 1e-9);  // φ = -90° at the start, +90
  EXPECT_NEAR(links.front().A, 0, 1e-9);   // φ = +90°, -90
  EXPECT_GT(rechts.back().A, 0);
  EXPECT_LT(links.back().A, 0);
  EXPECT_NEAR(rechts.back().X, 100, 1e-9);
  EXPECT_NEAR(links.back().Y, -40, 1e-9);
  EXPECT_EQ(BogenProben({0, 0}, {0, 0}, {0, 0}, 0).size(), 1u);
  EXPECT_TRUE(std::isinf(bogenRadius({0, 0}, {1, 0}, {10, 0})));
  EXPECT_NEAR(bogenRadius({0, 0}, {1, 0}, {10, 10}), 10, 1e-9);
}

TEST(FlexDurchPunkte, SegmentsAndDroppedPoints) {
  Ende a{0, 0, 0}, b{300, 0, 180};
  auto s = FlexProben({{100, 30, 0, 0}, {200, -30, 0, 0}}, a, b, 0, 220);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.front().Seg, 0);
  EXPECT_EQ(s.back().Seg, 2);
  bool eins = false;
  for (const Punkt& p : s) eins |= p.Seg == 1;
  EXPECT_TRUE(eins);
  EXPECT_NEAR(s.back().X, 300, 1e-9);
  EXPECT_NEAR(s.front().A, 0, 1e-9);
  EXPECT_NEAR(std::abs(s.back().A), 0, 1e-9);  // arrives heading +x

  // A point crowding its predecessor is ignored; its index is skipped in Seg.
  auto t = flexDurchPunkte({{0.3, 0, 0, 0}, {150, 20, 0, 0}}, a, b, 0);
  EXPECT_EQ(t.front().Seg, 0);
  EXPECT_EQ(t.back().Seg, 2);
  // One crowding the end b moves the last kept point to b.
  auto u = flexDurchPunkte({{150, 20, 0, 0}, {299.8, 0, 0, 0}}, a, b, 0);
  EXPECT_NEAR(u.back().X, 300, 1e-9);
  EXPECT_EQ(u.back().Seg, 1);
  auto einzig = flexDurchPunkte({{0.2, 0, 0, 0}}, Ende{0, 0, 7}, Ende{0.1, 0, 0}, 0);
  ASSERT_EQ(einzig.size(), 1u);
  EXPECT_EQ(einzig[0].A, 7);
}

}  // namespace
}  // namespace talvor::gleisgeometrie
