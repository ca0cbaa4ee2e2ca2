// The per-tick driving decision on a row of three blocks A → B → C: the checks before the speed,
// the all-halt modes, the dead band after a step down, the trust caps, the braking lead and the
// confirmed window cut before a block that became occupied, locked or unpowered.
#include "server/fahren/entscheid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "fahrstrasse/distanz.h"
#include "follower/block_bild.h"
#include "follower/melder_sicht.h"
#include "server/fahren/kurve.h"
#include "server/fahren/tempo.h"
#include "verfolgung/modell.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

follower::FollowerBlock blk(const std::string& id) {
  follower::FollowerBlock b;
  b.ID = id;
  b.CmLen = 100;
  b.Ends.resize(2);
  return b;
}

class Entscheid : public ::testing::Test {
 protected:
  void SetUp() override {
    karte["A"] = blk("A");
    karte["B"] = blk("B");
    karte["C"] = blk("C");
    auto hop = [](const std::string& b) {
      follower::FollowerHop h;
      h.Block = b;
      h.ToEnd = 0;
      return h;
    };
    karte["A"].Ends[1].push_back(hop("B"));
    karte["B"].Ends[1].push_back(hop("C"));
    route.from = "A";
    for (const char* b : {"B", "C"}) {
      follower::routeHop h;
      h.Block = b;
      route.hops.push_back(h);
    }
    route.bookedTo = 1;
    route.confirmedTo = 1;
    zug.ID = "T";
    zug.Name = "Zug T";
    zug.Locos.push_back({});
    zug.Locos[0].ID = "L";
    st.BlockID = "A";
    st.ForwardEnd = 1;
    st.PosCm = 20;
    kurve = testing::gerade(40);
    o.MaxCmS = 4;
    o.MaxStep = 40;
    z.train = &zug;
    z.st = &st;
    z.block = &karte["A"];
    z.now = t0;
    z.topo = &karte;
    z.bloecke = &belegt;
    z.ft = &ft;
    z.kurve = &kurve;
  }
  goEntscheid decide() { return followerGoDecide(z, &route, o); }
  // A block D beside the line, a sensor in each of B, C and D, and sensor information on A, B
  // and C.
  std::shared_ptr<follower::auskunftKarte> meldertBisD() {
    karte["D"] = blk("D");
    for (const char* b : {"B", "C", "D"}) karte[b].Melders.push_back({"z", b, 0, ""});
    auto ak = std::make_shared<follower::auskunftKarte>();
    ak->mit = {"A", "B", "C"};
    return ak;
  }
  void stehtAuf(int64_t stufe) {
    o.Commanded = stufe;
    o.Acked = true;
    z.lok.Step = stufe;
  }

  base::Time t0 = base::Time::fromUnix(2'000'000);
  follower::FahrKarte karte;
  follower::heldRoute route;
  follower::BlockBelegung belegt;
  project::Train zug;
  follower::followerTrainState st;
  project::TrainLearnedCurve kurve;
  follower::goOrder o;
  fahrTakt ft;
  zugZug z;
};

TEST_F(Entscheid, ChecksBeforeTheSpeedEndOrHoldTheOrder) {
  // A direction of 0 is no hand; another one is.
  z.lok.Dir = -1;
  goEntscheid d = decide();
  EXPECT_TRUE(d.ended && d.fremdeHand && !d.cmd);
  EXPECT_EQ(d.message, "Hand erkannt (Richtungswechsel) — der Sirdal lässt Zug T los");
  z.lok.Dir = 0;
  // The echo of step 1 never came: a forced stop once AckBy has passed.
  o.markCommanded(1, t0);
  z.now = t0.add(3900ms);
  EXPECT_FALSE(decide().ended);
  z.now = t0.add(4100ms);
  d = decide();
  ASSERT_TRUE(d.cmd);
  EXPECT_EQ(d.cmd->step, 0);
  EXPECT_TRUE(d.ended && d.lokSichtErklaeren);
  EXPECT_EQ(d.message, "Echo für Fahrstufe 1 blieb aus (gesehen: 0) — Zwangshalt für Zug T "
                       "(Straße bleibt gebucht)");
  // No route: a stop.
  stehtAuf(3);
  d = followerGoDecide(z, nullptr, o);
  ASSERT_TRUE(d.cmd);
  EXPECT_EQ(d.cmd->reason, "Fahrstraße wurde freigegeben — halte an");
  // Arrived: nothing until the echo, then the end block's sensor decides.
  o.Arrived = true;
  o.Acked = false;
  o.AckBy = z.now.add(4s);
  z.lok.Step = 1;
  EXPECT_FALSE(decide().cmd || decide().ended || decide().arrived);
  stehtAuf(0);
  st.BlockID = "C";
  EXPECT_THAT(decide().message, HasSubstr("KEIN Melder-Beleg im Zielblock"));
  belegt["C"] = true;
  d = decide();
  EXPECT_TRUE(d.arrived);
  EXPECT_EQ(d.message, "Zug T steht am Straßen-Ende (Melder-Beleg) — angekommen");
}

TEST_F(Entscheid, AllHaltModes) {
  stehtAuf(3);
  o.MaxCmS = 20;
  // Without a halt mode the same decision rises from step 3.
  {
    const follower::goOrder vorher = o;
    const goEntscheid frei = decide();
    ASSERT_TRUE(frei.cmd);
    EXPECT_GT(frei.cmd->step, 3);
    o = vorher;
  }
  ft.haltModus = "soft";
  for (int i = 0; i < 3; ++i) {
    goEntscheid d = decide();
    if (d.cmd) { EXPECT_LE(d.cmd->step, 3); }
  }
  ft.haltModus = "fast";
  goEntscheid d = decide();
  ASSERT_TRUE(d.cmd);
  EXPECT_EQ(d.cmd->step, 0);
}

