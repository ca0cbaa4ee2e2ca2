// The driving curve: the fits, the lookups across the seam, the cache and the learning folds.
#include "kennlinie/fahrkurve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <thread>

#include "kennlinie/modell.h"

namespace talvor::kennlinie {
namespace {

struct Wert {
  int64_t step;
  double cmS;
  int64_t samples;
};

TrainLearnedCurve kurve(std::initializer_list<Wert> werte) {
  TrainLearnedCurve c;
  c.CmPerS.setNotNull();
  c.Samples.setNotNull();
  for (const Wert& w : werte) {
    c.CmPerS[stufenSchluessel(w.step)] = w.cmS;
    if (w.samples > 0) c.Samples[stufenSchluessel(w.step)] = w.samples;
  }
  return c;
}

TEST(MonotoneFit, PoolsFallingValuesAndIgnoresSlopesOutOfRange) {
  TrainLearnedCurve c = kurve({{5, 10, 1}, {6, 9, 1}, {7, 12, 1}});
  for (double x : {0.0, 11.0, -1.0}) {
    KurvenPunkte f = curveMonotoneFit(&c, x);
    ASSERT_EQ(f.size(), 3u) << x;
    EXPECT_DOUBLE_EQ(f[0].CmS, 9.5) << x;
    EXPECT_DOUBLE_EQ(f[1].CmS, 9.5) << x;
    EXPECT_DOUBLE_EQ(f[2].CmS, 12) << x;
  }
  c.Samples["5"] = 3;
  KurvenPunkte f = curveMonotoneFit(&c, 0);
  EXPECT_DOUBLE_EQ(f[0].CmS, 9.75);
  EXPECT_DOUBLE_EQ(f[1].CmS, 9.75);
  TrainLearnedCurve eine = kurve({{5, 10, 1}});
  EXPECT_TRUE(curveMonotoneFit(&eine, 0).empty());
  EXPECT_TRUE(curveMonotoneFit(nullptr, 0).empty());
}

TEST(MonotoneFit, KeepsTheMinimumSlopeBetweenEqualMeasurements) {
  TrainLearnedCurve c = kurve({{10, 20, 2}, {20, 20, 2}});
  c.Steps = 126;
  c.VmaxKmh = 120;
  c.ScaleDen = 87;
  const double x = curveMinSlopeOf(&c);
  EXPECT_NEAR(x, 0.0304, 5e-5);
  EXPECT_NEAR(kCmSProKmh * 120 / 87, 38.31, 0.01);
  KurvenPunkte f = curveMonotoneFit(&c, x);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_NEAR(f[1].CmS - f[0].CmS, 0.304, 5e-4);
  EXPECT_NEAR((f[0].CmS + f[1].CmS) / 2, 20, 1e-9);
  // Defaults: no steps, no top speed, no scale give the same slope.
  TrainLearnedCurve leer;
  EXPECT_DOUBLE_EQ(curveMinSlopeOf(&leer), x);
  EXPECT_EQ(curveMinSlopeOf(nullptr), 0);
}

TEST(Parabel, FitsExactPointsAndDrivesByThem) {
  TrainLearnedCurve c = kurve({{5, 2.75, 3}, {10, 6, 3}, {15, 9.75, 3}, {20, 14, 3}});
  std::optional<curveParabel> p = curveParabelFit(&c);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->A, 0.5, 1e-9);
  EXPECT_NEAR(p->B, 0.01, 1e-9);
  EXPECT_EQ(p->DeckelAb, 0);
  EXPECT_FALSE(p->DeckelGemessen);
  EXPECT_EQ(p->Punkte.size(), 20u);
  EXPECT_EQ(fahrKurveName(&c), "parabel");
  EXPECT_NEAR(followerCmSForStep(&c, 1), 0.51, 1e-9);
  EXPECT_NEAR(followerCmSForStep(&c, 20), 14, 1e-9);
}

TEST(Parabel, IsCappedAtAMeasuredSaturation) {
  TrainLearnedCurve c = kurve({{10, 3, 3},
                               {20, 6, 3},
                               {30, 9, 3},
                               {60, 20, 3},
                               {70, 20.5, 3},
                               {80, 19.5, 3},
                               {90, 20, 3}});
  Saettigung s = curveSaettigung(&c);
  ASSERT_TRUE(s.gefunden);
  EXPECT_EQ(s.step, 60);
  EXPECT_NEAR(s.cmS, 20, 1e-9);
  std::optional<curveParabel> p = curveParabelFit(&c);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->DeckelAb, 60);
  EXPECT_TRUE(p->DeckelGemessen);
  EXPECT_EQ(p->BisStufe, 90);
  // Only steps 10 to 30 shape the parabola: it runs through them.
  EXPECT_NEAR(p->A, 0.3, 1e-6);
  EXPECT_NEAR(p->Punkte[29].CmS, 9, 1e-6);
  EXPECT_DOUBLE_EQ(p->Punkte[59].CmS, 20);
  EXPECT_DOUBLE_EQ(p->Punkte[89].CmS, 20);
  // Three top measurements spanning fewer than 10 steps are no saturation.
  TrainLearnedCurve eng =
      kurve({{10, 3, 3}, {20, 6, 3}, {30, 9, 3}, {60, 20, 3}, {63, 20, 3}, {66, 20, 3}});
  EXPECT_FALSE(curveSaettigung(&eng).gefunden);
}

