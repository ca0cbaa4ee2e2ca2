// Single-track chains: the vocabulary, the way-out mark, the obstacle test for booking along,
// the look-ahead with its earmarks in the hop gate, and following a train through a chain.
#include "fahrstrasse/einspur.h"

#include <gtest/gtest.h>

#include <memory>

#include "einspur_probe.h"
#include "follower/kontakte.h"

namespace talvor::fahrstrasse {
namespace {

using einspurprobe::Netz;
using einspurprobe::weiche;

// Station track X, single track E1–E2–E3, station track Y.
struct Strecke : Netz {
  Strecke() {
    reihe({"X", "E1", "E2", "E3", "Y"});
    einspur({"E1", "E2", "E3"});
    regeln.vorgemerktVon = [](const dispatcher& d, const std::string& t,
                              const follower::FollowerHop& h,
                              const dispatchWorld& w) { return vorgemerktVon(&d, t, h, w); };
  }
};

follower::routeHop rh(const std::string& block, int64_t toEnd = 0, bool passt = false) {
  follower::routeHop h;
  h.Block = block;
  h.ToEnd = toEnd;
  h.AuswegPasst = passt;
  return h;
}

TEST(EinspurWorte, BlocksAndHopsOfAChain) {
  Netz n;
  n.block("E").Einspur = true;
  n.block("M").MustChain = true;
  n.block("Z").Einspur = true;
  n.karte["Z"].ZielFrei = true;
  n.block("N").Einspur = true;
  n.karte["N"].ZielModus = "nein";
  n.block("A").Ausweich = true;
  n.block("S");
  struct Zeile {
    std::string b;
    bool durch, eingl, ziel;
  };
  for (const Zeile& z : std::vector<Zeile>{{"E", true, true, true},
                                           {"M", true, false, true},
                                           {"Z", true, true, false},
                                           {"N", true, true, false},
                                           {"A", false, false, false},
                                           {"S", false, false, false},
                                           {"fehlt", false, false, false}}) {
    EXPECT_EQ(durchfahrblock(n.karte, z.b), z.durch) << z.b;
    EXPECT_EQ(eingleisig(n.karte, z.b), z.eingl) << z.b;
    EXPECT_EQ(zielDurchfahrblock(n.karte, z.b), z.ziel) << z.b;
  }
  EXPECT_TRUE(kettenHop(n.karte, rh("E")));
  EXPECT_TRUE(kettenHop(n.karte, rh("A")));
  EXPECT_FALSE(kettenHop(n.karte, rh("A", 0, true)));  // the passing loop takes the train
  EXPECT_FALSE(kettenHop(n.karte, rh("S")));
  EXPECT_FALSE(kettenHop(n.karte, rh("fehlt")));
}

TEST(EinspurWorte, FolgehopAndHopIdx) {
  Strecke s;
  follower::heldRoute& r = s.route("T", "X", {"E1", "E2", "E3", "Y"}, 0);
  EXPECT_EQ(mitbuchenFolgehop(s.karte, r, 0), 3);
  follower::heldRoute& kurz = s.route("U", "X", {"E1", "E2", "E3"}, 0);
  EXPECT_EQ(mitbuchenFolgehop(s.karte, kurz, 0), 2);  // the last index, although a chain hop
  // Only the first remaining occurrence, and only at the asked end.
  follower::heldRoute& hin = s.route("V", "X", {"E1", "E2", "E1"}, 0);
  hin.hops[2].ToEnd = 1;
  EXPECT_EQ(kettenHopIdx(&hin, "E1", 0), 0);
  EXPECT_EQ(kettenHopIdx(&hin, "E1", 1), -1);
  hin.releasedTo = 0;
  EXPECT_EQ(kettenHopIdx(&hin, "E1", 1), 2);
  EXPECT_EQ(kettenHopIdx(&hin, "Y", 0), -1);
  hin.angekommen = true;
  EXPECT_EQ(kettenHopIdx(&hin, "E2", 0), -1);
  EXPECT_EQ(kettenHopIdx(nullptr, "E2", 0), -1);
}

TEST(AuswegMarke, SetKeptMovedAndVoided) {
  Strecke s;
  s.block("P");
  s.block("Q");
  s.block("R");
  s.reihe({"P", "Q", "R", "X"});
  follower::heldRoute& r = s.route("T", "P", {"Q", "R", "X", "E1", "E2", "E3", "Y"}, 3);
  kettenAuswegPflegen(&s.d, "T", &r, s.karte, s.w);
  EXPECT_EQ(r.ausweg.abs, 7);
  EXPECT_EQ(r.ausweg.gen, r.gen);
  EXPECT_EQ(auswegIdx(r), 6);
  EXPECT_EQ(auswegVon(&s.d, "Y", "U"), "T");
  EXPECT_EQ(auswegVon(&s.d, "Y", "T"), "");

  // Three hops trimmed: the same hop, three lower.
  r.releasedTo = 2;
  r.headHop = 3;
  r.trimReleased();
  EXPECT_EQ(r.trimmed, 3);
  EXPECT_EQ(auswegIdx(r), 3);
  EXPECT_EQ(r.hops[3].Block, "Y");

  // Blocked by another train's reservation at a check: no mark; free again: set again.
  r.ausweg = {};
  s.d.resBlock["Y"] = resEntry{"U", -1};
  kettenAuswegPflegen(&s.d, "T", &r, s.karte, s.w);
  EXPECT_EQ(r.ausweg.abs, 0);
  s.d.resBlock.erase("Y");
  kettenAuswegPflegen(&s.d, "T", &r, s.karte, s.w);
  EXPECT_EQ(auswegIdx(r), 3);

  // A rebooking voids it though `abs` stays.
  r.gen = ++s.d.genSeq;
  EXPECT_NE(r.ausweg.abs, 0);
  EXPECT_EQ(auswegIdx(r), -1);
  r.ausweg.gen = r.gen;
  // The way-out hop booked: void.
  r.bookedTo = 3;
  EXPECT_EQ(auswegIdx(r), -1);
  kettenAuswegPflegen(&s.d, "T", &r, s.karte, s.w);
  EXPECT_EQ(r.ausweg.abs, 0);

  // A route ending inside the chain has no way out.
  follower::heldRoute& kurz = s.route("V", "X", {"E1", "E2", "E3"}, 0);
  kettenAuswegPflegen(&s.d, "V", &kurz, s.karte, s.w);
  EXPECT_EQ(kurz.ausweg.abs, 0);
  // Without dispatcher the mark stays as it is.
  kurz.ausweg.abs = 9;
  kettenAuswegPflegen(nullptr, "V", &kurz, s.karte, s.w);
  EXPECT_EQ(kurz.ausweg.abs, 9);
}

TEST(AuswegMarke, APassingLoopThatTakesTheTrainEndsTheChain) {
  Netz n;
  n.reihe({"X", "E1", "A1", "E2", "Y"});
  n.einspur({"E1", "E2"});
  n.karte["A1"].Ausweich = true;
  follower::heldRoute& r = n.route("T", "X", {"E1", "A1", "E2", "Y"}, 0);
  kettenAuswegPflegen(&n.d, "T", &r, n.karte, n.w);
  EXPECT_EQ(auswegIdx(r), 3);  // without AuswegPasst the loop track belongs to the chain
  r.hops[1].AuswegPasst = true;
  r.ausweg = {};
  kettenAuswegPflegen(&n.d, "T", &r, n.karte, n.w);
  EXPECT_EQ(auswegIdx(r), 1);
}

// The window's growth keeps the route's blocks looked up: the mark must come out as the map
// lookups give it, also on a passing loop, a blocked way out and a route ending in the chain.
TEST(AuswegMarke, LookedUpBlocksGiveTheSameMark) {
  Netz n;
  n.reihe({"X", "E1", "A1", "E2", "Y"});
  n.einspur({"E1", "E2"});
  n.karte["A1"].Ausweich = true;
  struct Fall {
    bool endetInKette;
    int64_t bookedTo;
    bool passt, belegt;
    int64_t abs;
  };
  for (const Fall& f : std::vector<Fall>{{false, 0, false, false, 4},
                                         {false, 0, true, false, 2},
                                         {false, 0, false, true, 0},
                                         {true, 0, false, false, 0},
                                         {false, -1, false, false, 0}}) {
    follower::heldRoute& r = f.endetInKette
                                 ? n.route("T", "X", {"E1", "A1", "E2"}, f.bookedTo)
                                 : n.route("T", "X", {"E1", "A1", "E2", "Y"}, f.bookedTo);
    r.hops[1].AuswegPasst = f.passt;
    if (f.belegt)
      n.d.resBlock["Y"] = resEntry{"U", -1};
    else
      n.d.resBlock.erase("Y");
    r.ausweg = {};
    kettenAuswegPflegen(&n.d, "T", &r, n.karte, n.w);
    const follower::auswegMarke karte = r.ausweg;
    EXPECT_EQ(karte.abs, f.abs) << f.endetInKette << f.bookedTo << f.passt << f.belegt;
    r.ausweg = {};
    hopBloecke b;
    b.fuellen(n.karte, r);
    kettenAuswegPflegen(&n.d, "T", &r, b, n.w);
    EXPECT_EQ(r.ausweg.abs, karte.abs) << f.endetInKette << f.bookedTo << f.passt << f.belegt;
    EXPECT_EQ(r.ausweg.gen, karte.gen);
  }
}

TEST(MitbuchenHindernis, OwnOccupancyTurnoutsAcceptAndRoundStart) {
  Strecke s;
  int fragen = 0;
  s.regeln.hopDrahtWiderspruch = [&](const dispatcher&, const std::string&,
                                     const follower::FollowerHop&,
                                     const dispatchWorld&) -> std::optional<torGrund> {
    ++fragen;
    return std::nullopt;
  };
  follower::FollowerHop e2 = s.hop("E1", "E2");
  // "occupied" naming nobody: the asking train's own block, or not.
  s.w.blockOccupied["E2"] = true;
  s.w.trainBlock["T"] = "E2";
  EXPECT_FALSE(mitbuchenHindernis(&s.d, "T", {}, e2, s.w).first);
  s.w.trainBlock["T"] = "E1";
  auto [hindernis, g] = mitbuchenHindernis(&s.d, "T", {}, e2, s.w);
  EXPECT_TRUE(hindernis);
  EXPECT_EQ(g.Code, "occupied");
  EXPECT_TRUE(s.w.blockOccupied["E2"]);  // the given world is left as it was

  // The round start marked as its own counts like its own block.
  follower::heldRoute& r = s.route("T", "E2", {"E3", "Y"}, -1);
  r.runde.start = "E2";
  r.runde.eigen = true;
  EXPECT_FALSE(mitbuchenHindernis(&s.d, "T", {}, e2, s.w).first);
  r.runde.eigen = false;
  EXPECT_TRUE(mitbuchenHindernis(&s.d, "T", {}, e2, s.w).first);
  s.w.blockOccupied.clear();

  // Two turnouts under the asking train's own body: asked with both, without the first,
  // without both, then free.
  e2.Via.push_back(weiche("W1"));
  e2.Via.push_back(weiche("W2"));
  for (const auto& v : e2.Via) {
    s.w.turnoutOccupied[follower::turnoutKey(v)] = true;
    s.w.turnoutKoerper[follower::turnoutKey(v)] = "T";
  }
  fragen = 0;
  EXPECT_FALSE(mitbuchenHindernis(&s.d, "T", {}, e2, s.w).first);
  EXPECT_EQ(fragen, 3);
  // Under another train's body: an obstacle, unless the accept test takes that train.
  for (const auto& v : e2.Via) s.w.turnoutKoerper[follower::turnoutKey(v)] = "U";
  EXPECT_TRUE(mitbuchenHindernis(&s.d, "T", {}, e2, s.w).first);
  const mitbuchenAkzeptanz nurU = [](const std::string& wer, const torGrund&) {
    return wer == "U";
  };
  EXPECT_FALSE(mitbuchenHindernis(&s.d, "T", nurU, e2, s.w).first);
  s.w.turnoutOccupied.clear();

  // A refusal of the train itself that nothing can relax: never more than n + 3 asks.
  s.regeln.mitlaeuferGrund = [](const dispatcher&, const std::string&, const follower::FollowerHop&,
                                const dispatchWorld&) -> std::optional<torGrund> {
    torGrund g;
    g.Code = "weiche-mitlaeufer-belegt";
    g.WeicheID = "anderswo";
    g.Wer = "T";
    return g;
  };
  fragen = 0;
  EXPECT_FALSE(mitbuchenHindernis(&s.d, "T", {}, e2, s.w).first);
  EXPECT_EQ(fragen, 5);
}

TEST(MitbuchenWer, TurnoutOccupiedWithoutNameGoesByItsOwnSensor) {
  dispatchWorld w;
  follower::FollowerVia v = weiche("W1");
  w.turnoutRcSelf[follower::turnoutKey(v)] = "R";
  torGrund g;
  g.Code = "turnout-occupied";
  g.WeicheID = "W1";
  EXPECT_EQ(mitbuchenWer({v}, g, w), "R");
  EXPECT_EQ(mitbuchenWer({}, g, w), "");
  g.Code = "turnout-foreign";
  g.Wer = "F";
  EXPECT_EQ(mitbuchenWer({v}, g, w), "F");
}

TEST(KettenVoraus, AlongTheChainToItsEnd) {
  // From a single-track block into three more that end in a station block: four entries.
  Netz n;
  n.reihe({"E0", "E1", "E2", "E3", "Y"});
  n.einspur({"E0", "E1", "E2", "E3"});
  vorausListe l = kettenVoraus(n.karte, "E0", 1);
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].Block, "E1");
  EXPECT_EQ(l[0].ToEnd, 0);
  EXPECT_EQ(l[3].Block, "Y");
  EXPECT_EQ(vorausIdx(l, "E3"), 2);
  EXPECT_EQ(vorausIdx(l, "X"), -1);
  EXPECT_TRUE(kettenVoraus(n.karte, "Y", 0).empty());   // a station block has no look-ahead
  EXPECT_TRUE(kettenVoraus(n.karte, "E0", 0).empty());  // a dead end

