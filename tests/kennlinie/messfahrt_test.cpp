// The measuring runs' pure parts: ladder and next rung with its logbook lines, the rest rule,
// support steps and raster, and the gate calibration's plan, plausibility test and merge.
#include "kennlinie/messfahrt.h"

#include <gtest/gtest.h>

#include "einheit/einheit.h"

namespace talvor::kennlinie {
namespace {

using namespace std::chrono_literals;
using Stufen = std::vector<int64_t>;

// The ladder has two parts: a rise to the top step, then a low tail that runs downwards. For 28
// steps at 1:87 the rise is 4 to 28 and the tail is 6, 2. At 1:22.5 the rise starts higher, at 7,
// and step 4 moves into the tail.
TEST(MessfahrtLeiter, RungsFollowStepCountAndScale) {
  struct Fall {
    int64_t stufen;
    double nenner;
    Stufen leiter;
    // Number of rungs in the rise, counted from the front of `leiter`; the rungs behind it are the
    // tail. With seven rising rungs at 1:22.5 the tail is 6, 4, 2.
    int64_t auf;
  };
  const Stufen s28{4, 7, 10, 14, 18, 21, 25, 28, 6, 2};
  // Step counts 0 and 1 both give the ladder for 28 steps, so a locomotive without a usable count
  // still gets a run.
  for (const Fall& f : {
           Fall{28, 87, s28, 8}, Fall{126, 87, {18, 32, 45, 63, 81, 95, 113, 126, 27, 9}, 8},
           Fall{14, 87, {2, 4, 5, 7, 9, 11, 13, 14, 3}, 8},
           Fall{28, 22.5, {7, 10, 14, 18, 21, 25, 28, 6, 4, 2}, 7}, Fall{0, 87, s28, 8},
           Fall{1, 0, s28, 8},  // no scale: 1:87
       }) {
    const messfahrtLeiterStufen l = messfahrtLeiter(f.stufen, f.nenner);
    EXPECT_EQ(l.leiter, f.leiter) << f.stufen << " at 1:" << f.nenner;
    EXPECT_EQ(l.auf, f.auf) << f.stufen << " at 1:" << f.nenner;
  }
  // The text runs through the tail as well: the closing 3 comes after the top step 14.
  EXPECT_EQ(leiterText(neuerMessfahrtState(14, {}, 87)), "2 → 4 → 5 → 7 → 9 → 11 → 13 → 14 → 3");
}

// A curve at 2 cm/s per step, its rungs 4 … 18 set forward by agreeing block passes.
class NaechsteStufe : public testing::Test {
 protected:
  // The speeds sit on every fourth step, so rungs such as 7, 10 and 21 have no entry of their own
  // and lie between two known steps.
  void SetUp() override {
    for (int64_t s : {4, 8, 12, 16, 20, 24, 28}) {
      c.CmPerS[std::to_string(s)] = 2.0 * static_cast<double>(s);
      c.Samples[std::to_string(s)] = 3;
    }
    for (int64_t s : {4, 7, 10, 14, 18}) {
      const double v = 2.0 * static_cast<double>(s);
      // The two forward passes differ by 5 percent, which counts as agreement and sets the rung at
      // their mean, for rung 7 (14 + 14.7) / 2 = 14.35 cm/s. The backward list stays empty, so
      // backwards none of these rungs is set.
      c.BlockBelege[std::to_string(s)] = project::BlockBeleg{{v, v * 1.05}, {}};
    }
  }
  TrainLearnedCurve c;
  messfahrtState st = neuerMessfahrtState(28, {}, 87);
};

TEST_F(NaechsteStufe, ARungOverTheCapStrikesTheRestOfTheRiseButNotTheLowTail) {
  // On this curve's line rung 21 stands at 42 cm/s, over the cap of 40, while 18 at 36 is below
  // it. The search for the next rung strikes 21 and the higher rungs 25 and 28 itself, then goes
  // on to the tail, where 6 is the first open rung.
  EXPECT_EQ(naechsteStufe(st, &c, true, 28, {.cap = 40}), 6);
  for (int64_t r : {21, 25, 28}) {
    EXPECT_TRUE(st.Gestrichen[r]) << r;
    EXPECT_EQ(st.Grund[r], "grenze") << r;
  }
  EXPECT_FALSE(st.Gestrichen[6]);
  EXPECT_EQ(erledigt(st, &c, true), 8);  // five set, three struck
  // Set forward only: after a reversal the low rungs are open again, the struck ones stay struck.
  EXPECT_EQ(naechsteStufe(st, &c, false, 28, {.cap = 40}), 4);
  EXPECT_EQ(erledigt(st, &c, false), 3);
  // Strikes are kept in the state: calling without a cap does not bring 21 back, so the answer is
  // again 6.
  EXPECT_EQ(naechsteStufe(st, &c, true, 28, {}), 6);  // no limit: nothing new struck
}

TEST_F(NaechsteStufe, FourAttemptsStrikeARungAndEachRungIsReportedOnce) {
  // The unit is a global setting, false for km/h and true for mph. Each test that reads speeds as
  // text sets it first, and one that switches to mph puts it back, or later tests would see the
  // wrong unit.
  einheit::Setzen(false);
  // Without its passes rung 4 is open again, and the four attempts entered next are then what
  // decides about it.
  c.BlockBelege.erase("4");
  st.Versuche[4] = 4;
  // Rung 4 is struck during this call. The rungs 7 to 18 are already set, so 21 is the next one to
  // drive.
  EXPECT_EQ(naechsteStufe(st, &c, true, 28, {}), 21);
  EXPECT_EQ(st.Grund[4], "versuche");
  const std::vector<std::string> z = messfahrtRungZeilen(st, &c, true, 87);
  // One line for the struck rung 4 and one each for the set rungs 7, 10, 14 and 18.
  ASSERT_EQ(z.size(), 5u);
  EXPECT_EQ(z[0], "Messfahrt: FS 4 gestrichen — nach 4 Anläufen kein sauberes Paar — übersprungen");
  // 14.35 cm/s × 0.036 × 87 = 44.9 km/h.
  EXPECT_EQ(z[1], "Messfahrt: FS 7 vorwärts gesetzt — 45 km/h (Leiter 2 von 10)");
  // The state remembers which rungs were reported, so the same call a second time has nothing to
  // say. A rung struck or set later still gets its line.
  EXPECT_TRUE(messfahrtRungZeilen(st, &c, true, 87).empty());
  st.Gestrichen[21] = true;
  st.Grund[21] = "grenze";
  EXPECT_EQ(messfahrtRungZeilen(st, &c, true, 87),
            std::vector<std::string>{"Messfahrt: FS 21 gestrichen — über der Obergrenze "
                                     "(Anlagen-Tempo, Vmax oder Leine) — wird nicht gefahren"});
  einheit::Setzen(true);
  c.BlockBelege["25"] = project::BlockBeleg{{50, 50}, {}};
  // 50 cm/s × 0.036 × 87 = 156.6 km/h, which is 97 mph. The rung's number is its place in the
  // whole ladder, tail included, so 25 is the seventh of ten.
  EXPECT_EQ(
      messfahrtRungZeilen(st, &c, true, 87),
      std::vector<std::string>{"Messfahrt: FS 25 vorwärts gesetzt — 97 mph (Leiter 7 von 10)"});
  einheit::Setzen(false);
  // Clearing removes the passes from the curve, but strikes live in the run's state. Rungs 4 and
  // 21 therefore still count as done.
  messfahrtBelegeRaeumen(&c, st.Leiter);
  EXPECT_EQ(erledigt(st, &c, true), 2);  // only the struck ones
}

TEST(EinmessRuhe, TheRestDoublesPerFailureOfOneCategoryUpTo60Minutes) {
  einmessRuhe ruhe;
  const base::Time t0 = base::Time::fromUnix(1000);
  // The rest goes 2, 4, 8, 16, 32 minutes, then stops at 60 where doubling would give 64. A
  // failure of another category starts again at 2 minutes.
  const std::vector<std::pair<std::string, int64_t>> folge{
      {"melder", 2},  {"melder", 4},  {"melder", 8},  {"melder", 16},
      {"melder", 32}, {"melder", 60}, {"melder", 60}, {"grenze", 2}};
  for (const auto& [kategorie, minuten] : folge) {
    einmessRuheMerken(ruhe, "B", 10, kategorie, t0);
    // Rests are kept under block and step together, here `B#10`. Every failure is entered at the
    // same `t0`, so the difference is the full length of the latest rest.
    EXPECT_EQ(ruhe["B#10"].Bis.sub(t0), std::chrono::minutes(minuten)) << kategorie;
  }
  // With the one from the list these make three failures of "grenze", so the rest is 8 minutes.
  // The earlier "melder" failures no longer count in the text.
  einmessRuheMerken(ruhe, "B", 10, "grenze", t0);
  einmessRuheMerken(ruhe, "B", 10, "grenze", t0);
  // The remaining time is rounded up to whole minutes: 7 min 30 s reads as 8, and the last 10 s
  // below still read as 1, so a running rest is not shown as 0 min.
  EXPECT_EQ(einmessRuheGrund(ruhe, "B", "Block B", 10, t0.add(30s)),
            "Stufe 10 in Block B: 3 vergeblich, Ruhe noch 8 min");
  EXPECT_EQ(einmessRuheGrund(ruhe, "B", "Block B", 10, t0.add(7min + 50s)),
            "Stufe 10 in Block B: 3 vergeblich, Ruhe noch 1 min");
  // The end itself is already outside the rest: at exactly 8 minutes the step is free.
  EXPECT_EQ(einmessRuheGrund(ruhe, "B", "Block B", 10, t0.add(8min)), "");
  EXPECT_EQ(einmessRuheGrund(ruhe, "B", "Block B", 14, t0), "");  // another step
  einmessRuheLoesen(ruhe, "B", 10);
  EXPECT_EQ(einmessRuheGrund(ruhe, "B", "Block B", 10, t0), "");
  einmessRuheMerken(ruhe, "", 10, "melder", t0);  // no block: nothing kept
  einmessRuheMerken(ruhe, "B", 0, "melder", t0);
  // Releasing must remove the entry, not just shorten it, and asking about step 14 must not have
  // created one.
  EXPECT_TRUE(ruhe.empty());
}

TEST(EinmessStand, SupportStepsAndRaster) {
  struct Fall {
    int64_t stufen;
    double nenner;
    einmessStuetz s;
  };
  // Middle, slow and fast lie at half, a quarter and three quarters of the step count, rounded up
  // at a half: 126 gives 63, 31.5 → 32 and 94.5 → 95. A 0 means that the support step does not
  // exist. With three steps only the middle, 1.5 → 2, is left.
  for (const Fall& f :
       {Fall{28, 87, {4, 14, 7, 21}}, Fall{14, 87, {2, 7, 4, 11}}, Fall{126, 87, {18, 63, 32, 95}},
        Fall{28, 22.5, {0, 14, 7, 21}}, Fall{0, 0, {4, 14, 7, 21}}, Fall{3, 87, {0, 2, 0, 0}}}) {
    const einmessStuetz s = einmessStuetzstufen(f.stufen, f.nenner);
    EXPECT_EQ((Stufen{s.tastpunkt, s.mitte, s.langsam, s.schnell}),
              (Stufen{f.s.tastpunkt, f.s.mitte, f.s.langsam, f.s.schnell}))
        << f.stufen << " at 1:" << f.nenner;
  }
  // Large step counts are measured on every fifth step from 6: 6 + 24 × 5 = 126 gives 25 entries.
  // With 40 steps the spacing ends at 36 and the top step is added after it. With 14, each step
  // from 2 up is taken.
  const Stufen r = einmessRaster(126);
  ASSERT_EQ(r.size(), 25u);
  EXPECT_EQ(r.front(), 6);
  EXPECT_EQ(r[23], 121);
  EXPECT_EQ(r.back(), 126);
  EXPECT_EQ(einmessRaster(14), (Stufen{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(einmessRaster(40), (Stufen{6, 11, 16, 21, 26, 31, 36, 40}));
}

// A curve at 2 cm/s per step on every fourth step, measured forwards, in the measuring plan.
TrainLearnedCurve geradeKurve() {
  TrainLearnedCurve c;
  for (int64_t s = 4; s <= 28; s += 4) {
    c.CmPerS[std::to_string(s)] = 2.0 * static_cast<double>(s);
    c.Samples[std::to_string(s)] = 1;
    c.MessRichtung[std::to_string(s)] = 1;  // forwards only
  }
  // The plan mark matters to the ladder: with 0 here `einmessStufenLeiter` gives no step.
  c.EinmessPlan = 1;
  return c;
}

// Two equal forward passes set the step at `cmS`. The whole entry is replaced, so backward passes
// stored there before are lost.
void passen(TrainLearnedCurve& c, int64_t step, double cmS) {
  c.BlockBelege[std::to_string(step)] = project::BlockBeleg{{cmS, cmS}, {}};
}

TEST(EinmessStand, TheUpperLimitCutsTheSupportSteps) {
  const TrainLearnedCurve c = geradeKurve();
  struct Fall {
    double ober;
    einmessStuetz s;
  };
  // At 2 cm/s per step the limit allows steps up to `ober` / 2, and 0 means no limit. At 20 cm/s
  // the top is step 10: the middle moves there, the slow step becomes half of it, 5, and the fast
  // one falls away.
  for (const Fall& f : {Fall{0, {4, 14, 7, 21}}, Fall{100, {4, 14, 7, 21}},
                        Fall{34, {4, 14, 7, 17}},  // fast 17 > 14 + 2
                        Fall{32, {4, 14, 7, 0}},   // fast 16 is too close to the middle
                        Fall{20, {4, 10, 5, 0}}}) {
    einmessGrenzenWerte g;
    g.ober = f.ober;
    // This value alone cuts nothing here: with `ober` 0 the fast step 21 stays, although the curve
    // has it at 42 cm/s.
    g.physisch = 40;
    const einmessStuetz s = einmessStuetzKuerzen(&c, einmessStuetzstufen(28, 87), 28, g);
    EXPECT_EQ((Stufen{s.tastpunkt, s.mitte, s.langsam, s.schnell}),
              (Stufen{f.s.tastpunkt, f.s.mitte, f.s.langsam, f.s.schnell}))
        << f.ober;
  }
}

TEST(EinmessStand, UsableOnlyWithTheSupportStepsInOrder) {
  const einmessGrenzenWerte g = einmessGrenzen(0, nullptr, 87);
  EXPECT_DOUBLE_EQ(g.physisch, 40);
  EXPECT_DOUBLE_EQ(g.unten, 9);
  // Without a curve the nominal support steps are used and the whole raster, steps 2 to 28, is
  // open.
  const einmessStand leer = einmessStandVon(nullptr, 28, g, 0);
  EXPECT_EQ((Stufen{leer.Tastpunkt, leer.Mitte, leer.Langsam, leer.Schnell}),
            (Stufen{4, 14, 7, 21}));
  EXPECT_EQ(leer.Phase, "leer");
  EXPECT_EQ(leer.Gesamt, 27);
  EXPECT_EQ(leer.Offen.size(), 27u);
  EXPECT_FALSE(leer.Fertig);

  TrainLearnedCurve c = geradeKurve();
  EXPECT_EQ(einmessStandVon(&c, 28, g, 0).Phase, "stuetz");
  passen(c, 14, 28);
  passen(c, 7, 30);  // slow faster than the middle
  passen(c, 21, 42);
  einmessStand st = einmessStandVon(&c, 28, g, 0);
  // The first index is the direction, 0 for forwards. The second follows the order touch, middle,
  // slow, fast. Being set is only about passes; the order of the speeds is judged separately in
  // `Brauchbar`.
  EXPECT_TRUE(st.Gesetzt[0][1] && st.Gesetzt[0][2] && st.Gesetzt[0][3]);
  EXPECT_FALSE(st.Brauchbar[0]);
  EXPECT_EQ(st.Phase, "stuetz");
  // Now 14 < 28 < 42 cm/s in the order slow, middle, fast. Step 4 still has no passes, so the
  // touch step is not needed for a usable direction.
  passen(c, 7, 14);
  st = einmessStandVon(&c, 28, g, 0);
  EXPECT_TRUE(st.Brauchbar[0]);
  EXPECT_FALSE(st.Brauchbar[1]);  // never driven backwards: it does not hold the phase back
  EXPECT_EQ(st.Phase, "mitmessen");
  EXPECT_DOUBLE_EQ(st.CmS[0][1], 28);
}

TEST(EinmessStand, SupportStepsOutOfOrderLoseTheirPassesInThatDirection) {
  einheit::Setzen(false);
  TrainLearnedCurve c = geradeKurve();
  const einmessGrenzenWerte g = einmessGrenzen(0, nullptr, 87);
  passen(c, 14, 28);
  passen(c, 7, 30);
  passen(c, 20, 42);
  // These backward passes share an entry with the forward ones that are discarded below and have
  // to survive that.
  c.BlockBelege["20"]->Rueck = {40, 40};
  c.BlockBelege["10"] = project::BlockBeleg{{20, 20}, {}};  // no support step near it
  const einmessStand st = einmessStandVon(&c, 28, g, 0);
  ASSERT_FALSE(st.Brauchbar[0]);
  EXPECT_EQ(einmessMonotonieText(st, true, 87),
            "Stützpunkte vorwärts nicht monoton (Mitte FS 14 88 · Langsam FS 7 94 · Schnell FS "
            "20 132 km/h) — Belege verworfen, wird neu gemessen");
  EXPECT_FALSE(einmessMonotonieVerwerfen(&c, st, false));  // backwards they are not all set
  // The passes of all three support steps go, since the order alone does not tell which one is
  // wrong.
  EXPECT_TRUE(einmessMonotonieVerwerfen(&c, st, true));
  for (const char* k : {"7", "14", "20"}) EXPECT_TRUE(c.BlockBelege[k]->Vor.empty()) << k;
  EXPECT_EQ(c.BlockBelege["20"]->Rueck.size(), 2u);
  EXPECT_EQ(c.BlockBelege["10"]->Vor.size(), 2u);
  // The result says whether passes were removed. The old stand still shows the steps out of order,
  // but there is nothing left to clear.
  EXPECT_FALSE(einmessMonotonieVerwerfen(&c, st, true));  // nothing left to discard
}

TEST(EinmessStand, TheCutStepAndItsText) {
  einheit::Setzen(false);
  const TrainLearnedCurve c = geradeKurve();
  struct Fall {
    double ober;
    int64_t schnitt;
  };
  // Nominal 4, 14, 7, 21: the fast step cut (to 20 or away) or the middle step cut.
  for (const Fall& f : {Fall{100, 0}, Fall{40, 20}, Fall{32, 14}, Fall{20, 10}}) {
    einmessGrenzenWerte g = einmessGrenzen(0, nullptr, 87);
    g.ober = f.ober;
    // The result is the highest support step left after a cut, and 0 if the limit cuts nothing. At
    // 32 cm/s the fast step would be 16, too close to the middle, so 14 remains.
    EXPECT_EQ(einmessKuerzungStufe(einmessStandVon(&c, 28, g, 0), 87), f.schnitt) << f.ober;
  }
  // The text names the first step above the one given: step 11 lies between 16 cm/s at step 8 and
  // 24 at step 12, so 22 cm/s × 0.036 × 87 = 68.9 km/h.
  EXPECT_EQ(einmessKuerzungText(&c, 10, 87),
            "FS 11 fährt schon 69 km/h — über der Grenze, Stufen darüber werden nicht angefordert");
}

TEST(EinmessStand, TheLadderLiesJustAboveTheHighestLoadBearingStep) {
  TrainLearnedCurve c = geradeKurve();
  // Measured steps are left at 4, 8 and 12 only. The direction entries of the erased steps remain,
  // but without samples they carry nothing.
  for (const char* k : {"16", "20", "24", "28"}) {
    c.CmPerS.erase(k);
    c.Samples.erase(k);
  }
  const einmessGrenzenWerte g = einmessGrenzen(0, nullptr, 87);
  EXPECT_EQ(einmessStufenLeiter(&c, einmessStandVon(&c, 28, g, 0), true), 13);
  EXPECT_EQ(einmessStufenLeiter(&c, einmessStandVon(&c, 28, g, 0), false), 0);
  // With 126 steps the ladder goes up by five, 12 + 5 = 17, instead of by one as with 28.
  // Backwards the curve was never driven, which gives 0.
  EXPECT_EQ(einmessStufenLeiter(&c, einmessStandVon(&c, 126, g, 0), true), 17);
  c.EinmessPlan = 0;
  EXPECT_EQ(einmessStufenLeiter(&c, einmessStandVon(&c, 28, g, 0), true), 0);
}

TEST(EinmessStand, ARasterStepCountsWhenAStepNearItIsMeasuredTwice) {
  TrainLearnedCurve c;
  c.CmPerS["13"] = 20;
  c.Samples["13"] = 2;
  c.MessRichtung["13"] = 1;
  c.BlockBelege["13"] = project::BlockBeleg{{20, 20}, {}};
  c.Hand["30"] = true;
  const einmessStand st = einmessStandVon(&c, 126, einmessGrenzen(0, nullptr, 87), 0);
  EXPECT_EQ(st.Gesamt, 25);
  EXPECT_EQ(st.Gemessen, 1);  // 11, two steps away
  // Step 13 covers raster step 11, but 16 is three steps away and stays open. Open steps are
  // listed upwards, so 16 follows directly after 6.
  EXPECT_EQ(st.Offen.front(), 6);
  EXPECT_EQ(st.Offen[1], 16);
  EXPECT_EQ(st.Hand, 1);  // 31 holds the hand-set 30 in its window
  EXPECT_FALSE(st.Fertig);
}

// A step count of 0 is taken as 28 and 128 as 126; a limit of 0 means none. This plan starts at
// step 1, unlike the raster, and a limit between two plan steps is added as the last one: 36, then
// 40.
TEST(EinmessTor, ThePlanCoversTheStepsUpToTheLimit) {
  Stufen bis28;
  for (int64_t s = 1; s <= 28; ++s) bis28.push_back(s);
  EXPECT_EQ(einmessPlanSteps(0, 0), bis28);
  EXPECT_EQ(einmessPlanSteps(28, 40), bis28);
  EXPECT_EQ(einmessPlanSteps(14, 0).size(), 14u);
  const Stufen s126 = einmessPlanSteps(128, 0);
  EXPECT_EQ(s126.size(), 26u);
  EXPECT_EQ(s126.back(), 126);
  EXPECT_EQ(s126[1], 6);
  EXPECT_EQ(einmessPlanSteps(128, 40), (Stufen{1, 6, 11, 16, 21, 26, 31, 36, 40}));
}

TEST(EinmessTor, PlausibilityAgainstTheNeighbours) {
  einheit::Setzen(false);
  struct Fall {
    // The lists hold tenths of a km/h, with step 1 at index 0; a 0 stands for no value.
    Stufen gemessen, gespeichert;
    int64_t wert;
    std::string grund;  // empty: plausible
  };
  // The value under test belongs to step 5. Between 30.0 at step 3 and 34.0 at step 7 the trend is
  // 32.0 km/h: 40.0, a quarter above, still passes and 41.0 does not. Without neighbours there is
  // nothing to compare with and any value is accepted.
  for (const Fall& f : {
           Fall{{0, 0, 300}, {}, 200, "langsamer als FS 3 (30.0 km/h)"},
           Fall{{0, 0, 300, 0, 0, 0, 340}, {}, 410, "weit ab vom Trend (erwartet ~32.0 km/h)"},
           Fall{{0, 0, 300, 0, 0, 0, 340}, {}, 400, ""},
           Fall{{}, {0, 0, 0, 0, 0, 0, 200}, 300, "schneller als FS 7 (20.0 km/h)"},
           // The measured value of a step comes before the stored one.
           Fall{{0, 0, 100}, {0, 0, 300}, 150, ""},
           Fall{{}, {}, 999, ""},
       }) {
    const auto [ok, grund] = einmessPlausibel(f.gemessen, f.gespeichert, 5, f.wert);
    EXPECT_EQ(ok, f.grund.empty()) << f.wert;
    EXPECT_EQ(grund, f.grund) << f.wert;
  }
  einheit::Setzen(true);
  EXPECT_EQ(einmessPlausibel({0, 0, 300}, {}, 5, 200).second, "langsamer als FS 3 (18.6 mph)");
  einheit::Setzen(false);
}

TEST(EinmessTor, GapsAreFilledBetweenValuesOnly) {
  Stufen l{0, 100, 0, 0, 200, 0};
  // From 100 at step 2 to 200 at step 5 the gaps become 133 and 167. The zeros at both ends stay,
  // since they have a value on one side only.
  einmessInterpolate(l);
  EXPECT_EQ(l, (Stufen{0, 100, 133, 167, 200, 0}));
}

TEST(EinmessTor, TheMergeKeepsWhatTheNewListsDoNotCover) {
  struct Fall {
    const char* name;
    project::LocoSpeedCurve alt;
    // A 0 in the new lists means "not measured" and leaves the stored value in place.
    Stufen vor, rueck;
    einmessMerge soll;
  };
  for (const Fall& f : {
           Fall{"single curve, both directions new",
                {.PerDirection = false, .Forward = Stufen{100, 200, 300}, .Quelle = "import"},
                {0, 210, 0},
                {0, 190, 0},
                {true, {100, 210, 300}, {100, 190, 300}, "import"}},
           Fall{"empty curve",
                {},
                {0, 0, 300, 0, 500},
                {},
                {false, {0, 0, 300, 400, 500}, {}, "tachrin"}},
           // A single curve: the reverse values cover the stored ones as well.
           Fall{"every value covered",
                {.Forward = Stufen{100, 200}, .Quelle = "messfahrt"},
                {},
                {110, 220, 330},
                {false, {110, 220, 330}, {}, "tachrin"}},
           Fall{"the gate's source stays",
                {.PerDirection = true,
                .Forward = Stufen{100},
                .Reverse = Stufen{90},
                .Quelle = "tachrin"},
                {0, 200},
                {},
                {true, {100, 200}, {90}, "tachrin"}},
       }) {
    // Two new directions split a single curve, and each half takes the stored values where it has
    // none of its own. Reverse values alone do not split it: they become the one curve. Gaps
    // between values are filled on the way, as with 400 between 300 and 500.
    const einmessMerge m = einmessKurveMergen(f.alt, f.vor, f.rueck);
    EXPECT_EQ(m.perDirection, f.soll.perDirection) << f.name;
    EXPECT_EQ(m.forward, f.soll.forward) << f.name;
    EXPECT_EQ(m.reverse, f.soll.reverse) << f.name;
    // The old source stays while stored values survive in the result. Once the new lists cover
    // them all, or there were none, it becomes "tachrin".
    EXPECT_EQ(m.quelle, f.soll.quelle) << f.name;
  }
}

}  // namespace
}  // namespace talvor::kennlinie