TEST(Parabel, BendingOverInsideTheRangeIsCappedAtTheVertex) {
  // 2s - 0.05s^2: vertex at step 20 with 20 cm/s.
  TrainLearnedCurve c = kurve({{4, 7.2, 3}, {8, 12.8, 3}, {12, 16.8, 3}, {16, 19.2, 3},
                               {24, 19.2, 3}});
  std::optional<curveParabel> p = curveParabelFit(&c);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->DeckelGemessen);
  EXPECT_GT(p->DeckelAb, 4);
  EXPECT_LT(p->DeckelAb, 24);
  EXPECT_DOUBLE_EQ(p->Punkte[23].CmS, p->Punkte[static_cast<size_t>(p->DeckelAb) - 1].CmS);
}

TEST(Parabel, OneStepSixteenPercentOffRefusesItOnlyForSolidMeasurements) {
  // The parabola 0.5s + 0.01s^2 against a curve whose step 12 it overshoots by 16 %.
  std::optional<curveParabel> p = parabelPunkte(0, 20, 0.5, 0.01, 0);
  ASSERT_TRUE(p);
  const double soll12 = 0.5 * 12 + 0.01 * 144;
  struct Fall {
    const char* name;
    int64_t samples;
    bool uebernommen, hand, passt;
  };
  for (const Fall& f : {Fall{"drei echte", 3, false, false, false},
                        Fall{"zwei Proben", 2, false, false, true},
                        Fall{"uebernommen", 3, true, false, true},
                        Fall{"von Hand", 3, false, true, true}}) {
    TrainLearnedCurve c =
        kurve({{5, 2.75, 3}, {10, 6, 3}, {12, soll12 / 1.16, f.samples}, {15, 9.75, 3}});
    if (f.uebernommen) c.Uebernommen["12"] = true;
    if (f.hand) c.Hand["12"] = true;
    EXPECT_EQ(parabelPasst(&c, &*p), f.passt) << f.name;
  }
  TrainLearnedCurve c = kurve({{5, 2.75, 3}});
  EXPECT_FALSE(parabelPasst(&c, nullptr));
}