TEST_F(Entscheid, AOneStepRiseAfterAStepDownIsHeldFor1200ms) {
  o.MaxStep = 4;
  stehtAuf(3);
  o.LastDownAt = t0;
  z.now = t0.add(100ms);
  goEntscheid d = decide();
  EXPECT_FALSE(d.cmd);
  EXPECT_EQ(o.UpWunschStep, 4);
  z.now = t0.add(1200ms);
  EXPECT_FALSE(decide().cmd);
  z.now = t0.add(1400ms);
  d = decide();
  ASSERT_TRUE(d.cmd);
  EXPECT_EQ(d.cmd->step, 4);
  // Two steps up pass at once.
  stehtAuf(2);
  o.MaxCmS = 4;
  o.LastDownAt = z.now;
  z.rampeErlaubt = 1;
  o.UpWunschStep = 0;
  z.now = z.now.add(100ms);
  // The ramp allows one step, the raw step is two above: no dead band, the ramp's one step.
  d = decide();
  ASSERT_TRUE(d.cmd);
  EXPECT_EQ(d.cmd->step, 3);
  ASSERT_TRUE(d.spur);
  EXPECT_EQ(d.spur->StufeGrund, "Anfahr-Rampe (eine Stufe nach der anderen)");
}

TEST_F(Entscheid, TrustCaps) {
  o.MaxCmS = 40;
  st.Distrust = true;
  goEntscheid d = decide();
  ASSERT_TRUE(d.cmd && d.spur);
  EXPECT_EQ(d.cmd->step, 1);
  EXPECT_DOUBLE_EQ(d.spur->MaxCmS, 8);
  EXPECT_EQ(d.spur->MaxGrund, "Vertrauens-Deckel: Kennlinie unreif oder widerlegt");
  EXPECT_EQ(o.Grenze.TempoArt, "lernt");
  // Measured up to 20 cm/s: at most 26.
  st.Distrust = false;
  kurve = testing::kurve({{5, 5}, {10, 10}, {20, 20}});
  d = decide();
  ASSERT_TRUE(d.spur);
  EXPECT_DOUBLE_EQ(d.spur->MaxCmS, 26);
  EXPECT_EQ(d.spur->MaxGrund, "Bewiesen-Leiter: höchstens 1,3 × die schnellste GEMESSENE Stufe");
  // An immature curve without one measured step is held to 8 as well, though nobody refuted it.
  kurve = testing::kurve({{5, 5, 0}, {10, 10, 0}, {40, 40, 0}});
  d = decide();
  ASSERT_TRUE(d.spur);
  EXPECT_DOUBLE_EQ(d.spur->MaxCmS, 8);
  EXPECT_EQ(d.spur->MaxGrund, "Vertrauens-Deckel: Kennlinie unreif oder widerlegt");
  // The simulator without exact simulation drops both caps.
  ft.simFrei = true;
  st.Distrust = true;
  d = decide();
  ASSERT_TRUE(d.spur);
  EXPECT_DOUBLE_EQ(d.spur->MaxCmS, 40);
}

