// Waypoint plans on the simulated layout over real HTTP: T in A, whose end 1 leads over W1 to
// B and C.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/betrieb/halt.h"
#include "server/fahrstrasse/buchung_sim.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;

class PlanSim : public BuchungSim {
 protected:
  Antwort plan(std::string_view body) { return imHintergrund("POST", "/api/dispatch/plan", body); }
};

TEST_F(PlanSim, AChainIsSetDrivenAndCancelled) {
  zugStandFragen("T");
  SseStrom st = stromOeffnen();
  Antwort a = plan(R"({"trainId":"T","stops":["B"," ","C"]})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(base::trimSpace(a.body), R"({"ok":true,"train":"T","stops":["B","C"],"loop":false})");
  EXPECT_THAT(zeilen("PLAN: T"),
              ::testing::ElementsAre("PLAN: T — Wegpunkt-Kette (einmalig): B → C"));
  std::optional<json::Value> e = naechster(st, "auto");
  ASSERT_TRUE(e);
  EXPECT_THAT(json::marshal(*e).value_or(""), HasSubstr(R"("departed":true)"));
  EXPECT_THAT(json::marshal(*e).value_or(""), HasSubstr(R"("on":true)"));
  // The dispatch books the first waypoint.
  EXPECT_TRUE(warten([&] {
    return json::marshal(*dump().find("reservedBlocks")).value_or("").find(R"("B":"T")") !=
           std::string::npos;
  }));

  // Stops of blanks only: the chain ends and the train leaves automatic operation.
  a = plan(R"({"trainId":"T","stops":[" "]})");
  EXPECT_EQ(base::trimSpace(a.body), R"({"ok":true,"train":"T","stops":[],"loop":false})");
  EXPECT_EQ(zeilen("PLAN: T — Wegpunkt-Kette abgebrochen, Zug aus der Automatik.").size(), 1u);
  bool manuell = false;
  for (int i = 0; i < 10 && !manuell; ++i) {
    e = naechster(st, "auto");
    if (!e) break;
    manuell = json::marshal(*e).value_or("").find(R"("mode":"manuell")") != std::string::npos;
  }
  EXPECT_TRUE(manuell);
}

TEST_F(PlanSim, RefusalsOfTheEndpoint) {
  zugStandFragen("T");
  // A drive lock refuses the chain as a whole.
  s->betriebshalt().applyZentraleStatus("s", sirdal::driver::ZentraleStatus{.Nothalt = true});
  Antwort a = plan(R"({"trainId":"T","stops":["B"]})");
  EXPECT_EQ(a.status, 409) << a.body;
  EXPECT_THAT(a.body, HasSubstr(R"("ok":false,"gesperrt":true,"message":"Nothalt an der )"));
  EXPECT_EQ(zeilen("PLAN: T — Wegpunkt-Kette abgelehnt: Nothalt an der Zentrale").size(), 1u);
  a = plan(R"({"stops":["B"]})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "trainId fehlt\n");
  EXPECT_EQ(senden("GET", "/api/dispatch/plan").status, 405);
  // Only trains of the project get a chain.
  a = plan(R"({"trainId":"X","stops":["B"]})");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "Diesen Zug gibt es im Projekt nicht.\n");
}

// An engine that takes the chain but does not answer in time: posted, not claimed as set.
TEST_F(PlanSim, AnUnansweredPlanIsPending) {
  s->follower().nachbarn.followerAnswerPlan = [&](follower::followerLauf&,
                                                  const follower::followerPlanMsg&) {
    uhr.sleep(std::chrono::seconds(3));
    return std::string("zu spät");
  };
  const Antwort a = plan(R"({"trainId":"T","stops":["B"]})");
  EXPECT_EQ(base::trimSpace(a.body),
            R"({"ok":true,"train":"T","stops":["B"],"loop":false,"pending":true})");
}

}  // namespace
}  // namespace talvor::server