// The refit walks the tables side by side and indexes the monotone fit; the long way looks each
// key up. Each curve states which fit it ends in, so both ends are compared.
TEST(Refit, GivesTheLongWaysPointsBitForBit) {
  auto breit = [](int64_t bis, int64_t jede, int64_t proben, double krumm) {
    TrainLearnedCurve c;
    c.Steps = bis;
    for (int64_t s = 1; s <= bis; ++s) {
      const double x = static_cast<double>(s);
      const double v = 0.3 * x + krumm * x * x;
      const bool gemessen = s % jede == 0;
      c.CmPerS[stufenSchluessel(s)] = gemessen ? v * (1 + 0.03 * std::sin(x)) : v;
      if (gemessen) c.Samples[stufenSchluessel(s)] = proben + s % 3;
    }
    return c;
  };
  struct Fall {
    const char* was;
    std::optional<TrainLearnedCurve> c;
    const char* fit;
  };
  std::vector<Fall> faelle;
  faelle.push_back({"no curve", std::nullopt, "ausgleich"});
  faelle.push_back({"null tables", TrainLearnedCurve{}, "ausgleich"});
  faelle.push_back({"values without samples", kurve({{5, 3, 0}, {10, 7, 0}}), "ausgleich"});
  faelle.push_back({"samples without values", [&] {
                      TrainLearnedCurve c;
                      c.Samples["4"] = 3;
                      c.Samples["9"] = 5;
                      return c;
                    }(),
                    "ausgleich"});
  faelle.push_back({"one measured step", kurve({{5, 3, 2}, {9, 6, 0}}), "ausgleich"});
  faelle.push_back({"126 steps, every other", breit(126, 2, 1, 0.0006), "parabel"});
  faelle.push_back({"126 steps, all solid", breit(126, 1, 3, 0.0006), "parabel"});
  faelle.push_back({"28 steps bending over", breit(28, 1, 3, -0.02), "ausgleich"});
  faelle.push_back({"saturated top", [&] {
                      TrainLearnedCurve c = kurve({{2, 2, 3}, {4, 4, 3}, {6, 6, 3}, {8, 8, 3}});
                      for (int64_t s = 10; s <= 30; s += 2) {
                        c.CmPerS[stufenSchluessel(s)] = 9 + 0.01 * static_cast<double>(s % 3);
                        c.Samples[stufenSchluessel(s)] = 2;
                      }
                      return c;
                    }(),
                    "parabel"});
  faelle.push_back({"falling values pooled", kurve({{5, 10, 1}, {6, 9, 1}, {7, 12, 1}}),
                    "parabel"});
  faelle.push_back({"one solid step far off", [&] {
                      TrainLearnedCurve c = breit(40, 1, 3, 0.001);
                      c.CmPerS["20"] *= 1.6;
                      return c;
                    }(),
                    "ausgleich"});
  faelle.push_back({"the step far off under hand and start marks", [&] {
                      TrainLearnedCurve c = breit(40, 1, 3, 0.001);
                      c.CmPerS["20"] *= 1.6;
                      c.CmPerS["30"] *= 1.6;
                      c.Hand["20"] = true;
                      c.Uebernommen["30"] = true;
                      c.Uebernommen["31"] = false;
                      c.UebernommenVon = "messfahrt";
                      return c;
                    }(),
                    "parabel"});
  faelle.push_back({"odd keys", [&] {
                      TrainLearnedCurve c = breit(30, 1, 3, 0.001);
                      // "07" is step 7 a second time, between steps 6 and 7; the others are
                      // no step or below step 1.
                      for (const auto& [k, v] : {std::pair<const char*, double>{"07", 2},
                                                 {"0", 0.01}, {"x", 11}, {"1.5", 11}, {"", 11},
                                                 {"+4", 11}}) {
                        c.CmPerS[k] = v;
                        c.Samples[k] = 4;
                      }
                      c.CmPerS["-3"] = 0.1;
                      c.Samples["-3"] = 0;
                      c.Hand["x"] = true;
                      return c;
                    }(),
                    "parabel"});
  faelle.push_back({"zero and negative values", [&] {
                      TrainLearnedCurve c = breit(30, 1, 3, 0.001);
                      c.CmPerS["10"] = 0;
                      c.CmPerS["11"] = -4;
                      c.Samples["12"] = 0;
                      return c;
                    }(),
                    "parabel"});
  for (const Fall& f : faelle) {
    const TrainLearnedCurve* c = f.c ? &*f.c : nullptr;
    const FahrKurve neu = fahrKurveRechnen(c);
    const FahrKurve alt = fahrKurveRechnenNachSchluessel(c);
    EXPECT_EQ(neu.name, f.fit) << f.was;
    EXPECT_EQ(neu.name, alt.name) << f.was;
    ASSERT_EQ(neu.punkte->size(), alt.punkte->size()) << f.was;
    for (size_t i = 0; i < alt.punkte->size(); ++i) {
      EXPECT_EQ((*neu.punkte)[i].Step, (*alt.punkte)[i].Step) << f.was << ", point " << i;
      EXPECT_EQ(std::bit_cast<uint64_t>((*neu.punkte)[i].CmS),
                std::bit_cast<uint64_t>((*alt.punkte)[i].CmS))
          << f.was << ", point " << i;
    }
  }
}

TEST(Lookup, InterpolatesInsideTheFitAndFindsSteps) {
  KurvenPunkte pts{{10, 5.0}, {20, 12.0}};
  EXPECT_EQ(fitStepForCmS(pts, 8.5), 15);
  EXPECT_EQ(fitStepForCmS(pts, 8.9), 16);
  EXPECT_DOUBLE_EQ(fitCmSForStep(pts, 15), 8.5);
  EXPECT_EQ(fitStepForCmS(pts, 4.9), 0);
  EXPECT_EQ(fitStepForCmS(pts, 12.1), 0);
  EXPECT_EQ(fitCmSForStep(pts, 9), 0);
  KurvenPunkte flach{{10, 5.0}, {20, 5.0}, {30, 8.0}};
  EXPECT_EQ(fitStepForCmS(flach, 5.0), 10);
}

TEST(Lookup, TopExtensionNeverFallsAndCarriesTheInverse) {
  TrainLearnedCurve c = kurve({{11, 30, 0}, {12, 28, 0}, {13, 35, 0}});
  std::vector<obenPunkt> ext = obenPunkte(&c, 10, 29);
  ASSERT_EQ(ext.size(), 4u);
  EXPECT_DOUBLE_EQ(ext[1].cmS, 30);
  EXPECT_DOUBLE_EQ(ext[2].cmS, 30);
  EXPECT_DOUBLE_EQ(ext[3].cmS, 35);
  // Across the seam: the driving curve ends at (10, 29).
  KurvenPunkte pts{{5, 14.5}, {10, 29}};
  EXPECT_DOUBLE_EQ(fahrkurveCmS(&c, pts, 12), 30);
  EXPECT_DOUBLE_EQ(fahrkurveCmS(&c, pts, 26), 26 * 35.0 / 13);
  EXPECT_DOUBLE_EQ(fahrkurveCmS(&c, pts, 2), 2 * 14.5 / 5);
  EXPECT_EQ(fahrkurveObenStufe(&c, pts, 32.5), 13);
  EXPECT_EQ(fahrkurveObenStufe(&c, pts, 70), 26);
  EXPECT_EQ(fahrkurveObenStufe(&c, pts, 20), 0);
}