// The final approach and the target braking read on the route up to a hop, against the same
// on a fresh copy cut to that length, while the route changes under it: longer and shorter
// cuts, marks that come and go, hops that change, and a cut beyond the end or before the first
// hop. The two orders carry their target progress from one change to the next.
TEST(Geschnitten, TheRouteReadUpToAHopEqualsAFreshCutCopyAfterEveryChange) {
  follower::FahrKarte karte;
  for (const char* b : {"A", "B", "C", "D", "D2", "E", "F", "G"}) {
    karte[b] = blk(b);
    karte[b].CmLen = 50 + 10 * static_cast<double>(karte.size());
  }
  karte["F"].BrakeCm = 40;
  const project::TrainLearnedCurve kurve = testing::gerade(40);
  follower::followerTrainState st;
  st.BlockID = "C";
  follower::heldRoute r;
  r.trainID = "Z1";
  r.from = "A";
  for (const char* b : {"B", "C", "D", "E", "F", "G"}) {
    follower::routeHop h;
    h.Block = b;
    h.ConnCm = 5;
    r.hops.push_back(h);
  }
  struct fall {
    const char* was;
    void (*aendern)(follower::heldRoute&);
    int64_t s;
  };
  const fall faelle[] = {
      {"first cut", [](follower::heldRoute&) {}, 3},
      {"longer cut", [](follower::heldRoute& x) { x.headHop = 1; }, 5},
      {"entries and a wait",
       [](follower::heldRoute& x) {
         x.enteredAt[0] = base::Time::fromUnixMilli(1000);
         x.enteredAt[1] = base::Time::fromUnixMilli(2000);
         x.einfahrtFrei[0] = true;
         x.waitWhy = "weiche-stellt-noch-eine-ganze-weile";
         x.trimmed = 2;
       },
       1},
      {"marks gone, foreign hold set",
       [](follower::heldRoute& x) {
         x.enteredAt.clear();
         x.einfahrtFrei.clear();
         x.waitWhy.clear();
         x.fremd = std::make_shared<follower::fremdHalt>();
       },
       -1},
      {"hops changed",
       [](follower::heldRoute& x) {
         x.hops[2].Block = "D2";
         x.hops[2].Via.push_back(follower::FollowerVia{.ID = "W7", .Pos = 1});
         x.saegeWeiter["C"] = true;
         x.confirmedTo = 4;
       },
       10},
      {"fewer hops, category stop",
       [](follower::heldRoute& x) {
         x.fremd.reset();
         x.hops.resize(3);
         x.gh = {"IC", "D2", 0, 40};
         x.saegeWeiter.clear();
       },
       2},
      {"a cut of one hop", [](follower::heldRoute& x) { x.hops[0].Via.clear(); }, 0},
  };
  const auto gleich = [](const follower::heldRoute& a, const follower::heldRoute& b) {
    ASSERT_EQ(a.hops.size(), b.hops.size());
    for (size_t i = 0; i < a.hops.size(); ++i) {
      EXPECT_EQ(a.hops[i].Block, b.hops[i].Block) << i;
      EXPECT_EQ(a.hops[i].ConnCm, b.hops[i].ConnCm) << i;
      ASSERT_EQ(a.hops[i].Via.size(), b.hops[i].Via.size()) << i;
      for (size_t j = 0; j < a.hops[i].Via.size(); ++j)
        EXPECT_EQ(a.hops[i].Via[j].ID, b.hops[i].Via[j].ID);
    }
    EXPECT_EQ(a.trainID, b.trainID);
    EXPECT_EQ(a.from, b.from);
    EXPECT_EQ(a.headHop, b.headHop);
    EXPECT_EQ(a.confirmedTo, b.confirmedTo);
    EXPECT_EQ(a.enteredAt, b.enteredAt);
    EXPECT_EQ(a.einfahrtFrei, b.einfahrtFrei);
    EXPECT_EQ(a.waitWhy, b.waitWhy);
    EXPECT_EQ(a.fremd, b.fremd);
    EXPECT_EQ(a.saegeWeiter, b.saegeWeiter);
    EXPECT_EQ(a.gh.block, b.gh.block);
    EXPECT_EQ(a.gh.cm, b.gh.cm);
  };
  follower::goOrder oSoll, oIst;
  for (const fall& f : faelle) {
    SCOPED_TRACE(f.was);
    f.aendern(r);
    const follower::heldRoute vorher = r;
    follower::heldRoute soll = r;
    soll.hops.resize(f.s < 0 ? 0 : std::min<size_t>(r.hops.size(), static_cast<size_t>(f.s + 1)));
    const double anfahrt = verfolgung::finalApproachCm(karte, &soll);
    EXPECT_EQ(fahrstrasse::finalApproachBisCm(karte, r, f.s), anfahrt);
    for (const double rest : {15.0, 400.0}) {
      oSoll.Weich.Sicher = oIst.Weich.Sicher = rest > 100;
      const auto erwartet =
          zielBremsung(oSoll, &soll, &st, nullptr, &kurve, rest, 40, anfahrt, 6, 0);
      const auto ist =
          zielBremsungBis(oIst, &r, f.s, &st, nullptr, &kurve, rest, 40, anfahrt, 6, 0);
      EXPECT_EQ(ist, erwartet) << rest;
      EXPECT_EQ(oIst.ZielVmax, oSoll.ZielVmax);
      EXPECT_EQ(oIst.ZielBlock, oSoll.ZielBlock);
      EXPECT_EQ(oIst.ZielHop, oSoll.ZielHop);
      EXPECT_EQ(oIst.Weich.AbCm, oSoll.Weich.AbCm);
      EXPECT_EQ(oIst.Weich.Gestreckt, oSoll.Weich.Gestreckt);
    }
    gleich(r, vorher);
  }
}

TEST(BremsVorhalt, HalfASecondAndTwentyCentimetres) {
  EXPECT_NEAR(bremsVorhaltCmS(0.5, 20, 18, 6), 19.3, 0.05);
  EXPECT_DOUBLE_EQ(bremsVorhaltCmS(0.5, 0, 18, 6), 6);
  EXPECT_DOUBLE_EQ(bremsVorhaltCmS(0.5, 20, 0, 6), 0);
}

TEST_F(Entscheid, TheBrakingLeadLineComesOncePerOrder) {
  o.MaxCmS = 40;
  o.VorhaltS = 5;
  goEntscheid d = decide();
  ASSERT_TRUE(d.spur);
  EXPECT_EQ(d.spur->ErlaubtGrund, "Brems-Vorhalt der Lok (5.00 s)");
  EXPECT_THAT(st.VorhaltDbg, HasSubstr("Brems-Vorhalt greift: erlaubt"));
  st.VorhaltDbg.clear();
  o.Commanded = 0;
  decide();
  EXPECT_TRUE(st.VorhaltDbg.empty());
}

TEST_F(Entscheid, TheConfirmedWindowEndsBeforeABlockThatIsNoLongerFree) {
  struct Fall {
    const char* was;
    int64_t safe;
    const char* block;
    bool gesperrt;
    const char* code;
  };
  for (const Fall& f : {Fall{"frei", 1, "", false, ""}, Fall{"B belegt", -1, "B", false, ""},
                        Fall{"C belegt", 0, "C", false, ""}, Fall{"B gesperrt", -1, "B", true, ""},
                        Fall{"C stromlos", 0, "C", false, "stromlos"},
                        Fall{"C belegt, Start der eigenen Runde", 1, "", false, ""}}) {
    SCOPED_TRACE(f.was);
    follower::FahrKarte k = karte;
    follower::heldRoute r = route;
    follower::BlockBelegung occ{{"A", true}};
    std::map<std::string, std::string> aus;
    const std::string w = f.was;
    if (w == "B belegt") occ["B"] = true;
    if (w == "C belegt") occ["C"] = true;
    if (w == "B gesperrt") k["B"].Locked = true;
    if (w == "C stromlos") aus["C"] = "Booster aus";
    if (w == "C belegt, Start der eigenen Runde") {
      occ["C"] = true;
      r.runde.start = "C";
      r.runde.eigen = true;
    }
    const fensterSicher fs = confirmedWindowSafeToH(k, &r, "A", occ, &aus);
    EXPECT_EQ(fs.safe, f.safe);
    EXPECT_EQ(fs.block, f.block);
    EXPECT_EQ(fs.gesperrt, f.gesperrt);
    EXPECT_EQ(fs.code, f.code);
  }
  // In the decision: the train creeping at step 3 gets no faster and stops before B.
  o.MaxCmS = 20;
  stehtAuf(3);
  belegt["B"] = true;
  st.PosCm = 99.5;
  goEntscheid d = decide();
  ASSERT_TRUE(d.cmd && d.spur);
  EXPECT_EQ(d.cmd->step, 0);
  EXPECT_EQ(d.cmd->reason, "Auffahrschutz: B voraus belegt — halte vor der Grenze (in A)");
  EXPECT_TRUE(d.spur->FensterBis.empty());
}

