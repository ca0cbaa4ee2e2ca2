// What a block passage and a section segment teach: the transit numbers, the trust cap, the
// length guard, the exclusions and the segment gates.
#include "verfolgung/messung.h"

#include <gtest/gtest.h>

#include "project/kurven.h"

namespace talvor::verfolgung {
namespace {

using follower::FollowerBlock;
using follower::FollowerHop;
using follower::followerTrainState;

// The tolerance is 15 % of the expected time and both bounds still fit: 8.5 and 11.5 s around 10
// s. A time of 0 gives no verdict.
TEST(Transit, ExpectedTimeAndToleranceDecideFastFittingSlow) {
  struct Fall {
    double dt;
    transitUrteil u;
  };
  // 200 cm plus 20 cm of connection at 22 cm/s: W = 10 s, X = 1.5 s.
  for (const Fall& f : {Fall{8.4, transitUrteil::schnell}, Fall{8.5, transitUrteil::passt},
                        Fall{10, transitUrteil::passt}, Fall{11.5, transitUrteil::passt},
                        Fall{11.6, transitUrteil::langsam}, Fall{0, transitUrteil::keins}})
    EXPECT_EQ(transitBeurteilen(f.dt, 220, 22), f.u) << f.dt;
  // 30 cm at 20 cm/s take 1.5 s. 15 % of that would be only 0.225 s, so the floor of 0.5 s
  // applies.
  std::optional<transitZeit> kurz = transitErwartung(30, 20);
  ASSERT_TRUE(kurz);
  EXPECT_DOUBLE_EQ(kurz->W, 1.5);
  EXPECT_DOUBLE_EQ(kurz->X, 0.5);
  // Without a speed there is no expected time, and so no verdict either.
  EXPECT_FALSE(transitErwartung(220, 0));
  EXPECT_EQ(transitBeurteilen(10, 220, 0), transitUrteil::keins);
}

TEST(Transit, LengthGuardBounds) {
  // The measured speed may differ from the reference by 30 % either way, bounds included: 14 to 26
  // around 20.
  for (auto [v, ok] : {std::pair{14.0, true}, {26.0, true}, {20.0, true}, {13.9, false},
                       {26.1, false}})
    EXPECT_EQ(laengenWaechterPasst(v, 20), ok) << v;
  // A reference of 0 means there is nothing to compare with, so any speed passes.
  EXPECT_TRUE(laengenWaechterPasst(500, 0));
}

// One train with a learned 22 cm/s at step 10, and a hop of 200 + 20 cm, so a passage is expected
// to take 10 s. The log, the logbook and the samples are collected for the tests to read.
struct Passage : ::testing::Test {
  project::File file;
  FollowerBlock a;
  FollowerHop hop;
  followerTrainState st;
  std::vector<std::string> log;
  std::vector<std::string> buch;
  std::vector<kennlinie::curveSample> proben;
  messUmgebung u;
  base::Time t0 = base::Time::fromUnixMilli(1'700'000'000'000);

  void SetUp() override {
    project::Loco l;
    l.ID = "L1";
    l.Address = 3;
    file.Locos.push_back(l);
    project::Train z;
    z.ID = "Z1";
    z.Name = "Zug 1";
    z.Locos.push_back(project::TrainVehicle{"L1", false});
    file.Trains.push_back(z);
    project::TrainLearnedCurve c;
    c.CmPerS["10"] = 22;
    c.Samples["10"] = 2;
    project::LokKurveSetzen(&file, "L1", c);
    a.ID = "A";
    a.CmLen = 200;
    hop.Block = "B";
    hop.ConnCm = 20;
    u.log = [this](const std::string& z) { log.push_back(z); };
    u.logbuch = [this](const std::string& kind, const std::string& name, const std::string& text,
                       int64_t sev) { buch.push_back(kind + "|" + name + "|" + text + "|" +
                                                     std::to_string(sev)); };
    u.curveLogAdd = [this](kennlinie::curveSample s) { proben.push_back(std::move(s)); };
  }

