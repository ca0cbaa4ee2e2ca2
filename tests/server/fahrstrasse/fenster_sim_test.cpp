// The booking window on the simulated layout: it grows hop by hop ahead of a train running at
// 60 cm/s, each motor turnout switched on the simulation driver before its hop is confirmed;
// hand, spring and fixed turnouts confirm at once; a refused hop waits with one log line. The
// start window follows the train class's look-ahead up to the first wire conflict; a block lock
// ahead and a failed turnout take the window back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/fahrstrasse/strecke_sim.h"
#include "server/weichen/weichen.h"

namespace talvor::server {
namespace {

using namespace strecke;

// A (200 cm), then B1 … B8 of 50 cm; the hops into B3, B4 and B5 lie over a hand-thrown, a
// spring and a fixed turnout, every other hop over a motor turnout at address 10 + i.
class FensterSim : public StreckeSim {
 protected:
  follower::FollowerTopo karte() override {
    std::vector<abschnitt> t{{"A", 200}};
    for (int i = 1; i <= 8; ++i) {
      follower::FollowerVia v = motor("W" + std::to_string(i), 10 + i);
      if (i == 3) v.Hand = true;
      if (i == 4) v.Spring = true;
      if (i == 5) v.Fest = 1;
      t.push_back({"B" + std::to_string(i), 50, {v}});
    }
    return linie(t);
  }
  double cmVon(const std::string& block) const {
    for (const follower::FollowerBlock& b : topo.Blocks)
      if (b.ID == block) return b.CmLen;
    return 0;
  }
  // What lies booked ahead of the head: the rest of its block and every booked block after it.
  double gebuchtVoraus(const blick& b) const {
    double cm = cmVon(b.block) - b.posCm;
    const auto kopf = std::find(b.hops.begin(), b.hops.end(), b.block);
    for (int64_t j = kopf == b.hops.end() ? 0 : kopf - b.hops.begin() + 1; j <= b.bookedTo; ++j)
      cm += cmVon(b.hops[static_cast<size_t>(j)]);
    return cm;
  }
  std::set<std::string> geschaltet() {
    std::set<std::string> k;
    const json::Value w = bank->welt().weichenDumpSelbst();
    for (const auto& [key, wert] : w.find("draht")->asObject()) k.insert(key);
    return k;
  }
};

TEST_F(FensterSim, GrowsHopByHopAheadOfTheTrainWithASwitchJobPerMotorTurnout) {
  const Antwort a = buchen("B8");
  ASSERT_EQ(a.status, 200) << a.body;
  auftrag(60);
  fahren(10);  // 60 cm/s
  int64_t gebucht = -1;
  size_t reserviert = 1;
  std::set<int64_t> sofort, spaeter;
  for (int i = 0; i < 90; ++i) {
    uhr.sleep(100ms);
    const blick b(dump());
    ASSERT_FALSE(b.hops.empty());
    if (b.hops.back() != "B8" || b.bookedTo >= static_cast<int64_t>(b.hops.size()) - 1) break;
    SCOPED_TRACE(testing::Message() << b.block << " " << b.posCm << " booked " << b.bookedTo);
    // The window step sees the head of the tick before: one tick at 60 cm/s is 6 cm.
    EXPECT_GE(gebuchtVoraus(b) + 6, 145);
    // The reserved blocks are exactly the booked ones and grow one at a time.
    EXPECT_EQ(b.reservedBlocks.size(), static_cast<size_t>(b.bookedTo + 1));
    EXPECT_LE(b.reservedBlocks.size(), reserviert + 1);
    reserviert = b.reservedBlocks.size();
    if (b.bookedTo > gebucht) {
      (b.confirmedTo == b.bookedTo ? sofort : spaeter).insert(b.bookedTo);
      gebucht = b.bookedTo;
    }
  }
  // B3, B4 and B5 confirm in the tick that books them; the motor hops wait for their switch.
  EXPECT_THAT(sofort, testing::IsSupersetOf({2, 3, 4}));
  EXPECT_THAT(spaeter, testing::IsSupersetOf({1, 5, 6}));
  ASSERT_TRUE(warten([&] {
    const blick b(dump());
    return b.confirmedTo == b.bookedTo && b.bookedTo == static_cast<int64_t>(b.hops.size()) - 1;
  }));
  // Each motor turnout was switched once its hop was booked; the other kinds never.
  EXPECT_EQ(geschaltet(), (std::set<std::string>{"s|11|dcc", "s|12|dcc", "s|16|dcc", "s|17|dcc",
                                                  "s|18|dcc"}));
  EXPECT_TRUE(zeilen("B2: T wartet").empty());
}

// A (200 cm), then B1 … B4 of 50 cm; the hops into B2 and B3 put the same decoder wire in
// opposite states. T's class looks 5 hops ahead.
class StartFenster : public StreckeSim {
 protected:
  follower::FollowerTopo karte() override {
    return linie({{"A", 200},
                  {"B1", 50, {motor("W1", 11)}},
                  {"B2", 50, {motor("W2", 20, 1)}},
                  {"B3", 50, {motor("W3", 20, 0)}},
                  {"B4", 50, {motor("W4", 14)}}});
  }
  void projekt(project::File& f) override {
    project::Gattung g;
    g.Key = "ic";
    g.Lookahead = 5;
    f.Gattungen.push_back(g);
    f.Trains.front().Gattung = "ic";
  }
};

TEST_F(StartFenster, TheClassLookAheadOpensTheWindowUpToTheFirstWireConflict) {
  const Antwort a = buchen("B4");
  ASSERT_EQ(a.status, 200) << a.body;
  // At most three hops; the third would throw W2's wire back.
  const blick b(dump());
  EXPECT_EQ(b.bookedTo, 1);
  EXPECT_EQ(b.reservedBlocks, (std::map<std::string, std::string>{{"B1", "T"}, {"B2", "T"}}));
  EXPECT_THAT(zeilen("B2: T — Start-Fenster"),
              testing::ElementsAre("B2: T — Start-Fenster auf 2 statt 3 Hop(s) gekürzt: eine "
                                   "Weiche käme darin ein zweites Mal in anderer Lage vor. Der "
                                   "Rest wird nachgebucht, wenn das Stück abgefahren ist."));
}

// Locks through the engine's inbox, as the lock endpoint sends them.
void sperren(Server& s, const std::string& block) {
  follower::followerInput m;
  m.locks = std::map<std::string, bool>{{block, true}};
  s.follower().inbox().send(std::move(m));
}

TEST_F(FensterSim, ABlockLockAheadOfTheHeadTakesTheWindowBackToBeforeIt) {
  const Antwort a = buchen("B8");
  ASSERT_EQ(a.status, 200) << a.body;
  auftrag(60);
  fahren(10);
  ASSERT_TRUE(warten([&] { return blick(dump()).block == "B2"; }));
  fahren(0);
  for (int i = 0; i < 10; ++i) uhr.sleep(100ms);
  const blick vor(dump());
  ASSERT_EQ(vor.block, "B2");
  ASSERT_GE(vor.bookedTo, 3);  // B4 is booked
  // Behind the head and the head's own block: the route stays as it is.
  sperren(*s, "B1");
  sperren(*s, "B2");
  uhr.sleep(300ms);
  blick b(dump());
  EXPECT_EQ(b.bookedTo, vor.bookedTo);
  EXPECT_EQ(b.reservedBlocks, vor.reservedBlocks);
  EXPECT_TRUE(zeilen("Block-Sperre").empty());
  // B4 ahead: the window ends before it, and stays there while it is locked.
  sperren(*s, "B4");
  ASSERT_TRUE(warten([&] { return blick(dump()).bookedTo == 2; }));
  for (int i = 0; i < 5; ++i) uhr.sleep(100ms);
  b = blick(dump());
  EXPECT_EQ(b.bookedTo, 2);
  EXPECT_LE(b.confirmedTo, 2);
  EXPECT_FALSE(b.reservedBlocks.count("B4"));
  EXPECT_FALSE(b.reservedBlocks.count("B5"));
  EXPECT_FALSE(b.reservedTurnouts.count("s|16|dcc"));
  EXPECT_THAT(zeilen("Block-Sperre"),
              testing::ElementsAre("Block-Sperre B4: Vorlauf-Buchung von T zurückgezogen (G8) — "
                                   "der Zug bremst am neuen Fenster-Ende."));
}

// T's turnouts hang in the switch sender once `haengen` is set, so its extension stays
// unconfirmed until the test hands in a switching result.
class FensterUnbestaetigt : public FensterSim {
 protected:
  void vorStart() override {
    Weichen& w = s->weichen();
    w.nachbarn.weicheAutomatischStellen = [this, stellen = w.nachbarn.weicheAutomatischStellen](
                                              const base::Context& ctx, const std::string& train,
                                              const follower::FollowerVia& via) {
      if (train == "T" && haengen.load()) (void)los.recv();
      return stellen(ctx, train, via);
    };
  }
  void TearDown() override {
    haengen.store(false);
    los.closeOnce();
    FensterSim::TearDown();
  }
  std::atomic<bool> haengen{false};
  base::Chan<base::Unit> los = base::Chan<base::Unit>::make(0);
};

TEST_F(FensterUnbestaetigt, AFailedTurnoutWithdrawsTheWholeUnconfirmedPart) {
  const Antwort a = buchen("B8");
  ASSERT_EQ(a.status, 200) << a.body;
  haengen.store(true);
  auftrag(120);
  ASSERT_TRUE(warten([&] { return blick(dump()).bookedTo >= 5; }));
  // The order goes, so no later step books the hops again before the test looks.
  int64_t gen = 0, hop = 0;
  imTakt([&](follower::followerLauf& lauf) {
    lauf.orders.erase("T");
    const follower::heldRoute& r = *s->dispatcher->held.at("T");
    gen = r.gen;
    hop = r.trimmed + 1;
  });
  ASSERT_EQ(blick(dump()).confirmedTo, 0);
  follower::followerInput m;
  m.switched = follower::switchedMsg{"T", hop, gen, false, "keine Antwort der Zentrale"};
  s->follower().inbox().send(std::move(m));
  ASSERT_TRUE(warten([&] { return blick(dump()).bookedTo == 0; }));
  const blick b(dump());
  EXPECT_EQ(b.confirmedTo, 0);
  EXPECT_EQ(b.reservedBlocks, (std::map<std::string, std::string>{{"B1", "T"}}));
  EXPECT_EQ(b.reservedTurnouts, (std::map<std::string, std::string>{{"s|11|dcc", "T"}}));
  EXPECT_THAT(zeilen("B2: Verlängerung"),
              testing::ElementsAre("B2: Verlängerung für T zurückgenommen (Weiche scheiterte: "
                                   "keine Antwort der Zentrale) — Zug bremst am bestätigten "
                                   "Fenster-Ende."));
  // The plan generation stays: the next extension books under it again.
  imTakt([&](follower::followerLauf&) { EXPECT_EQ(s->dispatcher->held.at("T")->gen, gen); });
}

// T stands in A with an order for 120 cm/s (520 cm to brake); train U is put on B5 after
// T's booking.
class FensterBesetzt : public FensterSim {
 protected:
  void projekt(project::File& f) override { zweiterZug(f, "U"); }
};

TEST_F(FensterBesetzt, ARefusedHopEndsTheWindowWithOneLine) {
  const Antwort a = buchen("B8");
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_FALSE(bank->aufgleisen("U", "B5", 1, 30.0));
  auftrag(120);
  for (int i = 0; i < 50; ++i) uhr.sleep(100ms);
  const blick b(dump());
  EXPECT_EQ(b.bookedTo, 3);
  EXPECT_FALSE(b.reservedBlocks.count("B5"));
  EXPECT_THAT(zeilen("B2: T wartet"),
              testing::ElementsAre("B2: T wartet — B5 ist nicht frei (occupied); Fenster endet "
                                   "davor, Zug bremst/steht bis der Weg frei wird."));
}

// The switch sender hangs in a section of train F while `stau` holds; it waits on a channel, so
// the simulated clock goes on meanwhile. F's sections switch nothing.
class FensterStau : public FensterSim {
 protected:
  void vorStart() override {
    Weichen& w = s->weichen();
    w.nachbarn.weicheAutomatischStellen = [this, stellen = w.nachbarn.weicheAutomatischStellen](
                                              const base::Context& ctx, const std::string& train,
                                              const follower::FollowerVia& via) {
      if (train != "F") return stellen(ctx, train, via);
      if (stau.load()) {
        haengt.store(true);
        (void)freigabe.recv();
      }
      return base::Result<void>();
    };
  }
  void TearDown() override {
    stauLoesen();
    FensterSim::TearDown();
  }
  void stauLoesen() {
    stau.store(false);
    freigabe.closeOnce();
  }
  std::atomic<bool> stau{true};
  std::atomic<bool> haengt{false};
  base::Chan<base::Unit> freigabe = base::Chan<base::Unit>::make(0);
};

TEST_F(FensterStau, AFullSwitchQueueUndoesTheHopUntilThereIsRoom) {
  const Antwort a = buchen("B8");
  ASSERT_EQ(a.status, 200) << a.body;
  Weichen& w = s->weichen();
  ASSERT_TRUE(w.enqueueSwitchJob("F", 0, 1, {motor("X0", 100)}));
  ASSERT_TRUE(warten([&] { return haengt.load(); }));
  int64_t n = 1;
  while (n < 100 && w.enqueueSwitchJob("F", n, 1, {motor("X" + std::to_string(n), 100 + n)})) ++n;
  ASSERT_LT(n, 100);
  // Standing, an order for 120 cm/s wants 520 cm: B2's switch job finds no room, every tick.
  auftrag(120);
  for (int i = 0; i < 20; ++i) {
    uhr.sleep(100ms);
    const blick b(dump());
    ASSERT_EQ(b.bookedTo, 0);
    ASSERT_EQ(b.confirmedTo, 0);
    ASSERT_EQ(b.reservedBlocks, (std::map<std::string, std::string>{{"B1", "T"}}));
    ASSERT_FALSE(b.reservedTurnouts.count("s|12|dcc"));
  }
  EXPECT_TRUE(zeilen("B2: T").empty());
  stauLoesen();
  ASSERT_TRUE(warten([&] { return blick(dump()).reservedBlocks.count("B2"); }));
}

}  // namespace
}  // namespace talvor::server
