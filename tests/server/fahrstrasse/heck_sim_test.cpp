// The release behind the tail on the simulated layout: a hop goes back once the head is the
// train's length and 20 cm past the block's far end, no earlier than the safety time after the
// next hop was entered, and not while its block is occupied; entry turnouts go back one by one
// by their tail distance; a trailed spring turnout shows the pushed position until the tail
// gives it back. The debug dump lists the station track chains.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "server/fahrstrasse/strecke_sim.h"

namespace talvor::server {
namespace {

using namespace strecke;

// A (300 cm) → B (100) → C (100) → D (400) over motor turnouts W1, W2, W3, then E1 and E2 of
// station S (100 each), joined without turnouts. T is 100 cm long, its head 250 cm into A.
class HeckSim : public StreckeSim {
 protected:
  follower::FollowerTopo karte() override {
    follower::FollowerTopo t = linie({{"A", 300},
                                      {"B", 100, {motor("W1", 11)}},
                                      {"C", 100, {motor("W2", 12)}},
                                      {"D", 400, {motor("W3", 13)}},
                                      {"E1", 100, {motor("W4", 14)}},
                                      {"E2", 100}});
    if (timeS() > 0) t.Safety = follower::FollowerSafety{.TimeS = timeS()};
    return t;
  }
  virtual double timeS() { return 0; }
  double zugLaenge() override { return 100; }
  double startCm() override { return 250; }
  void projekt(project::File& f) override {
    ASSERT_TRUE(json::unmarshal(R"([{"id":"s","name":"Süd","blocks":["E1","E2"]}])", f.Stations));
    zweiterZug(f, "U");
  }
  // Books D and lets T run at 60 cm/s until its head is in D; then it stops there.
  void nachD() {
    const Antwort a = buchen("D");
    ASSERT_EQ(a.status, 200) << a.body;
    auftrag(60);
    fahren(10);
    ASSERT_TRUE(warten([&] { return blick(dump()).block == "D"; }));
    fahren(0);
  }
  bool gebucht(const std::string& block) { return blick(dump()).reservedBlocks.count(block) > 0; }
};

TEST_F(HeckSim, AHopGoesOnlyOnceTheHeadIsTheTrainAnd20cmPastItsFarEnd) {
  nachD();
  for (int i = 0; i < 80; ++i) uhr.sleep(100ms);
  // B has long been free, but its far end lies only 100 cm and the head's few cm behind.
  blick b(dump());
  ASSERT_EQ(b.block, "D");
  ASSERT_LT(b.posCm, 20);
  EXPECT_TRUE(b.reservedBlocks.count("B"));
  // B's entry turnout went back by itself once the tail and 20 cm were past it; C's is still
  // under them.
  EXPECT_FALSE(b.reservedTurnouts.count("s|11|dcc"));
  EXPECT_TRUE(b.reservedTurnouts.count("s|12|dcc"));
  const json::Value d = dump();
  EXPECT_EQ(json::marshal(*d.find("blocksOccupied")).value(), R"(["C","D"])");
  fahren(1);  // 6 cm/s
  ASSERT_TRUE(warten([&] {
    b = blick(dump());
    return !b.reservedBlocks.count("B");
  }));
  // The window step sees the head of the tick before: 0.6 cm at this speed.
  EXPECT_GE(b.posCm, 20);
  EXPECT_LT(b.posCm, 21.5);
  EXPECT_TRUE(b.reservedBlocks.count("C"));
  // The released hop is cut off the route's front.
  const json::Value h = dump();
  EXPECT_EQ(h.find("held")->find("T")->find("from")->asString(), "B");
  EXPECT_EQ(b.hops, (std::vector<std::string>{"C", "D"}));
  EXPECT_EQ(json::marshal(*h.find("gleisketten")).value(), R"([["E1","E2"]])");
}

TEST_F(HeckSim, AnOccupiedOldestBlockHoldsEveryLaterHop) {
  nachD();
  // Someone puts a wagon on B behind T; T runs on until B and C lie far behind its tail.
  ASSERT_FALSE(bank->aufgleisen("U", "B", 1, 50.0));
  fahren(10);
  ASSERT_TRUE(warten([&] { return blick(dump()).posCm > 250; }));
  fahren(0);
  for (int i = 0; i < 80; ++i) uhr.sleep(100ms);
  blick b(dump());
  EXPECT_TRUE(b.reservedBlocks.count("B"));
  EXPECT_TRUE(b.reservedBlocks.count("C")) << "C would go on its own";
  ASSERT_TRUE(bank->abgleisen("U"));
  ASSERT_TRUE(warten([&] {
    b = blick(dump());
    return !b.reservedBlocks.count("B");
  }));
  EXPECT_FALSE(b.reservedBlocks.count("C")) << "in the same tick";
  EXPECT_EQ(b.hops, (std::vector<std::string>{"D"}));
}

// T stops with its head some 30 cm into B: the routes answer names what its tail holds that
// the booked band ahead does not, A (no hop of the route) and B's entry turnout W1, and the hint
// why W1 stays held.
TEST_F(HeckSim, TheRoutesAnswerNamesWhatTheStandingTailHolds) {
  ASSERT_EQ(buchen("D").status, 200);
  auftrag(60);
  fahren(3);
  ASSERT_TRUE(warten([&] {
    const blick b(dump());
    return b.block == "B" && b.posCm >= 30;
  }));
  fahren(0);
  json::Value k;
  std::string zuletzt;
  const bool alle = warten([&] {
    const Antwort a = senden("GET", "/api/follower/routes");
    zuletzt = a.body;
    json::Value v;
    if (a.status != 200 || !json::unmarshal(a.body, v) || !v.find("koerper")) return false;
    k = *v.find("koerper");
    return k.find("heckWeichen") && k.find("heckBloecke") && k.find("hinweise");
  });
  ASSERT_TRUE(alle) << zuletzt;
  EXPECT_EQ(*json::marshal(*k.find("heckWeichen")), R"({"W1":"T"})") << zuletzt;
  EXPECT_EQ(*json::marshal(*k.find("heckBloecke")), R"({"A":"T"})") << zuletzt;
  const json::Value* h = k.find("hinweise")->find("T");
  ASSERT_TRUE(h) << zuletzt;
  const std::string satz = h->find("satz")->asString();
  EXPECT_THAT(satz, ::testing::StartsWith("Das Heck hält noch W1 — es fehlen ")) << zuletzt;
  EXPECT_THAT(satz, ::testing::EndsWith(" cm (Zuglänge + Schutzstrecke)")) << zuletzt;
}

// "timeS" 10 outlasts the 5 s the decision holds a block occupied after its sensor went free.
class HeckSimZeit : public HeckSim {
 protected:
  double timeS() override { return 10; }
};

TEST_F(HeckSimZeit, AHopGoesTheSafetyTimeAfterTheNextHopWasEntered) {
  const Antwort a = buchen("D");
  ASSERT_EQ(a.status, 200) << a.body;
  auftrag(60);
  fahren(10);
  ASSERT_TRUE(warten([&] { return blick(dump()).block == "C"; }));
  const base::Time inC = uhr.now();
  ASSERT_TRUE(warten([&] { return blick(dump()).block == "D"; }));
  fahren(2);  // 12 cm/s: the head is 20 cm into D long before the time is up
  ASSERT_TRUE(warten([&] { return !gebucht("B"); }));
  // The head entered C in the tick before the dump that showed it there.
  EXPECT_GE(uhr.now().sub(inC), 9900ms);
  EXPECT_LE(uhr.now().sub(inC), 10200ms);
}

// A (400 cm) → D (300) over W80, W50 and a spring turnout F, their tail distances 80, 50 and
// 100 cm; 20 cm safety distance. T is 200 cm long, its head 390 cm into A.
class EinfahrtSim : public StreckeSim {
 protected:
  follower::FollowerTopo karte() override {
    follower::FollowerVia w80 = motor("W80", 80), w50 = motor("W50", 50), f = motor("F", 99);
    w80.HeckAbstandCm = 80;
    w50.HeckAbstandCm = 50;
    f.HeckAbstandCm = 100;
    f.Spring = true;
    follower::FollowerTopo t = linie({{"A", 400}, {"D", 300, {w80, w50, f}}, {"E", 100}});
    t.Safety = follower::FollowerSafety{.DistCm = 20};
    return t;
  }
  double zugLaenge() override { return 200; }
  double startCm() override { return 390; }
};

TEST_F(EinfahrtSim, EntryTurnoutsGoBackByTheirTailDistance) {
  const Antwort a = buchen("E");
  ASSERT_EQ(a.status, 200) << a.body;
  auftrag(60);
  fahren(2);  // 12 cm/s
  ASSERT_TRUE(warten([&] {
    const blick b(dump());
    return b.block == "D" && b.posCm >= 149;
  }));
  fahren(0);
  for (int i = 0; i < 30; ++i) uhr.sleep(100ms);
  const blick b(dump());
  ASSERT_EQ(b.block, "D");
  ASSERT_LT(b.posCm, 170);
  // 220 cm of train and safety: W80 is cleared from 140 cm into D, W50 only from 170 cm.
  EXPECT_FALSE(b.reservedTurnouts.count("s|80|dcc"));
  EXPECT_TRUE(b.reservedTurnouts.count("s|50|dcc"));
  EXPECT_TRUE(b.reservedTurnouts.count("s|99|dcc")) << "a spring turnout stays while any is held";
  imTakt([&](follower::followerLauf&) {
    const follower::heldRoute& r = *s->dispatcher->held.at("T");
    EXPECT_FALSE(r.einfahrtFrei.contains(r.headHop));
  });
}

// A (100 cm) → B (100) over the spring turnout S1, run through from its frog side → C (100)
// over the spring turnout S2, which leads from B either to C or to E and is run through from
// its blades → D (300). S1 rests in position 0, S2 has no stored position; the route needs 1
// of both. T is 20 cm long.
class FederSim : public StreckeSim {
 protected:
  follower::FollowerTopo karte() override {
    follower::FollowerVia s1 = motor("S1", 21), s2 = motor("S2", 22);
    s1.Spring = s2.Spring = true;
    follower::FollowerTopo t =
        linie({{"A", 100}, {"B", 100, {s1}}, {"C", 100, {s2}}, {"D", 300}, {"E", 100}});
    // E hangs off B's end 1 over S2 in position 0 instead of following D.
    follower::FollowerVia s2e = s2;
    s2e.Pos = 0;
    auto& b = t.Blocks[1];
    auto& d = t.Blocks[3];
    auto& e = t.Blocks[4];
    d.Ends[1].clear();
    e.Ends[0] = {follower::FollowerHop{}};
    e.Ends[0][0].Block = "B";
    e.Ends[0][0].ToEnd = 1;
    e.Ends[0][0].Via = {s2e};
    follower::FollowerHop nachE;
    nachE.Block = "E";
    nachE.ToEnd = 0;
    nachE.Via = {s2e};
    b.Ends[1].push_back(nachE);
    return t;
  }
  double startCm() override { return 80; }
  void projekt(project::File& f) override { f.TurnoutPos["S1"] = 0; }
  // The stored position, -1 for none.
  int64_t lage(const std::string& id) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    auto it = s->project.TurnoutPos.find(id);
    return it == s->project.TurnoutPos.end() ? -1 : it->second;
  }
};

TEST_F(FederSim, ATrailedSpringTurnoutShowsThePushedPositionUntilTheTailFreesIt) {
  SseStrom st = stromOeffnen();
  const int64_t gesendetVorher = s->follower().seq().turnout.load();
  const Antwort a = buchen("D");
  ASSERT_EQ(a.status, 200) << a.body;
  auftrag(60);
  fahren(5);  // 30 cm/s
  bool gedrueckt = false;
  for (int i = 0; i < 150; ++i) {
    uhr.sleep(100ms);
    const blick b(dump());
    const bool gehalten = b.reservedTurnouts.count("s|21|dcc") > 0;
    SCOPED_TRACE(testing::Message() << b.block << " " << b.posCm);
    EXPECT_EQ(lage("S2"), -1) << "run through from its blades";
    if (!gedrueckt) {
      gedrueckt = lage("S1") == 1;
      continue;
    }
    // Pushed exactly while the route holds it; back at rest once the tail gave it back.
    EXPECT_EQ(lage("S1"), gehalten ? 1 : 0);
    if (!gehalten) break;
  }
  ASSERT_TRUE(gedrueckt);
  EXPECT_EQ(lage("S1"), 0);
  // The frames follow the stored position on the recording task, which may wait for the
  // engine's next tick on the simulated clock: the time runs on while they are read.
  std::future<std::vector<std::string>> lesen = std::async(std::launch::async, [&] {
    std::vector<std::string> gesendet;
    for (int i = 0; i < 2; ++i)
      if (std::optional<json::Value> t = naechster(st, "turnout"))
        gesendet.push_back(json::marshal(*t).value());
    return gesendet;
  });
  for (int i = 0; i < 2000 && lesen.wait_for(0s) != std::future_status::ready; ++i)
    uhr.sleep(5ms);
  // Both changes went out, and nothing else of the turnouts.
  EXPECT_EQ(s->follower().seq().turnout.load() - gesendetVorher, 2);
  // A subscriber's queue misses a frame while it is full, which a loaded machine can make of a
  // tick's burst when the stream's writer falls behind: what arrives comes in order.
  const std::vector<std::string> erwartet = {R"({"id":"S1","kind":"turnout","pos":1})",
                                             R"({"id":"S1","kind":"turnout","pos":0})"};
  const std::vector<std::string> gesendet = lesen.get();
  auto e = erwartet.begin();
  for (const std::string& g : gesendet) {
    e = std::find(e, erwartet.end(), g);
    ASSERT_NE(e, erwartet.end()) << g << " out of order or unexpected";
    ++e;
  }
}

}  // namespace
}  // namespace talvor::server