  // A split far end ends the look-ahead there.
  Strecke t;
  t.block("Z");
  t.verbinde("E2", 1, "Z", 0);
  l = kettenVoraus(t.karte, "E1", 1);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].Block, "E2");

  // A ring of single-track blocks stops before the start.
  Netz ring;
  ring.reihe({"R1", "R2", "R3"});
  ring.verbinde("R3", 1, "R1", 0);
  ring.einspur({"R1", "R2", "R3"});
  l = kettenVoraus(ring.karte, "R1", 1);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1].Block, "R3");
}

TEST(Vormerkung, TheGateRefusesHopsAgainstAnotherTrainsChain) {
  Strecke s;
  s.steht("T", "E2", 1);  // head towards E3
  const follower::FollowerHop yE3 = s.hop("Y", "E3");
  torAntwort a = s.d.hopFreeAbGrund("U", "E3", 0, 0, yE3, s.w);
  EXPECT_EQ(a.grund.Code, "foreign-reserved");
  EXPECT_EQ(a.grund.Wer, "T");
  // Entering in T's direction is not refused.
  EXPECT_TRUE(s.d.hopFreeAbGrund("U", "E3", 0, 0, s.hop("E2", "E3"), s.w).frei);
  EXPECT_TRUE(s.d.hopFreeAbGrund("T", "E3", 0, 0, yE3, s.w).frei);
  // The station block that ends the look-ahead, entered from its far side.
  s.block("Z");
  s.verbinde("Z", 0, "Y", 1);
  EXPECT_EQ(s.d.hopFreeAbGrund("V", "Y", 0, 0, s.hop("Z", "Y"), s.w).grund.Wer, "T");
  EXPECT_TRUE(s.d.hopFreeAbGrund("V", "Y", 0, 0, s.hop("E3", "Y"), s.w).frei);
  // Head the other way: the chain towards X.
  s.steht("T", "E2", 0);
  EXPECT_TRUE(s.d.hopFreeAbGrund("U", "E3", 0, 0, yE3, s.w).frei);
  EXPECT_EQ(s.d.hopFreeAbGrund("U", "E1", 0, 0, s.hop("X", "E1"), s.w).grund.Wer, "T");

  // A train in a station track earmarks nothing.
  Strecke b;
  b.steht("T", "X", 1);
  EXPECT_TRUE(b.d.hopFreeAbGrund("U", "E3", 0, 0, b.hop("Y", "E3"), b.w).frei);
  EXPECT_TRUE(b.d.hopFreeAbGrund("U", "E1", 0, 0, b.hop("E2", "E1"), b.w).frei);

  // An arrived route ending in a single-track block still earmarks the chain ahead of its end.
  Strecke c;
  follower::heldRoute& r = c.route("T", "X", {"E1"}, 0);
  r.angekommen = true;
  c.w.nasen["T"] = nasenStand{"E1", 1};
  a = c.d.hopFreeAbGrund("U", "E3", 0, 0, c.hop("Y", "E3"), c.w);
  EXPECT_EQ(a.grund.Code, "foreign-reserved");
  EXPECT_EQ(a.grund.Wer, "T");
}

