// Braking curves, halt points, the braking hold, the start ramp and the no-progress watchdog.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "server/fahren/kurve.h"
#include "server/fahren/tempo.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using testing::gerade;
using testing::kurve;

// Sets only the load class; the rest of the train keeps its default values.
Train zug(const std::string& last) {
  Train t;
  t.Zuglast = last;
  return t;
}

TEST(Braking, CurveRunOutAndLoadClasses) {
  struct Fall {
    double rest, v, last, weich, min, tol, erwartet;
  };
  // The expected speeds follow √(2 × a × rest), with a = 18 by default, 12 for a load of 150 and 8
  // for 375. The result is limited by the current speed and raised to the creep speed of 6 unless
  // the row gives another. In the soft row √(2 × 1.125 × 10) is about 4.7, so 6 applies.
  const Fall faelle[] = {
      {1.5, 30, 0, 0, 0, 0, 0},                      // at the halt point
      {1.6, 30, 0, 0, 0, 0, std::sqrt(2 * 18 * 1.6)},  // 7.59
      {100, 0, 0, 0, 0, 0, 6},                       // standing: the creep speed
      {100, 0, 0, 0, 4, 0, 4},
      {100, 30, 0, 0, 0, 0, 30},                     // never above the speed
      {100, 3, 0, 0, 0, 0, 3},                       // nor the creep speed above it
      {2, 3, 0, 0, 0, 0, 3},
      {3, 30, 0, 0, 0, 5, 0},                        // within a given tolerance
      // A soft distance this long stretches no further than a / 16 = 1.125 cm/s².
      {10, 30, 0, 100000, 0, 0, std::max(std::sqrt(2 * 1.125 * 10), 6.0)},
      {20, 30, 150, 0, 0, 0, std::sqrt(2 * 12 * 20.0)},
      {20, 30, 375, 0, 0, 0, std::sqrt(2 * 8 * 20.0)},
  };
  for (const Fall& f : faelle)
    EXPECT_NEAR(brakeAuthSpeed(f.rest, f.v, f.last, f.weich, f.min, f.tol), f.erwartet, 1e-9)
        << f.rest << " cm at " << f.v;
  // The first 1.5 cm count as arrived, but they are not subtracted from the distance: 1.6 cm
  // brakes with the full 1.6.
  EXPECT_NEAR(brakeAuthSpeed(1.6, 30, 0, 0, 0, 0), 7.59, 0.01);
  // The stretched deceleration of 1e5 cm soft distance: 30² / 2e5 lies below a/16.
  EXPECT_NEAR(zielAuslaufCmS(10, 30, 0, 100000, 0), std::sqrt(2 * 1.125 * 8.5), 1e-9);
  // The run-out, in contrast, subtracts the 1.5 cm, so 10 cm above counted as 8.5 and here nothing
  // is left. It also has no creep speed as a floor.
  EXPECT_EQ(zielAuslaufCmS(1.5, 30, 0, 0, 0), 0);

  const Train schwer = zug("schwer"), sehr = zug("sehrschwer"), gross = zug("Schwer"),
              leicht = zug("leicht");
  EXPECT_EQ(zugBremsA(&schwer), 12);
  // The soft deceleration is a separate and gentler value than the braking one: 4 against 12 for
  // the same train.
  EXPECT_EQ(haltWeichA(&schwer), 4);
  EXPECT_EQ(zugBremsA(&sehr), 8);
  EXPECT_EQ(zugBremsA(&gross), 18) << "another case is no class";
  EXPECT_EQ(zugBremsA(nullptr), 18);
  EXPECT_EQ(zugBremsA(&leicht), 18);
  EXPECT_NEAR(zugAnfahrCmS2(nullptr, nullptr), 1.264, 0.001);
  // The default 110 / 87 is divided by 0.7 for a light train, giving about 1.81 cm/s²; the very
  // heavy one gets less than half of the default.
  EXPECT_NEAR(zugAnfahrCmS2(&leicht, nullptr), 110.0 / 87 / 0.7, 1e-12);
  EXPECT_NEAR(zugAnfahrCmS2(&sehr, nullptr), 0.562, 0.001);
}

