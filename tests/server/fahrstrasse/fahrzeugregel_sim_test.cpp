// Vehicle rules on the simulated layout over real HTTP: a rule set while a train's window runs
// into the block withdraws the booking, the window waits at it and the detour goes round it; the
// rule route answers when the engine takes nothing for 2 s.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "server/betrieb/optionen.h"
#include "server/fahrstrasse/strecke_sim.h"
#include "server/sim_warten.h"

namespace talvor::server {
namespace {

using namespace strecke;
using ::testing::HasSubstr;

// A (100 cm, T's head 60 cm in) → B (60) → C or C2 (60, over W1) → D (200, over W2).
constexpr std::string_view kWeiche = R"({"blocks":[
 {"id":"A","cmLen":100,"melders":[{"itf":"s","addr":"1.1","lenCm":100}],
  "ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":60,"melders":[{"itf":"s","addr":"1.2","lenCm":60}],
  "ends":[[{"block":"A","toEnd":1}],
          [{"block":"C","toEnd":0,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]},
           {"block":"C2","toEnd":0,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":1}]}]]},
 {"id":"C","cmLen":60,"melders":[{"itf":"s","addr":"1.3","lenCm":60}],
  "ends":[[{"block":"B","toEnd":1,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]}],
          [{"block":"D","toEnd":0,"via":[{"id":"W2","name":"W2","itf":"s","addr":6,"proto":"dcc","pos":0}]}]]},
 {"id":"C2","cmLen":60,"melders":[{"itf":"s","addr":"1.4","lenCm":60}],
  "ends":[[{"block":"B","toEnd":1,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":1}]}],
          [{"block":"D","toEnd":0,"via":[{"id":"W2","name":"W2","itf":"s","addr":6,"proto":"dcc","pos":1}]}]]},
 {"id":"D","cmLen":200,"melders":[{"itf":"s","addr":"1.5","lenCm":200}],
  "ends":[[{"block":"C","toEnd":1,"via":[{"id":"W2","name":"W2","itf":"s","addr":6,"proto":"dcc","pos":0}]},
           {"block":"C2","toEnd":1,"via":[{"id":"W2","name":"W2","itf":"s","addr":6,"proto":"dcc","pos":1}]}],[]]}]})";

// T ("Zug „T“") books D with detours "instant"; its standing drive order at 60 cm/s wants
// 145 cm ahead, so the window holds B and C.
class FzgSim : public StreckeSim {
 protected:
  follower::FollowerTopo karte() override {
    follower::FollowerTopo t;
    EXPECT_TRUE(json::unmarshal(kWeiche, t));
    return t;
  }
  double startCm() override { return 60; }
  void projekt(project::File& f) override {
    f.Trains.front().Name = "T";
    ASSERT_TRUE(
        json::unmarshal(R"({"blocks":[{"id":"A"},{"id":"B"},{"id":"C"},{"id":"C2"},{"id":"D"}]})",
                        f.TrackPlan.Model));
    betriebOptions o;
    o.RerouteMode = "instant";
    ASSERT_TRUE(f.PutSection(kBetriebSektion, o));
  }
  // The window up to C, T standing in A.
  void bisC() {
    const Antwort a = buchen("D");
    ASSERT_EQ(a.status, 200) << a.body;
    auftrag(60);
    ASSERT_TRUE(warten([&] { return blick(dump()).reservedBlocks.contains("C"); }));
    const blick b(dump());
    ASSERT_EQ(b.hops, (std::vector<std::string>{"B", "C", "D"}));
    ASSERT_EQ(b.bookedTo, 1);
    ASSERT_EQ(b.block, "A");
  }
  // A stall switch in the engine's tick: it waits there for `frei`.
  void vorStart() override {
    FollowerNachbarn& n = s->follower().nachbarn;
    n.followerTick = [this, tick = n.followerTick](follower::followerLauf& lauf,
                                                   const follower::BlockBelegung& b,
                                                   const follower::MelderBelegung& m) {
      if (tick) tick(lauf, b, m);
      if (!stau.load()) return;
      drin.store(true);
      (void)frei.recv();
    };
  }
  void TearDown() override {
    stau.store(false);
    if (drin.load()) frei.send(true);
    StreckeSim::TearDown();
  }
  std::atomic<bool> stau{false}, drin{false};
  base::Chan<bool> frei = base::Chan<bool>::make(1);

  // The rule route from a thread outside the clock's bubble while the simulated time runs in
  // steps of 5 ms.
  Antwort regel(std::string_view body) {
    std::future<Antwort> f =
        std::async(std::launch::async, [&] { return senden("POST", "/api/block/fzg", body); });
    return simBisFertig(uhr, f);
  }
};

TEST_F(FzgSim, ARuleAheadWithdrawsTheBookingAndTheDetourGoesRoundIt) {
  bisC();
  SseStrom st = stromOeffnen();
  const Antwort a = regel(R"({"block":"C","key":"zug:T","rule":"no"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body,
              HasSubstr(R"("ok":true,"changed":true,"block":"C","key":"zug:T","rule":"no")"));

  const std::string zurueck =
      "Fahrzeug-Regel C: Vorlauf-Buchung von T zurückgezogen (gesperrt für Zug „T“ (Regel am "
      "Block)) — der Zug bremst am neuen Fenster-Ende, der Umweg sucht einen anderen Weg.";
  const std::string umweg =
      "UMWEG: T — Umweg zum Ziel D (fahrzeug:C); neuer Weg über 2 Hop(s) bis D.";
  ASSERT_TRUE(warten([&] { return !zeilen(umweg).empty(); }));
  EXPECT_EQ(zeilen(zurueck).size(), 1u);
  EXPECT_EQ(zeilen(umweg).size(), 1u);
  // The withdrawal comes first; the window then waits at C and the detour follows.
  const std::vector<std::string> alle = s->logRing().zeilen();
  const auto bei = [&](const std::string& text) {
    return std::find_if(alle.begin(), alle.end(),
                        [&](const std::string& z) { return z.find(text) != std::string::npos; });
  };
  EXPECT_LT(bei(zurueck), bei(umweg));
  EXPECT_FALSE(zeilen("B2: T wartet — C ist nicht frei (fahrzeug)").empty());

  // The feed shows the detour: C2 on the plan, C neither booked nor planned.
  bool umgangen = false;
  while (std::optional<json::Value> f = naechster(st, "routes")) {
    const std::string r = json::marshal(*f->find("routes")).value();
    if (r.find(R"("plan":["B","C2","D"])") != std::string::npos) {
      umgangen = r.find(R"("C")") == std::string::npos;
      break;
    }
  }
  EXPECT_TRUE(umgangen);

  for (int i = 0; i < 20; ++i) uhr.sleep(100ms);
  const blick b(dump());
  EXPECT_EQ(b.hops, (std::vector<std::string>{"B", "C2", "D"}));
  EXPECT_FALSE(b.reservedBlocks.contains("C"));
  EXPECT_TRUE(b.reservedBlocks.contains("C2"));
}

TEST_F(FzgSim, AStalledEngineGetsTheRuleAllTheSameAndTheLogSaysSo) {
  bisC();
  // The engine hangs in its tick until released; then its inbox fills up.
  stau.store(true);
  ASSERT_TRUE(warten([&] { return drin.load(); }, 5s));
  while (s->follower().inbox().offer(follower::followerInput{}, base::Offer::reportFull)) {
  }
  const base::Time vorher = uhr.now();
  const Antwort a = regel(R"({"block":"C","key":"zug:T","rule":"no"})");
  EXPECT_GE(uhr.now().sub(vorher), 2s);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body, HasSubstr(R"("changed":true)"));
  EXPECT_THAT(zeilen("Fahrzeug-Regel: Engine beschäftigt"),
              ::testing::ElementsAre("Fahrzeug-Regel: Engine beschäftigt — laufende Straßen über "
                                     "„C“ werden erst bei der nächsten Buchung geprüft."));
}

}  // namespace
}  // namespace talvor::server
