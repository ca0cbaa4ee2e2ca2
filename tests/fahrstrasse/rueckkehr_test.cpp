// The return through a reversing loop as automatic operation's last choice, and open-line
// targets whose chain ahead is blocked by trains that can drain away.
#include "fahrstrasse/rueckkehr.h"

#include <gtest/gtest.h>

#include "einspur_probe.h"
#include "fahrstrasse/streckenziel.h"

namespace talvor::fahrstrasse {
namespace {

using einspurprobe::Netz;
using einspurprobe::weiche;

// A 100 cm train T in station track S, head to end 1; turnout W there leads into the loop
// L1–L2–L3 at both its ends.
struct Schleife : Netz {
  follower::followerTrainState st;
  follower::autoState a;
  routeRequest req;
  std::vector<std::string> log;
  autoKontext k;

  Schleife(double l1, double l2, double l3) {
    block("S", 200);
    verbinde("S", 1, "L1", 0, {weiche("W", 0)});
    reihe({"L1", "L2", "L3"});
    verbinde("L3", 1, "S", 1, {weiche("W", 1)});
    einspur({"L1", "L2", "L3"});
    block("L1", l1);
    block("L2", l2);
    block("L3", l3);
    steht("T", "S", 1);
    st.BlockID = "S";
    st.ForwardEnd = 1;
    a.Mode = "auto";
    req.trainID = "T";
    req.lenCm = 100;
    k.st = &a;
    k.karte = &karte;
    k.w = &w;
    k.req = req;
    k.log = [this](const std::string& z) { log.push_back(z); };
  }
};

TEST(SchleifeZurueck, LongEnoughWithoutTheFirstBlock) {
  Schleife kurz(60, 50, 50);
  EXPECT_FALSE(schleifeZurueckWeg(&kurz.d, "T", &kurz.st, kurz.karte, kurz.w, kurz.req));
  Schleife lang(60, 70, 60);
  EXPECT_TRUE(schleifeZurueckWeg(&lang.d, "T", &lang.st, lang.karte, lang.w, lang.req));
  // A way back through a station block is no loop return.
  lang.karte["L2"].Einspur = false;
  EXPECT_FALSE(schleifeZurueckWeg(&lang.d, "T", &lang.st, lang.karte, lang.w, lang.req));
}

TEST(SchleifeZurueck, AllowedOncePerBlockAndNeverInTheseStates) {
  struct Fall {
    std::string name;
    std::function<void(Schleife&)> aufbau;
    bool erlaubt;
  };
  for (const Fall& f : std::vector<Fall>{
           {"plain automatic", [](Schleife&) {}, true},
           {"stellwerk", [](Schleife& s) { s.a.Mode = "stellwerk"; }, false},
           {"waypoint plan", [](Schleife& s) { s.a.Plan = {"S"}; }, false},
           {"home run", [](Schleife& s) { s.a.HomeRun = true; }, false},
           {"last trip", [](Schleife& s) { s.a.LetzteFahrt = true; }, false},
           {"depot", [](Schleife& s) { s.k.depot = true; }, false},
           {"calibration tour",
            [](Schleife& s) { s.k.eichTourWants = [](const std::string&) { return true; }; },
            false},
           {"head end unknown", [](Schleife& s) { s.st.ForwardEnd = -1; }, false},
           {"returned from S before", [](Schleife& s) { s.d.schleifeZurueck["T"] = "S"; }, false},
           {"returned from elsewhere", [](Schleife& s) { s.d.schleifeZurueck["T"] = "X"; }, true},
       }) {
    Schleife s(60, 70, 60);
    f.aufbau(s);
    EXPECT_EQ(schleifeZurueckErlaubt(&s.d, "T", &s.st, &s.a, s.k.depot, &s.k), f.erlaubt) << f.name;
  }
}

TEST(SchleifeZurueck, TheLastChoiceIsLoggedOncePerBlock) {
  Schleife s(60, 70, 60);
  for (int i = 0; i < 2; ++i) {
    const letzteWahl w = autoLetzteWahl(&s.d, "", "kein Ziel", false, "T", &s.st, s.k);
    EXPECT_EQ(w.target, "S");
    EXPECT_EQ(w.reason, "");
    EXPECT_TRUE(w.found);
    EXPECT_TRUE(w.schleife);
  }
  ASSERT_EQ(s.log.size(), 1u);
  EXPECT_EQ(s.log[0],
            "AUTO: T — Ziel S gewählt: über die Kehrschleife zurück in denselben Block — sonst ist "
            "kein Ziel frei.");
  EXPECT_EQ(s.a.LastLogTarget, "↻S");
  // With the naming slots set, the line names the train and the block by them.
  s.k.zugImLog = [](const std::string& z) { return "Güterzug (" + z + ")"; };
  s.k.blockImLog = [](const std::string& b) { return "Schleife (" + b + ")"; };
  s.a.LastLogTarget.clear();
  autoLetzteWahl(&s.d, "", "kein Ziel", false, "T", &s.st, s.k);
  ASSERT_EQ(s.log.size(), 2u);
  EXPECT_EQ(s.log[1],
            "AUTO: Güterzug (T) — Ziel Schleife (S) gewählt: über die Kehrschleife zurück in "
            "denselben Block — sonst ist kein Ziel frei.");
  // After a loop return from S, none from S until something else was booked.
  s.d.schleifeZurueck["T"] = "S";
  const letzteWahl w = autoLetzteWahl(&s.d, "", "kein Ziel", false, "T", &s.st, s.k);
  EXPECT_FALSE(w.schleife);
  EXPECT_EQ(w.reason, "kein Ziel");
}

// Candidate target Z, single track Z–E1–E2; E2's far end splits into the one-way block O1 (then
// R) and the block O2. Train A stands in E1, head towards E2, and cannot reverse.
struct Strecke : Netz {
  routeRequest req;
  kommtRausFn raus = [](const std::string&, int64_t) { return true; };
  Strecke() {
    reihe({"Z", "E1", "E2", "O1", "R"});
    verbinde("E2", 1, "O2", 0);
    einspur({"Z", "E1", "E2"});
    karte["O1"].Oneway = "ab";
    steht("A", "E1", 1);
    w.wendezug = {{"A", false}, {"T", false}};
    req.trainID = "T";
  }
  std::pair<bool, torGrund> frage() {
    return kettenZielHindernis(&d, "T", "Z", 1, raus, karte, req, w);
  }
};

TEST(StreckenZiel, ABlockedChainThatDrainsIsNoObstacle) {
  struct Fall {
    std::string name;
    std::function<void(Strecke&)> aufbau;
    bool blockiert;
    std::string code = "", innen = "", wer = "";
  };
  for (const Fall& f : std::vector<Fall>{
           {"free chain",
            [](Strecke& s) {
              s.w = {};
              s.w.karte = &s.karte;
            },
            false},
           {"A drains through the one-way block", [](Strecke&) {}, false},
           {"one-way the wrong way", [](Strecke& s) { s.karte["O1"].Oneway = "ba"; }, true,
            "durchfahrblock", "occupied", "A"},
           {"train-type rules beyond", [](Strecke& s) { s.karte["R"].Gatt["gz"] = "no"; }, true,
            "durchfahrblock", "occupied", "A"},
           {"A is push-pull", [](Strecke& s) { s.w.wendezug["A"] = true; }, true, "durchfahrblock",
            "train-present", "A"},
           {"two push-pull trains: the smaller id",
            [](Strecke& s) {
              s.w.wendezug["A"] = true;
              s.w.trainBlock["0B"] = "E1";
            },
            true, "durchfahrblock", "train-present", "0B"},
           {"no pocket answer", [](Strecke& s) { s.raus = {}; }, true, "durchfahrblock", "occupied",
            "A"},
       }) {
    Strecke s;
    f.aufbau(s);
    auto [blockiert, g] = s.frage();
    EXPECT_EQ(blockiert, f.blockiert) << f.name;
    EXPECT_EQ(g.Code, f.code) << f.name;
    EXPECT_EQ(g.Dahinter ? g.Dahinter->Code : "", f.innen) << f.name;
    EXPECT_EQ(g.Wer, f.wer) << f.name;
    if (g.Dahinter) {
      EXPECT_EQ(g.Block, "Z") << f.name;
    }
  }
}

TEST(StreckenZiel, TurnoutsOfTheOutflow) {
  Strecke s;
  follower::FollowerVia feder = weiche("F", 1);
  feder.Spring = true;
  s.w.turnoutPos["F"] = 0;
  follower::FollowerHop h;
  h.Block = "O1";
  h.Via.push_back(feder);
  EXPECT_FALSE(weichenBaulichZu(&s.d, h, s.w));  // passed trailing: ignored
  h.Via[0].Facing = true;
  EXPECT_TRUE(weichenBaulichZu(&s.d, h, s.w));
  // A hand turnout in the wrong position on the outflow hop: no outflow.
  follower::FollowerVia hand = weiche("H", 1);
  hand.Hand = true;
  s.w.turnoutPos["H"] = 0;
  s.karte["E2"].Ends[1][0].Via.push_back(hand);
  EXPECT_TRUE(s.frage().first);
  s.w.turnoutPos["H"] = 1;
  EXPECT_FALSE(s.frage().first);
}

}  // namespace
}  // namespace talvor::fahrstrasse