TEST(Braking, HaltPointsWithClassMarks) {
  FollowerBlock b;
  b.CmLen = 200;
  // Towards end 1 the distance runs up to the block length, 200 - 150 = 50; towards end 0 it runs
  // down to 0, so the position itself remains.
  EXPECT_EQ(remainingToHalt(b, 1, 150), 50);
  EXPECT_EQ(remainingToHalt(b, 0, 150), 150);
  EXPECT_EQ(remainingToHalt(b, 7, 150), 150) << "any other end counts as 0";
  // The two marks count from opposite ends: 180 from the start for end 1, and 30 from the far end
  // for end 0, which puts that halt point at 200 - 30 = 170.
  b.BrakeCm = 180;
  b.BrakeCmRev = 30;
  EXPECT_EQ(remainingToHalt(b, 1, 150), 30);
  EXPECT_EQ(remainingToHalt(b, 0, 150), 0) << "the halt point 170 lies behind the head";
  // A head already past the mark gets 0, not a negative distance.
  EXPECT_EQ(remainingToHalt(b, 1, 190), 0);
  // The class overrides only the forward mark. For IC this gives 120 - 100 = 20, while towards end
  // 0 the block's own mark still applies: 190 - 170 = 20.
  b.BrakeGatt["IC"] = follower::FollowerHalt{.BrakeCm = 120, .BrakeCmRev = std::nullopt};
  const FollowerBlock ic = follower::blkFuer(b, "IC");
  EXPECT_EQ(remainingToHalt(ic, 1, 100), 20);
  EXPECT_EQ(remainingToHalt(ic, 0, 190), 20) << "the other mark stays";
  // RB has no marks of its own and reads the block's: 180 - 100 = 80. The block itself is
  // unchanged by the IC view.
  EXPECT_EQ(remainingToHalt(follower::blkFuer(b, "RB"), 1, 100), 80);
  // The stop points alone read the same.
  EXPECT_EQ(remainingToHalt(follower::haltFuer(b, "IC"), 1, 100), 20);
  EXPECT_EQ(remainingToHalt(follower::haltFuer(b, "IC"), 0, 190), 20);
  EXPECT_EQ(remainingToHalt(follower::haltFuer(b, "RB"), 1, 100), 80);
  EXPECT_EQ(remainingToHalt(follower::haltFuer(b, ""), 0, 150), 0);
}

TEST(Braking, HoldKeepsTheStepWhileTheCurveGoverns) {
  const TrainLearnedCurve c = gerade(20);  // step k runs at k cm/s
  goOrder o;
  // Target braking stepped down once: from now on only slower.
  bremsHalt h = bremsHaeltStufe(o, &c, 8, 7, true, 7.5, 20);
  // Going from step 8 to 7 is allowed and sets the flag in the order, which the following calls
  // depend on.
  EXPECT_FALSE(h.halten);
  EXPECT_TRUE(o.ZielAbwaerts);
  // Step 8 would fit below the permitted 9 cm/s, but the flag set above forbids any rise during
  // the target braking.
  h = bremsHaeltStufe(o, &c, 7, 8, true, 9, 20);
  EXPECT_TRUE(h.halten);
  EXPECT_EQ(h.grund, "Zielbremsung: es wird nur noch langsamer");
  // This changes only the sentence; the step is held just as before.
  o.Weich.Gestreckt = true;
  h = bremsHaeltStufe(o, &c, 7, 8, true, 25, 20);
  EXPECT_EQ(h.grund, "Zielbremsung: es wird nur noch langsamer (weich angefahren, dasselbe Ende)");
  // Without a target braking: step 7 may rise only when step 8's 8 cm/s lie below 0.88 × P.
  goOrder p;
  // 0.88 × 9 = 7.92 lies below the 8 cm/s of step 8, so it is held; with 9.2 the limit is 8.096
  // and the step may rise.
  h = bremsHaeltStufe(p, &c, 7, 8, false, 9, 20);
  EXPECT_TRUE(h.halten);
  EXPECT_EQ(h.grund,
            "Bremskurve führt: Stufe 8 erst, wenn sie sicher unter dem erlaubten Tempo liegt");
  EXPECT_FALSE(bremsHaeltStufe(p, &c, 7, 8, false, 9.2, 20).halten);
  EXPECT_FALSE(bremsHaeltStufe(p, &c, 7, 8, false, 20, 20).halten) << "the curve does not govern";
  EXPECT_FALSE(p.ZielAbwaerts);
  bremsHaeltStufe(o, &c, 0, 3, true, 5, 20);
  EXPECT_FALSE(o.ZielAbwaerts) << "standing clears the flag";

  // The pair says whether the step's speed fits under the cap, and which speed that is: step 5
  // runs at 5 cm/s, which fits under 12 but not under 4. Step 0 counts as 0 cm/s, and a curve
  // without data gives no answer.
  EXPECT_EQ(fensterKippDeckel(&c, 0, 12), (std::pair<bool, double>{true, 0}));
  EXPECT_EQ(fensterKippDeckel(&c, 5, 12), (std::pair<bool, double>{true, 5}));
  EXPECT_FALSE(fensterKippDeckel(&c, 5, 4).first);
  const TrainLearnedCurve leer = kurve({});
  EXPECT_FALSE(fensterKippDeckel(&leer, 5, 12).first);
}

