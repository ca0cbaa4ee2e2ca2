// The step for a wanted speed and the drive step, the scale conversions with their limit
// records, and the top speed offered for automatic operation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "server/fahren/kurve.h"
#include "server/fahren/tempo.h"

namespace talvor::server {
namespace {

using testing::kurve;

TEST(StepForCmS, FallsBackFromTheFitToTheRawTable) {
  // Measured (10, 5) and (20, 12): the fit runs through both.
  const TrainLearnedCurve fit = kurve({{10, 5}, {20, 12}});
  ASSERT_NEAR(kennlinie::followerCmSForStep(&fit, 10), 5, 1e-9);
  ASSERT_NEAR(kennlinie::followerCmSForStep(&fit, 20), 12, 1e-9);
  // The raw table alone: no step is measured, so nothing is fitted.
  const TrainLearnedCurve roh = kurve({{3, 4, 0}, {7, 10, 0}});
  ASSERT_LT(kennlinie::fahrKurve(&roh)->size(), 2u);
  TrainLearnedCurve unbrauchbar = kurve({{0, 5, 0}, {-2, 3, 0}});
  unbrauchbar.CmPerS["x"] = 9;

  struct Fall {
    const TrainLearnedCurve* kurve;
    int64_t max;
    double cmS;
    int64_t stufe;
  };
  const Fall faelle[] = {
      {&fit, 0, 2, 4},      // below the first point: 10 × 2 / 5
      {&fit, 0, 8.5, 15},   // between the points
      {&fit, 0, 5, 10},     // on the first point
      {&fit, 0, 0, 0},      // no speed wanted
      {&fit, 0, -3, 0},
      {&fit, 0, 1e-300, 1}, // the lowest step, never 0 for a positive speed
      {&roh, 0, 7, 5},      // 3 + 3 × 4 / 6
      {&roh, 0, 2, 2},      // 3 × 2 / 4 = 1.5
      {&roh, 0, 15, 11},    // 7 × 15 / 10 = 10.5
      {&roh, 14, 15, 11},
      {&roh, 8, 15, 8},
      {&unbrauchbar, 0, 4, 1},
      {nullptr, 0, 4, 0},
  };
  for (const Fall& f : faelle)
    EXPECT_EQ(stepForCmS(f.kurve, f.max, f.cmS), f.stufe) << f.cmS << " max " << f.max;

  // A maximum caps a computed 18; a maximum at or below 0 caps nothing.
  EXPECT_EQ(stepForCmS(&fit, 14, 10.6), 14);
  EXPECT_EQ(stepForCmS(&fit, 0, 10.6), 18);
  EXPECT_EQ(stepForCmS(&fit, -1, 10.6), 18);
}

TEST(StepForCmS, AbsurdSpeedsGiveDefinedSteps) {
  const TrainLearnedCurve roh = kurve({{3, 4, 0}, {7, 10, 0}});
  const TrainLearnedCurve fit = kurve({{10, 5}, {20, 12}});
  for (const TrainLearnedCurve* c : {&roh, &fit}) {
    EXPECT_EQ(stepForCmS(c, 126, 1e300), 126);
    EXPECT_GT(stepForCmS(c, 0, 1e300), 0);
    EXPECT_EQ(stepForCmS(c, 0, std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(stepForCmS(c, 0, std::numeric_limits<double>::infinity()),
              stepForCmS(c, 0, 1e300));
  }
}

// The step kept for a decision that asks every tick is the one worked out afresh, asked again
// with another cap and after each change of the curve it was kept for (first for the speed asked
// last before the change); another curve object is another place.
TEST(StepForCmS, TheKeptStepFollowsItsCurve) {
  TrainLearnedCurve c = kurve({{10, 5}, {20, 12}});
  TrainLearnedCurve roh = kurve({{3, 4, 0}, {7, 10, 0}});
  const std::pair<const char*, std::function<void()>> schritte[] = {
      {"wie gemessen", [] {}},
      {"ein Wert anders", [&] { c.CmPerS[kennlinie::stufenSchluessel(20)] = 16; }},
      {"ein Schritt mehr gemessen",
       [&] {
         c.CmPerS[kennlinie::stufenSchluessel(30)] = 20;
         c.Samples[kennlinie::stufenSchluessel(30)] = 2;
       }},
      {"weniger Fahrstufen", [&] { c.Steps = 14; }},
      {"andere Hoechstgeschwindigkeit", [&] { c.VmaxKmh = 40; }},
      {"anderer Massstab", [&] { c.ScaleDen = 160; }},
  };
  for (const auto& [name, tun] : schritte) {
    SCOPED_TRACE(name);
    tun();
    for (const TrainLearnedCurve* k : {&c, &roh})
      for (const double cmS : {8.5, 2.0, 10.6, 13.0, 8.5})
        for (int mal = 0; mal < 2; ++mal)
          for (const int64_t max : {0, 14, 9})
            EXPECT_EQ(stepForCmSGemerkt(k, max, cmS), stepForCmS(k, max, cmS))
                << cmS << " max " << max;
  }
  EXPECT_EQ(stepForCmSGemerkt(nullptr, 0, 4), 0);
  EXPECT_EQ(stepForCmSGemerkt(&c, 0, 0), 0);
}

// Every train's decision asks for its step every tick: the curves of a layout's trains are all
// kept at once, however their identities were drawn (a copied project draws several per curve).
TEST(StepForCmS, TheStepsOfManyCurvesAreKeptSideBySide) {
  const TrainLearnedCurve vorlage = kurve({{10, 5}, {20, 12}});
  for (const int schritt : {1, 2, 4, 8}) {
    SCOPED_TRACE(schritt);
    std::vector<TrainLearnedCurve> kurven;
    kurven.reserve(25);
    for (int k = 0; k < 25; ++k) {
      kurven.push_back(vorlage);
      for (int j = 1; j < schritt; ++j) kurven.back().Kennung.erneuern();
    }
    for (const TrainLearnedCurve& k : kurven) ASSERT_EQ(stepForCmSGemerkt(&k, 0, 8.5), 15);
    const uint64_t vorher = stepForCmSGemerktRechnungen();
    for (int takt = 0; takt < 3; ++takt)
      for (const TrainLearnedCurve& k : kurven) EXPECT_EQ(stepForCmSGemerkt(&k, 0, 8.5), 15);
    EXPECT_EQ(stepForCmSGemerktRechnungen(), vorher);
  }
}

TEST(DriveStep, RisesByOneAndHonoursTheAllHaltModes) {
  const TrainLearnedCurve fit = kurve({{10, 5}, {20, 12}});
  struct Fall {
    std::string modus;
    int64_t erlaubnis;
    double cmS;
    int64_t stufe;
  };
  const double neun = 5.0 * 9 / 10;  // 4.5 cm/s: step 9 below the first point
  ASSERT_EQ(stepForCmS(&fit, 0, neun), 9);
  const Fall faelle[] = {
      {"", 1, neun, 6},    {"", 0, neun, 5},        {"soft", 1, neun, 5}, {"fast", 1, neun, 0},
      {"nothalt", 1, neun, 0}, {"", 5, neun, 6},    {"", -3, neun, 5},    {"", 1, 0, 0},
      {"soft", 1, 1.0, 2},  // slowing down is allowed under "soft"
  };
  for (const Fall& f : faelle)
    EXPECT_EQ(driveStep(&fit, 0, 5, f.modus, f.erlaubnis, f.cmS), f.stufe)
        << "'" << f.modus << "' allowance " << f.erlaubnis << " at " << f.cmS;
}

TEST(Scale, ConversionsAndTheGaugeTable) {
  EXPECT_NEAR(kmhZuCmS(40, 87), 12.77, 0.01);
  EXPECT_EQ(kmhZuCmS(40, 0), kmhZuCmS(40, 87)) << "a D that is not positive counts as 87";
  EXPECT_EQ(kmhZuCmS(40, -5), kmhZuCmS(40, 87));
  EXPECT_EQ(kmhZuCmS(0, 87), 0);
  EXPECT_EQ(cmSZuKmh(-1, 87), 0);
  EXPECT_EQ(nennerVon(nullptr), 87);
  FollowerSpeed sp;
  sp.Nenner = 160;
  EXPECT_EQ(nennerVon(&sp), 160);

  struct Fall {
    const char* spur;
    int64_t kmh;
  };
  for (const Fall& f : {Fall{"Z", 316}, {"N", 230}, {"TT", 172}, {"H0", 125}, {"0", 64},
                        {"1", 60}, {"G", 60}, {"HO", 125}, {"", 125}}) {
    json::Value model;
    ASSERT_TRUE(json::unmarshal(std::string(R"({"settings":{"gauge":")") + f.spur + "\"}}", model));
    EXPECT_EQ(automatikMaxKmh(model), f.kmh) << f.spur;
  }
  EXPECT_EQ(automatikMaxKmh(json::Value()), 125);
  json::Value zahl;
  ASSERT_TRUE(json::unmarshal(R"({"settings":{"gauge":87}})", zahl));
  EXPECT_EQ(automatikMaxKmh(zahl), 125);
}

TEST(LimitRecords, KmhRoundsHalvesUpAndTheJsonLeavesOutWhatIsEmpty) {
  // 0.5 km/h at scale 87.
  const double halb = 0.5 * 100000 / 3600 / 87;
  EXPECT_EQ(grenzeBei("weiche", "Einfahrt", halb, 87).TempoKmh, 1);
  EXPECT_EQ(grenzeBei("weiche", "", 0, 87).TempoKmh, 0);
  EXPECT_EQ(grenzeBei("weiche", "", -4, 87).TempoKmh, 0);
  EXPECT_EQ(grenzeBei("weiche", "", 1e300, 87).TempoKmh, 9.0e15) << "clamped, not undefined";
  EXPECT_EQ(grenzeBei("weiche", "", 1e-300, 87).TempoKmh, 0);

  TempoGrenze g = grenzeBei("weiche", "Block 7", kmhZuCmS(40, 87), 87);
  g.stufe = "bahnhof";
  EXPECT_EQ(json::marshal(g), R"({"tempoArt":"weiche","tempoKmh":40,"tempoOrt":"Block 7"})");
  EXPECT_EQ(json::marshal(grenzeBei("anlage", "", 0, 87)), R"({"tempoArt":"anlage"})");
  EXPECT_EQ(json::marshal(TempoGrenze{}), "{}");
}

TEST(LimitRecords, OrderAndStepLimits) {
  Train ohneTempo;
  Train schnell;
  schnell.SpeedKmh = 200;  // 63.9 cm/s at 87, above the 40 cm/s leash
  goOrder o;
  o.LimitCmS = 40;
  o.WishTracked = true;
  o.MaxCmS = 25;
  EXPECT_EQ(auftragsGrenze(o, &ohneTempo, 87).TempoArt, "vorgabe");
  EXPECT_EQ(auftragsGrenze(o, nullptr, 87).TempoArt, "vorgabe");
  EXPECT_EQ(auftragsGrenze(o, &ohneTempo, 87).TempoKmh, 78);
  o.MaxCmS = 40;
  EXPECT_EQ(auftragsGrenze(o, &schnell, 87).TempoArt, "leine");
  o.MaxCmS = 30;
  EXPECT_EQ(auftragsGrenze(o, &schnell, 87).TempoArt, "vmax");
  o.WishTracked = false;
  o.AuftragCmS = 30;
  EXPECT_EQ(auftragsGrenze(o, &schnell, 87).TempoArt, "auftrag");

  const TrainLearnedCurve fit = kurve({{10, 5}, {20, 12}});
  goOrder s;
  s.MaxStep = 20;
  EXPECT_FALSE(stufenGrenze(s, &fit, 19, 30, 87).second) << "below the highest step";
  std::pair<TempoGrenze, bool> a = stufenGrenze(s, &fit, 20, 30, 87);
  EXPECT_TRUE(a.second);
  EXPECT_EQ(a.first.TempoArt, "anschlag");
  s.TraktionDeckel = true;
  EXPECT_EQ(stufenGrenze(s, &fit, 20, 30, 87).first.TempoArt, "traktion");
  EXPECT_FALSE(stufenGrenze(s, &fit, 20, 12, 87).second) << "the cap is not above the step";
  const TrainLearnedCurve leer = kurve({});
  EXPECT_FALSE(stufenGrenze(s, &leer, 20, 30, 87).second) << "no cm/s for MaxStep";
  s.MaxStep = 0;
  EXPECT_FALSE(stufenGrenze(s, &fit, 20, 30, 87).second);

  const TempoGrenze rueck = grenzeBei("auftrag", "", 10, 87);
  EXPECT_EQ(stufeAlsGrenze("misst", &fit, 10, 87, rueck).TempoArt, "misst");
  EXPECT_EQ(stufeAlsGrenze("misst", &fit, 0, 87, rueck), rueck);
  EXPECT_EQ(stufeAlsGrenze("misst", &leer, 10, 87, rueck), rueck);
}

}  // namespace
}  // namespace talvor::server
