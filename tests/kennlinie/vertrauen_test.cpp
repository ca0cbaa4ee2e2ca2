// Seeding, reference speeds, anchors, the neighbour gate and ramp times.
#include "kennlinie/vertrauen.h"

#include <gtest/gtest.h>

#include "kennlinie/fahrkurve.h"
#include "kennlinie/modell.h"
#include "project/kurven.h"

namespace talvor::kennlinie {
namespace {

// Checks how a train's learned speed curve is filled, judged and used, on a project of one loco
// and one train built in memory. Values enter by seeding from the loco's gate curve or, without
// one, from a boot estimate; gaps can be filled later. The sample counts and the taken-over and
// hand-set marks kept beside the speeds then decide which steps count as measured, as anchors or
// as neighbours. The curve lives in the project, so it is seeded or created before it is read.
struct Anlage {
  File file;
  Train& zug() { return file.Trains.front(); }
  project::Loco& lok() { return file.Locos.front(); }
  TrainLearnedCurve* kurve() { return project::ZugKurve(&file, zug()); }
};

Anlage anlage(std::string_view spur = "H0", int64_t stufen = 28, double speedKmh = 0) {
  Anlage a;
  a.file.TrackPlan.Model =
      json::Value(json::Value::Object{{"settings", json::Value::Object{{"gauge", std::string(spur)}}}});
  project::Loco l;
  l.ID = "L1";
  l.Name = "BR 218";
  l.SpeedSteps = stufen;
  a.file.Locos.push_back(l);
  Train t;
  t.ID = "T";
  t.Name = "Zug";
  t.SpeedKmh = speedKmh;
  project::TrainVehicle v;
  v.ID = "L1";
  t.Locos.push_back(v);
  a.file.Trains.push_back(t);
  return a;
}

TEST(Saat, WithoutGateCurveTheBootCurveTopsOutAt40) {
  for (double kmh : {0.0, 160.0}) {
    Anlage a = anlage("H0", 28, kmh);
    auto [n, art] = seedTrainCurve(a.file, a.zug());
    EXPECT_EQ(art, "boot");
    EXPECT_EQ(n, 3);
    TrainLearnedCurve* c = a.kurve();
    ASSERT_NE(c, nullptr);
    // The estimate is a straight line to 40 cm/s at step 28: 40 * 1 / 28 = 1.43 and 40 * 14 / 28 =
    // 20. A train speed of 160 changes nothing in it.
    EXPECT_NEAR(c->CmPerS["1"], 40.0 / 28, 1e-9);
    EXPECT_NEAR(c->CmPerS["14"], 20, 1e-9);
    EXPECT_NEAR(c->CmPerS["28"], 40, 1e-9);
    EXPECT_TRUE(c->Samples.empty());
  }
  // A curve with values is never seeded again.
  Anlage a = anlage();
  seedTrainCurve(a.file, a.zug());
  EXPECT_EQ(seedTrainCurve(a.file, a.zug()).second, "");
}

TEST(Saat, FromTheGateCurveTakesTheLargerDirection) {
  Anlage a = anlage();
  a.lok().SpeedCurve.PerDirection = true;
  // Entry 0 belongs to step 1, in tenths of a km/h. Step 1 takes 520 from reverse and step 2 takes
  // 800 from forward; step 3 is 0 both ways and gets no value, hence n = 2.
  a.lok().SpeedCurve.Forward = json::List<int64_t>(std::vector<int64_t>{500, 800, 0});
  a.lok().SpeedCurve.Reverse = json::List<int64_t>(std::vector<int64_t>{520, 700, 0});
  a.lok().SpeedCurve.Quelle = "tachrin";
  auto [n, art] = seedTrainCurve(a.file, a.zug());
  EXPECT_EQ(art, "lok");
  EXPECT_EQ(n, 2);
  TrainLearnedCurve* c = a.kurve();
  EXPECT_NEAR(c->CmPerS["1"], torWertCmS(520, 87), 1e-9);
  EXPECT_NEAR(c->CmPerS["2"], 25.54, 0.005);
  // A gate value counts as one sample but is marked as taken over, which keeps it apart from the
  // train's own measurements.
  EXPECT_EQ(c->Samples["2"], 1);
  EXPECT_TRUE(c->Uebernommen["2"]);
  EXPECT_EQ(c->CmPerS.count("3"), 0u);
  EXPECT_EQ(c->UebernommenVon, "tachrin");
  // 800 is 80 km/h, and 80 * 27.78 / 87 = 25.54 cm/s.
  EXPECT_NEAR(torWertCmS(800, 87), 25.54, 0.005);
}

TEST(Referenz, AMeasuringRunGateCurveGivesNone) {
  Anlage a = anlage();
  a.lok().SpeedCurve.Forward = json::List<int64_t>(std::vector<int64_t>{800});
  EXPECT_NEAR(projectLocoRefCmS(a.file, a.zug(), 1, true), 25.54, 0.005);
  EXPECT_EQ(projectLocoRefCmS(a.file, a.zug(), 2, true), 0);
  EXPECT_EQ(projectLocoRefCmS(a.file, a.zug(), 0, true), 0);
  a.lok().SpeedCurve.Quelle = "messfahrt";
  EXPECT_EQ(projectLocoRefCmS(a.file, a.zug(), 1, true), 0);
  Anlage n = anlage("N");
  n.lok().SpeedCurve.Forward = json::List<int64_t>(std::vector<int64_t>{800});
  EXPECT_NEAR(projectLocoRefCmS(n.file, n.zug(), 1, true), 80 * kCmSProKmh / 160, 1e-9);
  Anlage unbekannt = anlage("HOx");
  EXPECT_EQ(anlagenNenner(unbekannt.file), 87);
}

TEST(Saat, GapFillingKeepsMeasurementsAndMarksUnknownOrigins) {
  Anlage a = anlage();
  a.lok().SpeedCurve.Forward = json::List<int64_t>(std::vector<int64_t>{100, 200, 300});
  a.lok().SpeedCurve.Quelle = "tachrin";
  TrainLearnedCurve* c = zugKurveAnlegen(a.file, a.zug());
  // Step 1 holds its own measurement and step 2 an earlier takeover, so the gate curve's 100 and
  // 200 must not replace them.
  c->CmPerS["1"] = 7;
  c->Samples["1"] = 4;
  c->CmPerS["2"] = torWertCmS(200, 87);
  c->Samples["2"] = 1;
  c->Uebernommen["2"] = true;
  EXPECT_EQ(fillTrainCurveGapsFromLoco(a.file, a.zug()), 1);  // only step 3
  EXPECT_DOUBLE_EQ(c->CmPerS["1"], 7);
  EXPECT_EQ(c->UebernommenVon, "tachrin");
  // Step 40 is marked as taken over, but the gate curve has only three entries, so its source can
  // no longer stand for every mark.
  c->Uebernommen["40"] = true;
  fillTrainCurveGapsFromLoco(a.file, a.zug());
  EXPECT_EQ(c->UebernommenVon, "unbekannt");
}

TEST(Saat, EmergencyRescaleOnlyWithoutAnyMeasurement) {
  Anlage a = anlage("H0", 28, 100);
  seedTrainCurve(a.file, a.zug());
  TrainLearnedCurve* c = a.kurve();
  c->CmPerS["28"] = 40;
  // 100 km/h in H0 is 100 * 27.78 / 87 = 31.93 cm/s, so the top step comes down from 40 to that.
  EXPECT_TRUE(notKurveNachVmax(c, &a.zug(), 87));
  EXPECT_NEAR(c->CmPerS["28"], 100 * kCmSProKmh / 87, 1e-9);
  // A single sample at step 14 blocks the rescale, although the top step itself is still
  // unmeasured.
  c->Samples["14"] = 1;
  c->CmPerS["28"] = 40;
  EXPECT_FALSE(notKurveNachVmax(c, &a.zug(), 87));
  EXPECT_DOUBLE_EQ(c->CmPerS["28"], 40);
}

TEST(Reife, AnchorsMustSpanSeventyPercent) {
  struct Fall {
    int64_t unten, oben;
    bool reif;
  };
  // The span is measured against 28 steps: 20 - 2 = 18 is 64 %, 22 - 2 = 20 is 71 %. 22 - 1 would
  // be 75 % and still fails, because step 1 does not count as an anchor.
  for (const Fall& f : {Fall{2, 20, false}, Fall{2, 22, true}, Fall{1, 22, false}}) {
    TrainLearnedCurve c;
    for (int64_t s : {f.unten, f.oben}) {
      c.CmPerS[stufenSchluessel(s)] = static_cast<double>(s);
      c.Samples[stufenSchluessel(s)] = 2;
    }
    EXPECT_EQ(curveMatureEnough(&c, 28), f.reif) << f.unten << "-" << f.oben;
  }
  TrainLearnedCurve c;
  c.CmPerS["5"] = 10;
  c.Samples["5"] = 2;
  c.CmPerS["22"] = 30;
  c.Samples["22"] = 2;
  // Set by hand, step 22 is no anchor despite its two samples. The trusted top is then the 10 cm/s
  // of step 5, which covers 9 but not 11.
  c.Hand["22"] = true;
  EXPECT_EQ(curveAnchors(&c, 28).anzahl, 1);
  EXPECT_DOUBLE_EQ(trustedTopCmSImBereich(&c, 28), 10);
  EXPECT_TRUE(curveOperativReif(&c, 28, 9));
  EXPECT_FALSE(curveOperativReif(&c, 28, 11));
}

// Keys that are not plain steps count as their number reads, or not at all.
TEST(Reife, AnchorsReadKeysAsNumbers) {
  TrainLearnedCurve c;
  // Three keys count, read as 3, 4 and 10. The keys -4, x, 12a and the empty one are no steps, and
  // 1 is too low for an anchor.
  for (const char* k : {"03", "4", "-4", "x", "", "0010", "12a", "1"}) {
    c.CmPerS[k] = 5;
    c.Samples[k] = 2;
  }
  const Anker a = curveAnchors(&c, 28);
  EXPECT_EQ(a.anzahl, 3);
  EXPECT_EQ(a.unten, 3);
  EXPECT_EQ(a.oben, 10);
  c.Hand["0010"] = true;
  EXPECT_EQ(curveAnchors(&c, 28).oben, 4);
}

// The fastest measured step walks the speed, sample and hand tables side by side, whose keys
// differ: a step without samples, with none counted, or set by hand does not count.
TEST(Reife, FastestMeasuredStepSkipsUnsampledAndHandSetSteps) {
  TrainLearnedCurve c;
  c.CmPerS = {{"10", 20}, {"12", 24}, {"3", 6}, {"5", 10}};
  c.Samples = {{"1", 4}, {"10", 1}, {"11", 1}, {"3", 0}, {"5", 2}};
  c.Hand = {{"10", true}, {"4", true}};
  // Step 5 is left: 12 has no samples, 3 has none counted, 10 is set by hand, and 1 and 11 have
  // samples but no speed.
  EXPECT_DOUBLE_EQ(gemessenHoechsteCmS(&c), 10);
  c.Hand["10"] = false;
  EXPECT_DOUBLE_EQ(gemessenHoechsteCmS(&c), 20);
  c.Samples["12"] = 1;
  EXPECT_DOUBLE_EQ(gemessenHoechsteCmS(&c), 24);
  c.Samples.erase("5");
  c.Samples.erase("10");
  c.Samples.erase("12");
  EXPECT_DOUBLE_EQ(gemessenHoechsteCmS(&c), 0);
  EXPECT_DOUBLE_EQ(gemessenHoechsteCmS(nullptr), 0);
}

TEST(Reife, LowEndThresholdFollowsTheCreepSpeed) {
  TrainLearnedCurve c;
  c.CmPerS["6"] = 5;
  c.Samples["6"] = 2;
  // The threshold is the third argument plus 2. Step 6 lies above 4, so a lower step is still to
  // be probed; a threshold of 6 is met, and the probe step 0 means none.
  EXPECT_FALSE(curveUntenVersorgt(&c, 28, 2));  // threshold 4
  EXPECT_EQ(lowProbeStep(&c, 28, 2), 5);
  EXPECT_TRUE(curveUntenVersorgt(&c, 28, 4));  // threshold 6
  EXPECT_EQ(lowProbeStep(&c, 28, 4), 0);
  c.CmPerS["2"] = 3;
  c.Samples["2"] = 1;
  EXPECT_TRUE(curveUntenVersorgt(&c, 28, 0));
}

TEST(Nachbar, GateOfAThirdToThreeTimes) {
  TrainLearnedCurve c;
  c.CmPerS["8"] = 10;
  c.Samples["8"] = 2;
  c.CmPerS["12"] = 12;
  c.Samples["12"] = 2;
  c.CmPerS["20"] = 50;  // estimated: no neighbour
  struct Fall {
    double v;
    bool plausibel;
  };
  // The lower bound comes from step 8: 10 / 3 = 3.33 refuses 3 and lets 3.34 pass. 40 is more than
  // three times either neighbour, 30 is not.
  for (const Fall& f : {Fall{40, false}, Fall{30, true}, Fall{3, false}, Fall{3.34, true}}) {
    Nachbarn n = learnNeighbourPlausible(&c, 10, f.v);
    EXPECT_EQ(n.plausibel, f.plausibel) << f.v;
    EXPECT_DOUBLE_EQ(n.unten, 10);
    EXPECT_DOUBLE_EQ(n.oben, 12);
  }
  TrainLearnedCurve leer;
  EXPECT_TRUE(learnNeighbourPlausible(&leer, 10, 500).plausibel);
}

TEST(Rampe, TooLongIsCutAndReportedOnce) {
  Anlage a = anlage("H0", 28);
  a.lok().DecelS = 168;  // 6000 ms per step
  // The caller owns this memory of warnings; through it the second call is cut again but logs
  // nothing.
  std::map<std::string, bool> gewarnt;
  std::vector<std::string> log;
  auto schreiben = [&](const std::string& z) { log.push_back(z); };
  EXPECT_EQ(locoRampMs(a.file, &a.zug(), false, gewarnt, schreiben), 5000);
  EXPECT_EQ(locoRampMs(a.file, &a.zug(), false, gewarnt, schreiben), 5000);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0],
            "BREMSVERZÖGERUNG: BR 218 hat 168.0 s eingetragen — bei 28 Fahrstufen sind das 6000 "
            "ms je Stufe und 384 s allein für Stufe 64. Gerechnet wird mit dem Maximum 5000 ms je "
            "Stufe (Feld-Grenze im Lok-Dialog).");
  // 28 s over 28 steps is 1000 ms, within the limit. That resets the warning, so the next value
  // that is too long is reported again.
  a.lok().DecelS = 28;
  EXPECT_EQ(locoRampMs(a.file, &a.zug(), false, gewarnt, schreiben), 1000);
  a.lok().DecelS = 168;
  locoRampMs(a.file, &a.zug(), false, gewarnt, schreiben);
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(locoRampMs(a.file, &a.zug(), true, gewarnt, schreiben), 0);
}

TEST(Lernen, SwitchOffAllowsOnlyAMeasuringRun) {
  Anlage a = anlage();
  EXPECT_TRUE(zugDarfLernen(a.file, &a.zug(), false));
  // Learning was allowed without a curve. The switch is part of the curve, so one is created to
  // turn it off.
  zugKurveAnlegen(a.file, a.zug())->Einlernen = false;
  EXPECT_FALSE(zugDarfLernen(a.file, &a.zug(), false));
  EXPECT_TRUE(zugDarfLernen(a.file, &a.zug(), true));
  EXPECT_FALSE(zugDarfLernen(a.file, nullptr, true));
}

}  // namespace
}  // namespace talvor::kennlinie