// Whether the start block of the train's loop is its own follows the occupancy of the route's
// end, on a route with a loop start only: one without never owns it, occupied end or not.
TEST_F(Entscheid, TheRouteEndsOccupancyDecidesTheLoopStartOnlyOnALoop) {
  stehtAuf(3);
  struct Fall {
    const char* start;
    bool endeBelegt;
    bool eigen;
    bool geraeumt;
  };
  for (const Fall& f : {Fall{"", true, false, false}, Fall{"", false, false, false},
                        Fall{"C", false, true, true}, Fall{"C", true, false, false}}) {
    SCOPED_TRACE(std::string(f.start) + (f.endeBelegt ? " belegt" : " frei"));
    belegt["C"] = f.endeBelegt;
    route.runde = {};
    route.runde.bestimmt = true;
    route.runde.start = f.start;
    route.runde.from = route.from;
    route.runde.eigen = !f.eigen;
    decide();
    EXPECT_EQ(route.runde.eigen, f.eigen);
    EXPECT_EQ(route.runde.geraeumt, f.geraeumt);
  }
}

// The measuring step of a turn hands the window it worked out to the decision: whatever moved
// in between, the decision is the one it makes on its own.
TEST_F(Entscheid, TheMeasuringStepsWindowLeavesTheDecisionAsItIsWithoutIt) {
  o.MaxCmS = 20;
  stehtAuf(3);
  belegt["C"] = true;
  route.runde.bestimmt = true;
  route.runde.start = "C";
  route.runde.from = route.from;
  struct Fall {
    const char* was;
    // Before the measuring step, and between it and the decision.
    std::function<void(follower::heldRoute&)> vorher, danach;
  };
  const auto nichts = [](follower::heldRoute&) {};
  for (const Fall& f : {
           Fall{"nichts", nichts, nichts},
           // The decision's loop-start bookkeeping finds the start block no longer the train's.
           Fall{"eigene Runde endet",
                [](follower::heldRoute& r) {
                  r.runde.eigen = true;
                  r.runde.from = "X";
                },
                nichts},
           Fall{"Fenster gekürzt", nichts, [](follower::heldRoute& r) { r.confirmedTo = 0; }},
       }) {
    SCOPED_TRACE(f.was);
    const follower::heldRoute r0 = route;
    const follower::goOrder o0 = o;
    const follower::followerTrainState st0 = st;
    struct Ergebnis {
      int64_t safeTo;
      std::string halt;
      std::string fensterBis;
    };
    const auto entscheiden = [&](bool messschritt) {
      route = r0;
      o = o0;
      st = st0;
      f.vorher(route);
      z.messFenster.reset();
      if (messschritt)
        confirmedWindowSafeToHVorab(karte, &route, st.BlockID, belegt, nullptr, nullptr,
                                    z.messFenster);
      f.danach(route);
      const goEntscheid d = decide();
      return Ergebnis{o.LastSafeTo, d.cmd ? d.cmd->reason : "-", d.spur ? d.spur->FensterBis : "-"};
    };
    const Ergebnis mit = entscheiden(true);
    const Ergebnis ohne = entscheiden(false);
    EXPECT_EQ(mit.safeTo, ohne.safeTo);
    EXPECT_EQ(mit.halt, ohne.halt);
    EXPECT_EQ(mit.fensterBis, ohne.fensterBis);
  }
}

TEST_F(Entscheid, TheConfirmedWindowEndsBeforeAGapInTheSensorInformation) {
  follower::auskunftKarte ak;
  ak.mit = {"A", "C"};
  karte["B"].Melders.push_back({"z", "1.2", 0, ""});
  karte["C"].Melders.push_back({"z", "1.3", 0, ""});
  const follower::BlockBelegung occ{{"A", true}};
  fensterSicher fs = confirmedWindowSafeToH(karte, &route, "A", occ, nullptr, &ak);
  EXPECT_EQ(fs.safe, -1);
  EXPECT_EQ(fs.block, "B");
  EXPECT_EQ(fs.code, "ohne-auskunft");
  EXPECT_EQ(confirmedWindowSafeToH(karte, &route, "A", occ, nullptr).safe, 1)
      << "without a map nothing is asked";
  ak.mit.insert("B");
  follower::FollowerVia v;
  v.ID = "W2";
  v.FbAddr = "3.1";
  route.hops[1].Via.push_back(v);
  fs = confirmedWindowSafeToH(karte, &route, "A", occ, nullptr, &ak);
  EXPECT_EQ(fs.safe, 0);
  EXPECT_EQ(fs.block, "C");
  EXPECT_EQ(fs.code, "weiche-ohne-auskunft");
  ak.weicheMit.insert("id:W2");
  EXPECT_EQ(confirmedWindowSafeToH(karte, &route, "A", occ, nullptr, &ak).safe, 1);

  // In the decision, as the obstacle's state.
  ak.mit.erase("B");
  ft.karte = &ak;
  o.MaxCmS = 20;
  stehtAuf(3);
  st.PosCm = 99.5;
  goEntscheid d = decide();
  ASSERT_TRUE(d.cmd);
  EXPECT_EQ(d.cmd->reason,
            "Auffahrschutz: B voraus ohne Melder-Auskunft — halte vor der Grenze (in A)");
  ak.mit.insert("B");
  ak.weicheMit.clear();
  st.PosCm = 99.5;
  st.BlockID = "B";
  route.headHop = 0;
  z.block = &karte["B"];
  d = decide();
  ASSERT_TRUE(d.cmd);
  EXPECT_EQ(d.cmd->reason,
            "Auffahrschutz: C voraus gesperrt (Weiche davor ohne Rückmelde-Zentrale) "
            "— halte vor der Grenze (in B)");
}

