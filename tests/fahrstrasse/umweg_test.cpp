// Detour rules: which continuation bypasses the obstacle and keeps off held blocks, the
// detour mode and the yellow-run wait.
#include "fahrstrasse/umweg.h"

#include <gtest/gtest.h>

#include <memory>

namespace talvor::fahrstrasse {
namespace {

using follower::heldRoute;
using follower::routeHop;

routeHop hop(const std::string& b, int64_t pos = -1) {
  routeHop h;
  h.Block = b;
  if (pos >= 0) {
    follower::FollowerVia v;
    v.ID = "W" + b;
    v.Itf = "z";
    v.Addr = 7;
    v.Pos = pos;
    h.Via.push_back(v);
  }
  return h;
}

// A → B → C → D → E, booked to B (hop 0), the window waits before C (hop 1).
heldRoute wartend(const std::string& hindernis = "") {
  heldRoute r;
  r.trainID = "T";
  r.from = "A";
  r.hops = {hop("B"), hop("C", 0), hop("D"), hop("E")};
  r.bookedTo = 0;
  r.confirmedTo = 0;
  r.waitWhy = "occupied:C";
  r.waitGrund.Code = "occupied";
  r.waitGrund.Block = "C";
  if (!hindernis.empty()) {
    r.waitGrund.Code = "durchfahrblock";
    r.waitGrund.Dahinter = std::make_shared<follower::torGrund>();
    r.waitGrund.Dahinter->Code = "occupied";
    r.waitGrund.Dahinter->Block = hindernis;
  }
  return r;
}

TEST(Umweg, GleicherHopVergleichtWeichenLage) {
  EXPECT_TRUE(gleicherHop(hop("C", 0), hop("C", 0)));
  EXPECT_FALSE(gleicherHop(hop("C", 0), hop("C", 1)));
  EXPECT_FALSE(gleicherHop(hop("C", 0), hop("C")));
  routeHop andersEnde = hop("C", 0);
  andersEnde.ToEnd = 1;
  EXPECT_FALSE(gleicherHop(hop("C", 0), andersEnde));
}

// The detour must leave the held route before the obstacle's hop.
TEST(Umweg, UmgehtNichtsErstHinterDemHindernis) {
  const heldRoute r = wartend();
  // Leaves at once: avoids C.
  EXPECT_FALSE(umwegUmgehtNichts(r, 0, {hop("C2"), hop("E")}));
  // Runs through C as before and leaves only behind it.
  EXPECT_TRUE(umwegUmgehtNichts(r, 0, {hop("C", 0), hop("D2"), hop("E")}));
  // C in the other turnout position is another hop: taken.
  EXPECT_FALSE(umwegUmgehtNichts(r, 0, {hop("C", 1), hop("E")}));
  // The obstacle is a block behind a pass-through: the way through C to D still meets it.
  const heldRoute d = wartend("D");
  EXPECT_TRUE(umwegUmgehtNichts(d, 0, {hop("C", 0), hop("D"), hop("E2")}));
  EXPECT_FALSE(umwegUmgehtNichts(d, 0, {hop("C", 0), hop("D2"), hop("E")}));
  // A keep index at or past the waiting hop compares nothing.
  EXPECT_FALSE(umwegUmgehtNichts(r, 1, {hop("C", 0)}));
}

TEST(Umweg, KreuztBehalteneBloecke) {
  heldRoute r = wartend();
  // The start block is still held, and so is B up to the keep index.
  EXPECT_TRUE(rerouteCrossesKept(r, 0, {hop("X"), hop("A"), hop("E")}));
  EXPECT_TRUE(rerouteCrossesKept(r, 0, {hop("B"), hop("E")}));
  EXPECT_FALSE(rerouteCrossesKept(r, 0, {hop("C2"), hop("E")}));
  // Released hops and a released start hold nothing any more.
  r.releasedTo = 0;
  r.headHop = 1;
  EXPECT_FALSE(rerouteCrossesKept(r, 0, {hop("A"), hop("B")}));
}

TEST(Umweg, GleicherPlanNachK) {
  const heldRoute r = wartend();
  EXPECT_TRUE(rerouteSamePlan(r, 0, {hop("C", 1), hop("D"), hop("E")}));
  EXPECT_FALSE(rerouteSamePlan(r, 0, {hop("C2"), hop("D"), hop("E")}));
  EXPECT_FALSE(rerouteSamePlan(r, 0, {hop("C"), hop("E")}));
  EXPECT_TRUE(rerouteSamePlan(r, -1, {hop("B"), hop("C"), hop("D"), hop("E")}));
}

TEST(Umweg, ModusProZug) {
  struct fall {
    std::string betrieb, zug;
    bool roamer;
    std::string soll;
  };
  for (const fall& f : std::vector<fall>{
           {"off", "instant", false, ""},
           {"off", "instant", true, "standing"},
           {"instant", "system", false, "instant"},
           {"instant", "", false, "instant"},
           {"instant", "standing", false, "standing"},
           {"standing", "aus", false, ""},
           {"standing", "aus", true, "standing"},
           {"", "", false, ""},
       })
    EXPECT_EQ(rerouteModeForTrain(f.betrieb, f.zug, f.roamer), f.soll)
        << f.betrieb << "/" << f.zug << "/" << f.roamer;
}

TEST(Umweg, RoamerUndGelberAnlauf) {
  follower::autoState a;
  EXPECT_FALSE(roamerOhneVorgegebenesZiel(nullptr));
  a.On = a.Departed = true;
  EXPECT_TRUE(roamerOhneVorgegebenesZiel(&a));
  a.Plan = {"X"};
  EXPECT_FALSE(roamerOhneVorgegebenesZiel(&a));
  a.Plan.clear();
  a.HomeRun = true;
  EXPECT_FALSE(roamerOhneVorgegebenesZiel(&a));

  follower::torGrund g;
  g.Code = "melder-anlauf";
  EXPECT_TRUE(gelbOhneUmweg(g));
  g.Code = "durchfahrblock";
  EXPECT_FALSE(gelbOhneUmweg(g));
  g.Dahinter = std::make_shared<follower::torGrund>();
  g.Dahinter->Code = "melder-anlauf";
  EXPECT_TRUE(gelbOhneUmweg(g));
}

}  // namespace
}  // namespace talvor::fahrstrasse
