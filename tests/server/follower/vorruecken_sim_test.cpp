// Moving a placed train up on the simulated layout over real HTTP: T in A facing end 1, whose
// end leads over W1 to B (position 0) and C (position 1).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/fahren/auftrag.h"
#include "server/fahrstrasse/buchung_sim.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;

class VorrueckenSim : public BuchungSim {
 protected:
  void SetUp() override {
    anpassen = [this](project::File& f) {
      // W1 lies towards C: only C can be reached as the turnouts lie.
      f.TurnoutPos["W1"] = weiche;
    };
    BuchungSim::SetUp();
    kartenText(std::string(karte));
  }
  void kartenText(const std::string& text) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    s->followerTopoJSON = text;
  }
  // T's vehicle off the track, so A's sensor reports free.
  void aFrei() {
    ASSERT_TRUE(bank->abgleisen("T"));
    ASSERT_TRUE(aBelegt(false));
  }
  Antwort vorruecken(std::string_view body = R"({"train":"T"})") {
    return imHintergrund("POST", "/api/follower/vorruecken", body);
  }
  int64_t weiche = 1;
};

TEST_F(VorrueckenSim, AnOccupiedBlockConfirmsThePlacement) {
  zugStandFragen("T");
  ASSERT_TRUE(aBelegt());
  const Antwort a = vorruecken();
  EXPECT_EQ(base::trimSpace(a.body),
            R"({"ok":false,"reason":"A meldet belegt — die Aufstellung ist damit bestätigt, es )"
            R"(gibt nichts vorzurücken"})");
  EXPECT_EQ(zeilen("VORRÜCKEN: T — A meldet belegt").size(), 1u);
  EXPECT_EQ(json::marshal(*dump().find("reservedBlocks")).value(), "{}");
}

TEST_F(VorrueckenSim, BooksTheReachableNeighbourAsTheTurnoutsLieAndCreeps) {
  zugStandFragen("T");
  ASSERT_NO_FATAL_FAILURE(aFrei());
  const Antwort a = vorruecken();
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(base::trimSpace(a.body), R"({"ok":true,"train":"T","to":"C"})");
  EXPECT_THAT(zeilen("VORRÜCKEN: T soll"),
              ::testing::ElementsAre("VORRÜCKEN: T soll bis C vorruecken — vorwaerts aus A, wie "
                                     "die Weichen liegen, im Schleichtempo (8 cm/s)."));
  // Nothing was switched; the route to C is held and the loco starts.
  EXPECT_TRUE(mitschrift->befehle().empty());
  EXPECT_EQ(json::marshal(*dump().find("reservedBlocks")).value(), R"({"C":"T"})");
  EXPECT_TRUE(warten([&] {
    const json::Value d = dump();
    const json::Value* l = d.find("locoSt");
    const json::Value* a = l ? l->find("3") : nullptr;
    return a && a->isArray() && a->asArray()[0].asNumber() > 0;
  }));
}

TEST_F(VorrueckenSim, RefusalsAndTheirReasons) {
  zugStandFragen("T");
  ASSERT_NO_FATAL_FAILURE(aFrei());
  // Both neighbours refuse: C is closed, B cannot be reached as W1 lies.
  follower::followerInput m;
  m.locks = std::map<std::string, bool>{{"C", true}};
  s->follower().inbox().send(std::move(m));
  Antwort a = vorruecken();
  EXPECT_THAT(a.body, HasSubstr(R"("ok":false,"reason":"B: )"));
  EXPECT_THAT(a.body, HasSubstr(" · C: "));
  EXPECT_EQ(json::marshal(*dump().find("reservedBlocks")).value(), "{}");

  // An end without neighbours, and a train without a known nose.
  kartenText(R"({"blocks":[{"id":"A","ends":[[],[]]}]})");
  EXPECT_THAT(vorruecken().body, HasSubstr("vorwärts gibt es keinen Nachbarblock"));
  EXPECT_THAT(vorruecken(R"({"train":"X"})").body,
              HasSubstr("kein aufgestellter Zug mit bekannter Nase"));
  a = vorruecken(R"({"train":""})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "erwarte {\"train\":\"…\"}\n");
}

// The drive order is refused after the route was booked: the booking goes back.
class VorrueckenOhneAbfahrt : public VorrueckenSim {
 protected:
  void vorStart() override {
    s->fahrauftraege().nachbarn.traktionAbfahrtLocked = [](const std::string&) {
      return std::string("Traktion nicht bereit");
    };
  }
};

TEST_F(VorrueckenOhneAbfahrt, ARefusedStartReleasesTheBooking) {
  zugStandFragen("T");
  ASSERT_NO_FATAL_FAILURE(aFrei());
  const Antwort a = vorruecken();
  EXPECT_EQ(base::trimSpace(a.body), R"({"ok":false,"reason":"Traktion nicht bereit"})");
  EXPECT_EQ(zeilen("VORRÜCKEN: T — Traktion nicht bereit").size(), 1u);
  EXPECT_EQ(json::marshal(*dump().find("reservedBlocks")).value(), "{}");
}

// The engine hangs in a plan's answer while the test fills its inbox.
class WendeKanalVoll : public BuchungSim {
 protected:
  void vorStart() override {
    FollowerNachbarn& n = s->follower().nachbarn;
    n.followerAnswerPlan = [this, alt = n.followerAnswerPlan](follower::followerLauf& l,
                                                              const follower::followerPlanMsg& m) {
      (void)drin.offer(base::Unit{}, base::Offer::reportFull);
      (void)los.recv();
      return alt(l, m);
    };
  }
  void TearDown() override {
    (void)los.offer(base::Unit{}, base::Offer::reportFull);
    BuchungSim::TearDown();
  }
  base::Chan<base::Unit> drin = base::Chan<base::Unit>::make(1);
  base::Chan<base::Unit> los = base::Chan<base::Unit>::make(1);
};

// The turn of a train with a loco needs nothing of the inbox: the loco's echo turns the engine.
TEST_F(WendeKanalVoll, ATurnWithTheInboxFullIsStillMade) {
  zugStandFragen("T");
  follower::followerInput m;
  m.plan =
      follower::followerPlanMsg{.Train = "T", .Stops = {"B"}, .Reply = base::Chan<bool>::make(1)};
  s->follower().inbox().send(std::move(m));
  ASSERT_TRUE(drin.recv());
  while (s->follower().inbox().offer(follower::followerInput{}, base::Offer::reportFull)) {
  }
  const Antwort a = senden("POST", "/api/train/turn", R"({"trainId":"T"})");
  EXPECT_THAT(a.body, HasSubstr(R"("ok":true)"));
  EXPECT_EQ(zeilen("Wende: T in A gedreht (gilt für alle Fenster).").size(), 1u);
  EXPECT_EQ(zeilen("Fahrtrichtungswechsel").size(), 0u);
}

}  // namespace
}  // namespace talvor::server
