// The booking window: its need in cm, glide booking, growth hop by hop with a switch job each,
// confirmation from switching results, withdrawal (failed turnout, silent turnouts, block
// lock), spring turnouts and station track chains.
#include "server/fahrstrasse/fenster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/time.h"
#include "fahrstrasse/distanz.h"
#include "fahrstrasse/ketten.h"
#include "server/fahrstrasse/fenster_bank.h"

namespace talvor::server {
namespace {

using follower::FollowerVia;
using follower::heldRoute;
using follower::routeHop;

using namespace fensterbank;

TEST(FensterBedarf, NeedAheadTable) {
  struct Fall {
    double v;
    const char* last;
    double dist;
    double cm;
  } faelle[] = {
      {60, "", 0, 145}, {60, "normal", 0, 145}, {60, "schwer", 0, 207.5},
      {60, "sehrschwer", 0, 301.25}, {0, "", 0, 20}, {60, "", 25, 170}, {0, "schwer", 25, 45},
  };
  for (const Fall& f : faelle) {
    follower::FollowerSafety s{.DistCm = f.dist};
    EXPECT_DOUBLE_EQ(needAheadCm(f.v, f.last, f.dist > 0 ? &s : nullptr), f.cm) << f.v << f.last;
  }
  EXPECT_DOUBLE_EQ(brakeDecelCmS2("schwer"), 12);
  EXPECT_DOUBLE_EQ(brakeDecelCmS2("sehrschwer"), 8);
}

// A window of two hops whose last block's stop point lies 30 cm behind its entry.
TEST(FensterBedarf, GlideBookingNearTheWindowEnd) {
  linie l(4, 30, {{}, {motor("W1", 5, 0)}, {motor("W2", 6, 1)}});
  bank b;
  heldRoute& r = b.halten(l, 1, 1);
  EXPECT_TRUE(fensterGlideBuchen(l.topo, &r, nullptr, nullptr, 45));
  EXPECT_FALSE(fensterGlideBuchen(l.topo, &r, nullptr, nullptr, 55));
  // Hop 2 needs the wire of W1 (same address) the other way: never, whatever the distance.
  r.bookedTo = 1;
  r.hops[1].Via = {motor("W1", 5, 0)};
  r.hops[2].Via = {motor("W2", 5, 1)};
  EXPECT_FALSE(fensterGlideBuchen(l.topo, &r, nullptr, nullptr, 1));
  // Once hop 1's entry was freed behind the tail it no longer counts.
  r.einfahrtFrei[1] = true;
  EXPECT_TRUE(fensterGlideBuchen(l.topo, &r, nullptr, nullptr, 1));
  // Everything booked, or nothing held: no glide booking.
  r.bookedTo = 3;
  EXPECT_FALSE(fensterGlideBuchen(l.topo, &r, nullptr, nullptr, 0));
  EXPECT_FALSE(fensterGlideBuchen(l.topo, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(r.hops.size(), 4u);  // the window view gave its hops back
}

// Whether the next hop needs a wire the window holds the other way: the window's hops in order
// (a later one overwrites), only the held part of it, and the first of the hop's turnouts that
// disagrees.
TEST(FensterBedarf, WireHeldTheOtherWayByTheWindow) {
  struct Fall {
    const char* was;
    std::vector<std::vector<FollowerVia>> fenster;
    int64_t gebucht, freiBis;
    std::vector<FollowerVia> naechster;
    const char* key;
  } faelle[] = {
      {"hop without turnout", {{motor("W1", 5, 0)}, {}, {}}, 2, -1, {}, nullptr},
      {"same wire the other way", {{motor("W1", 5, 0)}, {}, {}}, 2, -1, {motor("W9", 5, 1)}, "5"},
      {"a later hop sets it the hop's way",
       {{motor("W1", 5, 0)}, {motor("W2", 5, 1)}, {}},
       2,
       -1,
       {motor("W9", 5, 1)},
       nullptr},
      {"a later hop sets it the other way",
       {{motor("W1", 5, 1)}, {motor("W2", 5, 0)}, {}},
       2,
       -1,
       {motor("W9", 5, 1)},
       "5"},
      {"the second turnout disagrees",
       {{motor("W1", 5, 0)}, {motor("W2", 6, 0)}, {}},
       2,
       -1,
       {motor("W8", 5, 0), motor("W9", 6, 1)},
       "6"},
      {"released behind the tail",
       {{motor("W1", 5, 0)}, {}, {}},
       2,
       0,
       {motor("W9", 5, 1)},
       nullptr},
      {"beyond the booked end", {{}, {motor("W1", 5, 0)}, {}}, 0, -1, {motor("W9", 5, 1)}, nullptr},
  };
  for (const Fall& f : faelle) {
    linie l(4, 50, f.fenster);
    heldRoute r;
    r.from = "B0";
    r.hops = l.hops;
    r.bookedTo = f.gebucht;
    r.releasedTo = f.freiBis;
    routeHop hop;
    hop.Block = "B4";
    hop.Via = f.naechster;
    const auto [key, anders] = weicheImFensterAnders(&r, nullptr, nullptr, hop);
    EXPECT_EQ(anders, f.key != nullptr) << f.was;
    if (f.key) {
      const auto v =
          std::find_if(f.naechster.begin(), f.naechster.end(),
                       [&](const FollowerVia& x) { return std::to_string(x.Addr) == f.key; });
      EXPECT_EQ(key, follower::turnoutKey(*v)) << f.was;
    }
  }
}

TEST(FensterBedarf, WindowCutWithoutWireConflict) {
  linie l(3, 50, {{motor("W1", 5, 0), motor("W2", 5, 1)}, {}, {}});
  EXPECT_EQ(fensterOhneWeichenkonflikt(l.hops, 3, nullptr, nullptr), 1);
  linie m(3, 50, {{motor("W1", 5, 0)}, {}, {motor("W2", 5, 1)}});
  EXPECT_EQ(fensterOhneWeichenkonflikt(m.hops, 3, nullptr, nullptr), 2);
  EXPECT_EQ(fensterOhneWeichenkonflikt(m.hops, 2, nullptr, nullptr), 2);
}

class FensterWachsen : public ::testing::Test {
 protected:
  // Six blocks of 50 cm with a motor turnout in every hop but the third (a spring turnout).
  linie l{6, 50,
          {{motor("W1", 1, 0)}, {motor("W2", 2, 1)}, {feder("F3", 1)}, {motor("W4", 4, 0)},
           {motor("W5", 5, 1)}, {motor("W6", 6, 0)}}};
  bank b;
  follower::followerTrainState st;
  fahrstrasse::dispatchWorld welt;
  void SetUp() override {
    st.BlockID = "B0";
    st.ForwardEnd = 1;
    st.PosCm = 25;
    welt.karte = &l.topo;
  }
  void takt(heldRoute& r, double v) {
    maybeExtendBooking(b.d.get(), b.n, {"T", "Zug T", ""}, st, &r, l.topo, nullptr, 1, v, welt);
  }
};

TEST_F(FensterWachsen, BooksAheadUntilTheBrakingNeedIsCoveredWithAJobPerHop) {
  heldRoute& r = b.halten(l, 0, 0);
  takt(r, 60);
  // 25 cm left in B0 and 50 in B1; each booked block adds 50: 145 cm need B2 and B3 (175).
  EXPECT_EQ(r.bookedTo, 2);
  ASSERT_EQ(b.jobs.size(), 1u);  // hop 1; the spring hop 2 needs none
  EXPECT_EQ(b.jobs[0].hop, 1);
  EXPECT_EQ(b.jobs[0].gen, r.gen);
  EXPECT_EQ(r.confirmedTo, 0);  // hop 2 waits behind the unconfirmed hop 1
  EXPECT_EQ(b.d->resBlock["B3"].owner, "T");
  EXPECT_EQ(b.d->resTurnout[follower::turnoutKey(l.hops[1].Via[0])].pos, 1);
  // Faster, the window grows hop by hop with a job each.
  takt(r, 80);
  EXPECT_EQ(r.bookedTo, 4);
  ASSERT_EQ(b.jobs.size(), 3u);
  EXPECT_EQ(b.jobs[2].hop, 4);
  EXPECT_EQ(b.geaendert, 2);
  // The next tick, nothing new to do.
  takt(r, 60);
  EXPECT_EQ(r.bookedTo, 4);
  EXPECT_EQ(b.geaendert, 2);
  // Standing: one hop beyond the head is enough.
  heldRoute& s = b.halten(l, -1, -1);
  b.d->resBlock.clear();
  takt(s, 0);
  EXPECT_EQ(s.bookedTo, 0);
}

TEST_F(FensterWachsen, VehicleRuleRefusesTheHopAsAWait) {
  // The core gate asks no vehicle rule; the window asks the train's rules before each hop.
  std::map<std::string, std::string> regel;
  int gelesen = 0;
  b.n.fzgRegeln = [&](const std::string&) {
    ++gelesen;
    return std::optional(fahrstrasse::fzgRegeln{regel, {{"B2", "Zug „T“"}}});
  };
  heldRoute& r = b.halten(l, 0, 0);
  for (const char* sperre : {"no", "ba"}) {
    regel = {{"B2", sperre}};
    takt(r, 60);
    EXPECT_EQ(r.bookedTo, 0) << sperre;
  }
  EXPECT_EQ(r.waitWhy, "fahrzeug-richtung:B2");
  EXPECT_EQ(b.zeilen("B2: Zug T wartet — B2 ist nicht frei (fahrzeug); Fenster endet davor"), 1);
  EXPECT_EQ(b.zeilen("(fahrzeug-richtung)"), 1);
  EXPECT_FALSE(b.d->resBlock.contains("B2"));
  // Shunting ignores the direction, and a rule the direction meets books on; one read a pass.
  r.rangier = true;
  gelesen = 0;
  takt(r, 60);
  EXPECT_EQ(r.bookedTo, 2);
  EXPECT_EQ(gelesen, 1);
  EXPECT_TRUE(r.waitWhy.empty());
}

TEST_F(FensterWachsen, HopsWithoutSwitchableTurnoutsConfirmAtOnce) {
  linie h{4, 50, {{}, {feder("F1", 1)}, {[] { FollowerVia v = motor("H", 9, 1); v.Hand = true; return v; }()},
                  {[] { FollowerVia v = motor("X", 8, 1); v.Fest = 1; return v; }()}}};
  welt.karte = &h.topo;
  heldRoute& r = b.halten(h, -1, -1);
  maybeExtendBooking(b.d.get(), b.n, {"T", "Zug T", ""}, st, &r, h.topo, nullptr, 1, 80, welt);
  EXPECT_EQ(r.bookedTo, 3);
  EXPECT_EQ(r.confirmedTo, 3);
  EXPECT_TRUE(b.jobs.empty());
}

TEST_F(FensterWachsen, RefusedCandidateLogsOnceAndKeepsTheFirstWait) {
  heldRoute& r = b.halten(l, 0, 0);
  welt.blockOccupied["B2"] = true;
  for (int i = 0; i < 20; ++i) {
    b.n.now = t0().add(std::chrono::milliseconds(100 * i));
    takt(r, 60);
  }
  EXPECT_EQ(r.bookedTo, 0);
  EXPECT_EQ(b.zeilen("B2: Zug T wartet — B2 ist nicht frei (occupied); Fenster endet davor"), 1);
  EXPECT_EQ(r.waitWhy, "occupied:B2");
  EXPECT_EQ(r.waitSince, t0());
  // Another reason on the same block: a new line, the first waitSince.
  welt.blockOccupied.clear();
  b.d->resBlock["B2"] = {"U", -1};
  takt(r, 60);
  EXPECT_EQ(b.zeilen("(foreign-reserved)"), 1);
  EXPECT_EQ(r.waitSince, t0());
  b.d->resBlock.erase("B2");
  takt(r, 60);
  EXPECT_TRUE(r.waitWhy.empty());
  EXPECT_TRUE(r.waitSince.isZero());
}

TEST_F(FensterWachsen, WireConflictWithTheOwnWindowWaits) {
  l.hops[1].Via = {motor("W2", 1, 1)};  // the wire of W1 in the other position
  heldRoute& r = b.halten(l, 0, 0);
  takt(r, 60);
  takt(r, 60);
  EXPECT_EQ(r.bookedTo, 0);
  EXPECT_EQ(r.waitGrund.Code, "weiche-noch-im-fenster");
  EXPECT_EQ(b.zeilen("braucht Weiche z21|1|dcc in der anderen Lage"), 1);
}

TEST_F(FensterWachsen, FullSwitchQueueUndoesTheHop) {
  heldRoute& r = b.halten(l, 0, 0);
  b.queueVoll = true;
  takt(r, 60);
  EXPECT_EQ(r.bookedTo, 0);
  EXPECT_EQ(r.confirmedTo, 0);
  EXPECT_FALSE(b.d->resBlock.count("B2"));
  EXPECT_FALSE(b.d->resTurnout.count(follower::turnoutKey(l.hops[1].Via[0])));
  EXPECT_TRUE(b.log.empty());
}

TEST_F(FensterWachsen, RoamingBooksAtOnceOnlyWhenItAddedHops) {
  std::vector<routeHop> weiter(l.hops.begin() + 3, l.hops.end());
  l.hops.resize(3);
  heldRoute& r = b.halten(l, 0, 0);
  const auto roam = [&](bool anhaengen) {
    roamUndBuchenLocked(b.d.get(), b.n, {"T", "Zug T", ""}, st, &r, l.topo, nullptr, 1, 60, welt,
                        [&](heldRoute& h, const fahrstrasse::dispatchWorld& w) {
                          EXPECT_EQ(w.karte, &l.topo);
                          if (anhaengen) h.hops.insert(h.hops.end(), weiter.begin(), weiter.end());
                        });
  };
  roam(false);
  EXPECT_EQ(r.bookedTo, 0);
  EXPECT_TRUE(b.jobs.empty());
  roam(true);
  ASSERT_EQ(r.hops.size(), 6u);
  EXPECT_EQ(r.bookedTo, 2);
  EXPECT_EQ(b.jobs.size(), 1u);
}

TEST_F(FensterWachsen, GateWithTheRouteBlocksAnswersAsTheLookup) {
  // The window's gate takes the candidate's block from the blocks kept for the route; it must
  // refuse as the gate that looks the block up in the world's map, also when that map is not
  // the one the blocks were looked up in.
  heldRoute& r = b.halten(l, 0, 0);
  follower::FahrKarte ohneB2 = l.topo;
  ohneB2.erase("B2");
  struct fall {
    const char* name;
    std::function<void()> setzen;
    const char* code;  // empty: free
  };
  const std::vector<fall> faelle = {
      {"frei", [] {}, ""},
      {"gesperrt", [&] { l.topo["B2"].Locked = true; }, "locked"},
      {"belegt", [&] { welt.blockOccupied["B2"] = true; }, "occupied"},
      {"fremd", [&] { b.d->resBlock["B2"] = {"U", -1}; }, "foreign-reserved"},
      {"andere Karte", [&] { welt.karte = &ohneB2; }, "block-unknown"},
  };
  for (const fall& f : faelle) {
    l.topo["B2"].Locked = false;
    welt.blockOccupied.clear();
    welt.karte = &l.topo;
    b.d->resBlock.erase("B2");
    f.setzen();
    fahrstrasse::hopBloecke bloecke;
    bloecke.fuellenGemerkt(l.topo, r);
    follower::FollowerHop tor;
    tor.Block = r.hops[1].Block;
    tor.ToEnd = r.hops[1].ToEnd;
    for (const FollowerVia& v : r.hops[1].Via) tor.Via.push_back(v);
    const fahrstrasse::torAntwort gesucht = fensterHopFrei(*b.d, "T", r, 1, l.topo, tor, welt);
    const fahrstrasse::torAntwort gemerkt =
        fensterHopFrei(*b.d, "T", r, 1, l.topo, tor, welt, &bloecke);
    EXPECT_EQ(gemerkt.frei, *f.code == 0) << f.name;
    EXPECT_EQ(gemerkt.grund.Code, f.code) << f.name;
    EXPECT_EQ(gemerkt.frei, gesucht.frei) << f.name;
    EXPECT_EQ(gemerkt.grund.Code, gesucht.grund.Code) << f.name;
    EXPECT_EQ(gemerkt.grund.Wer, gesucht.grund.Wer) << f.name;
  }
}

class FensterBestaetigen : public FensterWachsen {};

TEST_F(FensterBestaetigen, LaterResultConfirmsEarlierHops) {
  heldRoute& r = b.halten(l, 4, 1);
  applySwitched(b.d.get(), b.n, {.Train = "T", .HopIdx = 4, .Gen = r.gen, .OK = true});
  EXPECT_EQ(r.confirmedTo, 4);
  applySwitched(b.d.get(), b.n, {.Train = "T", .HopIdx = 3, .Gen = r.gen, .OK = true});
  EXPECT_EQ(r.confirmedTo, 4);
  // A trimmed-away hop and a stale generation change nothing; only the latter is logged.
  applySwitched(b.d.get(), b.n, {.Train = "T", .HopIdx = -1, .Gen = r.gen, .OK = false});
  applySwitched(b.d.get(), b.n, {.Train = "T", .HopIdx = 4, .Gen = r.gen + 7, .OK = false});
  EXPECT_EQ(r.confirmedTo, 4);
  EXPECT_EQ(r.bookedTo, 4);
  EXPECT_EQ(b.zeilen("veraltete Weichen-Bestätigung für T verworfen"), 1);
}

TEST_F(FensterBestaetigen, ResultCascadesOverSpringHops) {
  l.hops[3].Via = {feder("F4", 0)};
  heldRoute& r = b.halten(l, 5, 0);
  applySwitched(b.d.get(), b.n, {.Train = "T", .HopIdx = 1, .Gen = r.gen, .OK = true});
  EXPECT_EQ(r.confirmedTo, 3);
  EXPECT_EQ(b.zeilen("B2: T — Fenster über Hand-/Feder-Hop(s) nachbestätigt bis Hop 3"), 1);
}

TEST_F(FensterBestaetigen, FailedTurnoutWithdrawsAndWaitsBeforeBookingAgain) {
  heldRoute& r = b.halten(l, 0, 0);
  takt(r, 80);
  ASSERT_EQ(r.bookedTo, 4);
  applySwitched(b.d.get(), b.n, {.Train = "T", .HopIdx = 3, .Gen = r.gen, .OK = false, .Err = "W4 klemmt"});
  EXPECT_EQ(r.bookedTo, 0);
  EXPECT_FALSE(b.d->resBlock.count("B3"));
  EXPECT_EQ(b.zeilen("B2: Verlängerung für T zurückgenommen (Weiche scheiterte: W4 klemmt) — Zug "
                     "bremst am bestätigten Fenster-Ende."),
            1);
  const size_t jobs = b.jobs.size();
  b.n.now = t0().add(std::chrono::milliseconds(1900));
  takt(r, 80);
  EXPECT_EQ(r.bookedTo, 0);
  EXPECT_EQ(b.jobs.size(), jobs);
  b.n.now = t0().add(std::chrono::seconds(2));
  takt(r, 80);
  EXPECT_EQ(r.bookedTo, 4);
  EXPECT_GT(b.jobs.size(), jobs);
}

TEST_F(FensterBestaetigen, SilentTurnoutsAreWithdrawnAfterThirtySeconds) {
  heldRoute& r = b.halten(l, 2, 0);
  const int64_t gen = r.gen;
  b.stelltBis = t0().add(std::chrono::seconds(3));
  for (int s = 0; s <= 31; ++s) wacheUnbestaetigtesFenster(b.d.get(), b.n, "Zug T", &r,
                                                            t0().add(std::chrono::seconds(s)));
  EXPECT_EQ(r.bookedTo, 2);  // 30 s counted from the last tick that saw movement (2 s)
  wacheUnbestaetigtesFenster(b.d.get(), b.n, "Zug T", &r, t0().add(std::chrono::seconds(32)));
  EXPECT_EQ(r.bookedTo, 0);
  EXPECT_NE(r.gen, gen);
  ASSERT_EQ(b.zeilen("B2-WACHE: Zug T hielt 30 s eine GEBUCHTE, aber nie bestätigte Verlängerung "
                     "(bookedTo=2, confirmedTo=0): Hop 1 = B2 über W2 auf Lage 1 · Hop 2 = B3."),
            0);
  EXPECT_EQ(b.zeilen("B2-WACHE: Zug T hielt 30 s eine GEBUCHTE, aber nie bestätigte Verlängerung "
                     "(bookedTo=2, confirmedTo=0): Hop 1 = B2 über"),
            1);
  ASSERT_EQ(b.logbuch.size(), 1u);
  EXPECT_EQ(b.logbuch[0].rfind("warn/2: Zug T stand 30 s", 0), 0u);
  applySwitched(b.d.get(), b.n, {.Train = "T", .HopIdx = 1, .Gen = gen, .OK = true});
  EXPECT_EQ(r.confirmedTo, 0);
  EXPECT_EQ(b.zeilen("veraltete Weichen-Bestätigung"), 1);
}

TEST_F(FensterBestaetigen, BlockLockAheadWithdrawsBehindNothing) {
  heldRoute& r = b.halten(l, 4, 3);
  std::map<std::string, follower::followerTrainState> zuege{{"T", st}};
  zuege["T"].BlockID = "B2";
  r.headHop = 1;
  trimHeldForLock(b.d.get(), b.n, "B1", zuege);
  trimHeldForLock(b.d.get(), b.n, "B2", zuege);
  trimHeldForLock(b.d.get(), b.n, "B6", zuege);
  EXPECT_EQ(r.bookedTo, 4);
  EXPECT_EQ(b.geaendert, 0);
  trimHeldForLock(b.d.get(), b.n, "B4", zuege);
  EXPECT_EQ(r.bookedTo, 2);
  EXPECT_EQ(r.confirmedTo, 2);
  EXPECT_FALSE(b.d->resBlock.count("B4"));
  EXPECT_EQ(b.zeilen("Block-Sperre B4: Vorlauf-Buchung von T zurückgezogen (G8) — der Zug bremst "
                     "am neuen Fenster-Ende."),
            1);
  EXPECT_EQ(b.geaendert, 1);
}

TEST(Federweichen, PushedWhileAheadOfTheTailThenBackAtRest) {
  bank b;
  b.lagen["F1"] = 0;
  linie l(3, 50, {{feder("F1", 1)}, {feder("F2", 1, true)}, {feder("F3", 1)}});
  heldRoute& r = b.halten(l, 2, 2);
  federFensterAndruecken(b.d.get(), b.n, &r);
  EXPECT_EQ(b.lagen["F1"], 1);
  EXPECT_FALSE(b.lagen.count("F2"));  // facing: never pushed
  EXPECT_EQ(b.lagen["F3"], 1);        // no stored position: its rest is the needed one
  EXPECT_EQ(b.d->federRest["F1"], 0);
  EXPECT_EQ(b.gezeigt.size(), 2u);
  federFensterAndruecken(b.d.get(), b.n, &r);  // again: nothing new
  EXPECT_EQ(b.gezeigt.size(), 2u);
  federSpringBack(b.d.get(), b.n, l.hops[0].Via[0]);
  EXPECT_EQ(b.lagen["F1"], 0);
  EXPECT_FALSE(b.d->federRest.count("F1"));
  EXPECT_EQ(b.gespeichert, 1);
  federSpringBack(b.d.get(), b.n, l.hops[0].Via[0]);
  EXPECT_EQ(b.gespeichert, 1);
}

// A1, A2, A3 of station A in a row without turnouts, A3 joined to the open line B.
struct kettenKarte {
  follower::FahrKarte k;
  std::map<std::string, std::string> station{{"A1", "A"}, {"A2", "A"}, {"A3", "A"}};
  fahrstrasse::gleicheStation same = [this](const std::string& a, const std::string& b) {
    auto ia = station.find(a), ib = station.find(b);
    return ia != station.end() && ib != station.end() && ia->second == ib->second;
  };
  kettenKarte() {
    for (const char* id : {"A1", "A2", "A3", "B", "X"}) {
      follower::FollowerBlock b;
      b.ID = id;
      b.Ends.resize(2);
      k[id] = b;
    }
    verbinden("A1", "A2");
    verbinden("A2", "A3");
    verbinden("A3", "B");
    follower::FollowerHop w;  // X reaches A1 over a turnout
    w.Block = "A1";
    w.Via.push_back(motor("W9", 9, 0));
    k["X"].Ends[1].push_back(w);
  }
  void verbinden(const std::string& a, const std::string& b) {
    follower::FollowerHop h;
    h.Block = b;
    h.ToEnd = 0;
    k[a].Ends[1].push_back(h);
    h.Block = a;
    h.ToEnd = 1;
    k[b].Ends[0].push_back(h);
  }
};

TEST(Gleisketten, ChainFromAnyMemberAndDump) {
  kettenKarte c;
  const std::vector<std::string> abc{"A1", "A2", "A3"};
  for (const char* b : {"A1", "A2", "A3"}) EXPECT_EQ(fahrstrasse::followerChainOf(c.k, b, c.same), abc) << b;
  EXPECT_TRUE(fahrstrasse::followerChainSame(c.k, "A3", "A1", c.same));
  EXPECT_FALSE(fahrstrasse::followerChainSame(c.k, "A3", "B", c.same));
  EXPECT_TRUE(fahrstrasse::followerChainOf(c.k, "nix", c.same).empty());
  const auto dump = fahrstrasse::followerChainDump(c.k, c.same);
  ASSERT_EQ(dump.size(), 1u);
  EXPECT_EQ(dump[0], abc);
}

// The window's chain test answers as the walk does, also where it skips the walk: a block no
// station holds (absent, or entered without a station), every station map, and a test whose
// stations it was not told.
TEST(Gleisketten, WindowTestAnswersAsTheWalk) {
  kettenKarte c;
  auto a = std::make_shared<automatik::followerStation>();
  a->ID = "A";
  auto karte = std::make_shared<automatik::stationMap>();
  for (const char* b : {"A1", "A2", "A3"}) (*karte)[b] = a;
  (*karte)["B"] = nullptr;
  const std::shared_ptr<const automatik::stationMap> leer =
      std::make_shared<automatik::stationMap>();
  struct Fall {
    const char* was;
    std::optional<std::shared_ptr<const automatik::stationMap>> stationen;
    fahrstrasse::gleicheStation same;
  } faelle[] = {
      {"stations told", karte,
       fahrstrasse::sameStationWith(std::shared_ptr<const automatik::stationMap>(karte))},
      {"no station map", std::shared_ptr<const automatik::stationMap>(),
       fahrstrasse::sameStationWith<automatik::followerStation>(nullptr)},
      {"empty station map", leer, fahrstrasse::sameStationWith(leer)},
      {"stations not told", std::nullopt, c.same},
  };
  const char* bloecke[] = {"A1", "A2", "A3", "B", "X", "nix"};
  for (const Fall& f : faelle) {
    fensterNachbarn n;
    n.stationen = f.stationen;
    n.sameStation = f.same;
    for (const char* x : bloecke)
      for (const char* y : bloecke)
        EXPECT_EQ(fensterKetteGleich(n, c.k, x, y),
                  fahrstrasse::followerChainSame(c.k, x, y, f.same))
            << f.was << " " << x << " " << y;
  }
  fensterNachbarn n;
  n.stationen = karte;
  n.sameStation = fahrstrasse::sameStationWith(std::shared_ptr<const automatik::stationMap>(karte));
  EXPECT_TRUE(fensterKetteGleich(n, c.k, "A3", "A1"));
  EXPECT_TRUE(fensterKetteGleich(n, c.k, "B", "B"));
  EXPECT_FALSE(fensterKetteGleich(n, c.k, "B", "A3"));
}

TEST(Gleisketten, DeepenedTarget) {
  kettenKarte c;
  std::map<std::string, bool> belegt, gesperrt;
  const auto usable = [&](const std::string& b, int64_t) { return !belegt[b] && !gesperrt[b]; };
  const auto pick = [](const std::string&) { return true; };
  const auto ziel = [&](const std::string& from, const std::string& to) {
    return fahrstrasse::followerChainDeepTarget(c.k, from, to, usable, pick, c.same);
  };
  EXPECT_EQ(ziel("X", "A1"), "A3");
  belegt["A3"] = true;
  EXPECT_EQ(ziel("X", "A1"), "A2");
  belegt.clear();
  gesperrt["A2"] = true;
  EXPECT_EQ(ziel("X", "A1"), "A1");
  gesperrt.clear();
  EXPECT_EQ(ziel("X", "A2"), "A2");
  // Standing in the middle target: onward first, then back.
  EXPECT_EQ(ziel("A2", "A2"), "A3");
  belegt["A3"] = true;
  EXPECT_EQ(ziel("A2", "A2"), "A1");
  // Without a station map nothing is a chain.
  EXPECT_EQ(fahrstrasse::followerChainDeepTarget(c.k, "X", "A1", usable, pick,
                                                 fahrstrasse::sameStationWith<int>(nullptr)),
            "A1");
}

}  // namespace
}  // namespace talvor::server
