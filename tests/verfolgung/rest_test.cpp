// Learning from the rest of a block after a step change, through the whole passage as the
// tracking runs it, and the lower-step ladder's logbook lines.
#include "verfolgung/rest.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "project/kurven.h"

namespace talvor::verfolgung {
namespace {

using follower::FollowerBlock;
using follower::FollowerHop;
using follower::followerTrainState;

// Runs a whole block passage through transitMessung and records what comes out: log lines, logbook
// entries, curve samples and learned steps. The callbacks capture this and append to the fixture's
// lists, which keep growing until a test clears them.
struct Rest : ::testing::Test {
  project::File file;
  FollowerBlock a;
  FollowerHop hop;
  followerTrainState st;
  std::vector<std::string> log;
  std::vector<std::string> buch;
  std::vector<kennlinie::curveSample> proben;
  std::vector<std::string> gelernt;
  messUmgebung u;
  base::Time t0 = base::Time::fromUnixMilli(1'700'000'000'000);

  void SetUp() override {
    project::Loco l;
    l.ID = "L3";
    l.Address = 3;
    file.Locos.push_back(l);
    project::Train z;
    z.ID = "T";
    z.Name = "T";
    z.Locos.push_back(project::TrainVehicle{"L3", false});
    file.Trains.push_back(z);
    project::TrainLearnedCurve c;
    // Steps 10, 12 and 14 already stand at 20 cm/s, the speed that 50 cm in 2.5 s gives, so the
    // good passage agrees with the curve.
    for (const char* k : {"10", "12", "14"}) {
      c.CmPerS[k] = 20;
      c.Samples[k] = 3;
    }
    project::LokKurveSetzen(&file, "L3", c);
    a.ID = "A";
    a.CmLen = 100;
    hop.Block = "B";
    hop.ConnCm = 10;
    u.log = [this](const std::string& z) { log.push_back(z); };
    u.logbuch = [this](const std::string& kind, const std::string& name, const std::string& text,
                       int64_t sev) {
      buch.push_back(kind + "|" + name + "|" + text + "|" + std::to_string(sev));
    };
    u.curveLogAdd = [this](kennlinie::curveSample s) { proben.push_back(std::move(s)); };
    // A learned step is noted as text and not written to the curve, so one round's result does not
    // change the curve for the next.
    u.lerneStufe = [this](project::TrainLearnedCurve*, int64_t step, bool fwd,
                          const std::string& quelle, double cmS) {
      gelernt.push_back(base::sprintf("%d %t %s %.2f", step, fwd, quelle, cmS));
    };
    u.learnRestWindow = [this](const std::string&, followerTrainState& s, const FollowerBlock& l,
                               int64_t fromEnd, const std::string& entered, const FollowerHop* h,
                               int64_t step, int64_t dir, bool, base::Time now) {
      return learnRestWindow(u, file, file.Trains[0], s, l, fromEnd, entered, h, step, dir, now);
    };
  }