// The measuring step keeps the sensor map's answers by hop: a hop that names another block, or
// another map, is asked anew.
TEST_F(Entscheid, TheKeptSensorAnswersFollowTheHopsAndTheMap) {
  auto ak = meldertBisD();
  auskunftHops hops;
  hops.karte = ak;
  std::optional<fensterVorab> merk;
  const auto fenster = [&](const follower::auskunftKarte* k) {
    return confirmedWindowSafeToHVorab(karte, &route, "A", belegt, nullptr, k, merk, &hops);
  };
  EXPECT_EQ(fenster(ak.get()).safe, 1);
  route.hops[1].Block = "D";
  fensterSicher fs = fenster(ak.get());
  EXPECT_EQ(fs.safe, 0);
  EXPECT_EQ(fs.block, "D");
  EXPECT_EQ(fs.code, "ohne-auskunft");
  follower::auskunftKarte ohneB = *ak;
  ohneB.mit = {"A", "C", "D"};
  fs = fenster(&ohneB);
  EXPECT_EQ(fs.safe, -1);
  EXPECT_EQ(fs.block, "B");
  route.hops[1].Block = "C";
  EXPECT_EQ(fenster(ak.get()).safe, 1);
}

// The kept answers know a hop's block again by its entry in the block map while the map's
// entries stay, by its name otherwise: a map whose entries came and went, a hop renamed, a block
// the map no longer has, with the hops' blocks looked up by the walk or kept beside it.
TEST_F(Entscheid, TheKeptSensorAnswersHoldWhenTheBlockMapChanges) {
  const follower::FahrKarte karte0 = karte;
  const follower::heldRoute route0 = route;
  for (const bool gemerkt : {false, true}) {
    SCOPED_TRACE(gemerkt ? "kept blocks" : "looked up");
    karte = karte0;
    route = route0;
    auto ak = meldertBisD();
    auskunftHops hops;
    hops.karte = ak;
    std::optional<fensterVorab> merk;
    fahrstrasse::hopBloecke hb;
    const auto fenster = [&] {
      if (gemerkt) hb.fuellenGemerkt(karte, route);
      const fensterSicher fs = confirmedWindowSafeToHVorab(
          karte, &route, "A", belegt, nullptr, ak.get(), merk, &hops, gemerkt ? &hb : nullptr);
      EXPECT_EQ(fs, confirmedWindowSafeToH(karte, &route, "A", belegt, nullptr, ak.get()));
      return fs;
    };
    EXPECT_EQ(fenster().safe, 1);
    // C leaves the map and comes back in a node of its own; E, without sensor information,
    // may take C's old node.
    follower::FollowerBlock c = karte["C"];
    karte.erase("C");
    karte["E"] = blk("E");
    karte["E"].Melders.push_back({"z", "E", 0, ""});
    karte["C"] = c;
    EXPECT_EQ(fenster().safe, 1);
    route.hops[1].Block = "E";
    EXPECT_EQ(fenster().code, "ohne-auskunft");
    route.hops[1].Block = "D";
    fensterSicher fs = fenster();
    EXPECT_EQ(fs.safe, 0);
    EXPECT_EQ(fs.block, "D");
    EXPECT_EQ(fs.code, "ohne-auskunft");
    route.hops[1].Block = "C";
    EXPECT_EQ(fenster().safe, 1);
    // A block the map does not have has no sensors to ask about.
    karte.erase("C");
    EXPECT_EQ(fenster().safe, 1);
    karte["C"] = c;
    route.hops[1].Block = "D";
    EXPECT_EQ(fenster().block, "D");
  }
}

// Blocks named B1 … B12 on a route B1 → B12: in the sorted occupancy and sensor maps the
// route's next block is now the name right after the last one, now not (B9 → B10), some maps
// have entries for a few blocks only, and occupied blocks off the route without sensor
// information sort in between (B20, B100). The window ends before the one block on the route
// that is occupied or without sensor information, wherever its name sorts.
TEST(FensterSicher, EveryBlockAheadIsCheckedWhateverTheOrderOfItsName) {
  follower::FahrKarte karte;
  follower::heldRoute r;
  r.from = "B1";
  for (int i = 1; i <= 12; ++i) {
    const std::string id = "B" + std::to_string(i);
    karte[id] = blk(id);
    karte[id].Melders.push_back({"z", std::to_string(i) + ".1", 0, ""});
    if (i == 1) continue;
    follower::routeHop h;
    h.Block = id;
    r.hops.push_back(h);
  }
  r.bookedTo = 10;
  r.confirmedTo = 10;
  follower::BlockBelegung frei;
  follower::auskunftKarte ak;
  for (const auto& [id, b] : karte) {
    frei[id] = id == "B1";
    ak.mit.insert(id);
  }
  frei["B20"] = true;
  frei["B100"] = true;
  EXPECT_EQ(confirmedWindowSafeToH(karte, &r, "B1", frei, nullptr, &ak).safe, 10);
  for (int k : {2, 3, 9, 10, 11, 12}) {
    const std::string b = "B" + std::to_string(k);
    SCOPED_TRACE(b);
    follower::BlockBelegung alle = frei;
    alle[b] = true;
    follower::BlockBelegung wenige{{"B1", true},   {"B20", true}, {"B4", false},
                                   {"B100", true}, {b, true},     {"B11", false}};
    for (const follower::BlockBelegung* occ : {&alle, &wenige}) {
      const fensterSicher fs = confirmedWindowSafeToH(karte, &r, "B1", *occ, nullptr);
      EXPECT_EQ(fs.safe, k - 3);
      EXPECT_EQ(fs.block, b);
      EXPECT_EQ(fs.code, "");
    }
    follower::auskunftKarte ohne = ak;
    ohne.mit.erase(b);
    const fensterSicher fs = confirmedWindowSafeToH(karte, &r, "B1", frei, nullptr, &ohne);
    EXPECT_EQ(fs.safe, k - 3);
    EXPECT_EQ(fs.block, b);
    EXPECT_EQ(fs.code, "ohne-auskunft");
  }
}