  // One passage of `dt` s at step 10 through A into B.
  void fahren(double dt, bool nachpruefung = false) {
    // The timing fields are set anew for each passage, with the same step and direction as at the
    // start and no disturbance. The trust count, the cap and the hop last warned about are left
    // alone, since the tests follow them over several passages.
    st.BlockID = "A";
    st.ArmBlock = "A";
    st.ArmStep = 10;
    st.ArmDir = 1;
    st.ArmDirty = false;
    // The step was set 20 s before the timing begins, so the speed had time to settle.
    st.StepTs = t0;
    st.AnchorTs = t0.add(std::chrono::seconds(20));
    transitEingabe e;
    e.train = &file.Trains[0];
    e.st = &st;
    e.left = &a;
    e.hop = &hop;
    e.fromEnd = 1;
    e.entered = "B";
    e.lok = follower::followerLoco{10, 1, false};
    e.now = st.AnchorTs.add(std::chrono::milliseconds(static_cast<int64_t>(dt * 1000)));
    e.nachpruefung = nachpruefung;
    transitMessung(file, e, u);
  }
  const project::TrainLearnedCurve* kurve() { return project::LokKurve(&file, "L1"); }
};

TEST_F(Passage, TheTrustCapGoesOnAtTheSecondFastPassAndOffAtAFittingOne) {
  // Keeps only the lines about the trust cap; the log also holds those about the adjusted curve.
  auto deckel = [&] {
    std::vector<std::string> r;
    for (const std::string& z : log)
      if (z.rfind("VERTRAUENS", 0) == 0) r.push_back(z);
    return r;
  };
  // 8.4 s against 10 s is 1.6 s early and just outside the tolerance. One fast pass only counts;
  // it does not set the cap yet.
  fahren(8.4);
  EXPECT_EQ(st.TrustBad, 1);
  EXPECT_FALSE(st.Distrust);
  EXPECT_TRUE(deckel().empty());
  // The learned value was 1.6 s off: the curve is adjusted and says so.
  EXPECT_EQ(log.at(0), "Follower: Zug 1 virtuell 1.6 s zu spät — Kennlinie FS 10 angepasst.");
  // The deviation is 1.6 s again: the adjustment after the first pass did not move the 10 s that
  // trust is judged by.
  fahren(8.4);
  EXPECT_TRUE(st.Distrust);
  ASSERT_EQ(deckel().size(), 1u);
  EXPECT_EQ(deckel()[0].rfind("VERTRAUENS-DECKEL AN: Zug 1 — 2× in Folge real SCHNELLER als die "
                         "Kennlinie (FS 10, zuletzt 1.6 s früher",
                         0),
            0u)
      << deckel()[0];
  // A slow pass does not lift the cap; only a fitting one does, such as 10.4 s below.
  fahren(11.6);
  EXPECT_TRUE(st.Distrust);
  fahren(10.4);
  EXPECT_FALSE(st.Distrust);
  EXPECT_EQ(st.TrustBad, 0);
  EXPECT_EQ(deckel().back(), "VERTRAUENS-DECKEL GELÖST: Zug 1 — Messung passt wieder (0.4 s Abweichung).");
  // Every pass was taken into the log and the hop's own value.
  ASSERT_EQ(proben.size(), 4u);
  EXPECT_TRUE(proben[0].Taken);
  EXPECT_EQ(proben[0].Where, "A>B");
  EXPECT_DOUBLE_EQ(proben[0].Prev, 22);
  // The fast and the slow passes were learned for this hop as well, not just the fitting one.
  EXPECT_EQ(kurve()->HopSamples.at("A>B").at("10"), 4);
}

TEST_F(Passage, TheLengthGuardRefusesAndWarnsOncePerHop) {
  project::Loco& l = file.Locos[0];
  // Index 9 is step 10. The guard allows down to 0.7 * 31.9 = 22.4 cm/s, and 220 cm in 10 s are
  // 22.0, so the passage is refused by a small margin.
  l.SpeedCurve.Forward.assign(10, 0);
  l.SpeedCurve.Forward[9] = 1000;  // 100.0 km/h: 31.9 cm/s in H0
  fahren(10);
  fahren(10);
  ASSERT_EQ(proben.size(), 2u);
  EXPECT_EQ(proben[0].Reject, "Längen-Wächter (Lok-Referenz 31.9 cm/s)");
  EXPECT_FALSE(proben[0].Taken);
  // Both passages leave a sample, but the logbook has one entry: the hop is remembered in
  // `LenWarnHop` and not warned about again.
  ASSERT_EQ(buch.size(), 1u);
  EXPECT_EQ(buch[0].rfind("block|Zug 1|Strecke A→B wirkt wie ~", 0), 0u) << buch[0];
  EXPECT_EQ(st.LenWarnHop, "A>B");
  EXPECT_EQ(log[0].rfind("LÄNGEN-WÄCHTER: Hop A→B NICHT gelernt — gemessen 22.0 cm/s", 0), 0u);
  EXPECT_FALSE(kurve()->Hops.contains("A>B"));
}

TEST_F(Passage, AnExcludedBlockOrAReCheckIsLoggedButNotLearned) {
  // Each passage takes 10 s and would fit, so the exclusion and then the late re-check are the
  // only reasons to refuse.
  a.NoMeasure = true;
  fahren(10);
  a.NoMeasure = false;
  fahren(10, true);
  ASSERT_EQ(proben.size(), 2u);
  EXPECT_EQ(proben[0].Reject, "Block ist von der Einmessung ausgeschlossen");
  EXPECT_EQ(proben[1].Reject,
            "Vorrücken nachgeholt (Zeugen-Nachprüfung) — Zeitbasis der Blockfahrt unsicher");
  EXPECT_FALSE(kurve()->Hops.contains("A>B"));
  EXPECT_EQ(st.TrustBad, 0);
  // The measuring run's brake is still asked.
  u.einmessNotbremse = [](followerTrainState&, const std::string& b, const std::string&, double,
                          double) { return "zu schnell in " + b; };
  // The exclusion stops the learning but not the brake. It gets the block being entered, B, and
  // its text is both stored in the state and logged.
  a.NoMeasure = true;
  fahren(10);
  EXPECT_EQ(st.MessNotbremse, "zu schnell in B");
  EXPECT_EQ(log.back(), "MESSFAHRT-NOTBREMSE: Zug 1 — zu schnell in B");
}

TEST(Segment, GatesEndWithOrWithoutARecord) {
  const base::Time t0 = base::Time::fromUnixMilli(1'700'000'000'000);
  FollowerBlock b;
  b.ID = "A";
  b.CmLen = 200;
  followerTrainState st;
  st.BlockID = "A";
  // The segment starts at 100 cm at step 10, and that step was set 10 s earlier. `e` points at
  // `st`, so later changes to the state count in the next call.
  st.SegCm = 100;
  st.SegStep = 10;
  st.StepTs = t0;
  st.SegTs = t0.add(std::chrono::seconds(10));
  std::vector<kennlinie::curveSample> proben;
  messUmgebung u;
  u.curveLogAdd = [&](kennlinie::curveSample s) { proben.push_back(std::move(s)); };
  segmentEingabe e;
  e.trainID = "Z1";
  e.st = &st;
  e.block = &b;
  e.now = st.SegTs.add(std::chrono::seconds(1));
  e.step = 10;
  // 9 cm are below the 10 cm needed, which leaves a record. A move of 0.5 cm, tried next, is
  // dropped without one, so the count stays at 1.
  e.neuCm = 109;
  EXPECT_FALSE(segmentTore(e, u).weiter);
  ASSERT_EQ(proben.size(), 1u);
  EXPECT_EQ(proben[0].Reject, "Abschnitt zu kurz (9.0 cm, nötig sind 10)");
  EXPECT_EQ(proben[0].Where, "A 100→109 cm");
  e.neuCm = 100.5;
  EXPECT_FALSE(segmentTore(e, u).weiter);
  EXPECT_EQ(proben.size(), 1u);
  // 130 - 100 = 30 cm pass the gates, and that length is handed on for the measurement.
  e.neuCm = 130;
  segmentTor tor = segmentTore(e, u);
  EXPECT_TRUE(tor.weiter);
  EXPECT_DOUBLE_EQ(tor.s, 30);
  e.step = 12;
  EXPECT_FALSE(segmentTore(e, u).weiter);
  EXPECT_EQ(proben.back().Reject, "Fahrstufe wechselte 10 → 12");
  e.step = 10;
  st.SegDirty = true;
  st.MessStoerGrund = "Nothalt an der Lok";
  // The disturbance falls exactly on the start of the segment and still counts as inside it, so
  // its reason is added to the text.
  st.MessStoerTs = st.SegTs;
  EXPECT_FALSE(segmentTore(e, u).weiter);
  EXPECT_EQ(proben.back().Reject, "Fahrstufe oder Richtung wurde im Abschnitt geändert "
                                  "(Regelung, Regler oder Wende) — Nothalt an der Lok");
  // The mark must be cleared first, or the change of step would remain a reason to refuse beside
  // the calibration run.
  st.SegDirty = false;
  u.eichActiveFor = [](const std::string&) { return true; };
  EXPECT_FALSE(segmentTore(e, u).weiter);
  EXPECT_EQ(proben.back().Reject, "Eichfahrt laeuft — dabei wird bewusst nicht gelernt");
}

}  // namespace
}  // namespace talvor::verfolgung