TEST(Vormerkung, AWayOutMarkEarmarksItsBlockFirst) {
  Strecke s;
  s.block("Z");
  s.verbinde("Z", 0, "Y", 1);
  follower::heldRoute& r = s.route("T", "X", {"E1", "E2", "E3", "Y"}, 0);
  kettenAuswegPflegen(&s.d, "T", &r, s.karte, s.w);
  ASSERT_EQ(auswegIdx(r), 3);
  // Y is free, but a third train's hop into it is refused naming the holder of the mark.
  const torAntwort a = s.d.hopFreeAbGrund("V", "Y", 0, 0, s.hop("Z", "Y"), s.w);
  EXPECT_EQ(a.grund.Code, "foreign-reserved");
  EXPECT_EQ(a.grund.Wer, "T");
  EXPECT_EQ(vorgemerktVon(&s.d, "V", s.hop("Z", "Y"), s.w), "T");
  EXPECT_EQ(vorgemerktVon(&s.d, "T", s.hop("Z", "Y"), s.w), "");
}

// With the map's contact list linked, the look-ahead follows every load of the map: loaded with
// or without its single track, it earmarks as the map then says, and a list made for another
// map leaves every hop asked.
TEST(Vormerkung, TheLookAheadFollowsEveryLoadOfTheMap) {
  Strecke s;
  s.steht("T", "E2", 1);
  const follower::FollowerHop yE3 = s.hop("Y", "E3");
  std::shared_ptr<const follower::KartenKontakte> kk;
  s.d.kontakte = &kk;
  // As the engine takes a map: the whole map anew, then its list.
  const auto laden = [&](bool einspur) {
    follower::FahrKarte k = s.karte;
    for (const char* b : {"E1", "E2", "E3"}) k[b].Einspur = einspur;
    s.karte = std::move(k);
    kk = follower::kartenKontakteAus(s.karte);
  };
  for (const bool einspur : {true, false, false, true, false}) {
    laden(einspur);
    EXPECT_EQ(vorgemerktVon(&s.d, "U", yE3, s.w), einspur ? "T" : "") << einspur;
    EXPECT_EQ(s.d.hopFreeAbGrund("U", "E3", 0, 0, yE3, s.w).frei, !einspur) << einspur;
  }
  Netz anders;
  anders.reihe({"X", "E1"});
  const auto fremd = follower::kartenKontakteAus(anders.karte);
  laden(true);
  kk = fremd;
  EXPECT_EQ(vorgemerktVon(&s.d, "U", yE3, s.w), "T");
}

