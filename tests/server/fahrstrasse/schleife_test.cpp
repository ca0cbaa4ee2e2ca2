// Entering a reversing loop in time: the latest booking time of the loop's way out, the
// clearing time of an entering train, and the window step that keeps the entering train waiting.
#include "server/fahrstrasse/schleife.h"

#include <gtest/gtest.h>

#include <chrono>

#include "../../fahrstrasse/einspur_probe.h"
#include "fahrstrasse/einspur.h"

namespace talvor::server {
namespace {

using fahrstrasse::einspurprobe::Netz;
using fahrstrasse::einspurprobe::weiche;

base::Time t0() { return base::Time::fromUnix(1800000000); }

follower::followerTrainState kopf(const std::string& block, int64_t ende, double posCm) {
  follower::followerTrainState st;
  st.BlockID = block;
  st.ForwardEnd = ende;
  st.PosCm = posCm;
  return st;
}

// Station track S; turnout W at S's end 1 leads into the loop L1–L2–L3 at both its ends. A runs
// around the loop, its head in L2, booked up to L3, its way out into S through W the next hop.
struct Schleife : Netz {
  follower::heldRoute* a = nullptr;
  follower::followerTrainState stA = kopf("L2", 1, 0);
  follower::heldRoute* b = nullptr;
  follower::followerTrainState stB = kopf("S", 1, 150);
  fensterZug zugA{"A", "A", "", 100, 10};
  fensterZug zugB{"B", "B", "", 100, 10};