// The measuring step keeps by hop whether its block was occupied in the engine's occupancy
// answer: blocks occupied, held, freed and off the route, a hop renamed to an occupied block,
// the answer made anew and a plain map in its place. After each step the window is the one
// worked out afresh.
TEST(FensterSicher, TheKeptOccupancyAnswersFollowTheEnginesAnswer) {
  using namespace std::chrono_literals;
  follower::followerLauf lauf = follower::neuerFollowerLauf();
  follower::FahrKarte karte;
  follower::heldRoute r;
  r.from = "B1";
  auto ak = std::make_shared<follower::auskunftKarte>();
  follower::BlockBelegung frei;
  for (int i = 1; i <= 12; ++i) {
    const std::string id = "B" + std::to_string(i);
    karte[id] = blk(id);
    karte[id].Melders.push_back({"z", std::to_string(i) + ".1", 0, ""});
    ak->mit.insert(id);
    frei[id] = i == 1;
    if (i == 1) continue;
    follower::routeHop h;
    h.Block = id;
    r.hops.push_back(h);
  }
  frei["B20"] = false;
  lauf.blockOcc = frei;
  base::Time jetzt = base::Time::fromUnix(2'000'000);
  follower::BloeckeSicht sicht;
  auto bild = [&](const std::string& id, bool belegt) {
    follower::testing::blockBild(lauf, sicht, id, belegt, jetzt);
  };
  r.bookedTo = 10;
  r.confirmedTo = 10;
  auskunftHops hops;
  hops.karte = ak;
  std::optional<fensterVorab> merk;
  struct Schritt {
    const char* name;
    std::function<void()> tun;
    int64_t safe;
    const char* block;
  };
  bool ohneSicht = false;
  const std::vector<Schritt> schritte = {
      {"alles frei", [] {}, 10, ""},
      {"B6 belegt", [&] { bild("B6", true); }, 3, "B6"},
      {"B6 frei, gehalten", [&] { bild("B6", false); }, 3, "B6"},
      {"B3 belegt", [&] { bild("B3", true); }, 0, "B3"},
      {"B3 frei, Halte vorbei",
       [&] {
         bild("B3", false);
         jetzt = jetzt.add(follower::kBlockHalt).add(1ms);
       },
       10, ""},
      {"B20 neben der Strecke belegt", [&] { bild("B20", true); }, 10, ""},
      {"ein Hop heisst nun B20", [&] { r.hops[4].Block = "B20"; }, 3, "B20"},
      {"und wieder B6", [&] { r.hops[4].Block = "B6"; }, 10, ""},
      {"B12 belegt, die Antwort neu gemacht",
       [&] {
         bild("B12", true);
         sicht.verwerfen();
       },
       9, "B12"},
      {"B12 frei, gehalten, eine Karte ohne Sicht und ohne B12",
       [&] {
         bild("B12", false);
         ohneSicht = true;
       },
       10, ""},
      {"wieder die Sicht", [&] { ohneSicht = false; }, 9, "B12"},
      {"B12s Halt vorbei", [&] { jetzt = jetzt.add(follower::kBlockHalt).add(1ms); }, 10, ""},
  };
  for (const Schritt& s : schritte) {
    SCOPED_TRACE(s.name);
    s.tun();
    const follower::BlockBelegung& antwort = sicht.entscheidung(lauf, jetzt);
    const follower::BlockBelegung& occ = ohneSicht ? frei : antwort;
    const fensterSicher fs =
        confirmedWindowSafeToHVorab(karte, &r, "B1", occ, nullptr, ak.get(), merk, &hops);
    EXPECT_EQ(fs, confirmedWindowSafeToH(karte, &r, "B1", occ, nullptr, ak.get()));
    EXPECT_EQ(fs.safe, s.safe);
    EXPECT_EQ(fs.block, s.block);
  }
}

TEST_F(Entscheid, TheRouteEndStopsAndMarksTheOrderArrived) {
  stehtAuf(2);
  st.BlockID = "C";
  st.PosCm = 99.9;
  route.headHop = 1;
  goEntscheid d = decide();
  ASSERT_TRUE(d.cmd);
  EXPECT_EQ(d.cmd->step, 0);
  EXPECT_THAT(d.cmd->reason, HasSubstr("Straßen-Ende erreicht (C, Rest "));
  EXPECT_TRUE(o.Arrived);
}

// The stop lies just inside C, whose sensor has not yet reported the train at B's end: it
// creeps there, but no faster than the order allows, also where that is below the creep speed.
TEST_F(Entscheid, CreepingToTheNextSensorKeepsTheOrdersBound) {
  for (const double hoechstens : {40.0, 3.0}) {
    SCOPED_TRACE(hoechstens);
    st = {};
    o = {};
    route = {};
    SetUp();
    karte["C"].CmLen = 1;
    o.MaxCmS = hoechstens;
    route.headHop = 0;
    st.BlockID = "B";
    st.PosCm = 99.9;
    z.block = &karte["B"];
    stehtAuf(2);
    const goEntscheid d = decide();
    ASSERT_TRUE(d.spur);
    EXPECT_EQ(d.spur->ErlaubtGrund, "Kriechtempo bis zum Melder des nächsten Blocks");
    EXPECT_EQ(d.spur->ErlaubtCmS, std::min(6.0, hoechstens));
  }
}