TEST(KettenVorausHindernis, TheFirstBlockedElementNamesItsTrain) {
  Strecke s;
  EXPECT_FALSE(kettenVorausHindernis(&s.d, "T", "E1", 1, s.karte, s.w).first);
  s.d.resBlock["E3"] = resEntry{"U", -1};
  auto [zu, g] = kettenVorausHindernis(&s.d, "T", "E1", 1, s.karte, s.w);
  ASSERT_TRUE(zu);
  EXPECT_EQ(g.Code, "durchfahrblock");
  EXPECT_TRUE(g.Einspur);
  EXPECT_EQ(g.Block, "E1");
  EXPECT_EQ(g.Wer, "U");
  ASSERT_TRUE(g.Dahinter);
  EXPECT_EQ(g.Dahinter->Code, "foreign-reserved");
  EXPECT_EQ(g.Dahinter->Block, "E3");
}

// B in X books along the chain behind A.
struct Folge : Strecke {
  std::shared_ptr<std::map<std::string, bool>> bald =
      std::make_shared<std::map<std::string, bool>>();
  Folge() { w.raeumtBald = bald; }
  follower::heldRoute& b() { return route("B", "X", {"E1", "E2", "E3", "Y"}, 0); }
};

TEST(KettenFolge, BookingAlongBehindTheTrainAhead) {
  struct Fall {
    std::string name;
    std::function<void(Folge&)> aufbau;
    bool frei;
    bool folgt = false;
    int64_t idx = -1;
    std::string wer = "";
  };
  const std::vector<Fall> faelle = {
      {"A booked through into Y",
       [](Folge& f) {
         f.route("A", "E1", {"E2", "E3", "Y"}, 2);
         f.steht("A", "E2", 1);
       },
       true, true},
      {"A's route ends in the chain, not clearing soon",
       [](Folge& f) {
         f.route("A", "E1", {"E2", "E3"}, 1);
         f.steht("A", "E2", 1);
       },
       false, false, 1, "A"},
      {"A without route, head away, clearing soon, chain ahead free",
       [](Folge& f) {
         f.steht("A", "E2", 1);
         (*f.bald)["A"] = true;
       },
       true, true},
      {"A without route, head towards B",
       [](Folge& f) {
         f.steht("A", "E2", 0);
         (*f.bald)["A"] = true;
       },
       false, false, 1, "A"},
      {"A coming the other way",
       [](Folge& f) {
         f.route("A", "Y", {"E3", "E2", "E1", "X"}, 1);
         f.steht("A", "E2", 0);
         (*f.bald)["A"] = true;
       },
       false, false, 1, "A"},
  };
  for (const Fall& fall : faelle) {
    Folge f;
    fall.aufbau(f);
    follower::heldRoute& b = f.b();
    b.bookedTo = 0;
    const schwanzFolge s = mitbuchenSchwanzFolge(&f.d, "B", &b, 0, f.karte, f.w);
    EXPECT_EQ(s.frei, fall.frei) << fall.name;
    EXPECT_EQ(s.folgt, fall.folgt) << fall.name;
    EXPECT_EQ(s.idx, fall.idx) << fall.name;
    EXPECT_EQ(s.grund.Wer, fall.wer) << fall.name;
  }
}

