// Moving a placed train up on the simulated layout over real HTTP: T in A facing end 1, whose
// end leads over W1 to B (position 0) and C (position 1).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace talvor::server