TEST(Lookup, ASingleMeasuredStepDrivesByTheRawValues) {
  TrainLearnedCurve c = kurve({{10, 20, 2}});
  EXPECT_DOUBLE_EQ(followerCmSForStep(&c, 5), 10);
  EXPECT_DOUBLE_EQ(followerCmSForStep(&c, 20), 40);
  c.CmPerS["20"] = 30;  // estimated above
  EXPECT_DOUBLE_EQ(followerCmSForStep(&c, 15), 25);
  EXPECT_EQ(followerCmSForStep(&c, 0), 0);
  EXPECT_EQ(followerCmSForStep(nullptr, 5), 0);
  TrainLearnedCurve ohne;
  EXPECT_EQ(followerCmSForStep(&ohne, 5), 0);
  c.CmPerS["x"] = 99;  // not a step: ignored
  EXPECT_DOUBLE_EQ(followerCmSForStep(&c, 15), 25);
}

TEST(Lookup, ParabolaViewOnlyForCurvesNotDrivingByIt) {
  TrainLearnedCurve c = kurve({{5, 2.75, 3}, {10, 6, 3}, {15, 9.75, 3}, {20, 14, 3}});
  EXPECT_FALSE(lokParabelAnsicht(&c, "parabel", 28));
  std::optional<std::vector<double>> v = lokParabelAnsicht(&c, "ausgleich", 28);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 28u);
  EXPECT_DOUBLE_EQ((*v)[0], 0.51);
  EXPECT_DOUBLE_EQ((*v)[25], 0);
}

class Speicher : public ::testing::Test {
 protected:
  void SetUp() override { fahrKurveSpeicher().leeren(); }
  uint64_t rechnungen() { return fahrKurveSpeicher().rechnungen(); }
  // `n` curves that differ from each other, and a curve's speed at step 8 computed afresh.
  static std::vector<TrainLearnedCurve> verschiedene(int n) {
    std::vector<TrainLearnedCurve> kurven;
    for (int i = 0; i < n; ++i)
      kurven.push_back(kurve({{5, 2 + 0.01 * i, 3}, {10, 6 + 0.02 * i, 3}}));
    return kurven;
  }
  static double eigenerWert(const TrainLearnedCurve& c) {
    return fahrkurveCmS(&c, *fahrKurveRechnen(&c).punkte, 8);
  }
};

TEST_F(Speicher, AHandMarkAloneKeepsTheEntryAChangedValueDoesNot) {
  TrainLearnedCurve c = kurve({{5, 2.75, 3}, {10, 6, 3}, {15, 9.75, 3}, {20, 14, 3}});
  const uint64_t vor = rechnungen();
  fahrKurve(&c);
  fahrKurve(&c);
  EXPECT_EQ(rechnungen(), vor + 1);
  c.Hand["10"] = true;
  fahrKurve(&c);
  EXPECT_EQ(rechnungen(), vor + 1);
  c.Samples["10"] = 4;
  fahrKurve(&c);
  EXPECT_EQ(rechnungen(), vor + 2);
  c.VmaxKmh = 90;
  fahrKurve(&c);
  EXPECT_EQ(rechnungen(), vor + 3);
  // A copy is another object: an entry of its own.
  TrainLearnedCurve kopie = c;
  fahrKurve(&kopie);
  EXPECT_EQ(rechnungen(), vor + 4);
}

TEST_F(Speicher, ACurveAtTheAddressOfAFreedOneIsComputedAfresh) {
  // Step 7 lies far off the parabola of the others; only its hand mark lets the parabola drive.
  auto fixture = [](bool hand) {
    TrainLearnedCurve c =
        kurve({{5, 2.75, 30}, {7, 9, 3}, {10, 6, 30}, {15, 9.75, 30}, {20, 14, 30}});
    if (hand) c.Hand["7"] = true;
    return c;
  };
  {
    TrainLearnedCurve mit = fixture(true), ohne = fixture(false);
    ASSERT_EQ(fahrKurveRechnen(&mit).name, "parabel");
    ASSERT_EQ(fahrKurveRechnen(&ohne).name, "ausgleich");
  }
  std::optional<TrainLearnedCurve> platz;
  platz.emplace(fixture(true));
  const TrainLearnedCurve* erst = &*platz;
  EXPECT_EQ(fahrKurveName(erst), "parabel");
  platz.reset();
  platz.emplace(fixture(false));
  ASSERT_EQ(&*platz, erst);
  EXPECT_EQ(fahrKurveName(&*platz), "ausgleich");
}

TEST_F(Speicher, AScopeHandsOutItsLastCurveUncheckedUntilTheOutermostEnds) {
  TrainLearnedCurve c = kurve({{5, 2.75, 3}, {10, 6, 3}, {15, 9.75, 3}, {20, 14, 3}});
  TrainLearnedCurve andere = kurve({{5, 3, 2}, {10, 7, 2}});
  const uint64_t vor = rechnungen();
  const auto erste = fahrKurve(&c);
  {
    const fahrKurveRunde aussen;
    EXPECT_EQ(fahrKurve(&c), erste);
    {
      const fahrKurveRunde innen;
      // Changed inside the scope against its contract: the scope does not look.
      c.Samples["10"] = 4;
      EXPECT_EQ(fahrKurve(&c), erste);
    }
    EXPECT_EQ(fahrKurve(&c), erste);
    // Another curve is checked and remembered in its place.
    EXPECT_NE(fahrKurve(&andere), erste);
    EXPECT_EQ(rechnungen(), vor + 2);
  }
  // Outside every scope the change is seen again.
  EXPECT_NE(fahrKurve(&c), erste);
  EXPECT_EQ(rechnungen(), vor + 3);
}

