/*
 * Checks the geometric groundwork: sampling of paths, angle folding, offset rails, intersections,
 * the frog of a turnout, Bezier curves, the placing of ports, and number texts. Paths are sampled
 * into points with a heading in degrees, and the later tests feed such points into the rail and
 * frog functions. The expected values follow from a step of about 2 px, y growing downwards and
 * positive angles turning right.
 */
#include "gleisgeometrie/grundlagen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "gleisgeometrie/bauformen.h"

namespace talvor::gleisgeometrie {
namespace {

struct PfadFall {
  const char* name;
  std::vector<Pfadteil> teile;
  // Counts both ends of the path. 120 px in steps of 2 px give 60 steps and 61 samples; the arc of
  // 220 · π / 6 ≈ 115.2 px needs 58 steps, hence 59. Where two parts meet, the joint is counted
  // once: 6 + 6 - 1 = 11.
  size_t proben;
  double x, y, a;
};

TEST(SamplePath, CountsAndEnds) {
  const PfadFall faelle[] = {
      {"gerade 120", {gerade(120)}, 61, 120, 0, 0},
      {"gerade kuerzer als ein Schritt", {gerade(0.7)}, 2, 0.7, 0, 0},
      {"bogen rechts", {bogen(220, 30, 1)}, 59, 110, 29.4744, 30},
      {"bogen links", {bogen(220, 30, -1)}, 59, 110, -29.4744, -30},
      {"dir 0 dreht rechts", {bogen(220, 30, 0)}, 59, 110, 29.4744, 30},
      {"winziger bogen", {bogen(10, 1, 1)}, 3, 0.17452, 0.001523, 1},
      {"zwei teile ohne doppelte probe", {gerade(10), gerade(10)}, 11, 20, 0, 0},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto s = SamplePath(f.teile, 0, 0, 0);
    ASSERT_EQ(s.size(), f.proben);
    EXPECT_NEAR(s.back().X, f.x, 1e-3);
    EXPECT_NEAR(s.back().Y, f.y, 1e-3);
    EXPECT_NEAR(s.back().A, f.a, 1e-9);
    EXPECT_EQ(s.front().X, 0);
  }
}

TEST(SamplePath, ContinuesFromArcEndPose) {
  // A straight after a right arc runs on along the arc's end heading.
  auto s = SamplePath({bogen(220, 30, 1), gerade(20)}, 5, 7, 0);
  const Punkt& e = s.back();
  EXPECT_NEAR(e.X, 5 + 110 + 20 * std::cos(std::numbers::pi / 6), 1e-9);
  EXPECT_NEAR(e.Y, 7 + 29.474411 + 20 * std::sin(std::numbers::pi / 6), 1e-5);
  EXPECT_EQ(e.A, 30);
}

TEST(Norm360, Wraps) {
  const std::pair<double, double> faelle[] = {{-30, 330}, {720, 0}, {360, 0},   {359.5, 359.5},
                                              {-720, 0},  {45, 45}, {-1e-15, 0}};
  // The comparison is exact on purpose. For -1e-15 the sum with 360 rounds to 360 itself, which
  // still has to be folded to 0.
  for (auto [a, want] : faelle) EXPECT_EQ(Norm360(a), want) << a;
}

TEST(Offset, RightOfHeadingForPositive) {
  Punkt p{10, 10, 0, 3};
  Punkt r = Offset(p, 5);
  EXPECT_NEAR(r.X, 10, 1e-12);
  EXPECT_NEAR(r.Y, 15, 1e-12);
  EXPECT_EQ(r.A, 0);
  // The segment number 3 of the input is not carried over to the shifted point.
  EXPECT_EQ(r.Seg, 0);
  auto [l, rr] = SchienenPunkte({Punkt{0, 0, 90, 0}}, 22);
  EXPECT_NEAR(l[0].X, 11, 1e-12);  // left of a +y heading lies toward +x
  EXPECT_NEAR(rr[0].X, -11, 1e-12);
}

TEST(SegSchnitt, BoundsAndParallels) {
  auto P = [](double x, double y) { return Punkt{x, y, 0, 0}; };
  auto kreuz = SegSchnitt(P(0, 0), P(10, 10), P(0, 10), P(10, 0));
  ASSERT_TRUE(kreuz);
  EXPECT_NEAR(kreuz->X, 5, 1e-12);
  EXPECT_NEAR(kreuz->Y, 5, 1e-12);
  // Touching in an end point counts as an intersection.
  auto beruehrt = SegSchnitt(P(0, 0), P(10, 0), P(10, 0), P(20, 5));
  ASSERT_TRUE(beruehrt);
  EXPECT_EQ(beruehrt->X, 10);
  EXPECT_FALSE(SegSchnitt(P(0, 0), P(10, 0), P(5, 0), P(15, 0)));  // collinear overlap
  EXPECT_FALSE(SegSchnitt(P(0, 0), P(10, 0), P(11, -1), P(11, 1)));
}

TEST(SchienenSchnitt, SmallestXFirstOnTies) {
  auto P = [](double x, double y) { return Punkt{x, y, 0, 0}; };
  std::vector<Punkt> a{P(0, 0), P(30, 0)};
  // A zigzag crossing y = 0 at x = 20, 10 and again at 10 (a second segment meeting it there).
  std::vector<Punkt> b{P(25, -5), P(15, 5), P(5, -5), P(15, 5)};
  // Along b the crossing at x = 20 comes first, yet the smallest x is the one returned.
  auto q = SchienenSchnitt(a, b);
  ASSERT_TRUE(q);
  EXPECT_NEAR(q->X, 10, 1e-12);
  EXPECT_FALSE(SchienenSchnitt(a, {P(0, 1), P(30, 1)}));
}

TEST(WinkelBeiX, InterpolatesOrMisses) {
  std::vector<Punkt> s{{0, 0, 0, 0}, {10, 0, 10, 0}, {10, 5, 20, 0}};
  EXPECT_EQ(*winkelBeiX(s, 5), 5);
  // The second segment is vertical at x = 10, so interpolating on it would divide by a width of
  // zero.
  EXPECT_EQ(*winkelBeiX(s, 10), 10);  // first segment that holds x wins
  EXPECT_FALSE(winkelBeiX(s, 11));
}

TEST(Herzstueck, TurnoutFrogs) {
  auto stamm = SamplePath({gerade(120)}, 0, 0, 0);
  struct {
    double dir, y, a;
  } faelle[] = {{-1, -11, -26.56}, {1, 11, 26.56}};
  for (auto f : faelle) {
    auto abzweig = SamplePath({bogen(220, 30, f.dir)}, 0, 0, 0);
    Punkt h = Herzstueck(stamm, abzweig, 22);
    // The outer branch rail has radius 220 + 11 = 231 and meets the stock rail 209 from the arc's
    // centre: √(231² - 209²) ≈ 98.38. The heading is that of the branch's centre line at this x,
    // with sin a = 98.38 / 220.
    EXPECT_NEAR(h.X, 98.38, 0.01);
    EXPECT_NEAR(h.Y, f.y, 1e-9);
    EXPECT_NEAR(h.A, f.a, 0.01);
  }
}

TEST(Herzstueck, FallsBackToSampleDistance) {
  // Parallel rails never cross: the frog is the first branch sample at least half a gauge
  // from its stock sample, else the last common index.
  std::vector<Punkt> stamm{{0, 0, 0, 0}, {10, 0, 0, 0}, {20, 0, 0, 0}};
  std::vector<Punkt> zweig{{0, 30, 0, 0}, {10, 30, 4, 0}, {20, 30, 9, 0}, {30, 30, 0, 0}};
  // Already the first pair is 30 apart, well over half the gauge of 5, but the search begins at
  // index 1.
  Punkt h = Herzstueck(stamm, zweig, 10);
  EXPECT_EQ(h.X, 10);
  EXPECT_EQ(h.A, 4);
  // Half the gauge is 40 here and is never reached; index 2 is the last one that both lines have.
  Punkt g = Herzstueck(stamm, zweig, 80);
  EXPECT_EQ(g.X, 20);
  EXPECT_EQ(g.A, 9);
}

TEST(Bezier, EndsAndCount) {
  auto s = Bezier({0, 0, 5, 1}, {10, 0, 0, 0}, {20, 10, 0, 0}, {30, 10, 0, 0}, 0);
  ASSERT_EQ(s.size(), 25u);
  EXPECT_EQ(s.front().X, 0);
  // The heading comes from the control points; the 5 carried by the first one is ignored.
  EXPECT_EQ(s.front().A, 0);
  EXPECT_EQ(s.back().X, 30);
  EXPECT_EQ(s.back().Y, 10);
  // A count of 0 selects the default of 24 steps, and 3 steps give 4 samples.
  EXPECT_EQ(Bezier({}, {}, {}, {}, 3).size(), 4u);
}

TEST(PortNachWelt, PlacesAndNormalises) {
  Port p = PortNachWelt(Port{"B", 120, 0, 0}, 10, 20, -90);
  EXPECT_EQ(p.ID, "B");
  EXPECT_NEAR(p.X, 10, 1e-9);
  // The turn by -90° takes (120, 0) to (0, -120); adding the placement (10, 20) gives (10, -100).
  EXPECT_NEAR(p.Y, -100, 1e-9);
  EXPECT_EQ(p.Winkel, 270);
  Bauform b;
  b.Ports = {Port{"A", 0, 0, 180}, Port{"B", 120, 0, 0}};
  auto w = WeltPorts(10, 20, -90, b);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].Winkel, 90);
  EXPECT_NEAR(w[1].Y, -100, 1e-9);
}

TEST(ZahlText, ShortestWithoutExponent) {
  const std::pair<double, const char*> faelle[] = {
      {100, "100"}, {0.1, "0.1"},   {1e21, "1000000000000000000000"}, {-3, "-3"},
      {1.5, "1.5"}, {22.5, "22.5"}, {1234567890123, "1234567890123"}};
  for (auto [x, want] : faelle) EXPECT_EQ(zahlText(x), want);
}

}  // namespace
}  // namespace talvor::gleisgeometrie
