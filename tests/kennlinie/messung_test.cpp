// Recording, block passes, the announced speed, the measuring windows and the curve log's pure
// parts.
#include "kennlinie/messung.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kennlinie/fahrkurve.h"
#include "kennlinie/fenster.h"
#include "kennlinie/kurvenlog.h"
#include "kennlinie/messfahrt.h"
#include "kennlinie/vertrauen.h"
#include "project/kurven.h"

namespace talvor::kennlinie {
namespace {

using namespace std::chrono_literals;

// Three passes are kept per direction. The fourth forward one pushes out 20, while the backward
// list remains as it was.
TEST(Aufnahme, AFourthPassDropsTheOldestOfItsDirectionOnly) {
  TrainLearnedCurve c;
  for (double v : {10.0, 11.0, 12.0}) lerneStufe(&c, 5, false, "block", v);
  for (double v : {20.0, 21.0, 22.0, 23.0}) lerneStufe(&c, 5, true, "block", v);
  EXPECT_EQ(blockBelege(&c, 5, true), (std::vector<double>{21, 22, 23}));
  EXPECT_EQ(blockBelege(&c, 5, false), (std::vector<double>{10, 11, 12}));
  // The direction entry is a set of bits, 1 for forwards and 2 for backwards, so 3 means both.
  EXPECT_EQ(c.MessRichtung["5"], 3);
  // Only "block" measurements are stored as passes. One from a segment still leaves its sample and
  // its direction, but it cannot help to form a pair.
  lerneStufe(&c, 6, true, "segment", 30);
  EXPECT_TRUE(blockBelege(&c, 6, true).empty());
  EXPECT_EQ(c.MessRichtung["6"], 1);
}

TEST(Aufnahme, AStartValueIsReplacedByTheMeasurementItself) {
  TrainLearnedCurve c;
  c.CmPerS["5"] = 10;
  c.Samples["5"] = 1;
  c.Uebernommen["5"] = true;
  c.Hand["5"] = true;
  // A plain sample would be averaged into the stored speed; a start value is no measurement, so 14
  // replaces the 10 instead of giving 12. The sample count stays at 1 for the same reason, and
  // both the start mark and the hand mark are removed, not set to false.
  lerneStufe(&c, 5, false, "rest", 14);
  EXPECT_DOUBLE_EQ(c.CmPerS["5"], 14);
  EXPECT_EQ(c.Samples["5"], 1);
  EXPECT_EQ(c.Uebernommen.count("5"), 0u);
  EXPECT_EQ(c.Hand.count("5"), 0u);
  EXPECT_EQ(c.MessRichtung["5"], 2);
  // Samples from before directions were recorded count both ways, then keep 3.
  TrainLearnedCurve alt;
  alt.CmPerS["7"] = 10;
  alt.Samples["7"] = 2;
  lerneStufe(&alt, 7, true, "block", 10);
  // The forward pass must not narrow the entry to 1. The two older samples carry no direction and
  // count for both, and losing that would make step 7 unmeasured backwards.
  EXPECT_EQ(alt.MessRichtung["7"], 3);
  EXPECT_TRUE(stufeGemessen(&alt, 7, false));
}

TEST(Aufnahme, EmergencyCurveAndMeasureAnew) {
  File f;
  project::Loco l;
  l.ID = "L";
  l.SpeedSteps = 28;
  f.Locos.push_back(l);
  Train t;
  t.ID = "T";
  t.SpeedKmh = 100;
  t.Locos.push_back(project::TrainVehicle{});
  t.Locos[0].ID = "L";
  f.Trains.push_back(t);
  // No locomotive has a speed curve here, so the start values come from the train's top speed: 100
  // km/h / (0.036 × 87) = 31.93 cm/s at step 28, half of that at 14 and a 28th at step 1.
  auto [n, art] = einmessSeed(f, &t);
  EXPECT_EQ(art, "boot");
  EXPECT_EQ(n, 3);
  TrainLearnedCurve* c = project::ZugKurve(&f, t);
  ASSERT_NE(c, nullptr);
  EXPECT_NEAR(c->CmPerS["1"], 1.14, 0.005);
  EXPECT_NEAR(c->CmPerS["14"], 15.96, 0.005);
  EXPECT_NEAR(c->CmPerS["28"], 31.93, 0.005);
  EXPECT_EQ(c->EinmessPlan, 1);
  // Emergency values are start values too: the measured 16 takes the place of 15.96 and is not
  // averaged with it.
  lerneStufe(c, 14, true, "block", 16);
  c->Hand["20"] = true;
  // Measuring anew keeps the speeds, so the train can still be driven by them, and drops samples,
  // passes and hand marks. The curve is then open for learning again.
  kurveNeuEinmessen(f, &t);
  EXPECT_EQ(c->CmPerS.size(), 3u);
  EXPECT_DOUBLE_EQ(c->CmPerS["14"], 16);
  EXPECT_TRUE(c->Samples.empty());
  EXPECT_TRUE(c->BlockBelege.empty());
  EXPECT_TRUE(c->Hand.empty());
  EXPECT_EQ(c->Einlernen, true);
  // Deleting takes the curve away altogether, so `c` is not used from here on.
  kurveLoeschen(f, &t);
  EXPECT_EQ(project::ZugKurve(&f, t), nullptr);
  // Two locomotives with different step counts take no start values.
  f.Locos[0].SpeedCurve.Forward = json::List<int64_t>(std::vector<int64_t>{100});
  f.Locos[0].SpeedCurve.Quelle = "tachrin";
  EXPECT_TRUE(einmessStartwertErlaubt(f, t));
  project::Loco l2;
  l2.ID = "L2";
  l2.SpeedSteps = 14;
  l2.SpeedCurve = f.Locos[0].SpeedCurve;
  f.Locos.push_back(l2);
  t.Locos.push_back(project::TrainVehicle{});
  t.Locos[1].ID = "L2";
  // Both locomotives carry a curve from an accepted source, so it is the 28 against 14 steps that
  // rules them out: one step number would mean different speeds. The seed then falls back to the
  // emergency curve.
  EXPECT_FALSE(einmessStartwertErlaubt(f, t));
  EXPECT_EQ(einmessSeed(f, &t).second, "boot");
}

TEST(Belege, PairsAgreeWithinFifteenPercentNewestFirst) {
  // The limit is measured from the slower pass: 20 × 1.15 = 23.0, so 22.9 agrees and 23.1 does
  // not.
  EXPECT_TRUE(juengstesBelegPaar({20.0, 22.9}).gefunden);
  EXPECT_FALSE(juengstesBelegPaar({20.0, 23.1}).gefunden);
  // last with middle, then last with first, then middle with first
  EXPECT_DOUBLE_EQ(juengstesBelegPaar({10, 30, 31}).cmS, 30.5);
  EXPECT_DOUBLE_EQ(juengstesBelegPaar({30, 10, 31}).cmS, 30.5);
  EXPECT_DOUBLE_EQ(juengstesBelegPaar({30, 31, 50}).cmS, 30.5);
}

TEST(Belege, SupportSearchWidthFollowsTheStepCount) {
  TrainLearnedCurve c;
  for (double v : {20.0, 20.5}) lerneStufe(&c, 44, true, "block", v);
  // With 126 steps a pair up to four steps away carries a step, so 44 reaches 40 but not 39. With
  // 28 steps it reaches 43 and no longer 40, because a step there is a much larger jump in speed.
  EXPECT_TRUE(stufeTragfaehig(&c, 40, true, 126));
  EXPECT_FALSE(stufeTragfaehig(&c, 39, true, 126));
  EXPECT_FALSE(stufeTragfaehig(&c, 40, true, 28));
  EXPECT_TRUE(stufeTragfaehig(&c, 43, true, 28));
  EXPECT_FALSE(stufeTragfaehig(&c, 43, false, 28));
  // A start value carries and sets a support point.
  c.CmPerS["10"] = 8;
  c.Samples["10"] = 1;
  c.Uebernommen["10"] = true;
  c.UebernommenVon = "tachrin";
  EXPECT_FALSE(stufeGemessen(&c, 10, true));
  EXPECT_TRUE(stufeStartwert(&c, 10));
  // A start value sets the support point although the step does not count as measured. Code that
  // needs a real measurement has to ask `stufeGemessen`.
  EXPECT_TRUE(stuetzGesetztAb(&c, 10, true, 0, 1).gefunden);
}

TEST(Angesagt, CapsFromSupportAboveAndOwnPasses) {
  TrainLearnedCurve c;
  for (double v : {20.0, 20.0}) lerneStufe(&c, 20, true, "block", v);
  // Below every measured point: an upward support point at 20 gives 1.3 × its value.
  EXPECT_DOUBLE_EQ(einmessAnnCmS(&c, 10, true, 28, 100), 26);
  // The support point alone decides: with a start speed of 0 the result is still 1.3 × 20 = 26.
  EXPECT_DOUBLE_EQ(einmessAnnCmS(&c, 10, true, 28, 0), 26);
  // Above it, the downward rule scales by the square of the step ratio.
  EXPECT_NEAR(einmessAnnCmS(&c, 24, true, 28, 100), 1.3 * 20 * (24.0 / 20) * (24.0 / 20), 1e-9);
  // One pass of its own and no support: 1.5 × the smallest pass.
  TrainLearnedCurve e;
  lerneStufe(&e, 8, true, "block", 10);
  // A single pass is no support point, so the wider factor is applied to it: 1.5 × 10 = 15.
  EXPECT_DOUBLE_EQ(einmessAnnCmS(&e, 8, true, 28, 100), 15);
  EXPECT_TRUE(anlagenTestBestanden(100, 20, 100));
  EXPECT_FALSE(anlagenTestBestanden(50, 20, 100));
  // The expected speed above the highest measured step is capped at its value.
  TrainLearnedCurve m;
  m.CmPerS["10"] = 10;
  m.Samples["10"] = 2;
  m.CmPerS["20"] = 30;  // estimated
  // A straight line between 10 and 30 would give 20 at step 15. Step 20 has no samples, so its
  // estimate must not raise the expected speed above the measured 10.
  EXPECT_DOUBLE_EQ(einmessErwCmS(&m, 15), 10);
  // Step 3 lies below the only measured step and takes that step's speed.
  EXPECT_DOUBLE_EQ(einmessGemessenNachbarCmS(&m, 3), 10);
}

class Fenster : public ::testing::Test {
 protected:
  base::Time t0 = base::Time::fromUnixMilli(1'700'000'000'000);
  follower::followerTrainState st;
  // An undisturbed window: the train entered block A at step 10 in direction 1. The tests spoil
  // one condition at a time, so the reason returned belongs to that condition.
  void SetUp() override {
    st.BlockID = "A";
    st.ArmBlock = "A";
    st.ArmStep = 10;
    st.ArmDir = 1;
    st.ArmDirty = false;
    st.AnchorTs = t0;
  }
};

TEST_F(Fenster, BlockTimeBoundsAreExclusive) {
  struct Fall {
    double dt;
    std::string grund;
  };
  // The distance is 0 in these rows, which leaves out the check of the speed, so only the time is
  // judged. `StepTs` is not set either, and an unknown step time does not count as still settling.
  for (const Fall& f : {Fall{0.05, "zu kurz gemessen (0.05 s)"}, Fall{0.051, ""},
                        Fall{3599.9, ""}, Fall{3600, "zu lang gemessen (3600 s)"}})
    EXPECT_EQ(messGueltig(st, 10, 1, false, false, f.dt, 0), f.grund) << f.dt;
  // 1 cm in 10 s is 0.1 cm/s, below the lower bound of 0.2.
  EXPECT_EQ(messGueltig(st, 10, 1, false, false, 10, 1),
            "ausserhalb der Grobschranke (0.1 cm/s, erlaubt 0.2–600)");
  EXPECT_EQ(messGueltig(st, 10, 1, true, false, 10, 100),
            "Eichfahrt laeuft — dabei wird bewusst nicht gelernt");
  EXPECT_EQ(messGueltig(st, 11, 1, false, false, 10, 100), "Fahrstufe wechselte 10 → 11");
  // Step 0 at the entry means that no window was opened, and this is reported as such and not as a
  // change of step from 0 to 10.
  st.ArmStep = 0;
  EXPECT_EQ(messGueltig(st, 10, 1, false, false, 10, 100),
            "kein Messfenster — der Zug stand beim Einfahren in den Block");
}

TEST_F(Fenster, SettleTimeDependsOnTheRamp) {
  st.StepTs = t0.add(-1500ms);
  // The last flag before the time shortens the settling time: 1.5 s at the step is enough with it,
  // but without it 3.0 s are needed. The bound itself is allowed, as the exact 3 s below show.
  EXPECT_EQ(messGueltig(st, 10, 1, false, true, 10, 100), "");
  EXPECT_EQ(messGueltig(st, 10, 1, false, false, 10, 100),
            "noch nicht eingeschwungen (Stufe lief beim Einfahren erst 1.5 s, noetig 3.0 s)");
  st.StepTs = t0.add(-3s);
  EXPECT_EQ(messGueltig(st, 10, 1, false, false, 10, 100), "");
  // A step set after the reference time gives 0 and not a negative span; an unset time gives 0
  // too.
  EXPECT_DOUBLE_EQ(sinceStepS(t0, t0.add(1s)), 0);
  EXPECT_DOUBLE_EQ(sinceStepS(t0, base::Time()), 0);
}

TEST_F(Fenster, TheFirstDisturbanceSinceTheAnchorStays) {
  messFensterStoeren(&st, "Nothalt an der Lok", t0.add(1s));
  // The first reason is the one that spoiled the window. Later disturbances are often consequences
  // of it, so they must not overwrite it.
  messFensterStoeren(&st, "neuer Fahrauftrag", t0.add(2s));
  EXPECT_EQ(st.MessStoerGrund, "Nothalt an der Lok");
  // One disturbance spoils the segment window along with the block window.
  EXPECT_TRUE(st.SegDirty);
  EXPECT_EQ(armWindowReject(st, 10, 1, false, 5),
            "Fahrstufe oder Richtung wurde waehrend der Blockfahrt geaendert (Regelung, Regler "
            "oder Wende) — Nothalt an der Lok");
  // A reason from before the current anchor is not shown and a new one replaces it.
  st.AnchorTs = t0.add(10s);
  EXPECT_EQ(armWindowReject(st, 10, 1, false, 5),
            "Fahrstufe oder Richtung wurde waehrend der Blockfahrt geaendert (Regelung, Regler "
            "oder Wende)");
  // The order was for step 12 while the window was armed at 10, so the train's own command is the
  // disturbance. It may replace "Nothalt an der Lok" because that was noted at 1 s, before the
  // anchor at 10 s.
  messFensterNachEntscheidung(&st, t0.add(11s), 12, false, "");
  EXPECT_EQ(st.MessStoerGrund, "eigener Fahrbefehl FS 12 im Messfenster");
  // A null state is accepted and ignored.
  messFensterStoeren(nullptr, "x", t0);
}

TEST_F(Fenster, DecisionEndingTheOrderGivesItsOwnReason) {
  messFensterNachEntscheidung(&st, t0.add(1s), 0, true, "Ziel erreicht");
  EXPECT_EQ(st.MessStoerGrund, "Ziel erreicht");
  // The copy is cleaned because the call above has already marked `st`, which would hide what the
  // next two calls do.
  follower::followerTrainState ruhig = st;
  ruhig.ArmDirty = false;
  ruhig.MessStoerGrund.clear();
  // Step 10 is the step the window was armed with, so repeating it changes nothing. The next call
  // carries no step at all, and without a command the window stays clean even when the order ends.
  messFensterNachEntscheidung(&ruhig, t0.add(1s), 10, false, "");
  messFensterNachEntscheidung(&ruhig, t0.add(1s), std::nullopt, true, "x");
  EXPECT_FALSE(ruhig.ArmDirty);
}

TEST(KurvenLog, CurveSpeedIsCappedAtTheFastestMeasuredStep) {
  TrainLearnedCurve c;
  c.CmPerS["10"] = 10;
  c.Samples["10"] = 2;
  c.CmPerS["28"] = 40;  // estimated
  // The estimate of 40 at step 28 is cut to 1.3 × the fastest measured speed, 1.3 × 10 = 13.
  EXPECT_DOUBLE_EQ(vKurveFuerStufe(&c, 28), 13);
  TrainLearnedCurve nurHand;
  nurHand.CmPerS["10"] = 10;
  nurHand.Samples["10"] = 2;
  nurHand.Hand["10"] = true;
  // A step set by hand is no measurement, so there is no cap. The speed then grows in proportion
  // to the step: 10 × 20 / 10 = 20.
  EXPECT_DOUBLE_EQ(vKurveFuerStufe(&nurHand, 20), 20);
}

TEST(KurvenLog, StretchesWhoseLengthsDisagreeAreLeftOut) {
  auto probe = [](const std::string& wo, double dist, double cmS) {
    curveSample s;
    s.Train = "T";
    s.Step = 10;
    s.Source = "block";
    s.Where = wo;
    s.Dist = dist;
    s.CmS = cmS;
    s.Taken = true;
    return s;
  };
  // The same stretch was recorded with 200 and 210 cm, 5 percent apart. Its length cannot be
  // relied on, and with it gone B>C has nothing to be compared with, so there are no findings at
  // all.
  std::vector<curveSample> weit{probe("A>B", 200, 20), probe("A>B", 210, 20),
                                probe("B>C", 100, 10)};
  EXPECT_TRUE(streckenBefunde(weit).empty());
  // 200 and 203 cm are 1.5 percent apart and pass as one length.
  std::vector<curveSample> nah{probe("A>B", 200, 20), probe("A>B", 203, 20),
                               probe("B>C", 100, 10)};
  std::vector<streckenBefund> b = streckenBefunde(nah);
  ASSERT_EQ(b.size(), 2u);
  // The largest deviation comes first. B>C ran at 10 cm/s against the usual 20, which is -50
  // percent. Its 100 cm took 10 s, and at 20 cm/s that would have been 200 cm, the length given in
  // `sollCm`.
  EXPECT_EQ(b[0].where, "B>C");
  EXPECT_DOUBLE_EQ(b[0].prozent, -50);
  EXPECT_DOUBLE_EQ(b[0].sollCm, 200);
  EXPECT_EQ(b[1].n, 2);
  EXPECT_DOUBLE_EQ(b[1].prozent, 0);
  json::Value::Object bilanz = curveLogBilanz(nah);
  EXPECT_EQ(bilanz["gesamt"].asNumber(), 3);
  EXPECT_EQ(bilanz["weichenStufen"].asNumber(), 0);
}

TEST(KurvenLog, ViaLabelsAndTheNotMeasuredSample) {
  follower::FollowerHop hop;
  hop.ConnCm = 12;
  hop.Via.push_back({});
  hop.Via.back().ID = "W1";
  hop.Via.back().Name = "  Weiche 1 ";
  hop.Via.push_back({});
  hop.Via.back().ID = "W2";
  hop.Via.push_back({});
  // All three entries are counted, but the label holds only those that can be named: the trimmed
  // name, otherwise the ID. The last one has neither and leaves no empty place between commas.
  EXPECT_EQ(viaInfo(&hop), (std::pair<int64_t, std::string>{3, "Weiche 1, W2"}));
  follower::followerTrainState st;
  st.BlockID = "A";
  st.ArmStep = 7;
  follower::FollowerBlock a;
  a.CmLen = 188;
  // The time is given in seconds, and 4000 s is beyond the 3600 s a window may last. Time and
  // speed are therefore stored as 0, while the distance, block 188 + connection 12 = 200 cm, is
  // kept.
  curveSample s = keinMessSample("T", st, &a, "B", "warum", 4000, &hop);
  EXPECT_EQ(s.Where, "A>B");
  EXPECT_EQ(s.Dt, 0);
  EXPECT_EQ(s.Dist, 200);
  EXPECT_EQ(s.CmS, 0);
  // With a plausible 10 s the rejected sample does show its speed, 200 / 10 = 20 cm/s.
  EXPECT_EQ(keinMessSample("T", st, &a, "B", "warum", 10, &hop).CmS, 20);
}

// The curve laid out by step answers each step exactly as the curve's tables do when asked by
// key, also for keys no step is written as, steps outside the layout, long pass lists and the
// curves with no tables at all.
TEST(StufenSicht, AnswersEveryStepAsTheTablesDo) {
  struct Fall {
    const char* was;
    std::function<void(TrainLearnedCurve&)> bauen;
  };
  // Replaces the entry of the step, both directions at once.
  auto paare = [](TrainLearnedCurve& c, int64_t s, std::vector<double> vor,
                  std::vector<double> rueck) {
    c.BlockBelege[std::to_string(s)] = project::BlockBeleg{vor, rueck};
  };
  const Fall faelle[] = {
      {"null tables", [](TrainLearnedCurve&) {}},
      {"empty tables",
       [](TrainLearnedCurve& c) {
         // Empty tables are a different state from the null tables of the row before, and the two
         // must give the same answers.
         c.CmPerS = project::StufenTabelle<double>::makeEmpty();
         c.Samples = project::StufenTabelle<int64_t>::makeEmpty();
         c.BlockBelege = project::StufenTabelle<std::optional<project::BlockBeleg>>::makeEmpty();
       }},
      {"126 steps, every second measured forward",
       [&](TrainLearnedCurve& c) {
         c.Steps = 126;
         c.EinmessPlan = 1;
         for (int64_t s = 1; s <= 126; ++s) {
           const std::string k = std::to_string(s);
           const double v = 0.3 * static_cast<double>(s) + 0.0006 * static_cast<double>(s * s);
           c.CmPerS[k] = v;
           // Odd steps and those above 120 keep a speed but no samples, so estimated steps lie
           // between the measured ones and above them.
           if (s % 2 != 0 || s > 120) continue;
           c.Samples[k] = 3;
           c.MessRichtung[k] = 1;
           paare(c, s, {v, v * 1.02, v * 0.99}, {});
         }
       }},
      {"keys no step is written as, steps beyond the layout, a pass entry without passes",
       [&](TrainLearnedCurve& c) {
         // A step is looked up by its plain decimal form, so "07", "-0" and "abc" belong to no
         // step. "140" and "200" are proper keys, but of steps the layout has no room for.
         for (const char* k : {"07", "-1", "0", "-0", "abc", "140", "200", "12", "13"}) {
           c.CmPerS[k] = 9;
           c.Samples[k] = 2;
           c.Uebernommen[k] = true;
         }
         c.UebernommenVon = "tachrin";
         // Step 12 is marked backwards only. Step 13 has samples but no direction bit, which means
         // both ways.
         c.MessRichtung["12"] = 2;
         c.MessRichtung["13"] = 0;
         c.Hand["13"] = true;
         c.Hand["07"] = true;
         for (const char* k : {"07", "-1", "0", "140", "200", "abc"})
           c.BlockBelege[k] = project::BlockBeleg{{20, 21}, {30, 31}};
         // The key exists but holds no value, which must read like an entry with two empty lists.
         c.BlockBelege["12"] = std::nullopt;
         paare(c, 14, {}, {8, 8.5});
         paare(c, 134, {50, 51}, {});
         paare(c, 136, {52, 53}, {});
       }},
      {"more passes in a window than fit on the stack",
       [&](TrainLearnedCurve& c) {
         c.Steps = 126;
         // No two passes agree but the newest of step 34 and the oldest of step 30: only a
         // window over both finds a pair.
         for (int64_t s = 30; s <= 40; ++s) {
           std::vector<double> vor;
           // Neighbouring powers of 1.16 are 16 percent apart, just over the 15 percent allowed
           // for a pair. The exponent runs on from step to step, so no two steps share a value
           // either.
           for (int64_t i = 0; i < 20; ++i)
             vor.push_back(std::pow(1.16, static_cast<double>(20 * (s - 30) + i)));
           // The newest pass of step 34 becomes 1.005, close to the oldest of step 30, 1.16^0 = 1.
           // To 1.16, the next one there, it is still over 15 percent.
           if (s == 34) vor.back() = 1.005;
           paare(c, s, vor, {});
           c.CmPerS[std::to_string(s)] = static_cast<double>(s);
           c.Samples[std::to_string(s)] = 1;
         }
       }},
      {"start values of a measuring run, a few passes, one step by hand",
       [&](TrainLearnedCurve& c) {
         c.EinmessPlan = 1;
         for (int64_t s = 1; s <= 28; ++s) {
           c.CmPerS[std::to_string(s)] = 1.5 * static_cast<double>(s);
           c.Samples[std::to_string(s)] = 1;
           // Every third step is left as a measurement, so measured steps and start values
           // alternate. Step 9 is one of the measured ones and is then marked by hand.
           c.Uebernommen[std::to_string(s)] = s % 3 != 0;
         }
         c.UebernommenVon = "messfahrt";
         c.Hand["9"] = true;
         paare(c, 6, {9, 9.2}, {9.1});
         paare(c, 21, {30}, {31, 31.5, 40});
       }},
      {"a low range sampled out of the plan, its top step by hand",
       [&](TrainLearnedCurve& c) {
         for (int64_t s = 1; s <= 10; ++s) {
           c.CmPerS[std::to_string(s)] = 2.0 * static_cast<double>(s);
           c.Samples[std::to_string(s)] = 2;
         }
         // The hand mark is on the highest sampled step, so the highest step measured by driving
         // is a different one.
         c.Hand["10"] = true;
         paare(c, 5, {10, 10.1}, {});
       }},
      {"the same range reaching up by a sample key written with a leading zero",
       [&](TrainLearnedCurve& c) {
         for (int64_t s = 1; s <= 10; ++s) {
           c.CmPerS[std::to_string(s)] = 2.0 * static_cast<double>(s);
           c.Samples[std::to_string(s)] = 2;
         }
         // A lookup of step 21 asks for "21" and misses this key, while a walk over the sample
         // keys still meets it. The laid-out view has to keep both effects.
         c.CmPerS["021"] = 42;
         c.Samples["021"] = 1;
       }},
  };
  // The speeds are compared exactly, not within a tolerance: both ways must do the same arithmetic
  // in the same order.
  auto gleich = [](BelegPaar a, BelegPaar b) { return a.gefunden == b.gefunden && a.cmS == b.cmS; };
  auto liste = [](std::span<const double> l) { return std::vector<double>(l.begin(), l.end()); };
  const einmessGrenzenWerte grenzen[] = {einmessGrenzen(0, nullptr, 87),
                                         einmessGrenzen(120, nullptr, 87),
                                         einmessGrenzen(30, nullptr, 160)};
  std::vector<std::pair<const char*, std::optional<TrainLearnedCurve>>> kurven;
  kurven.emplace_back("no curve", std::nullopt);
  for (const Fall& f : faelle) {
    TrainLearnedCurve c;
    f.bauen(c);
    kurven.emplace_back(f.was, std::move(c));
  }
  for (const auto& [was, k] : kurven) {
    // The views refer to the curve inside `kurven`, so the vector must not grow or be changed
    // while they are in use.
    const TrainLearnedCurve* c = k ? &*k : nullptr;
    const stufenSicht v(c);
    // Two views of one curve: `v` copies the tables into an array by step, while `d` goes to the
    // tables by key and serves as the reference. Both have to work for a null curve as well.
    const stufenSicht d = stufenSicht::direkt(c);
    ASSERT_TRUE(v.ausgelegt() && !d.ausgelegt());
    for (bool fwd : {true, false}) {
      EXPECT_EQ(richtungBefahren(v, fwd), richtungBefahren(c, fwd)) << was;
      // The range goes past both ends on purpose: negative steps, 0, steps above 126 and steps
      // outside the layout must get the tables' answers, too.
      for (int64_t s = -2; s <= 150; ++s) {
        SCOPED_TRACE(testing::Message() << was << ", step " << s << (fwd ? " forward" : " back"));
        EXPECT_EQ(stufeGemessen(v, s, fwd), stufeGemessen(c, s, fwd));
        EXPECT_EQ(stufeZweimalGemessen(v, s, fwd), stufeZweimalGemessen(c, s, fwd));
        EXPECT_EQ(v.gemessen(s, fwd), stufeGemessen(c, s, fwd));
        EXPECT_EQ(v.zweimalGemessen(s, fwd), stufeZweimalGemessen(c, s, fwd));
        EXPECT_EQ(stufeStartwert(v, s), stufeStartwert(c, s));
        EXPECT_EQ(liste(v.belege(s, fwd)), blockBelege(c, s, fwd));
        EXPECT_TRUE(gleich(v.gesetzt(s, fwd), stuetzGesetztAb(c, s, fwd, 0, 1)));
        // The lowest step 33 cuts through the passes at 30 to 40, so the view has to leave out
        // part of a window and not just shift it.
        for (int64_t fenster : {0, 1, 2, 4})
          for (int64_t unterste : {0, 1, 3, 33})
            EXPECT_TRUE(gleich(stuetzGesetztAb(v, s, fwd, fenster, unterste),
                               stuetzGesetztAb(d, s, fwd, fenster, unterste)))
                << fenster << " " << unterste;
        for (int64_t n : {0, 28, 126, 200})
          for (double start : {0.0, 40.0})
            EXPECT_EQ(einmessAnnCmS(v, s, fwd, n, start), einmessAnnCmS(d, s, fwd, n, start))
                << n << " " << start;
      }
    }
    for (int64_t stufen : {0, 14, 28, 126})
      for (const einmessGrenzenWerte& g : grenzen) {
        // The stand is built from nearly all the questions above, so comparing it whole catches
        // differences in how they are combined.
        EXPECT_EQ(einmessStandVon(v, stufen, g, 0), einmessStandVon(d, stufen, g, 0))
            << was << ", " << stufen << " steps";
        EXPECT_EQ(einmessStandVon(v, stufen, g, 20), einmessStandVon(d, stufen, g, 20))
            << was << ", " << stufen << " steps";
      }
  }
}

// No two passes agree but the newest of step 34 and the oldest of step 30: a window over both
// finds them among a hundred passes.
TEST(StufenSicht, AWindowsPassesAreSearchedWholeHoweverMany) {
  TrainLearnedCurve c;
  for (int64_t s = 30; s <= 40; ++s) {
    project::BlockBeleg b;
    for (int64_t i = 0; i < 20; ++i)
      b.Vor.push_back(std::pow(1.16, static_cast<double>(20 * (s - 30) + i)));
    if (s == 34) b.Vor.back() = 1.005;
    c.BlockBelege[std::to_string(s)] = b;
  }
  // Both kinds of view are checked against fixed results, because comparing them only with each
  // other would not notice a mistake they share.
  for (const stufenSicht& v : {stufenSicht(&c), stufenSicht::direkt(&c)}) {
    // One step either side of 32 is 31 to 33, which holds neither of the two matching passes. Two
    // steps either side reach both 30 and 34.
    EXPECT_FALSE(stuetzGesetztAb(v, 32, true, 1, 1).gefunden);
    const BelegPaar p = stuetzGesetztAb(v, 32, true, 2, 1);
    EXPECT_TRUE(p.gefunden);
    EXPECT_DOUBLE_EQ(p.cmS, (1.005 + 1) / 2);
    // The window of 28 to 36 would hold the pair, but the lowest step 31 takes away step 30 and
    // with it one half.
    EXPECT_FALSE(stuetzGesetztAb(v, 32, true, 4, 31).gefunden) << "step 30 below the lowest";
  }
}

// The view is for the curve it was taken of, in the state it was taken in.
TEST(StufenSicht, ShowsTheCurveOnlyUntilATableIsWritten) {
  TrainLearnedCurve c;
  lerneStufe(&c, 5, true, "block", 10);
  stufenSicht v(&c);
  EXPECT_TRUE(v.zeigt(&c));
  // The copy has the same contents, yet the view belongs to one object: a copy may be written
  // without the view noticing.
  const TrainLearnedCurve kopie = c;
  EXPECT_FALSE(v.zeigt(&kopie)) << "another object";
  EXPECT_FALSE(v.zeigt(nullptr));
  // One writer for each part of the curve the view reads. A part left unwatched would let a stale
  // view pass as current. The source of the start values is a plain string but decides whether
  // they count, so it is watched as well.
  const std::function<void()> schreiber[] = {
      [&] { c.CmPerS["6"] = 1; },
      [&] { c.Samples["6"] = 1; },
      [&] { c.Uebernommen["6"] = true; },
      [&] { c.MessRichtung["6"] = 1; },
      [&] { c.BlockBelege["5"]->Vor.push_back(11); },
      [&] { c.Hand["6"] = true; },
      [&] { c.UebernommenVon = "messfahrt"; },
  };
  for (size_t i = 0; i < std::size(schreiber); ++i) {
    schreiber[i]();
    EXPECT_FALSE(v.zeigt(&c)) << "writer " << i;
    // The view is taken again after each writer, so the next one starts from a current view and
    // has to make it stale by itself.
    v.nehmen(&c);
    EXPECT_TRUE(v.zeigt(&c)) << "writer " << i;
  }
  // The pass pushed by the fifth writer has to arrive in the view next to the first one.
  const std::span<const double> b = v.belege(5, true);
  EXPECT_EQ(std::vector<double>(b.begin(), b.end()), (std::vector<double>{10, 11}));
}

// A view taken again of a curve written through `setzen` alone is brought up to the entries
// written: whether a direction was driven must follow each value, down as well as up.
TEST(StufenSicht, FollowsTheDrivenDirectionsThroughEveryValueWritten) {
  TrainLearnedCurve c;
  for (int64_t s = 1; s <= 28; ++s) c.CmPerS[std::to_string(s)] = 2.0 * static_cast<double>(s);
  // All the entries are created now with empty values, because adding a key later would force a
  // new layout. The steps below then only change values in place, which is the path under test.
  c.Samples["3"] = 0;
  c.Samples["5"] = 0;
  c.MessRichtung["3"] = 0;
  c.Hand["3"] = false;
  for (const char* k : {"0", "3", "5"}) c.BlockBelege[k] = project::BlockBeleg{};
  // The lookup goes through the const table, which leaves `setzen` as the only write.
  auto setzen = [](auto& t, const char* k, auto w) { t.setzen(std::as_const(t).find(k), w); };
  // Appends a pass, or clears that direction's list when `w` is empty. The change happens inside
  // `setzenMit`, so the table knows which entry was written.
  auto belegen = [&](const char* k, bool fwd, std::optional<double> w) {
    c.BlockBelege.setzenMit(std::as_const(c.BlockBelege).find(k),
                            [&](std::optional<project::BlockBeleg>& b) {
                              json::List<double>& l = fwd ? b->Vor : b->Rueck;
                              if (w)
                                l.push_back(*w);
                              else
                                l.clear();
                            });
  };
  struct Schritt {
    const char* was;
    std::function<void()> schreiben;
    bool vor, rueck;
  };
  // A direction counts as driven through samples, with direction 0 meaning both, or through
  // passes. Several steps can support it at once: when the passes of step 5 go, backwards ends,
  // but forwards is still held by steps 0 and 3 and ends only with the last of them.
  const Schritt schritte[] = {
      {"step 3 sampled", [&] { setzen(c.Samples, "3", int64_t{2}); }, true, true},
      {"step 3 forward only", [&] { setzen(c.MessRichtung, "3", kRichtungVor); }, true, false},
      {"step 3 by hand", [&] { setzen(c.Hand, "3", true); }, false, false},
      {"a pass back at step 5", [&] { belegen("5", false, 9); }, false, true},
      {"a pass forward at step 0", [&] { belegen("0", true, 1); }, true, true},
      {"step 3 no longer by hand", [&] { setzen(c.Hand, "3", false); }, true, true},
      {"two passes forward at step 3",
       [&] {
         belegen("3", true, 6);
         belegen("3", true, 6.1);
       },
       true, true},
      {"step 3 without samples", [&] { setzen(c.Samples, "3", int64_t{0}); }, true, true},
      {"step 5's passes cleared", [&] { belegen("5", false, std::nullopt); }, true, false},
      {"step 0's passes cleared", [&] { belegen("0", true, std::nullopt); }, true, false},
      {"step 3's passes cleared", [&] { belegen("3", true, std::nullopt); }, false, false},
  };
  const einmessGrenzenWerte g = einmessGrenzen(0, nullptr, 87);
  stufenSicht v(&c);
  for (const Schritt& s : schritte) {
    SCOPED_TRACE(s.was);
    s.schreiben();
    // The same view is carried through all the steps, so a count that is wrong once stays wrong in
    // the later rows. The direct view is taken fresh each time for comparison.
    v.nehmen(&c);
    const stufenSicht d = stufenSicht::direkt(&c);
    EXPECT_EQ(richtungBefahren(v, true), s.vor);
    EXPECT_EQ(richtungBefahren(v, false), s.rueck);
    EXPECT_EQ(richtungBefahren(d, true), s.vor);
    EXPECT_EQ(richtungBefahren(d, false), s.rueck);
    // These steps cover the three that are written, 0, 3 and 5, and neighbours that must not
    // change.
    for (int64_t st = 0; st <= 6; ++st)
      for (bool fwd : {true, false}) {
        EXPECT_EQ(v.gemessen(st, fwd), stufeGemessen(&c, st, fwd)) << st;
        EXPECT_EQ(v.zweimalGemessen(st, fwd), stufeZweimalGemessen(&c, st, fwd)) << st;
      }
    for (double top : {0.0, 6.0})
      EXPECT_EQ(einmessStandVon(v, 28, g, top), einmessStandVon(d, 28, g, top));
  }
}

// A view taken again lays out anew only the tables whose writes it cannot follow, entries come
// or gone or more written than a table keeps a record of, while the others are written in
// place in the same stretch: it then answers every step as a view taken afresh, steps a table
// no longer holds included.
TEST(StufenSicht, LaysOutAgainOnlyTheTablesWhoseEntriesCameOrWent) {
  TrainLearnedCurve c;
  c.Steps = 28;
  for (int64_t s = 1; s <= 28; ++s) {
    c.CmPerS[std::to_string(s)] = 2.0 * static_cast<double>(s);
    c.Samples[std::to_string(s)] = 3;
  }
  c.Uebernommen["4"] = true;
  c.UebernommenVon = "messfahrt";
  auto setzen = [](auto& t, const char* k, auto w) { t.setzen(std::as_const(t).find(k), w); };
  struct Schritt {
    const char* was;
    std::function<void()> schreiben;
  };
  const Schritt schritte[] = {
      {"a first pass: direction and pass entries come, speed and samples written in place",
       [&] { lerneStufe(&c, 7, true, "block", 14.2); }},
      {"a second pass pairs it", [&] { lerneStufe(&c, 7, true, "block", 14.1); }},
      {"the pass entry erased, a speed written in place",
       [&] {
         // An entry that goes and a value written in place fall between two takes of the view: the
         // pass table needs a new layout, the speeds only an update, and neither may be forgotten
         // over the other.
         c.BlockBelege.erase("7");
         setzen(c.CmPerS, "7", 13.0);
       }},
      {"passes at two steps, one of them back", [&] {
         lerneStufe(&c, 9, false, "block", 18);
         lerneStufe(&c, 9, false, "block", 18.2);
         lerneStufe(&c, 12, true, "block", 24);
       }},
      {"a sample key no step reads as", [&] { c.Samples["07"] = 2; }},
      {"that key gone again, the start mark too",
       [&] {
         c.Samples.erase("07");
         c.Uebernommen.erase("4");
       }},
      {"more speeds written than the record keeps, a direction entry gone",
       [&] {
         // 3 × 28 = 84 writes go beyond the record of a table that stays otherwise unchanged. The
         // view must notice that the record is incomplete and not apply only its latest part. The
         // last round leaves 3 × s + 2.
         for (int i = 0; i < 3; ++i)
           for (int64_t s = 1; s <= 28; ++s)
             setzen(c.CmPerS, std::to_string(s).c_str(), static_cast<double>(3 * s + i));
         c.MessRichtung.erase("9");
       }},
      {"a hand mark set, then the pass table emptied",
       [&] {
         c.Hand["12"] = true;
         // The whole table becomes null at once, so passes of steps 9 and 12 that the view still
         // holds have to disappear.
         c.BlockBelege.setNull();
       }},
  };
  auto gleich = [](BelegPaar a, BelegPaar b) { return a.gefunden == b.gefunden && a.cmS == b.cmS; };
  auto liste = [](std::span<const double> l) { return std::vector<double>(l.begin(), l.end()); };
  const einmessGrenzenWerte g = einmessGrenzen(0, nullptr, 87);
  stufenSicht v(&c);
  for (const Schritt& s : schritte) {
    SCOPED_TRACE(s.was);
    s.schreiben();
    v.nehmen(&c);
    // Built from nothing on the current curve, this view shows what the updated one should look
    // like inside, not only what it should answer.
    const stufenSicht f(&c);
    ASSERT_TRUE(v.zeigt(&c));
    // The updated view must also come to the same verdict as a fresh one on whether samples and
    // passes are laid out at all.
    EXPECT_EQ(v.probenAusgelegt(), f.probenAusgelegt());
    EXPECT_EQ(v.belegeAusgelegt(), f.belegeAusgelegt());
    for (bool fwd : {true, false}) {
      EXPECT_EQ(v.befahren(fwd), f.befahren(fwd));
      EXPECT_EQ(richtungBefahren(v, fwd), richtungBefahren(&c, fwd));
      // The single cells compared here exist only for the laid-out steps, so the loop ends at
      // `kStufen`.
      for (int64_t st = 0; st < stufenSicht::kStufen; ++st) {
        SCOPED_TRACE(testing::Message() << "step " << st << (fwd ? " forward" : " back"));
        EXPECT_EQ(v.cmS(st), f.cmS(st));
        EXPECT_EQ(v.proben(st), f.proben(st));
        EXPECT_EQ(v.richtung(st), f.richtung(st));
        EXPECT_EQ(v.uebernommen(st), f.uebernommen(st));
        EXPECT_EQ(v.hand(st), f.hand(st));
        EXPECT_EQ(v.beleg(st), f.beleg(st));
        // Passes are checked against the tables too, so a list left over from an erased entry
        // shows up even if both views held it.
        EXPECT_EQ(liste(v.belege(st, fwd)), blockBelege(&c, st, fwd));
        EXPECT_EQ(v.gemessen(st, fwd), stufeGemessen(&c, st, fwd));
        EXPECT_EQ(v.zweimalGemessen(st, fwd), stufeZweimalGemessen(&c, st, fwd));
        EXPECT_TRUE(gleich(v.gesetzt(st, fwd), stuetzGesetztAb(&c, st, fwd, 0, 1)));
      }
    }
    // The stand from the updated view is compared with one built straight from the curve.
    EXPECT_EQ(einmessStandVon(v, 28, g, 0), einmessStandVon(&c, 28, g, 0));
  }
}

}  // namespace
}  // namespace talvor::kennlinie