TEST_F(Speicher, EveryChangeTheFitReadsIsSeenOnTheNextLookup) {
  TrainLearnedCurve c = kurve({{5, 2.75, 3}, {10, 6, 3}, {15, 9.75, 3}, {20, 14, 3}});
  struct Aenderung {
    const char* was;
    void (*machen)(TrainLearnedCurve&);
  };
  const Aenderung aenderungen[] = {
      {"nothing", [](TrainLearnedCurve&) {}},
      {"a value", [](TrainLearnedCurve& k) { k.CmPerS["15"] = 12; }},
      {"a key of the same length",
       [](TrainLearnedCurve& k) {
         k.CmPerS.erase("15");
         k.CmPerS["16"] = 12;
       }},
      {"a longer key in the same place",
       [](TrainLearnedCurve& k) {
         k.CmPerS.erase("16");
         k.CmPerS["160"] = 12;
       }},
      {"a sample count", [](TrainLearnedCurve& k) { k.Samples["20"] = 1; }},
      {"a sample key",
       [](TrainLearnedCurve& k) {
         k.Samples.erase("20");
         k.Samples["2"] = 1;
       }},
      {"an added step",
       [](TrainLearnedCurve& k) {
         k.CmPerS["25"] = 18;
         k.Samples["25"] = 5;
       }},
      {"the step count", [](TrainLearnedCurve& k) { k.Steps = 28; }},
      {"the top speed", [](TrainLearnedCurve& k) { k.VmaxKmh = 40; }},
      {"the scale", [](TrainLearnedCurve& k) { k.ScaleDen = 160; }},
      {"all samples gone", [](TrainLearnedCurve& k) { k.Samples.clear(); }},
      {"all values gone", [](TrainLearnedCurve& k) { k.CmPerS.clear(); }},
  };
  for (const Aenderung& a : aenderungen) {
    a.machen(c);
    const FahrKurve direkt = fahrKurveRechnen(&c);
    EXPECT_EQ(fahrKurveName(&c), direkt.name) << a.was;
    EXPECT_EQ(*fahrKurve(&c), *direkt.punkte) << a.was;
    for (int64_t step = 1; step <= 30; ++step)
      EXPECT_EQ(followerCmSForStep(&c, step), fahrkurveCmS(&c, *direkt.punkte, step))
          << a.was << ", step " << step;
  }
}

TEST_F(Speicher, SeesAChangePastTheEndOfTheShorterTable) {
  // Values and sample counts are compared side by side; each change lands behind the last
  // entry of the other table.
  TrainLearnedCurve mehrWerte = kurve({{10, 6, 3}, {20, 14, 3}, {30, 21, 0}, {5, 2.75, 3}});
  TrainLearnedCurve mehrProben = kurve({{10, 6, 3}, {20, 14, 3}, {5, 2.75, 3}});
  mehrProben.Samples["9"] = 1;
  struct Aenderung {
    const char* was;
    TrainLearnedCurve* c;
    void (*machen)(TrainLearnedCurve&);
  };
  const Aenderung aenderungen[] = {
      {"the last value", &mehrWerte, [](TrainLearnedCurve& k) { k.CmPerS["5"] = 3.5; }},
      {"the last value's key", &mehrWerte,
       [](TrainLearnedCurve& k) {
         k.CmPerS.erase("5");
         k.CmPerS["6"] = 3.5;
       }},
      {"the last sample count", &mehrProben, [](TrainLearnedCurve& k) { k.Samples["9"] = 2; }},
      {"the last sample count's key", &mehrProben,
       [](TrainLearnedCurve& k) {
         k.Samples.erase("9");
         k.Samples["8"] = 2;
       }},
  };
  fahrKurve(&mehrWerte);
  fahrKurve(&mehrProben);
  for (const Aenderung& a : aenderungen) {
    const uint64_t vor = rechnungen();
    a.machen(*a.c);
    EXPECT_EQ(*fahrKurve(a.c), *fahrKurveRechnen(a.c).punkte) << a.was;
    EXPECT_EQ(rechnungen(), vor + 1) << a.was << " is not seen";
  }
}