  // A passage through A into B at step `jetzt` whose block window broke with a step change at
  // 5 s; the last edge at `kanteCm`, `restS` s before the exit.
  void fahren(double kanteCm, double restS, int64_t jetzt = 12, int64_t kanteStufe = 12) {
    // Sets the window state afresh on each call, so several passages can follow one another in one
    // test. The block window was armed at step 10 and is marked dirty by the change at 5 s; the
    // section window since the last edge at 20 s is clean and can still be used.
    st.BlockID = "A";
    st.ArmBlock = "A";
    st.ArmStep = 10;
    st.ArmDir = 1;
    st.AnchorTs = t0;
    st.StepTs = t0.add(std::chrono::seconds(5));
    st.ArmDirty = true;
    st.SegCm = kanteCm;
    st.SegTs = t0.add(std::chrono::seconds(20));
    st.SegStep = kanteStufe;
    st.SegDirty = false;
    transitEingabe e;
    e.train = &file.Trains[0];
    e.st = &st;
    e.left = &a;
    e.hop = &hop;
    e.fromEnd = 1;
    e.entered = "B";
    e.lok = follower::followerLoco{jetzt, 1, false};
    // The exit time is cut to whole milliseconds, so restS should not be given more finely than
    // that.
    e.now = st.SegTs.add(std::chrono::milliseconds(static_cast<int64_t>(restS * 1000)));
    transitMessung(file, e, u);
  }
};

TEST_F(Rest, TheRestOfTheBlockIsLearnedAfterAStepChange) {
  fahren(60, 2.5);
  ASSERT_EQ(proben.size(), 1u);
  const kennlinie::curveSample& s = proben[0];
  EXPECT_EQ(s.Source, "rest");
  EXPECT_TRUE(s.Taken);
  EXPECT_EQ(s.Where, "A ab 60 cm > B");
  EXPECT_DOUBLE_EQ(s.Dist, 50);
  EXPECT_DOUBLE_EQ(s.SpanCm, 40);
  EXPECT_EQ(gelernt, std::vector<std::string>{"12 true rest 20.00"});
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(),
            "REST-FENSTER: T FS 12 — 50.0 cm ab der letzten Melderflanke in 2.5 s = 20.00 cm/s. "
            "Gelernt (die volle Blockfahrt war durch einen Stufenwechsel unbrauchbar).");
}

// When the rest window refuses too, there is still exactly one sample. It is not taken, and its
// Reject text holds the block's reason followed by that of the rest window.
TEST_F(Rest, RefusalsJoinTheBlockReasonInTheNotMeasuredSample) {
  struct Fall {
    double kante, restS;
    int64_t jetzt, kanteStufe;
    std::string rest;  // empty: measured
  };
  // The shortest usable distance is 15 cm, connection included: an edge at 95 gives 5 + 10 = 15
  // and is measured, one at 95.1 gives 14.9 and is refused. The edge at 100 would leave 10 cm,
  // also too short, but it is reported as lying at the exit end, so that check comes first. A
  // SegStep of 0 means that no section window was armed.
  for (const Fall& f : std::vector<Fall>{
           {95, 0.75, 12, 12, ""},  // 5 cm rest + 10 cm connection: exactly 15
           {95.1, 0.25, 12, 12, "Reststück zu kurz (14.9 cm, nötig sind 15)"},
           {60, 2.5, 14, 12, "Stufe wechselte auch nach der letzten Flanke noch (12 → 14)"},
           {100, 2.5, 12, 12, "die letzte Flanke lag schon am Ausfahrt-Ende"},
           {60, 0.04, 12, 12, "Messzeit außerhalb der Schranken (0.04 s)"},
           {60, 2.5, 12, 0, "im Block war nie ein Abschnitts-Fenster scharf"},
       }) {
    // The lists outlive a round; without clearing them the counts below would include earlier
    // passages.
    proben.clear();
    gelernt.clear();
    fahren(f.kante, f.restS, f.jetzt, f.kanteStufe);
    ASSERT_EQ(proben.size(), 1u) << f.rest;
    if (f.rest.empty()) {
      EXPECT_EQ(proben[0].Source, "rest");
      EXPECT_EQ(gelernt.size(), 1u);
      continue;
    }
    EXPECT_FALSE(proben[0].Taken);
    const std::string& grund = proben[0].Reject;
    EXPECT_NE(grund.find(" · Rest-Fenster: " + f.rest), std::string::npos) << grund;
    EXPECT_TRUE(gelernt.empty());
  }
  // The calibration train is never learned.
  proben.clear();
  // The same passage that was learned in the first test, so the refusal can come from nothing but
  // the calibration run.
  u.eichActiveFor = [](const std::string& t) { return t == "T"; };
  fahren(60, 2.5);
  ASSERT_EQ(proben.size(), 1u);
  EXPECT_TRUE(proben[0].Reject.ends_with(" · Rest-Fenster: Eichfahrt")) << proben[0].Reject;
  EXPECT_TRUE(gelernt.empty());
}

// SprossenUnten says whether the ladder is running, and SprossenGemeldet remembers that its start
// was announced. sprossenLogbuch compares the two: it writes once at the start, stays quiet while
// nothing changes, and writes again at the end.
TEST_F(Rest, TheLowerStepLadderIsLoggedAtItsStartAndEnd) {
  project::TrainLearnedCurve* c = project::LokKurve(&file, "L3");
  // The pointer leads into the file's own curve, so these values are what sprossenLogbuch reads.
  // Step 4 becomes the lowest measured step.
  c->Samples["4"] = 1;
  c->CmPerS["4"] = 6;
  follower::goOrder o;
  o.MaxStep = 20;
  st.SprossenUnten = true;
  st.LearnProbeStep = 3;
  sprossenLogbuch(u, file, file.Trains[0], st, &o);
  sprossenLogbuch(u, file, file.Trains[0], st, &o);  // once
  ASSERT_EQ(buch.size(), 1u);
  EXPECT_EQ(buch[0],
            "einmess|T|misst seine unteren Fahrstufen und fährt dafür absichtlich langsam — je "
            "Block eine Stufe tiefer, jetzt Fahrstufe 3|1");
  EXPECT_EQ(log.back(),
            "EINLERNEN: T misst die unteren Fahrstufen (jetzt FS 3) und fährt dafür absichtlich "
            "langsam.");
  // The closing line names step 4, the lowest one measured in the curve, and not the probe step 3
  // that is still set in the state.
  st.SprossenUnten = false;
  st.CurveUntenOk = true;
  sprossenLogbuch(u, file, file.Trains[0], st, &o);
  EXPECT_EQ(log.back(),
            "EINLERNEN: T — untere Fahrstufen gemessen bis FS 4, wieder normales Tempo.");
  EXPECT_EQ(buch.back(),
            "einmess|T|untere Fahrstufen gemessen bis Fahrstufe 4 — fährt wieder im normalen "
            "Tempo|1");
  // With learning switched off the ladder ends silently.
  st.SprossenUnten = true;
  sprossenLogbuch(u, file, file.Trains[0], st, &o);
  st.SprossenUnten = false;
  st.CurveUntenOk = false;
  c->Einlernen = false;
  // Counted after the restart above, which may write an entry of its own; what must not add one is
  // the end that follows. The announcement is still taken back, so that a later ladder is
  // announced again.
  const size_t vorher = buch.size();
  sprossenLogbuch(u, file, file.Trains[0], st, &o);
  EXPECT_FALSE(st.SprossenGemeldet);
  EXPECT_EQ(buch.size(), vorher);
}

}  // namespace
}  // namespace talvor::verfolgung
