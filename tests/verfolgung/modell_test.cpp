// The position model: effective step, standing and moving, carry and its caps, the hop value at
// the block end, the final approach and the model speed.
#include "verfolgung/modell.h"

#include <gtest/gtest.h>

#include "verfolgung/karte.h"

#include "kennlinie/fahrkurve.h"
#include "kennlinie/modell.h"

namespace talvor::verfolgung {
namespace {

using follower::FollowerHop;
using follower::FollowerVia;
using follower::followerLoco;
using project::TrainLearnedCurve;

// One measured step: 30 cm/s at step 10, so step k drives at 3k cm/s.
TrainLearnedCurve dreiProStufe() {
  TrainLearnedCurve c;
  c.CmPerS["10"] = 30;
  c.Samples["10"] = 2;
  return c;
}

using testing::block;

// The ramp is the time in milliseconds that one step takes on the way down. At ramp 100 and a dt
// of 0.1 s, step 20 loses 0.1 · 1000 / 100 = 1 step and becomes 19; from 5 up to 20 the ramp plays
// no part.
TEST(EffStep, FollowsUpAtOnceAndDownAlongTheRamp) {
  struct Fall {
    double eff;
    int64_t cmd;
    int64_t ramp;
    double dt;
    double erwartet;
  };
  // A ramp of 0 and a dt of 0 both take the command over whole. In the last case 1 s would be
  // enough for 10 steps, but the fall stops at the command: 15, not 10.
  for (const Fall& f : {Fall{20, 0, 100, 0.1, 19}, Fall{20, 0, 0, 0.1, 0},
                        Fall{5, 20, 100, 0.1, 20}, Fall{20, 0, 100, 0, 0},
                        Fall{20, 15, 100, 1.0, 15}})
    EXPECT_DOUBLE_EQ(followerEffStepRamp(f.eff, f.cmd, f.ramp, f.dt), f.erwartet)
        << f.eff << "→" << f.cmd;
}

struct Vorschub : ::testing::Test {
  TrainLearnedCurve kurve = dreiProStufe();
  followerTrainState st;
  vorschubEingang e;
  void SetUp() override {
    st.BlockID = "A";
    st.ForwardEnd = 1;
    e.kurve = &kurve;
    e.blockCm = 200;
    e.dt = 0.1;
    e.now = base::Time::fromUnixMilli(1'000'000);
  }
};

// At 1000 ms per step a call takes off 0.1 step. 0.5 becomes 0.4, which is below a half: the train
// stands, the step is set to 0 and CmSaved notes that the standing position was reported.
TEST_F(Vorschub, AnEffectiveStepBelowAHalfStandsAtAHalfItCreepsAtStepOne) {
  e.rampeMs = 1000;
  e.lok = followerLoco{0, 1, false};
  st.EffStep = 0.5;
  st.PosCm = 50;
  EXPECT_EQ(followerVorschub(st, "A", e).art, vorschubArt::steht);
  EXPECT_EQ(st.EffStep, 0);
  EXPECT_TRUE(st.CmSaved);
  // Once stopped, the standing position went out: nothing more.
  EXPECT_EQ(followerVorschub(st, "A", e).art, vorschubArt::nichts);

  // 0.6 falls to exactly 0.5, which still counts as moving. The speed is that of step 1, 3 cm/s
  // and not the 1.5 that half a step would give, so 0.1 s adds 0.3 cm. Moving clears CmSaved, so
  // the next stop is reported again.
  st.EffStep = 0.6;
  st.CmSaved = true;
  EXPECT_EQ(followerVorschub(st, "A", e).art, vorschubArt::faehrt);
  EXPECT_DOUBLE_EQ(st.EffStep, 0.5);
  EXPECT_DOUBLE_EQ(st.ModellCmS, 3);
  EXPECT_NEAR(st.PosCm, 50.3, 1e-9);
  EXPECT_FALSE(st.CmSaved);
}

// 198 + 3 = 201 cm passes the block end by 1. The position stays at the block length, the excess
// goes into CarryCm, and zaehlCm still counts the full 3 cm driven.
TEST_F(Vorschub, TheHeadCarriesIntoTheConnectionUpToTheCapPlusTheBlindFront) {
  e.lok = followerLoco{10, 1, false};
  st.EffStep = 10;
  st.PosCm = 198;
  st.CarryCap = 20;
  vorschubErgebnis r = followerVorschub(st, "A", e);
  EXPECT_EQ(r.art, vorschubArt::faehrt);
  EXPECT_DOUBLE_EQ(st.PosCm, 200);
  EXPECT_NEAR(st.CarryCm, 1, 1e-9);
  EXPECT_NEAR(r.zaehlCm, 3, 1e-9);
  e.blindVornCm = 8;
  // Twenty calls would add 60 cm; the carry stops at the cap of 20 plus the 8 cm blind front.
  for (int i = 0; i < 20; ++i) followerVorschub(st, "A", e);
  EXPECT_DOUBLE_EQ(st.CarryCm, 28);

  // Without a confirmed next hop the cap is 0: the head waits at the block end.
  st.CarryCap = 0;
  // The blind front is still 8 here, yet the carry drops to 0: it extends a cap that exists and
  // does not open one by itself.
  followerVorschub(st, "A", e);
  EXPECT_DOUBLE_EQ(st.PosCm, 200);
  EXPECT_EQ(st.CarryCm, 0);
  // Back inside the block the carry is gone, toward end 0 too.
  st.ForwardEnd = 0;
  st.CarryCm = 5;
  // Toward end 0 the position counts down, 200 - 3 = 197, and the carry of 5 left over from the
  // other direction must not survive.
  followerVorschub(st, "A", e);
  EXPECT_DOUBLE_EQ(st.PosCm, 197);
  EXPECT_EQ(st.CarryCm, 0);
}

// The hop's curve is looked up under "A>B", built from the block and hopZiel. With the position at
// the block length its 12 cm/s replaces the 30 of step 10, and posEreignis passes that same value
// on, so the event and the model agree.
TEST_F(Vorschub, AtTheBlockEndTheHopsOwnValueRulesAlsoInTheEvent) {
  kurve.Hops["A>B"]["10"] = 12;
  e.lok = followerLoco{10, 1, false};
  st.EffStep = 10;
  st.PosCm = 200;
  st.CarryCap = 40;
  e.hopZiel = "B";
  followerVorschub(st, "A", e);
  EXPECT_DOUBLE_EQ(st.ModellCmS, 12);
  EXPECT_TRUE(st.ModellHopKurve);
  follower::FollowerEvent ev = posEreignis("Z", st, 200, 5, e.lok, true);
  EXPECT_EQ(ev.CmS, 12);
  EXPECT_EQ(ev.Step, 10);
  EXPECT_EQ(ev.EntryEnd, 0);
  // Inside the block the step value again.
  st.PosCm = 100;
  // hopZiel is still "B"; the position alone decides that the hop's value no longer applies.
  followerVorschub(st, "A", e);
  EXPECT_DOUBLE_EQ(st.ModellCmS, 30);
  EXPECT_FALSE(st.ModellHopKurve);
}

// Three ways not to advance, with different results. Lost power counts as standing: the step goes
// to 0 in one call and the reason is kept in MessStoerGrund. An unknown direction (-1) or a
// missing curve gives "nichts", and the position is left alone.
TEST_F(Vorschub, WithoutPowerOrDirectionTheTrainIsNotAdvanced) {
  e.lok = followerLoco{10, 1, false};
  st.EffStep = 10;
  st.PosCm = 20;
  e.strom = false;
  EXPECT_EQ(followerVorschub(st, "A", e).art, vorschubArt::steht);
  EXPECT_EQ(st.EffStep, 0);
  EXPECT_EQ(st.MessStoerGrund, "kein Fahrstrom oder Nothalt — die Lok steht");
  e.strom = true;
  st.ForwardEnd = -1;
  EXPECT_EQ(followerVorschub(st, "A", e).art, vorschubArt::nichts);
  EXPECT_DOUBLE_EQ(st.PosCm, 20);
  // No curve: no speed, no advance, and no standing either while a step is commanded.
  st.ForwardEnd = 1;
  e.kurve = nullptr;
  EXPECT_EQ(followerVorschub(st, "A", e).art, vorschubArt::nichts);
  EXPECT_FALSE(st.CmSaved);
}

// Without a route the cap is the connection length of the one hop whose turnouts lie right. No
// such hop, or more than one, gives 0, because the way on is then unknown.
TEST(CarryCap, WithoutARouteOnlyAUniqueWayOnCounts) {
  FahrKarte topo;
  topo["A"] = block("A", 200);
  auto hop = [](const std::string& ziel, const std::string& weiche, int64_t pos, double conn) {
    FollowerHop h;
    h.Block = ziel;
    h.ConnCm = conn;
    FollowerVia v;
    v.ID = weiche;
    v.Pos = pos;
    h.Via.push_back(v);
    return h;
  };
  topo["A"].Ends[1].push_back(hop("B", "W1", 0, 40));
  topo["A"].Ends[1].push_back(hop("C", "W1", 1, 55));
  WeichenLagen beide{{"W1", 0}};
  // Both hops need W1 in position 0 here, so both lie right.
  topo["A"].Ends[1][1].Via[0].Pos = 0;
  EXPECT_EQ(carryCapFreeCm(topo, "A", 1, beide, nullptr), 0);
  // Now W1 tells the hops apart: position 0 leads to B with 40 cm, position 1 to C with 55 cm. An
  // unknown position, an end without hops and an unknown block all give 0.
  topo["A"].Ends[1][1].Via[0].Pos = 1;
  EXPECT_EQ(carryCapFreeCm(topo, "A", 1, beide, nullptr), 40);
  EXPECT_EQ(carryCapFreeCm(topo, "A", 1, WeichenLagen{{"W1", 1}}, nullptr), 55);
  EXPECT_EQ(carryCapFreeCm(topo, "A", 1, WeichenLagen{}, nullptr), 0);
  EXPECT_EQ(carryCapFreeCm(topo, "A", 2, beide, nullptr), 0);
  EXPECT_EQ(carryCapFreeCm(topo, "X", 1, beide, nullptr), 0);
  // The switching tables may call two positions the same.
  follower::LageGleich gleich = [](const std::string&, int64_t a, int64_t b) {
    return (a == 2 && b == 1) || a == b;
  };
  EXPECT_EQ(carryCapFreeCm(topo, "A", 1, WeichenLagen{{"W1", 2}}, &gleich), 55);
}

// Only an end whose cap no turnout position can change may have it kept.
TEST(CarryCap, AnEndWithoutTurnoutsReadsNoPosition) {
  auto mitVia = [](const std::string& weiche) {
    FollowerHop h;
    h.Block = "B";
    h.ConnCm = 40;
    FollowerVia v;
    v.ID = weiche;
    v.Pos = 1;
    h.Via.push_back(v);
    return h;
  };
  FollowerHop ohne;
  ohne.Block = "B";
  ohne.ConnCm = 40;
  struct Fall {
    std::vector<FollowerHop> hops;
    int64_t end;
    bool ohneWeichen;
  };
  // A via with an empty turnout ID counts as no turnout. One hop with a real turnout is enough to
  // make the end depend on positions, even next to a hop without any.
  for (const Fall& f : {Fall{{}, 1, true}, Fall{{ohne}, 1, true}, Fall{{mitVia("")}, 1, true},
                        Fall{{mitVia("W1")}, 1, false}, Fall{{ohne, mitVia("W1")}, 1, false},
                        Fall{{mitVia("W1")}, 2, true}}) {
    FollowerBlock b = block("A", 200);
    // The hops hang on end 1 whatever end is asked about, so the last case looks at an end that
    // has none.
    b.Ends[1] = json::List<FollowerHop>(f.hops);
    EXPECT_EQ(carryCapOhneWeichen(b, f.end), f.ohneWeichen) << f.hops.size() << " " << f.end;
    // What makes keeping the cap valid: with W1 unknown and with W1 in position 1 the result must
    // be the same.
    if (f.ohneWeichen) {
      EXPECT_EQ(carryCapFreeCm(b, f.end, WeichenLagen{}, nullptr),
                carryCapFreeCm(b, f.end, WeichenLagen{{"W1", 1}}, nullptr));
    }
  }
}

// On a route the cap comes from the hop after the head. If that hop is the last one, the way to
// the stopping point in its block is added to the connection, and finalApproachCm gives the same
// sum.
TEST(CarryCap, OnARouteTheLastHopAddsTheApproachOfItsBlock) {
  FahrKarte topo;
  topo["A"] = block("A", 200);
  topo["M"] = block("M", 100);
  topo["Z"] = block("Z", 150);
  heldRoute r;
  r.from = "A";
  r.hops = {follower::routeHop{.Block = "M", .ConnCm = 25},
            follower::routeHop{.Block = "Z", .ConnCm = 30}};
  // Both are indexes into hops: hop 1 is the last confirmed one, and the head stands on hop 0, in
  // M. A headHop of -1 means the head is still in the start block.
  r.confirmedTo = 1;
  r.headHop = 0;
  struct Fall {
    int64_t toEnd;
    std::optional<double> brake;
    std::optional<double> brakeRev;
    double cap;
  };
  // The 30 cm connection plus the brake point for the direction of entry: 30 + 120 for ToEnd 0, 30
  // + 100 from BrakeCmRev for ToEnd 1. Without a brake point the full 150 cm of Z count, which
  // gives 180.
  for (const Fall& f : {Fall{0, 120, std::nullopt, 150}, Fall{1, std::nullopt, 100, 130},
                        Fall{0, std::nullopt, std::nullopt, 180}}) {
    r.hops[1].ToEnd = f.toEnd;
    topo["Z"].BrakeCm = f.brake;
    topo["Z"].BrakeCmRev = f.brakeRev;
    EXPECT_DOUBLE_EQ(carryCapCm(topo, &r, "M"), f.cap) << f.toEnd;
    EXPECT_DOUBLE_EQ(finalApproachCm(topo, &r), f.cap) << f.toEnd;
  }
  // The category's own brake point.
  topo["Z"].BrakeGatt["IC"].BrakeCm = 60;
  // The last round left both general brake points unset, so 30 + 60 = 90 can only come from the
  // category.
  r.hops[1].ToEnd = 0;
  r.gh.gattung = "IC";
  EXPECT_DOUBLE_EQ(carryCapCm(topo, &r, "M"), 90);
  // Not the last hop: its connection; unconfirmed: nothing.
  r.headHop = -1;
  EXPECT_DOUBLE_EQ(carryCapCm(topo, &r, "A"), 25);
  // The next hop, 1, now lies beyond the confirmed 0, so the head may not carry into it.
  r.confirmedTo = 0;
  r.headHop = 0;
  EXPECT_EQ(carryCapCm(topo, &r, "M"), 0);
  EXPECT_EQ(carryCapCm(topo, nullptr, "M"), 0);
  EXPECT_EQ(finalApproachCm(topo, nullptr), 0);
}

TEST(ModellTempo, IsCappedByTheFastestMeasuredStepAndRaisedByAnAnnouncedSpeed) {
  TrainLearnedCurve c;
  c.CmPerS["10"] = 20;
  c.Samples["10"] = 2;
  c.CmPerS["20"] = 90;  // set by hand
  c.Samples["20"] = 1;
  c.Hand["20"] = true;
  c.CmPerS["25"] = 99;  // estimated
  // The uncapped model gives 1 cm/s per step. The cap is 1.3 times the fastest measured step: 20 ·
  // 1.3 = 26 holds back step 40 but not step 10. Hand-set and estimated values do not raise it,
  // and without a curve there is no cap.
  EXPECT_DOUBLE_EQ(kennlinie::einmessModellCmS(&c, nullptr, 40), 26);
  EXPECT_DOUBLE_EQ(kennlinie::einmessModellCmS(&c, nullptr, 10), 10);
  EXPECT_DOUBLE_EQ(kennlinie::einmessModellCmS(nullptr, nullptr, 40), 40);
  // Keys the other tables lack or have alone, in text order ("100" before "20").
  TrainLearnedCurve d = c;
  d.CmPerS["100"] = 30;
  d.Samples["100"] = 1;
  // Samples without a speed, a hand mark of false and a hand mark without a speed must not disturb
  // the search. Step 100 is now the fastest measured one: 30 · 1.3 = 39. Once marked as hand-set
  // it drops out and 26 is back.
  d.Samples["15"] = 4;
  d.Hand["10"] = false;
  d.Hand["05"] = true;
  EXPECT_DOUBLE_EQ(kennlinie::einmessModellCmS(&d, nullptr, 50), 39);
  d.Hand["100"] = true;
  EXPECT_DOUBLE_EQ(kennlinie::einmessModellCmS(&d, nullptr, 50), 26);
  followerTrainState st;
  st.EffStep = 8;
  st.MessAnnCmS = 20;
  st.MessStufe = 10;
  // The announced speed belongs to MessStufe and is scaled to the effective step: 20 · 8 / 10 =
  // 16, more than the 10 of the plain model. At step 40 the result is 40, so the cap of 26 does
  // not hold here.
  EXPECT_DOUBLE_EQ(kennlinie::einmessModellCmS(&c, &st, 10), 16);
  EXPECT_DOUBLE_EQ(kennlinie::einmessModellCmS(&c, &st, 40), 40);
}

}  // namespace
}  // namespace talvor::verfolgung