TEST(KettenFolge, APassThroughBlockInTheChainAllowsNoFollowing) {
  Folge f;
  f.karte["E2"].MustChain = true;
  f.route("A", "E1", {"E2", "E3", "Y"}, 2);
  f.steht("A", "E2", 1);
  follower::heldRoute& b = f.b();
  EXPECT_FALSE(kettenFolgeMoeglich(f.karte, b, 0));
  const schwanzFolge s = mitbuchenSchwanzFolge(&f.d, "B", &b, 0, f.karte, f.w);
  EXPECT_FALSE(s.frei);
  EXPECT_EQ(s.idx, 1);
}

TEST(KettenFolge, AHandHeldSignalEndsTheCheckAtItsHop) {
  Folge f;
  follower::heldRoute& b = f.b();
  const signalVorHopZuFn zu = [](const follower::heldRoute&, int64_t j, const dispatchWorld&) {
    torGrund g;
    g.Code = "signal-halt";
    return std::pair{j == 2, g};
  };
  const schwanzFolge s = mitbuchenSchwanzFolge(&f.d, "B", &b, 0, f.karte, f.w, zu);
  EXPECT_FALSE(s.frei);
  EXPECT_EQ(s.idx, 2);
  EXPECT_EQ(s.grund.Code, "signal-halt");
}