TEST(Braking, SoftApproachDistanceAndLabel) {
  goOrder o;
  o.Weich.Sicher = true;
  o.Weich.AbCm = 300;
  // The soft distance only lengthens the approach: at 30 cm/s, 75 replaces 50; at 60 cm/s the
  // formula gives 300; a base of 400 is already longer and stays.
  EXPECT_EQ(weichAnfahrtCm(o, nullptr, 50, 30), 75) << "30² / (2 × 6)";
  EXPECT_EQ(weichAnfahrtCm(o, nullptr, 50, 60), 300);
  EXPECT_EQ(weichAnfahrtCm(o, nullptr, 400, 30), 400);
  // Without the Sicher flag the base distance stays, whatever the speed.
  o.Weich.Sicher = false;
  EXPECT_EQ(weichAnfahrtCm(o, nullptr, 50, 30), 50);
  // Equal distances mean nothing was stretched, so the given reason passes through unchanged.
  EXPECT_EQ(haltWeichGrund("x", true, "", 50, 50), "x");
  EXPECT_EQ(haltWeichGrund("x", true, "", 75, 50),
            "Bremskurve aufs Ziel, weich vor der Anfahrt begonnen (75 cm statt 50)");
  EXPECT_EQ(haltWeichGrund("x", false, "ziel-belegt", 75, 50),
            "Bremskurve aufs Fenster-Ende (dahinter ist nichts gebucht), weich vor der Anfahrt "
            "begonnen (75 cm statt 50) — Verlängerung wartet: ziel-belegt");
}

TEST(StartRamp, NextStepAfterAboutEightTenthsAndARestartAfterAPause) {
  const TrainLearnedCurve c = gerade(20);
  const double g = zugAnfahrCmS2(nullptr, nullptr);  // 1.264 cm/s²
  goOrder o;
  o.Commanded = 5;
  base::Time t = base::Time::fromUnix(1000);
  int ticks = 0;
  // The first call only starts the clock at the current step's speed; each further one adds 0.1264
  // cm/s. After seven the target is 5.88, after eight 6.01, which reaches step 6. The limit of 100
  // ends the loop if the ramp returns no step.
  while (anfahrRampe(&o, &c, t, g) == 0 && ticks < 100) {
    t = t.add(100ms);
    ++ticks;
  }
  EXPECT_EQ(ticks, 8) << "5 + 8 × 0.1264 ≥ 6";
  EXPECT_LE(o.HochSollCmS, 6 + 0.1 * g);
  // The ramp only proposes a step; the caller has to enter it as commanded before asking again.
  o.Commanded = 6;
  EXPECT_EQ(anfahrRampe(&o, &c, t.add(100ms), g), 0) << "the target ran only 0.1 s ahead";
  // A 2 s pause restarts from the current step's speed.
  EXPECT_EQ(anfahrRampe(&o, &c, t.add(2100ms), g), 0);
  EXPECT_DOUBLE_EQ(o.HochSollCmS, 6);
  // Without curve data or acceleration: no ramp, and the clock is forgotten.
  EXPECT_EQ(anfahrRampe(&o, &c, t, 0), 1);
  EXPECT_TRUE(o.HochSollAt.isZero());
  const TrainLearnedCurve leer = kurve({});
  EXPECT_EQ(anfahrRampe(&o, &leer, t, g), 1);
  EXPECT_EQ(anfahrRampe(nullptr, &c, t, g), 1);
}

double sekunden(base::Duration d) { return std::chrono::duration<double>(d).count(); }

