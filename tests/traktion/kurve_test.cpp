// Reading measured speed curves: gaps, outliers, dips, the slope beyond the last point and the
// step closest to a wanted speed.
#include <gtest/gtest.h>

#include "traktion/kurve.h"

namespace talvor::traktion {
namespace {

// A list of tenths of km/h with the given km/h at the given steps, 0 elsewhere.
std::vector<int64_t> liste(std::vector<std::pair<int64_t, double>> punkte, int64_t laenge) {
  // The list index is the step minus one, so steps run from 1 to `laenge`; an entry of 0 stands
  // for a step without a measurement.
  std::vector<int64_t> aus(static_cast<size_t>(laenge), 0);
  for (auto [stufe, kmh] : punkte) aus[static_cast<size_t>(stufe - 1)] = static_cast<int64_t>(kmh * 10);
  return aus;
}

TEST(TraktionKurve, GapsAreInterpolatedFromTheOriginAndBeyondTheLastPointTheSlopeHolds) {
  // Step 2.5 lies halfway between the origin and step 5 at 10 km/h, hence 5 km/h.
  const traktionKurve k = traktionKurveLesen(liste({{5, 10}, {10, 20}}, 10), 28, kNeutral);
  ASSERT_TRUE(k.brauchbar());
  EXPECT_DOUBLE_EQ(k.kmhBei(2.5), 5);
  EXPECT_DOUBLE_EQ(k.kmhBei(0), 0);

  // Built by hand, so the slope of 2 km/h per step is given, not fitted. Step 12 is two steps past
  // the last point: 20 + 2 * 2 = 24 km/h.
  traktionKurve m{.punktStufen = {5, 10}, .punktKmh = {10, 20}, .steigung = 2};
  EXPECT_DOUBLE_EQ(m.kmhBei(12), 24);
  EXPECT_EQ(m.stufeFuer(28, 13), 6);  // 12 and 14 km/h are equally far: the lower step
  // Step 28 reaches only 20 + 18 * 2 = 56 km/h, so the search ends at the top step.
  EXPECT_EQ(m.stufeFuer(28, 100), 28);
  EXPECT_EQ(m.stufeFuer(0, 13), 1);
  // Without a slope the steps 10 to 28 all give 20 km/h and are equally far from 100; the lowest
  // of them wins.
  m.steigung = 0;
  EXPECT_EQ(m.stufeFuer(28, 100), 10);
  EXPECT_DOUBLE_EQ(m.kmhBei(20), 20);
}

TEST(TraktionKurve, ADipIsRepairedTowardTheBiasAndNoOutlierIsFound) {
  const std::vector<double> x{1, 2, 3, 4};
  const std::vector<double> y{10, 20, 19.5, 30};
  const std::vector<int64_t> l = liste({{1, 10}, {2, 20}, {3, 19.5}, {4, 30}}, 4);
  for (int n : {kNeutral, kNiedrig, kHoch}) {
    EXPECT_EQ(traktionAusreisser(x, y, n), std::vector<bool>(4, false)) << n;
    // The dip is 20 km/h at step 2 against 19.5 at step 3, and one of the two must go. The low
    // bias keeps the slower value and drops step 2, the others keep the faster one and drop step
    // 3.
    const std::vector<int64_t> erwartet =
        n == kNiedrig ? std::vector<int64_t>{1, 3, 4} : std::vector<int64_t>{1, 2, 4};
    EXPECT_EQ(traktionKurveLesen(l, 28, n).punktStufen, erwartet) << n;
  }
}

TEST(TraktionKurve, AWrongMeasurementIsRemoved) {
  // Five points lie on 2 km/h per step; step 15 would be 30 km/h there but reads 90. If it stayed,
  // the good points at 40 and 56 km/h would look like a dip behind it.
  const std::vector<double> x{1, 5, 10, 15, 20, 28};
  const std::vector<double> y{2, 10, 20, 90, 40, 56};
  EXPECT_EQ(traktionAusreisser(x, y, kNeutral),
            (std::vector<bool>{false, false, false, true, false, false}));
  const traktionKurve k = traktionKurveLesen(
      liste({{1, 2}, {5, 10}, {10, 20}, {15, 90}, {20, 40}, {28, 56}}, 28), 28, kNeutral);
  EXPECT_EQ(k.punktStufen, (std::vector<int64_t>{1, 5, 10, 20, 28}));
}

TEST(TraktionKurve, TheSlopeFlattensWithTheUpperHalfForTheLowBias) {
  const std::vector<int64_t> l =
      liste({{1, 2}, {2, 4}, {3, 6}, {4, 8}, {5, 10}, {6, 11.5}, {7, 12.5}, {8, 13}}, 8);
  // 1.643 is what a least-squares line through all eight points gives (69 / 42). Over steps 5 to 8
  // alone the same fit gives 5 / 5 = 1.0, the value for the low bias.
  for (int n : {kNeutral, kHoch}) {
    const traktionKurve k = traktionKurveLesen(l, 28, n);
    EXPECT_EQ(k.punktStufen.size(), 8u) << n;
    EXPECT_NEAR(k.steigung, 1.643, 0.0005) << n;
  }
  EXPECT_NEAR(traktionKurveLesen(l, 28, kNiedrig).steigung, 1.0, 1e-9);
}

TEST(TraktionKurve, UnusableCurvesDirectionsAndAFlatCurve) {
  EXPECT_FALSE(traktionKurveLesen(liste({{3, 10}}, 28), 28, kNeutral).brauchbar());
  EXPECT_FALSE(traktionKurveLesen({}, 28, kNeutral).brauchbar());
  // Both points lie above the 14 steps in use, so none is left to build a curve from.
  EXPECT_FALSE(traktionKurveLesen(liste({{20, 10}, {25, 20}}, 28), 14, kNeutral).brauchbar());
  EXPECT_FALSE(traktionKurveGelesen(nullptr, true, 28, kNeutral).brauchbar());

  project::Loco lok;
  // With separate directions but an empty reverse list, the forward curve serves both ways. Once
  // reverse has points of its own, step 14 gives 40 km/h backward and still 60 forward.
  lok.SpeedCurve.PerDirection = true;
  lok.SpeedCurve.Forward = liste({{7, 30}, {14, 60}}, 14);
  const traktionKurve rueck = traktionKurveGelesen(&lok, false, 28, kNeutral);
  ASSERT_TRUE(rueck.brauchbar());
  EXPECT_DOUBLE_EQ(rueck.kmhBei(14), 60);
  lok.SpeedCurve.Reverse = liste({{7, 20}, {14, 40}}, 14);
  EXPECT_DOUBLE_EQ(traktionKurveGelesen(&lok, false, 28, kNeutral).kmhBei(14), 40);
  EXPECT_DOUBLE_EQ(traktionKurveGelesen(&lok, true, 28, kNeutral).kmhBei(14), 60);

  const traktionKurve flach =
      traktionKurveLesen(liste({{2, 20}, {4, 20}, {6, 20}, {8, 20}}, 8), 28, kNeutral);
  EXPECT_EQ(flach.steigung, 0);
  EXPECT_DOUBLE_EQ(flach.kmhBei(20), 20);
}

}  // namespace
}  // namespace talvor::traktion