TEST(KettenPlanDurch, SameEndOfTheSameSingleTrackBlock) {
  Strecke s;
  s.route("A", "X", {"E1", "E2", "E3", "Y"}, 3);
  torGrund g;
  g.Code = "occupied";
  g.Wer = "A";
  EXPECT_TRUE(kettenPlanDurch(s.d, "B", "E1", s.hop("X", "E1"), g, s.w));
  EXPECT_FALSE(kettenPlanDurch(s.d, "B", "E1", s.hop("E2", "E1"), g, s.w));
  EXPECT_FALSE(kettenPlanDurch(s.d, "A", "E1", s.hop("X", "E1"), g, s.w));
  g.Code = "locked";
  EXPECT_FALSE(kettenPlanDurch(s.d, "B", "E1", s.hop("X", "E1"), g, s.w));
  g.Code = "occupied";
  s.karte["E1"].MustChain = true;
  EXPECT_FALSE(kettenPlanDurch(s.d, "B", "E1", s.hop("X", "E1"), g, s.w));
}

TEST(KettenPlanDurch, TheTurnoutAtTheChainsEndBelongsToTheTrainAhead) {
  Netz n;
  n.reihe({"X", "E1", "E2", "E3"});
  n.einspur({"E1", "E2", "E3"});
  n.verbinde("E3", 1, "Y1", 0, {weiche("V", 0)});
  n.verbinde("E3", 1, "Y2", 0, {weiche("V", 1)});
  n.route("A", "X", {"E1", "E2", "E3", "Y1"}, 3);
  torGrund g;
  g.Code = "turnout-foreign";
  g.Wer = "A";
  EXPECT_TRUE(kettenPlanDurch(n.d, "B", "Y2", n.hop("E3", "Y2"), g, n.w));
  // A train that came through the chain the other way does not count.
  n.d.held.clear();
  n.route("A", "Y1", {"E3", "E2", "E1", "X"}, 3);
  EXPECT_FALSE(kettenPlanDurch(n.d, "B", "Y2", n.hop("E3", "Y2"), g, n.w));
}

}  // namespace
}  // namespace talvor::fahrstrasse