TEST_F(Entscheid, AStuckTrainIsStoppedWithTheSuspectedCause) {
  struct Fall {
    const char* was;
    std::string art;
    std::string suffix;
  };
  const std::string dunkel =
      " — eigener Block-Melder DUNKEL: Verdacht stromlos liegengeblieben (Weichen-Herzstück?), "
      "bitte anschieben/aufgleisen";
  for (const Fall& f : {Fall{"eigener Melder dunkel", "dunkel", dunkel},
                        Fall{"eigener Melder belegt", "sonst", ""}}) {
    SCOPED_TRACE(f.was);
    belegt["A"] = f.art == "sonst";
    o = {};
    o.MaxCmS = 20;
    o.MaxStep = 40;
    stehtAuf(3);
    z.now = t0;
    ASSERT_FALSE(decide().ended);
    // Three minutes is the longest deadline; the remaining way has not shrunk since.
    z.now = t0.add(181s);
    const goEntscheid d = decide();
    ASSERT_TRUE(d.ended && d.cmd);
    EXPECT_EQ(d.cmd->step, 0);
    EXPECT_EQ(d.cmd->reason,
              "kein Fortschritt seit 181 s (Melder ausgefallen? Zug hängt?) — Zwangshalt in A" +
                  f.suffix);
    EXPECT_THAT(d.message, ::testing::StartsWith("Wachhund: Zug T macht keinen Fortschritt — "
                                                 "Zwangshalt in A (Restweg eingefroren bei "));
    EXPECT_THAT(d.message, ::testing::EndsWith(" cm)" + f.suffix));
    EXPECT_EQ(d.art, f.art);
    EXPECT_TRUE(d.detail.empty());
  }
}

// A slow train whose curve holds start values only (about 4 cm/s in truth, 8 cm/s by its
// curve): while its next contact can still come at 2 cm/s across the 100 cm block it is not
// stopped, although its remaining way stopped shrinking long ago; then the stop names that
// contact and the block by the names the user gave them.
TEST_F(Entscheid, ASlowTrainWithoutMeasurementsIsNotStoppedWhileItsNextContactCanStillCome) {
  karte["A"].Name = "L1";
  karte["B"].Name = "L2";
  karte["B"].Melders.push_back({"z", "1.4", 0, ""});
  for (auto& [k, n] : kurve.Samples) n = 0;
  o.MaxCmS = 25;
  o.Since = t0;
  stehtAuf(8);
  z.now = t0;
  ASSERT_FALSE(decide().ended);
  // The deadline before this change: the approach at 1.3 × 8 cm/s left 8 s.
  for (const auto nach : {10s, 30s, 57s}) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(nach).count());
    z.now = t0.add(nach);
    EXPECT_FALSE(decide().ended);
  }
  // 100 cm at 2 cm/s and 8 s.
  z.now = t0.add(59s);
  const goEntscheid d = decide();
  ASSERT_TRUE(d.ended && d.cmd);
  EXPECT_EQ(d.cmd->step, 0);
  EXPECT_THAT(d.cmd->reason,
              ::testing::StartsWith("kein Fortschritt seit 59 s (Melder ausgefallen? Zug hängt?) — "
                                    "Zwangshalt in L1, gewartet auf Melder 1.4 von L2"));
  EXPECT_THAT(d.message, ::testing::StartsWith("Wachhund: Zug T macht keinen Fortschritt — "
                                               "Zwangshalt in L1 (Restweg eingefroren bei "));
  EXPECT_THAT(d.message, HasSubstr(" cm; Melder 1.4 von L2 seit 59 s erwartet)"));

  // Confirmed again at block entry, the patience starts anew; a standstill and the start
  // again too.
  o = {};
  o.MaxCmS = 25;
  o.Since = t0;
  stehtAuf(8);
  z.now = t0;
  ASSERT_FALSE(decide().ended);
  st.AnchorTs = t0.add(40s);
  z.now = t0.add(90s);
  EXPECT_FALSE(decide().ended) << "50 s after the entry";
  stehtAuf(0);
  z.now = t0.add(95s);
  EXPECT_FALSE(decide().ended);
  stehtAuf(8);
  o.LastUpAt = t0.add(95s);
  z.now = t0.add(150s);
  EXPECT_FALSE(decide().ended) << "55 s after the start again";
  z.now = t0.add(160s);
  EXPECT_TRUE(decide().ended);
}

// 2.5 cm before C's end at step 1: where C's end leads on to another block of the map, whose
// sensor a hair of overrun would trip, the stop band stays inside C and the stop goes out now;
// before a track end, a stop mark short of the end or a block the map does not know, the train
// still creeps on to 1.5 cm.
TEST_F(Entscheid, AStopAtAnOpenBlockEndKeepsTheStopBandInsideTheBlock) {
  struct Fall {
    const char* was;
    std::string weiter;
    std::optional<double> marke;
    bool haelt;
  };
  karte["D"] = blk("D");
  for (const Fall& f : {Fall{"D dahinter", "D", {}, true}, Fall{"Gleisende", "", {}, false},
                        Fall{"Haltemarke vor dem Ende", "D", 99.0, false},
                        Fall{"unbekannter Block dahinter", "Q", {}, false}}) {
    SCOPED_TRACE(f.was);
    karte["C"].Ends[1].clear();
    if (!f.weiter.empty()) {
      follower::FollowerHop h;
      h.Block = f.weiter;
      karte["C"].Ends[1].push_back(h);
    }
    karte["C"].BrakeCm = f.marke;
    st.BlockID = "C";
    st.PosCm = f.marke.value_or(100) - 2.5;
    route.headHop = 1;
    z.block = &karte["C"];
    stehtAuf(1);
    o.Arrived = false;
    const goEntscheid d = decide();
    EXPECT_EQ(d.cmd && d.cmd->step == 0, f.haelt);
    if (f.haelt) {
      EXPECT_EQ(d.cmd->reason, "Straßen-Ende erreicht (C, Rest 2.5 cm) — Halt");
    }
  }
}