  Schleife() {
    block("S", 200);
    verbinde("S", 1, "L1", 0, {weiche("W", 0)});
    reihe({"L1", "L2", "L3"});
    verbinde("L3", 1, "S", 1, {weiche("W", 1)});
    einspur({"L1", "L2", "L3"});
    a = &route("A", "S", {"L1", "L2", "L3", "S"}, 2);
    a->headHop = 1;
    a->releasedTo = 0;
    d.resBlock.erase("L1");
    fahrstrasse::kettenAuswegPflegen(&d, "A", a, karte, w);
    b = &route("B", "S", {"L1", "L2"}, -1);
  }
};

double sekundenBis(base::Time t) { return std::chrono::duration<double>(t.sub(t0())).count(); }

TEST(SchleifeZeit, FahrzeitUnderAccelerationAndWithoutSpeed) {
  struct Zeile {
    double d, e, a, v, t;
  };
  for (const Zeile& z : std::vector<Zeile>{{0, 0, 10, 20, 0},
                                           {100, 0, 10, 0, 1e9},
                                           {100, 0, 0, 20, 5},
                                           {100, 30, 10, 20, 100.0 / 30},
                                           {5, 0, 10, 20, 1},
                                           {190, 0, 10, 20, 10.5}})
    EXPECT_NEAR(fahrzeitS(z.d, z.e, z.a, z.v), z.t, 1e-9) << z.d << " " << z.v;
}

TEST(SchleifeZeit, LatestBookingTimeOfTheWayOut) {
  Schleife s;
  // 150 cm left in L2 and 50 cm to the stop point in L3 (the final approach).
  s.block("L2", 150);
  s.karte["L3"].BrakeCm = 50;
  ASSERT_EQ(fahrstrasse::auswegIdx(*s.a), 3);
  follower::FollowerSafety safety;
  safety.DistCm = 48.75;  // need at 30 cm/s: 51.25 + 48.75 = 100 cm
  auswegBisPflegen(s.zugA, s.stA, s.a, s.karte, &safety, t0(), 30);
  EXPECT_NEAR(sekundenBis(s.a->auswegBis), (200.0 - 100) / 30, 1e-6);
  // Without order speed no time; without the mark on the next hop neither.
  auswegBisPflegen(s.zugA, s.stA, s.a, s.karte, &safety, t0(), 0);
  EXPECT_TRUE(s.a->auswegBis.isZero());
  s.a->bookedTo = 1;
  auswegBisPflegen(s.zugA, s.stA, s.a, s.karte, &safety, t0(), 30);
  EXPECT_TRUE(s.a->auswegBis.isZero());
}

TEST(SchleifeZeit, WhenTheEnteringTrainIsTooLate) {
  // B in S, 50 cm to its block's end: d = 50 + 20 + 0 + 100 + 20 = 190 cm, t = 10.5 s at
  // 10 cm/s² up to 20 cm/s, T = 1.5 · 10.5 + 3 = 18.75 s.
  Schleife s;
  EXPECT_NEAR(schleifeRaeumtIn(s.zugB, s.stB, *s.b, 0, s.karte, 20), 18.75, 1e-9);
  fensterZug kurz = s.zugB;
  kurz.lenCm = 40;
  const double t40 = schleifeRaeumtIn(kurz, s.stB, *s.b, 0, s.karte, 20);
  kurz.lenCm = 50;
  EXPECT_EQ(t40, schleifeRaeumtIn(kurz, s.stB, *s.b, 0, s.karte, 20));

  // A without a time: B always waits while A's mark at the entrance exists.
  schleifeSpaet sp = schleifeZuSpaet(&s.d, s.zugB, s.stB, *s.b, s.karte, t0(), 20);
  EXPECT_TRUE(sp.zuSpaet);
  EXPECT_EQ(sp.grund.Code, "schleife-vorlaeufer");
  EXPECT_EQ(sp.grund.Block, "L1");
  EXPECT_EQ(sp.grund.Weiche, "W");
  EXPECT_EQ(sp.grund.Wer, "A");
  // A's time after B's clearing: B goes; before it: B waits.
  s.a->auswegBis = t0().add(std::chrono::seconds(19));
  EXPECT_FALSE(schleifeZuSpaet(&s.d, s.zugB, s.stB, *s.b, s.karte, t0(), 20).zuSpaet);
  s.a->auswegBis = t0().add(std::chrono::seconds(18));
  EXPECT_TRUE(schleifeZuSpaet(&s.d, s.zugB, s.stB, *s.b, s.karte, t0(), 20).zuSpaet);
  follower::goOrder order;
  order.MaxCmS = 20;
  EXPECT_TRUE(schleifeNochZuFrueh(&s.d, s.zugB, s.stB, *s.b, &order, s.karte, t0()));

  // B's hop without a turnout, or sharing none, never waits.
  s.b->hops[0].Via.clear();
  EXPECT_FALSE(schleifeZuSpaet(&s.d, s.zugB, s.stB, *s.b, s.karte, t0(), 20).zuSpaet);
  s.b->hops[0].Via.push_back(weiche("Q"));
  EXPECT_FALSE(schleifeZuSpaet(&s.d, s.zugB, s.stB, *s.b, s.karte, t0(), 20).zuSpaet);
  // B already inside a chain: the rule is off.
  s.b->hops[0].Via.clear();
  s.b->hops[1].Via.push_back(weiche("W", 0));
  s.b->bookedTo = 0;
  EXPECT_FALSE(schleifeZuSpaet(&s.d, s.zugB, s.stB, *s.b, s.karte, t0(), 20).zuSpaet);
}

TEST(SchleifeZeit, TheWindowWaitsBeforeTheLoopAndBooksOnceTheWayOutIsTaken) {
  Schleife s;
  // B follows A around the loop: a route ending in L2, where A stands, would wait for L2 to be
  // free before it books the pass-through block L1.
  s.b = &s.route("B", "S", {"L1", "L2", "L3"}, -1);
  std::vector<std::string> log;
  fensterNachbarn n;
  n.now = t0();
  n.log = [&](const std::string& z) { log.push_back(z); };
  n.enqueueSwitchJob = [](const std::string&, int64_t, int64_t,
                          const std::vector<follower::FollowerVia>&) { return true; };
  n.zugName = [](const std::string& id) { return id; };
  for (int takt = 0; takt < 3; ++takt) {
    n.now = t0().add(std::chrono::seconds(takt));
    maybeExtendBooking(&s.d, n, s.zugB, s.stB, s.b, s.karte, nullptr, 1, 20, s.w);
  }
  EXPECT_EQ(s.b->bookedTo, -1);
  EXPECT_FALSE(s.d.resBlock.contains("L1"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0],
            "B2: B wartet vor L1 — A braucht Weiche W gleich für die Ausfahrt aus der "
            "Kehrschleife; B bräuchte noch 19 s, um darüber hinweg zu sein.");
  EXPECT_EQ(s.b->waitWhy, "schleife-vorlaeufer:L1");
  EXPECT_EQ(s.b->waitSince, t0());

  // A has booked its way out: B books L1.
  s.a->bookedTo = 3;
  maybeExtendBooking(&s.d, n, s.zugB, s.stB, s.b, s.karte, nullptr, 1, 20, s.w);
  EXPECT_GE(s.b->bookedTo, 0);
  EXPECT_EQ(s.d.resBlock["L1"].owner, "B");
  EXPECT_NE(s.b->waitWhy, "schleife-vorlaeufer:L1");
}

}  // namespace
}  // namespace talvor::server