TEST(Watchdog, DeadlineSpeedAndConnection) {
  struct Fall {
    double l, c, v, s, r, z, a, erwartet;
  };
  // The first row is 3 × (200 + 30) / 20 + 8 + 2 = 44.5. A negative fourth number adds nothing, a
  // zero speed leaves only 8, and 180 is the upper limit, even when the division by 1e-300
  // explodes. With the last three numbers set, another formula applies, with 8 as its lower limit.
  const Fall faelle[] = {
      {200, 30, 20, 2, 0, 0, 0, 44.5}, {200, 0, 1, 0, 0, 0, 0, 180}, {200, 30, 0, 2, 0, 0, 0, 8},
      {200, 30, 20, 2, 100, 50, 26, 8}, {200, 30, 20, -5, 0, 0, 0, 42.5},
      {200, 30, 20, 2, 1000, 50, 26, (1000 - 50 - 40) / 26.0},
      {200, 30, 1e-300, 2, 0, 0, 0, 180},
  };
  for (const Fall& f : faelle)
    EXPECT_NEAR(sekunden(wachhundFrist(f.l, f.c, f.v, f.s, f.r, f.z, f.a)), f.erwartet, 1e-6)
        << f.v << " " << f.a;

  TrainLearnedCurve c = kurve({{10, 30}, {20, 50}});
  EXPECT_EQ(wachhundTempo(&c, 0, 6), 0);
  EXPECT_NEAR(wachhundTempo(&c, 20, 6), 50, 1e-9) << "the measured top is 50";
  // With step 20 excluded, the fastest measurement is the 30 of step 10, so the curve's 50 is cut
  // to 1.3 × 30 = 39.
  c.Hand["20"] = true;  // set by hand: not a measurement, though it has samples
  ASSERT_NEAR(kennlinie::followerCmSForStep(&c, 20), 50, 1e-9);
  EXPECT_NEAR(wachhundTempo(&c, 20, 6), 39, 1e-9) << "at most 1.3 × the measured 30";
  EXPECT_NEAR(wachhundTempo(&c, 10, 40), 40, 1e-9) << "never below the creep speed";
  EXPECT_EQ(wachhundTempo(nullptr, 5, 6), 6);

  heldRoute r;
  r.from = "A";
  r.hops = {routeHop{.Block = "B", .ToEnd = 0, .ConnCm = 25, .Via = {}, .Pieces = {}},
            routeHop{.Block = "C", .ToEnd = 0, .ConnCm = 40, .Via = {}, .Pieces = {}}};
  // A head hop of -1 means the head is still on the starting block, so the connection ahead is
  // that of hop 0. Each hop carries the connection leading to its own block.
  r.headHop = -1;
  EXPECT_EQ(wachhundVerbinderCm(&r, "A"), 25);
  r.headHop = 0;
  EXPECT_EQ(wachhundVerbinderCm(&r, "B"), 40);
  r.headHop = 1;
  EXPECT_EQ(wachhundVerbinderCm(&r, "C"), 0) << "the last block";
  // B is named although the head hop points at C: the block name decides, and the connection after
  // B is 40.
  EXPECT_EQ(wachhundVerbinderCm(&r, "B"), 40) << "found by its index";
  EXPECT_EQ(wachhundVerbinderCm(&r, "X"), 0);
  EXPECT_EQ(wachhundVerbinderCm(nullptr, "A"), 0);
}