// A decoder that runs down over 1 s per step carries the train on by 2 cm from step 2: the stop
// goes out 2 cm earlier and names the roll-out.
TEST_F(Entscheid, TheDecodersRollOutBringsTheRouteEndStopForward) {
  st.BlockID = "C";
  route.headHop = 1;
  st.EffStep = 2;
  st.PosCm = 96.5;
  for (int64_t rampe : {0, 1000}) {
    SCOPED_TRACE(rampe);
    stehtAuf(2);
    o.Arrived = false;
    z.rampeMs = rampe;
    const goEntscheid d = decide();
    if (rampe == 0) {
      EXPECT_FALSE(d.cmd && d.cmd->step == 0);
      continue;
    }
    ASSERT_TRUE(d.cmd && d.spur);
    EXPECT_EQ(d.cmd->step, 0);
    EXPECT_EQ(d.cmd->reason, "Straßen-Ende erreicht (C, Rest 3.5 cm — Auslauf) — Halt");
    EXPECT_DOUBLE_EQ(d.spur->AuslaufCm, 2);
    EXPECT_TRUE(o.Arrived);
  }
}

// The stop correction moves the braking distance, but a stop moved ahead stays within the block
// the head is in: 5 cm are left to C's end.
TEST_F(Entscheid, TheStopCorrectionMovesTheStopButNotBeyondTheHeadsBlock) {
  st.BlockID = "C";
  st.PosCm = 95;
  route.headHop = 1;
  z.block = &karte["C"];
  for (auto [korrektur, rest] : {std::pair{0.0, 5.0}, {-3.0, 2.0}, {10.0, 5.0}}) {
    SCOPED_TRACE(korrektur);
    stehtAuf(0);
    z.gleitKorrCm = korrektur;
    decide();
    EXPECT_DOUBLE_EQ(o.BestRemaining, rest);
  }
}

// The learning's step ladder caps the step, and a train above it comes down to it; a
// calibration speed is not held by it.
TEST_F(Entscheid, TheStepLadderCapsTheStep) {
  o.MaxCmS = 10;
  o.StufenLeiter = 2;
  stehtAuf(3);
  goEntscheid d = decide();
  ASSERT_TRUE(d.cmd && d.spur);
  EXPECT_EQ(d.cmd->step, 2);
  EXPECT_EQ(d.spur->StufeGrund, "Stufen-Leiter des Auftrags");
  EXPECT_EQ(o.Grenze.TempoArt, "lernt");
  stehtAuf(3);
  o.EichStep = 4;
  o.EichCmS = 4;
  d = decide();
  ASSERT_TRUE(d.cmd);
  EXPECT_EQ(d.cmd->step, 4);
  // In the block where its route ends the calibration train is stopped, not measured: it
  // brakes there like any other, so the ladder holds again.
  st.BlockID = "C";
  z.block = &karte["C"];
  stehtAuf(3);
  d = decide();
  ASSERT_TRUE(d.cmd && d.spur);
  EXPECT_LE(d.cmd->step, 2);
  EXPECT_NE(d.spur->StufeGrund, "Eich-Stufe");
}

// The trace of a command names why the allowed speed lies below the top speed and what holds
// the step; these texts are made only when a command goes out.
TEST_F(Entscheid, TheTraceOfACommandNamesWhatHoldsTheSpeed) {
  struct Fall {
    const char* was;
    const char* erlaubt;
    const char* stufe;
  };
  for (const Fall& f : {
           Fall{"frei", "", "Anfahr-Rampe (eine Stufe nach der anderen)"},
           Fall{"vor dem Ziel", "Bremskurve aufs Ziel (über die ganze Anfahrt gestreckt)",
                "Anfahr-Rampe (eine Stufe nach der anderen)"},
           Fall{"B belegt", "Bremskurve: Auffahrschutz, B voraus ist nicht frei", ""},
           Fall{"C unbestätigt",
                "Bremskurve aufs Fenster-Ende (der nächste Abschnitt ist noch nicht gebucht)",
                "Anfahr-Rampe (eine Stufe nach der anderen)"},
           Fall{"C unbestätigt, wartet", "Bremskurve aufs Fenster-Ende — Verlängerung wartet: x",
                "Anfahr-Rampe (eine Stufe nach der anderen)"},
       }) {
    SCOPED_TRACE(f.was);
    karte.clear();
    route = {};
    belegt.clear();
    st = {};
    o = {};
    z = {};
    SetUp();
    const std::string w = f.was;
    o.MaxCmS = 40;
    if (w == "vor dem Ziel") {
      st.BlockID = "C";
      st.PosCm = 60;
      z.block = &karte["C"];
      route.headHop = 1;
    }
    if (w.starts_with("B belegt")) belegt["B"] = true;
    if (w.starts_with("C unbestätigt")) {
      route.confirmedTo = 0;
      st.BlockID = "B";
      st.PosCm = 60;
      z.block = &karte["B"];
      route.headHop = 0;
    }
    if (w == "C unbestätigt, wartet") route.waitWhy = "x";
    if (w == "B belegt") stehtAuf(8);
    const goEntscheid d = decide();
    ASSERT_TRUE(d.cmd && d.spur);
    EXPECT_EQ(d.spur->ErlaubtGrund, f.erlaubt);
    EXPECT_EQ(d.spur->StufeGrund, f.stufe);
  }
}

}  // namespace
}  // namespace talvor::server