TEST_F(Speicher, TheModelSpeedOfOneLookupFollowsEveryChangeOfTheTablesItReads) {
  TrainLearnedCurve c = kurve({{5, 2.75, 3}, {10, 6, 3}, {15, 9.75, 3}, {20, 14, 3}});
  c.CmPerS["28"] = 40;  // estimated: above 1.3 x the fastest measured step
  // The fastest measured speed asked first: its node has no driving curve yet.
  EXPECT_DOUBLE_EQ(gemessenHoechsteCmS(&c), 14);
  struct Aenderung {
    const char* was;
    void (*machen)(TrainLearnedCurve&);
  };
  const Aenderung aenderungen[] = {
      {"nothing", [](TrainLearnedCurve&) {}},
      // Changes the fastest measured step only, not the fit.
      {"a hand mark on the fastest step", [](TrainLearnedCurve& k) { k.Hand["20"] = true; }},
      {"the hand mark taken back", [](TrainLearnedCurve& k) { k.Hand["20"] = false; }},
      {"a value", [](TrainLearnedCurve& k) { k.CmPerS["20"] = 16; }},
      {"a sample count", [](TrainLearnedCurve& k) { k.Samples.erase("20"); }},
      {"the step count", [](TrainLearnedCurve& k) { k.Steps = 28; }},
      {"all values gone", [](TrainLearnedCurve& k) { k.CmPerS.setNull(); }},
  };
  for (const Aenderung& a : aenderungen) {
    a.machen(c);
    const double hoechste = gemessenHoechsteCmSDirekt(&c);
    // The fastest step first: a later one may find what a debug check looked up afresh.
    for (int64_t step : {28, 20, 12, 5, 0}) {
      const double v =
          step > 0 && !c.CmPerS.isNull() ? fahrkurveCmS(&c, *fahrKurveRechnen(&c).punkte, step) : 0;
      const modellTempo t = followerModellCmS(&c, step);
      EXPECT_EQ(t.cmS, v) << a.was << ", step " << step;
      EXPECT_EQ(t.ohneMessung, hoechste > 0 ? std::min(v, 1.3 * hoechste) : v)
          << a.was << ", step " << step;
    }
  }
  EXPECT_EQ(followerModellCmS(nullptr, 5).ohneMessung, 0);
}

TEST_F(Speicher, LooksUpPointsOutOfStepOrderAsTheyStand) {
  // A curve made by another computation need not rise by step; its lookups are not halved.
  TrainLearnedCurve c = kurve({{5, 2.75, 3}, {10, 6, 3}});
  const KurvenPunkte krumm{{1, 1}, {5, 5}, {3, 30}, {8, 8}, {6, 60}};
  const fahrKurveSpeicherT::Rechnen rechnen = [](const TrainLearnedCurve*) {
    return FahrKurve{std::make_shared<const KurvenPunkte>(
                         KurvenPunkte{{1, 1}, {5, 5}, {3, 30}, {8, 8}, {6, 60}}),
                     "ausgleich"};
  };
  for (int64_t step = 1; step <= 9; ++step) {
    EXPECT_EQ(fahrKurveSpeicher().cmSBei(&c, step, rechnen), fahrkurveCmS(&c, krumm, step))
        << step;
    fahrKurveRunde runde;
    fahrKurveSpeicher().holen(&c, rechnen);
    EXPECT_EQ(fahrKurveSpeicher().cmSBei(&c, step, rechnen), fahrkurveCmS(&c, krumm, step))
        << "in a scope, step " << step;
  }
}

// The speeds a lookup keeps by step, in the entry and in a scope, are each curve's own: asked
// in turn for two curves, at the ends of the kept steps and past them (where the raw values
// above the fit count), and forgotten with the curve and with the outermost scope.
TEST_F(Speicher, KeptSpeedsByStepAreEachCurvesOwn) {
  // Fitted to step 10; 30 and 40 are raw values above the fit.
  TrainLearnedCurve a = kurve({{5, 2.75, 3}, {10, 6, 3}, {30, 25, 0}, {40, 31, 0}});
  TrainLearnedCurve b = kurve({{5, 3, 2}, {10, 7, 2}, {30, 20, 0}});
  const std::vector<int64_t> stufen = {-1, 0, 1, 8, 31, 32, 33, 40, 8, 32, 1};
  const auto frisch = [](const TrainLearnedCurve& c, int64_t step) {
    return step > 0 ? fahrkurveCmS(&c, *fahrKurveRechnen(&c).punkte, step) : 0.0;
  };
  const auto pruefen = [&](const char* wo) {
    for (int64_t step : stufen)
      for (const TrainLearnedCurve* c : {&a, &b, &a}) {
        const char* wer = c == &a ? "a" : "b";
        EXPECT_EQ(followerCmSForStep(c, step), frisch(*c, step)) << wo << wer << step;
        EXPECT_EQ(followerModellCmS(c, step).cmS, frisch(*c, step)) << wo << wer << step;
        // Another curve handed out in the scope between two lookups of this one.
        fahrKurve(c == &a ? &b : &a);
      }
  };
  pruefen("outside a scope, ");
  {
    const fahrKurveRunde runde;
    pruefen("in a scope, ");
  }
  // A change between two scopes is seen in the second, for the steps asked in the first.
  a.CmPerS["30"] = 27;
  b.Samples["10"] = 5;
  b.CmPerS["10"] = 7.5;
  {
    const fahrKurveRunde runde;
    pruefen("in a scope after a change, ");
  }
  a.CmPerS["40"] = 35;
  pruefen("outside a scope after a change, ");
}