// The patience for the next contact: a slow train without measurements gets the block at 2 cm/s;
// one with a measured curve the block at its measured speed divided by 1.3.
TEST(Watchdog, ThePatienceForTheNextContactIsTheBlockAtThePlausiblySlowestSpeed) {
  const TrainLearnedCurve gemessen = kurve({{10, 13}, {20, 26}});
  TrainLearnedCurve geschaetzt = gemessen;
  // The speeds stay in the curve but their sample counts become 0, so the function must tell start
  // values from measurements by the counts.
  for (auto& [k, n] : geschaetzt.Samples) n = 0;  // start values only: nothing measured
  struct Fall {
    const char* was;
    const TrainLearnedCurve* kurve;
    int64_t stufe;
    double top;
    double langsam;
  };
  // Step 20 runs at 26, so 26 / 1.3 = 20 cm/s is assumed. With a fastest measurement of 10, the 26
  // is first cut to 1.3 × 10 = 13, which divided by 1.3 gives 10. Step 0 stays 0.
  const Fall faelle[] = {
      {"ohne Kennlinie", nullptr, 8, 0, kWachhundLangsamCmS},
      {"nur Startwerte", &geschaetzt, 20, 0, kWachhundLangsamCmS},
      {"gemessen", &gemessen, 20, 26, kennlinie::followerCmSForStep(&gemessen, 20) / 1.3},
      {"gemessen, langsame Stufe", &gemessen, 10, 26,
       kennlinie::followerCmSForStep(&gemessen, 10) / 1.3},
      {"gemessen, über 1.3 × der schnellsten Messung", &gemessen, 20, 10, 10},
      {"stehend", &gemessen, 0, 26, 0},
  };
  for (const Fall& f : faelle)
    EXPECT_NEAR(wachhundLangsamCmS(f.kurve, f.stufe, f.top), f.langsam, 1e-9) << f.was;

  struct Frist {
    const char* was;
    double l, c, v, s, erwartet;
  };
  // The patience is the whole distance divided by the speed, plus 8 s and the start-up time: (98 +
  // 30) / 2 = 64, plus 8. The 2000 cm row would need 1008 s and is cut to 300. A result of 0
  // stands for having no deadline here, not for one that has already run out.
  const Frist fristen[] = {
      // The train: a 98 cm block of the line and a 30 cm connection at 2 cm/s.
      {"98 cm ohne Messung", 98, 30, 2, 0, 64 + 8},
      {"mit Anlauf", 98, 30, 2, 3, 64 + 8 + 3},
      {"negative Verbindung und Anlauf zählen nicht", 98, -5, 2, -1, 49 + 8},
      {"gemessen 20 cm/s", 200, 0, 20, 0, 18},
      {"höchstens fünf Minuten", 2000, 0, 2, 0, 300},
      {"ohne Blocklänge keine eigene Geduld", 0, 30, 2, 0, 0},
      {"ohne Tempo keine eigene Geduld", 98, 30, 0, 0, 0},
  };
  for (const Frist& f : fristen)
    EXPECT_NEAR(sekunden(wachhundKontaktFrist(f.l, f.c, f.v, f.s)), f.erwartet, 1e-6) << f.was;
}

TEST(Watchdog, TheContactWaitedForIsTheNextBlocksSensorByItsNames) {
  blockKarte bloecke;
  follower::FollowerBlock b;
  b.ID = "B4";
  b.Name = "L2";
  // The sensor is named by its address alone; B5 below has two, which the text joins with a slash.
  b.Melders.push_back(follower::FollowerMelder{.Itf = "z", .Addr = "1.4", .LenCm = 0, .Role = ""});
  bloecke["B4"] = b;
  follower::FollowerBlock c;
  c.ID = "B5";
  c.Melders.push_back(follower::FollowerMelder{.Itf = "z", .Addr = "1.5", .LenCm = 0, .Role = ""});
  c.Melders.push_back(follower::FollowerMelder{.Itf = "z", .Addr = "1.6", .LenCm = 0, .Role = ""});
  bloecke["B5"] = c;
  follower::FollowerBlock a;
  a.ID = "B3";
  a.Name = "L1";
  bloecke["B3"] = a;
  heldRoute r;
  r.from = "B3";
  r.hops = {routeHop{.Block = "B4", .ToEnd = 0, .ConnCm = 25, .Via = {}, .Pieces = {}},
            routeHop{.Block = "B5", .ToEnd = 0, .ConnCm = 40, .Via = {}, .Pieces = {}}};
  r.headHop = -1;
  // The sensor belongs to the hop after the current block, so the starting block B3 needs none of
  // its own.
  EXPECT_EQ(wachhundNaechsterMelder(&r, bloecke, "B3"), "Melder 1.4 von L2");
  r.headHop = 0;
  EXPECT_EQ(wachhundNaechsterMelder(&r, bloecke, "B4"), "Melder 1.5/1.6 von B5")
      << "a block without a name goes by its id";
  r.headHop = 1;
  EXPECT_EQ(wachhundNaechsterMelder(&r, bloecke, "B5"), "") << "the route's last block";
  EXPECT_EQ(wachhundNaechsterMelder(nullptr, bloecke, "B3"), "");
  EXPECT_EQ(wachhundBlockName(bloecke, "B3"), "L1");
  EXPECT_EQ(wachhundBlockName(bloecke, "B5"), "B5");
  // A block missing from the map is named by the id that was asked for.
  EXPECT_EQ(wachhundBlockName(bloecke, "X"), "X");
}

}  // namespace
}  // namespace talvor::server
