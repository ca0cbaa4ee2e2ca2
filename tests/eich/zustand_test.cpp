// The calibration run's pure steps: measuring over feedback messages, the tour's questions and
// balance, the length rules and the step choice.
#include "eich/zustand.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/json.h"

namespace talvor::eich {
namespace {

using namespace std::chrono_literals;

// A, B, C in a row; A–B over turnout W1 (sensor "1.9" on interface "z") with `connAB` cm.
Bloecke karte(double connAB, std::string connQuelle = "", std::string aQuelle = "",
              double aCm = 100) {
  Bloecke b;
  auto block = [&](const std::string& id, double cm) {
    follower::FollowerBlock x;
    x.ID = id;
    x.CmLen = cm;
    x.Melders = json::List<follower::FollowerMelder>(std::vector<follower::FollowerMelder>(1));
    x.Ends = json::List<json::List<follower::FollowerHop>>(
        std::vector<json::List<follower::FollowerHop>>(2));
    b[id] = x;
  };
  block("A", aCm);
  block("B", 150);
  block("C", 80);
  b["A"].LenSource = aQuelle;
  follower::FollowerHop ab;
  ab.Block = "B";
  ab.ConnCm = connAB;
  ab.ConnSource = connQuelle;
  follower::FollowerVia w;
  w.ID = "W1";
  w.FbItf = "z";
  w.FbAddr = "1.9";
  ab.Via.push_back(w);
  b["A"].Ends[1].push_back(ab);
  follower::FollowerHop ba = ab;
  ba.Block = "A";
  b["B"].Ends[0].push_back(ba);
  follower::FollowerHop bc;
  bc.Block = "C";
  b["B"].Ends[1].push_back(bc);
  return b;
}

class Messen : public ::testing::Test {
 protected:
  void SetUp() override {
    st.Active = true;
    st.Name = "T";
    st.LeadAddr = 3;
    st.refFwd = {{10, 20}};
    locos[3] = {.Step = 10, .Dir = 1, .Emergency = false};
  }
  messErgebnis melde(std::vector<std::string> neu, double s, std::vector<std::string> rises = {}) {
    messEingang e;
    e.neuBelegt = std::move(neu);
    e.itf = "z";
    e.rises = std::move(rises);
    e.locos = &locos;
    e.now = t0.add(std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(s)));
    e.bloecke = &bloecke;
    return eichfahrtObserveGemessen(st, e);
  }
  eichState st;
  std::map<int64_t, follower::followerLoco> locos;
  Bloecke bloecke = karte(0);
  base::Time t0 = base::Time::fromUnix(1'700'000'000, 0);
};

TEST_F(Messen, BlockToBlockGivesTheBlockAndTheConnection) {
  melde({"A"}, 0);
  messErgebnis r = melde({"B"}, 5);
  ASSERT_EQ(r.log.size(), 1u);
  EXPECT_EQ(r.log[0],
            "Eichfahrt: Block A gemessen — 100 cm (AN→AN 100 − Verbindung 0; Messung 1, Ø 100 "
            "cm).");
  EXPECT_EQ(r.bloecke, std::vector<std::string>{"A"});
  EXPECT_EQ(st.Conns["A|B"].Samples, std::vector<double>{0});
  EXPECT_EQ(st.lastRise, "B");
  EXPECT_TRUE(st.visited.contains("A") && st.visited.contains("B"));
}

TEST_F(Messen, AHandBlockCalibratesAndTheNewFactorScalesThePassage) {
  bloecke = karte(10, "", "hand");
  melde({"A"}, 0);
  messErgebnis r = melde({"B"}, 5.5);
  ASSERT_EQ(r.log.size(), 2u);
  EXPECT_EQ(r.log[0],
            "Eichfahrt: Referenz A — Fahrt real 20.00 cm/s (Maßstab 20.00, Faktor 1.000; "
            "Ø-Kalibrierung 1.000 aus 1 Referenz-Durchfahrten).");
  EXPECT_EQ(st.calibK.size(), 1u);
  EXPECT_EQ(st.Blocks["A"].Samples, std::vector<double>{100});
  // A factor out of range is refused, the distance still measured with the current K.
  bloecke = karte(10, "", "hand", 200);
  melde({"A"}, 10);
  r = melde({"B"}, 15.5);
  EXPECT_EQ(st.calibK.size(), 1u);
  EXPECT_EQ(st.Blocks["A"].Samples.size(), 2u);
}

TEST_F(Messen, ATurnoutSensorMeasuresTheBlockDirectlyThenTheConnection) {
  melde({"A"}, 0);
  messErgebnis r = melde({}, 4, {"1.1", "1.9"});
  ASSERT_EQ(r.log.size(), 1u);
  EXPECT_EQ(r.log[0],
            "Eichfahrt: Block A DIREKT gemessen — 80 cm (Blockanfang → Weichen-Melder 1.9; "
            "Messung 1, Ø 80 cm).");
  EXPECT_EQ(st.groupOf, "A");
  r = melde({"B"}, 5);
  ASSERT_EQ(r.log.size(), 1u);
  EXPECT_EQ(r.log[0],
            "Eichfahrt: Weichenstraße A↔B DIREKT gemessen — 20 cm (Weichen-Melder → Blockanfang; "
            "Messung 1, Ø 20 cm).");
  EXPECT_TRUE(r.bloecke.empty());
  EXPECT_TRUE(st.groupAt.isZero());
  EXPECT_EQ(st.lastRise, "B");
  EXPECT_EQ(st.Blocks["A"].Samples.size(), 1u);  // no block-to-block sample after it
}

TEST_F(Messen, TimingsThatGiveNoSample) {
  // Two blocks in one message: the second is timed with t = 0.
  messErgebnis r = melde({"A", "B"}, 0);
  EXPECT_TRUE(r.log.empty());
  EXPECT_EQ(st.lastRise, "B");
  // A step change clears the timing, so the next block start begins anew.
  locos[3].Step = 11;
  st.refFwd[11] = 25;
  melde({}, 1);
  EXPECT_TRUE(st.lastRise.empty());
  r = melde({"C"}, 6);
  EXPECT_TRUE(r.log.empty());
  EXPECT_EQ(st.lastRise, "C");
  // A neighbour the map does not know gives nothing.
  r = melde({"A"}, 12);
  EXPECT_TRUE(r.log.empty());
  EXPECT_TRUE(st.Blocks.empty());
}

TEST_F(Messen, TheTimedBlockOccupiedAgainIsADropout) {
  melde({"A"}, 0);
  messErgebnis r = melde({"A"}, 2);
  ASSERT_EQ(r.logbuch.size(), 1u);
  EXPECT_EQ(r.logbuch[0].kind, "eich");
  EXPECT_EQ(r.logbuch[0].name, "Eichfahrt T");
  EXPECT_EQ(r.logbuch[0].severity, 2);
  EXPECT_EQ(r.logbuch[0].text,
            "Block A: Melder-Aussetzer während der Durchfahrt — Messung verworfen "
            "(Kontakt-/Stromproblem?).");
  EXPECT_TRUE(r.log[0].starts_with("Eichfahrt: A — Melder fiel während der Durchfahrt"));
  EXPECT_TRUE(st.lastRise.empty());
}

TEST_F(Messen, ADrawnConnectionTeachesNoBlockButReportsOncePerPair) {
  bloecke = karte(10, "px");
  melde({"A"}, 0);
  messErgebnis r = melde({"B"}, 6);
  ASSERT_EQ(r.log.size(), 1u);
  EXPECT_TRUE(r.log[0].starts_with("Eichfahrt: A → B NICHT gelernt — der Verbindungsweg (10 cm)"));
  EXPECT_TRUE(st.Blocks.empty());
  EXPECT_EQ(st.Conns["A|B"].Samples, std::vector<double>{20});
  melde({"A"}, 100);
  EXPECT_TRUE(melde({"B"}, 106).log.empty());  // within 10 minutes
  melde({"A"}, 700);
  EXPECT_EQ(melde({"B"}, 706).log.size(), 1u);
}

TEST_F(Messen, WithoutASpeedNothingIsTouched) {
  st.refFwd.clear();
  messErgebnis r = melde({"A"}, 0);
  EXPECT_TRUE(r.log.empty());
  EXPECT_TRUE(st.visited.empty());
  EXPECT_FALSE(st.dirty);
  // A stopped locomotive clears the timing; an inactive state is never touched.
  st.refFwd = {{10, 20}};
  melde({"A"}, 1);
  locos[3].Step = 0;
  melde({}, 2);
  EXPECT_TRUE(st.lastRise.empty());
  st.Active = false;
  locos[3].Step = 10;
  melde({"B"}, 3);
  EXPECT_FALSE(st.visited.contains("B"));
}

TEST(EichSegment, KeepsTheNewest25AndRoundsTheMean) {
  eichSegment s;
  for (int i = 1; i <= 26; ++i) s.add(i);
  EXPECT_EQ(s.Samples.size(), 25u);
  EXPECT_EQ(s.Samples.front(), 2);
  EXPECT_DOUBLE_EQ(s.mean(), 14);
  EXPECT_DOUBLE_EQ((eichSegment{{0.25, 0.0}}.mean()), 0.1);  // 0.125 → 0.1
  EXPECT_EQ(connKey("B7", "A3"), "A3|B7");
  EXPECT_EQ(connKey("A3", "B7"), "A3|B7");
}

TEST(EichTour, WhatTheTourStillNeeds) {
  eichState st;
  st.Active = true;
  st.Blocks["fuenf"].Samples = {1, 2, 3, 4, 5};
  st.Blocks["zwei"].Samples = {1, 2};
  st.visited = {"fuenf", "zwei"};
  st.RcDone = {"zwei"};
  struct Fall {
    const char* block;
    bool needs;
  };
  for (Fall f : {Fall{"fuenf", false}, Fall{"zwei", true}, Fall{"leer", true}})
    EXPECT_EQ(eichNeedsBlock(&st, f.block), f.needs) << f.block;
  st.tourSkip = {"zwei"};
  EXPECT_FALSE(eichNeedsBlock(&st, "zwei"));
  EXPECT_FALSE(eichNeedsStubRc(&st, "stumpf"));  // without tourStubs
  st.TourStubs = true;
  EXPECT_TRUE(eichNeedsStubRc(&st, "stumpf"));
  EXPECT_FALSE(eichNeedsStubRc(&st, "fuenf"));  // visited
  st.Active = false;
  EXPECT_FALSE(eichNeedsBlock(&st, "leer"));
  EXPECT_FALSE(eichNeedsBlock(nullptr, "leer"));
}

TEST(EichTour, TheBalanceCountsSensorBlocksAndListsTheOpenOnesInTextOrder) {
  Bloecke b = karte(0);
  for (const char* id : {"B9", "B10"}) {
    b[id] = b["C"];
    b[id].ID = id;
  }
  b["ohne"] = b["C"];
  b["ohne"].Melders.clear();
  eichState st;
  st.Blocks["A"].Samples = {1, 2, 3};
  st.Blocks["B"].Samples = {1, 2, 3};
  st.Blocks["B9"].Samples = {1, 2, 3};  // measured but neither visited nor calibrated
  st.visited = {"A", "B", "C"};
  st.RcDone = {"B"};
  tourBilanz t = tourBilanzVon(st, b);
  EXPECT_EQ(tourBilanzText(t),
            "Abdeck-Tour fertig — 3 Blöcke mit ≥3 Längen-Messungen, 1 RC geeicht. Offen "
            "(unerreichbar/Stumpfgleis → Handmaß bzw. später): B10, B9, C.");
  EXPECT_EQ(tourBilanzText({2, 0, {}}),
            "Abdeck-Tour fertig — 2 Blöcke mit ≥3 Längen-Messungen, 0 RC geeicht.");
}

TEST(EichLaenge, DecisionAndDistribution) {
  struct Fall {
    bool geschrieben, nachgezogen, unset;
    size_t n;
    bool spreizung;
    double m, s;
    const char* note;
  };
  for (const Fall& f : {
           Fall{false, false, true, 1, false, 183.4, 200, "Erst-Messung"},
           Fall{false, false, false, 1, false, 140, 150, ""},
           Fall{true, false, true, 1, false, 199.8, 199.8, "Erst-Messung"},
           Fall{true, false, false, 3, true, 186.7, 183.4, "reifer Schnitt aus 3 Messungen"},
           Fall{true, true, false, 4, true, 186.0, 186.7, ""},
           Fall{true, false, false, 2, true, 186.7, 183.4, ""},
           Fall{true, false, false, 3, false, 186.7, 183.4, ""},
           Fall{true, false, false, 3, true, 183.6, 183.4, ""},
       })
    EXPECT_EQ(
        eichLaengeEntscheid(f.geschrieben, f.nachgezogen, f.unset, f.n, f.spreizung, f.m, f.s),
        f.note)
        << f.m << " " << f.s;
  EXPECT_EQ(eichVerteilen({60, 40}, 150), (std::vector<double>{90, 60}));
  EXPECT_EQ(eichVerteilen({0, 0, 0}, 100), (std::vector<double>{33.3, 33.3, 33.4}));
  EXPECT_EQ(eichVerteilen({120, 80}, 183.4), (std::vector<double>{110.0, 73.4}));
  EXPECT_EQ(eichVerteilen({110.0, 73.4}, 186.7), (std::vector<double>{112.0, 74.7}));
  EXPECT_TRUE(eichLaengeSpreizungOk(eichSegment{{183.4, 190, 186.7}}));
  EXPECT_FALSE(eichLaengeSpreizungOk(eichSegment{{183.4, 200, 186.7}}));
  EXPECT_FALSE(eichLaengeSpreizungOk(eichSegment{{183.4, 183.4}}));
}

TEST(EichStufe, AutomaticAndWishedChoice) {
  const std::map<int64_t, double> gelernt{{5, 10}, {10, 22}, {15, 30}, {20, 48}};
  EXPECT_EQ(eichStufeAuto(gelernt, 25).step, 10);
  EXPECT_EQ(eichStufeAuto({{20, 48}, {25, 60}}, 25).step, 20);
  std::string hinweis;
  EXPECT_FALSE(eichWunschStufe(gelernt, 20, &hinweis));
  EXPECT_EQ(hinweis,
            "Wunsch-Stufe 20 (48 cm/s) liegt über dem Sicherheits-Limit (40 cm/s) → Auto-Wahl. ");
  EXPECT_FALSE(eichWunschStufe(gelernt, 7, &hinweis));
  EXPECT_EQ(hinweis, "Wunsch-Stufe 7 ist weder eingemessen noch gelernt → Auto-Wahl. ");
  std::optional<eichStufe> w = eichWunschStufe(gelernt, 15, &hinweis);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->cmS, 30);
}

}  // namespace
}  // namespace talvor::eich