// Loading an entry ahead is a hint: it makes no entry, computes nothing and changes no answer,
// also for a curve changed since its entry was made.
TEST_F(Speicher, LoadingAheadMakesNoEntryAndComputesNothing) {
  TrainLearnedCurve a = kurve({{5, 2.75, 3}, {10, 6, 3}});
  TrainLearnedCurve b = kurve({{5, 3, 2}, {10, 7, 2}});
  fahrKurveSpeicher().vorladen(a);
  EXPECT_EQ(fahrKurveSpeicher().groesse(), 0u);
  const double vorher = followerCmSForStep(&a, 8);
  const uint64_t vor = rechnungen();
  fahrKurveSpeicher().vorladen(a);
  fahrKurveSpeicher().vorladen(b);
  EXPECT_EQ(fahrKurveSpeicher().groesse(), 1u);
  EXPECT_EQ(rechnungen(), vor);
  EXPECT_EQ(followerCmSForStep(&a, 8), vorher);
  a.CmPerS["10"] = 6.5;
  fahrKurveSpeicher().vorladen(a);
  EXPECT_EQ(rechnungen(), vor);
  EXPECT_EQ(followerCmSForStep(&a, 8), eigenerWert(a));
}

TEST_F(Speicher, IsEmptiedWholeAtItsBound) {
  std::vector<TrainLearnedCurve> kurven(kFahrKurvenSpeicherGrenze + 1,
                                        kurve({{5, 2.75, 3}, {10, 6, 3}}));
  for (size_t i = 0; i < kFahrKurvenSpeicherGrenze; ++i) fahrKurve(&kurven[i]);
  EXPECT_EQ(fahrKurveSpeicher().groesse(), kFahrKurvenSpeicherGrenze);
  fahrKurve(&kurven.back());
  EXPECT_EQ(fahrKurveSpeicher().groesse(), 1u);
}

// Among many curves each is answered from its own entry, asked again and again, and after the
// cache is emptied the ones it held are computed again, not served from the old entries.
TEST_F(Speicher, EachIdentityFindsItsOwnEntryAcrossEmptying) {
  const std::vector<TrainLearnedCurve> kurven = verschiedene(300);
  for (const TrainLearnedCurve& c : kurven) followerCmSForStep(&c, 8);
  const uint64_t vor = rechnungen();
  for (int runde = 0; runde < 2; ++runde)
    for (size_t i = 0; i < kurven.size(); ++i)
      ASSERT_EQ(followerCmSForStep(&kurven[i], 8), eigenerWert(kurven[i])) << i;
  EXPECT_EQ(rechnungen(), vor);

  // Emptied by hand or at its bound, the cache forgets the entries it held, the last ones asked
  // included.
  const auto neuGerechnet = [&](const TrainLearnedCurve& c) {
    const uint64_t davor = rechnungen();
    EXPECT_EQ(followerCmSForStep(&c, 8), eigenerWert(c));
    EXPECT_EQ(rechnungen(), davor + 1);
  };
  followerCmSForStep(&kurven.front(), 8);
  fahrKurveSpeicher().leeren();
  neuGerechnet(kurven.front());
  fahrKurveSpeicher().leeren();
  std::vector<TrainLearnedCurve> fuellung(kFahrKurvenSpeicherGrenze + 1,
                                          kurve({{5, 3, 2}, {10, 7, 2}}));
  for (const TrainLearnedCurve& c : fuellung) followerCmSForStep(&c, 8);
  ASSERT_EQ(fahrKurveSpeicher().groesse(), 1u);
  neuGerechnet(fuellung[fuellung.size() - 2]);
  neuGerechnet(fuellung.front());
}

// Curves first asked in an order unlike that of their making: an entry that goes in between
// older and newer ones is found as its own, and so are its neighbours, each computed once.
TEST_F(Speicher, EntriesMadeOutOfOrderAreEachFoundAsTheirOwn) {
  const std::vector<TrainLearnedCurve> kurven = verschiedene(64);
  // Each identity once, scattered: 37 has no factor in common with 64.
  std::vector<size_t> folge;
  for (size_t i = 0; i < kurven.size(); ++i) folge.push_back((i * 37 + 63) % kurven.size());
  const uint64_t vor = rechnungen();
  for (size_t n = 0; n < folge.size(); ++n) {
    ASSERT_EQ(followerCmSForStep(&kurven[folge[n]], 8), eigenerWert(kurven[folge[n]])) << n;
    // Every curve asked so far still finds its entry: nothing is computed again.
    const uint64_t davor = rechnungen();
    for (size_t m = 0; m <= n; ++m)
      ASSERT_EQ(followerCmSForStep(&kurven[folge[m]], 8), eigenerWert(kurven[folge[m]])) << m;
    ASSERT_EQ(rechnungen(), davor) << n;
  }
  EXPECT_EQ(rechnungen(), vor + kurven.size());
  EXPECT_EQ(fahrKurveSpeicher().groesse(), kurven.size());
}

