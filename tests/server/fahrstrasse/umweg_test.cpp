// A held route changed under way: the tail splice and the look-ahead priority's give-back.
#include "server/fahrstrasse/umweg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "fahrstrasse/vorrang.h"
#include "server/fahrstrasse/fenster_bank.h"

namespace talvor::server {
namespace {

using namespace fensterbank;
using namespace std::chrono_literals;

routeHop hopNach(const std::string& block, std::vector<FollowerVia> via = {}) {
  routeHop h;
  h.Block = block;
  h.Via = std::move(via);
  return h;
}

// X → Y over W1 → X again → Z over W1 and the spring turnout F: hops 0 … 3 booked, 1 confirmed.
struct Schleife : bank {
  follower::FahrKarte karte;
  heldRoute* r = nullptr;
  follower::goOrder order;
  Schleife() {
    const FollowerVia w1 = motor("W1", 1, 0);
    r = &follower::storeHeld(d->held, d->genSeq, "T", "S", {}, false, false, t0());
    r->zugName = "Zug T";
    r->hops = {hopNach("X"), hopNach("Y", {w1}), hopNach("X"), hopNach("Z", {w1, feder("F", 1)})};
    r->bookedTo = 3;
    r->confirmedTo = 1;
    r->enteredAt = {{0, t0()}, {2, t0()}};
    r->waitWhy = "occupied:Q";
    for (const char* b : {"S", "X", "Y", "Z"}) d->resBlock[b] = {"T", -1};
    d->resTurnout[follower::turnoutKey(w1)] = {"T", 0};
    d->resTurnout[follower::turnoutKey(feder("F", 1))] = {"T", 1};
    d->federRest["F"] = 0;
    lagen["F"] = 1;
    order.BestRemaining = 12;
  }
};

TEST(Splice, KeptPartKeepsWhatItSharesWithTheDroppedPart) {
  Schleife s;
  const int64_t genVorher = s.r->gen;
  s.n.now = t0().add(5s);
  spliceHeldTail(*s.d, s.n, "Zug T", "", *s.r, &s.order, 1, {hopNach("Q"), hopNach("R")}, s.karte,
                 "Umweg zum Ziel R (occupied:Q)", s.n.now);
  // X and W1 are also used by the kept hops; Z and the spring turnout only by the dropped ones.
  EXPECT_TRUE(s.d->resBlock.contains("X"));
  EXPECT_TRUE(s.d->resBlock.contains("S"));
  EXPECT_FALSE(s.d->resBlock.contains("Z"));
  EXPECT_TRUE(s.d->resTurnout.contains(follower::turnoutKey(motor("W1", 1, 0))));
  EXPECT_FALSE(s.d->resTurnout.contains(follower::turnoutKey(feder("F", 1))));
  EXPECT_EQ(s.lagen["F"], 0);  // sprang back
  std::vector<std::string> bloecke;
  for (const routeHop& h : s.r->hops) bloecke.push_back(h.Block);
  EXPECT_EQ(bloecke, (std::vector<std::string>{"X", "Y", "Q", "R"}));
  EXPECT_EQ(s.r->bookedTo, 1);
  EXPECT_EQ(s.r->confirmedTo, 1);
  EXPECT_EQ(s.r->enteredAt.size(), 1u);
  EXPECT_TRUE(s.r->waitWhy.empty());
  EXPECT_GT(s.r->gen, genVorher);
  EXPECT_EQ(s.order.BestRemaining, 1e18);
  EXPECT_EQ(s.order.LastProgressAt, s.n.now);
  EXPECT_EQ(s.geaendert, 1);
  ASSERT_EQ(s.log.size(), 1u);
  EXPECT_EQ(s.log[0],
            "UMWEG: Zug T — Umweg zum Ziel R (occupied:Q); neuer Weg über 2 Hop(s) bis R.");
  EXPECT_TRUE(s.r->rerouteAt.isZero());

  // A switching result of the old plan comes too late.
  applySwitched(s.d.get(), s.n, {"T", 1, genVorher, true, ""});
  EXPECT_EQ(s.r->confirmedTo, 1);
  EXPECT_EQ(s.zeilen("veraltete Weichen-Bestätigung"), 1);
}

TEST(Splice, KeepIndexMinusOneKeepsNoHop) {
  Schleife s;
  umwegSplice(*s.d, s.n, "Zug T", "", *s.r, nullptr, -1, {hopNach("Q")}, s.karte, "x", t0());
  ASSERT_EQ(s.r->hops.size(), 1u);
  EXPECT_EQ(s.r->hops[0].Block, "Q");
  EXPECT_EQ(s.r->bookedTo, -1);
  EXPECT_EQ(s.r->confirmedTo, -1);
  EXPECT_TRUE(s.d->resBlock.contains("S"));  // the start block is still held
  EXPECT_FALSE(s.d->resBlock.contains("X"));
  EXPECT_TRUE(s.d->resTurnout.empty());
  EXPECT_EQ(s.r->rerouteAt, t0().add(10s));
  EXPECT_EQ(s.order.BestRemaining, 12);  // no order given: untouched
}

// T's head stands in B0 of a line of 100 cm blocks joined by turnouts (so no two form one
// chain), booked and confirmed up to hop 4 (B5); U stands and waits for a block T holds.
class Vorrang : public ::testing::Test {
 protected:
  linie l{8,
          100,
          {{motor("W1", 1, 0)},
           {motor("W2", 2, 0)},
           {motor("W3", 3, 0)},
           {motor("W4", 4, 0)},
           {motor("W5", 5, 0)},
           {motor("W6", 6, 0)},
           {motor("W7", 7, 0)},
           {motor("W8", 8, 0)}}};
  bank b;
  follower::followerTrainState st;
  std::map<std::string, follower::followerTrainState> trainSt;
  fahrstrasse::dispatchWorld welt;
  heldRoute* r = nullptr;
  void SetUp() override {
    st.BlockID = "B0";
    st.ForwardEnd = 1;
    st.PosCm = 50;
    trainSt["T"] = st;
    trainSt["U"].EffStep = 0;
    welt.karte = &l.topo;
    r = &b.halten(l, 4, 4);
  }
  void wartetAuf(const std::string& block, double eff = 0) {
    auto u = std::make_shared<heldRoute>();
    u->trainID = "U";
    u->from = "U0";
    u->hops = {hopNach("U1"), hopNach(block), hopNach("U9")};
    u->waitWhy = "foreign-reserved:" + block;
    u->waitGrund.Code = "foreign-reserved";
    u->waitGrund.Block = block;
    u->waitGrund.Wer = "T";
    b.d->held["U"] = u;
    trainSt["U"].EffStep = eff;
  }
  void nachgeben(double v, const follower::FollowerSafety* safety = nullptr, bool mess = false) {
    vorrangNachgebenLocked(b.d.get(), b.n, {"T", "Zug T", ""}, st, *r, l.topo, safety, trainSt,
                           mess, v, b.n.now);
  }
};

// 60 cm/s and a normal load brake in 145 cm: the holder gives way only with 165 cm (plus the
// safety distance) left up to the new window end.
TEST_F(Vorrang, GivesBackOnlyWhatItCanStillStopBefore) {
  struct fall {
    double posCm;
    double dist;
    bool gibt;
  };
  for (const fall& f :
       std::vector<fall>{{35, 0, true}, {36, 0, false}, {15, 20, true}, {16, 20, false}}) {
    SetUp();
    st.PosCm = f.posCm;  // rest to the end of B1: 100 - pos + 100
    wartetAuf("B2");
    const follower::FollowerSafety safety{.DistCm = f.dist};
    nachgeben(60, f.dist > 0 ? &safety : nullptr);
    EXPECT_EQ(r->bookedTo, f.gibt ? 0 : 4) << f.posCm << "/" << f.dist;
    EXPECT_EQ(b.d->resBlock.contains("B2"), !f.gibt) << f.posCm;
    EXPECT_EQ(r->vorrang.size(), 1u);
  }
  EXPECT_EQ(b.zeilen("VORRANG: Zug T gibt B2 und dahinter zurück — U wartet darauf (gebucht war "
                     "es nur über den Vorausblick)."),
            2);
}

TEST_F(Vorrang, NeverGivesBack) {
  struct fall {
    const char* name;
    std::string block;
    double eff;
    bool mess;
    bool bisZumEnde;
  };
  for (const fall& f : std::vector<fall>{
           {"the hop after the head", "B1", 0, false, false},
           {"a rolling waiter", "B3", 2, false, false},
           {"a measuring run", "B3", 0, true, false},
           {"booked to its end", "B3", 0, false, true},
       }) {
    SetUp();
    if (f.bisZumEnde) {
      r = &b.halten(l, 7, 7);
    }
    wartetAuf(f.block, f.eff);
    nachgeben(20, nullptr, f.mess);
    EXPECT_EQ(r->bookedTo, f.bisZumEnde ? 7 : 4) << f.name;
    if (f.mess) {
      EXPECT_EQ(r->vorrang.size(), 1u) << f.name;
    }
  }
  // A station block never.
  SetUp();
  b.n.sameStation = [](const std::string& a, const std::string& c) { return a == "B3" && c == a; };
  wartetAuf("B3");
  nachgeben(20);
  EXPECT_EQ(r->bookedTo, 4);
  EXPECT_EQ(b.zeilen("VORRANG"), 0);
}

// Given back, the window does not book the wished hop again while the wish is fresh.
TEST_F(Vorrang, WindowHoldsTheLookAheadBack) {
  st.PosCm = 20;
  wartetAuf("B2");
  nachgeben(60);
  ASSERT_EQ(r->bookedTo, 0);
  maybeExtendBooking(b.d.get(), b.n, {"T", "Zug T", ""}, st, r, l.topo, nullptr, 4, 60, welt);
  EXPECT_EQ(r->bookedTo, 0);
  // U has gone: the next tick collects no wish and books on.
  b.d->held.erase("U");
  b.n.now = b.n.now.add(100ms);
  nachgeben(60);
  maybeExtendBooking(b.d.get(), b.n, {"T", "Zug T", ""}, st, r, l.topo, nullptr, 4, 60, welt);
  EXPECT_GT(r->bookedTo, 0);
}

// U's target search was refused B2, which T holds only through its look-ahead: the wish it leaves
// lives 9 s in the ticks, with U's route not waiting for anything.
TEST_F(Vorrang, ASearchWishLivesNineSeconds) {
  struct fall {
    base::Duration nach;
    bool gibt;
  };
  for (const fall& f : {fall{8900ms, true}, fall{9s, false}}) {
    SetUp();
    st.PosCm = 20;
    b.d->vorrangZiel.clear();
    fahrstrasse::zielVerworfen z;
    z.Block = "B2";
    z.Grund.Code = "foreign-reserved";
    z.Grund.Block = "B2";
    z.Grund.Wer = "T";
    const std::vector<fahrstrasse::zielVerworfen> liste{z};
    const base::Time gesucht = b.n.now;
    fahrstrasse::vorrangAusZielwahl(b.d.get(), "U", &liste, gesucht);
    b.n.now = gesucht.add(f.nach);
    nachgeben(60);
    EXPECT_EQ(r->bookedTo, f.gibt ? 0 : 4) << f.nach.count();
    EXPECT_EQ(b.d->vorrangZiel.contains("T"), f.gibt) << f.nach.count();
    b.n.now = gesucht;
  }
}

}  // namespace
}  // namespace talvor::server