TEST_F(Speicher, ThreadsShareTheCacheWhileItIsEmptied) {
  const TrainLearnedCurve geteilt = kurve({{5, 2.75, 3}, {10, 6, 3}, {15, 9.75, 3}, {20, 14, 3}});
  std::vector<std::thread> faeden;
  for (int f = 0; f < 4; ++f) {
    faeden.emplace_back([&geteilt] {
      std::vector<TrainLearnedCurve> eigene(300, kurve({{5, 3, 2}, {10, 7, 2}}));
      for (const TrainLearnedCurve& c : eigene) {
        EXPECT_GT(followerCmSForStep(&c, 8), 0);
        EXPECT_NEAR(followerCmSForStep(&geteilt, 1), 0.51, 1e-9);
      }
    });
  }
  for (std::thread& t : faeden) t.join();
  EXPECT_LE(fahrKurveSpeicher().groesse(), kFahrKurvenSpeicherGrenze);
}

TEST(Falten, CappedMeanOfAStep) {
  struct Fall {
    int64_t samples;
    double erwartet;
  };
  for (const Fall& f : {Fall{3, 12.5}, Fall{7, 11.25}, Fall{20, 11.25}, Fall{0, 20}}) {
    TrainLearnedCurve c = kurve({{10, 10, f.samples}});
    applyCappedMean(&c, 10, 20);
    EXPECT_DOUBLE_EQ(c.CmPerS["10"], f.erwartet) << f.samples;
    EXPECT_EQ(c.Samples["10"], f.samples + 1);
  }
  TrainLearnedCurve leer;
  applyCappedMean(&leer, 4, 8);
  EXPECT_DOUBLE_EQ(leer.CmPerS["4"], 8);
  EXPECT_EQ(leer.Samples["4"], 1);
}

TEST(Falten, RetuneTakesTheBestSupportedStepAndAddsNoKeys) {
  TrainLearnedCurve c = kurve({{5, 1, 0}, {10, 20, 3}, {20, 38, 3}});
  retuneBootstrapCmS(&c);
  EXPECT_DOUBLE_EQ(c.CmPerS["5"], 9.5);
  EXPECT_DOUBLE_EQ(c.CmPerS["10"], 20);
  EXPECT_EQ(c.CmPerS.count("7"), 0u);
  // Above the highest measured step the top rule continues at least proportionally.
  TrainLearnedCurve o = kurve({{10, 20, 3}, {20, 38, 3}, {28, 1, 0}});
  o.Steps = 28;
  std::optional<retuneOben> r = retuneObenRegel(&o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->hi, 20);
  retuneBootstrapCmS(&o);
  EXPECT_DOUBLE_EQ(o.CmPerS["28"], r->wert(28));
  EXPECT_GE(o.CmPerS["28"], 38.0 / 20 * 28 - 1e-9);
}

TEST(Falten, RetuneReadsEachStepsOwnSampleCount) {
  // Counts under "07" and "15" belong to no speed; "100" sorts between "10" and "20".
  TrainLearnedCurve c = kurve({{5, 1, 0}, {7, 2, 0}, {10, 20, 3}, {100, 50, 0}, {20, 38, 3}});
  c.Samples["07"] = 9;
  c.Samples["15"] = 4;
  const std::optional<retuneOben> r = retuneObenRegel(&c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->hi, 20);
  retuneBootstrapCmS(&c);
  EXPECT_DOUBLE_EQ(c.CmPerS["5"], 5 * 1.9);
  EXPECT_DOUBLE_EQ(c.CmPerS["7"], 7 * 1.9);
  EXPECT_DOUBLE_EQ(c.CmPerS["10"], 20);
  EXPECT_DOUBLE_EQ(c.CmPerS["20"], 38);
  EXPECT_DOUBLE_EQ(c.CmPerS["100"], r->wert(100));
  EXPECT_EQ(c.CmPerS.count("07"), 0u);
  EXPECT_EQ(c.CmPerS.count("15"), 0u);
}

TEST(Falten, HopMeanAndHopReader) {
  TrainLearnedCurve c;
  applyCappedMeanHop(&c, "", 5, 10);
  EXPECT_TRUE(c.Hops.empty());
  applyCappedMeanHop(&c, "A>B", 5, 10);
  applyCappedMeanHop(&c, "A>B", 5, 20);
  EXPECT_DOUBLE_EQ(followerHopCmSForStep(&c, "A>B", 5), 15);
  c.HopSamples["A>B"]["5"] = 39;
  applyCappedMeanHop(&c, "A>B", 5, 55);
  EXPECT_DOUBLE_EQ(followerHopCmSForStep(&c, "A>B", 5), 16);
  EXPECT_EQ(followerHopCmSForStep(&c, "A>B", 6), 0);
  EXPECT_EQ(followerHopCmSForStep(&c, "", 5), 0);
}

}  // namespace
}  // namespace talvor::kennlinie
