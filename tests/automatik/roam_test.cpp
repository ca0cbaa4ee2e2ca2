// Track-block targets and the targets of the roaming extension.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automatik/zielsuche.h"
#include "netz.h"

namespace talvor::automatik {
namespace {

using probe::Netz;
using probe::ziele;

TEST(StreckenZiel, SwitchedOffBlockIsRefusedAndNeverATarget) {
  // A measuring run ignores the switch: B gets no refusal and becomes the target. An ordinary run
  // records the reason for B and falls back to A.
  for (bool messung : {false, true}) {
    Netz n;
    n.linie({"N1", "A", "B", "C"});
    n.b("B").ZielModus = "nein";
    n.messung = messung;
    const zielErgebnis e = n.suche();
    if (messung)
      EXPECT_FALSE(e.karte.contains("B"));
    else
      EXPECT_EQ(e.karte.at("B"), "Ziel am Block abgeschaltet");
    // Outside a measuring run the fall-back stays in front of it.
    EXPECT_EQ(ziele(e), messung ? "B/6" : "A/6");
  }
  // Switched off, it is not even a track target it would be allowed to be.
  Netz n;
  n.linie({"N1", "A", "B", "C"});
  // ZielFrei alone would make B a permitted track target; the "nein" of ZielModus must win over
  // it.
  n.b("B").ZielFrei = true;
  n.b("B").ZielModus = "nein";
  EXPECT_EQ(ziele(n.suche()), "A/6");
  // The size is asserted first because the next line reads the second entry.
  ASSERT_EQ(n.absage.liste().size(), 2u);
  EXPECT_EQ(n.absage.liste()[1].Grund.Code, "ziel-aus");
}

TEST(StreckenZiel, FitWithMargin) {
  struct Fall {
    double platz, lang;
    std::string ziel;
  };
  // A train of 100 cm needs 120 cm of room for the plain text; with 119 the block is still
  // accepted, but the text calls the room tight. A room or a length of 0 counts as unknown and
  // brings no such remark.
  const std::vector<Fall> faelle = {
      {120, 100, "Streckenblock erlaubt — 4 Blöcke voraus"},
      {119, 100, "Streckenblock erlaubt — nur ein knapper Halteplatz (4 Blöcke voraus)"},
      {0, 100, "Streckenblock erlaubt — 4 Blöcke voraus"},
      {50, 0, "Streckenblock erlaubt — 4 Blöcke voraus"},
  };
  for (const Fall& f : faelle) {
    streckenZiele z;
    follower::FollowerBlock b = probe::block("B");
    b.ZielFrei = true;
    fahrstrasse::routeRequest req;
    req.lenCm = f.lang;
    EXPECT_TRUE(z.streckenblock(nullptr, b, 4, f.platz, req, {}));
    EXPECT_EQ(z.ziel(), std::make_pair(std::string("B"), f.ziel)) << f.platz << " " << f.lang;
  }
  streckenZiele z;
  // A block without ZielFrei is turned down, and with no target taken both the block and the text
  // stay empty.
  EXPECT_FALSE(z.streckenblock(nullptr, probe::block("C"), 1, 0, {}, {}));
  EXPECT_EQ(z.ziel(), std::make_pair(std::string(), std::string()));
}

// The booked route runs P → O1 → O2; the found routes start beyond it.
struct Anhang {
  Netz n;
  follower::heldRoute held;
  std::optional<taschenKarte> tasche;
  Anhang() {
    // W takes no part in the booked or the found routes; it serves as a target that is neither an
    // own block nor the last hop.
    n.linie({"P", "O1", "O2", "X1", "X2", "X3", "W"});
    held.from = "P";
    held.hops = {hop("O1"), hop("O2")};
  }
  static follower::routeHop hop(const std::string& b) {
    follower::routeHop h;
    h.Block = b;
    return h;
  }
  std::pair<std::string, std::string> frage(const std::vector<std::string>& bloecke,
                                            const std::string& ziel = "") {
    std::vector<follower::routeHop> f;
    for (const std::string& b : bloecke) f.push_back(hop(b));
    // Without a target of its own the question aims at the last block of the route.
    n.req.to = ziel.empty() ? bloecke.back() : ziel;
    // The pocket map is made anew for each question, so it sees the changes a test has made to the
    // blocks in between.
    tasche.emplace(neueTaschenKarte(n.karte, *n.stationen, n.req));
    auto [hops, text] = roamAnhang(held, f, n.karte, *n.stationen, *tasche, n.req);
    std::string s;
    for (const auto& h : hops) s += (s.empty() ? "" : " ") + h.Block;
    return {s, text};
  }
};

TEST(RoamAnhang, WhatMayBeAppended) {
  using P = std::pair<std::string, std::string>;
  {
    Anhang a;
    // No hop touches the own route, so the whole route is appended and no reason is given.
    EXPECT_EQ(a.frage({"X1", "X2", "X3"}), P("X1 X2 X3", ""));
  }
  {
    // The route enters the own route at its second hop: only its first hop, where it may stop.
    Anhang a;
    EXPECT_EQ(a.frage({"X1", "O2", "X2"}), P("X1", ""));
    // With MustChain the train may not stop in X1, so the piece in front of O2 has no usable end
    // and nothing is left to append.
    a.n.b("X1").MustChain = true;
    EXPECT_EQ(a.frage({"X1", "O2", "X2"}), P("", "Weg durch die eigene Straße (O2)"));
    // Here the target itself, O2, is an own block, which gives a different reason from merely
    // passing through one.
    EXPECT_EQ(a.frage({"X1", "O2"}), P("", "steht noch im eigenen Plan"));
  }
  {
    // The start block counts as own until something of the route was released.
    Anhang a;
    // X1 must not be a stop, otherwise the piece in front of P would be appended and the refusal
    // would not show. The target is W because P as target would give the other text.
    a.n.b("X1").MustChain = true;
    EXPECT_EQ(a.frage({"X1", "P"}, "W"), P("", "Weg durch die eigene Straße (P)"));
    // Releasing hop 0, which is O1, frees the start block P as well, so both may be entered again
    // and the route is appended in full.
    a.held.releasedTo = 0;
    EXPECT_EQ(a.frage({"X1", "P", "O1"}, "W"), P("X1 P O1", ""));
  }
  {
    // Every hop a single-track block that may not be a target.
    Anhang a;
    for (const char* b : {"X1", "X2"}) a.n.b(b).Einspur = true;
    // The refusal names the first hop, X1, when no hop can serve as the end.
    EXPECT_EQ(a.frage({"X1", "X2"}), P("", "Straßenende taugt nicht (X1)"));
    // One permitted end is enough: X1 stays in the route as a block to pass through, and the route
    // ends in X2.
    a.n.b("X2").ZielFrei = true;
    EXPECT_EQ(a.frage({"X1", "X2"}), P("X1 X2", ""));
  }
}

TEST(RoamZielWeg, AtMostFourTargetsAreTried) {
  Netz n;
  n.stationenAus({R"({"id":"nord","name":"Nord","blocks":["N1"]})",
                  R"({"id":"sued","name":"Süd","blocks":["S1","S2","S3","S4","S5"]})"});
  n.linie({"N1", "A"});
  for (const char* s : {"S1", "S2", "S3", "S4", "S5"}) {
    // All five station tracks branch off the same end of A, and each gets a block behind it so
    // that it is no dead end.
    probe::verbinde(n.karte, "A", 1, s, 0);
    n.linie({s, std::string("W") + s});
  }
  // The request starts elsewhere: no route reaches any of the five.
  n.req.from = "fern";
  project::Train t;
  t.ID = "T";
  follower::autoState a;
  follower::heldRoute held;
  held.from = "Z";
  const zielKontext k = n.kontext();
  EXPECT_TRUE(roamZielWeg(t, &a, held, "N1", 1, n.karte, {}, k).empty());
  ASSERT_EQ(n.zeilen.size(), 1u);
  const std::string& z = n.zeilen.front();
  // A search that must match at position 0 is a test for the beginning of the line. A is refused
  // for its kind and does not use up one of the four attempts.
  EXPECT_EQ(z.rfind("ZIELWAHL T: nichts angehängt — verworfen: A: kein Bahnhofsgleis · ", 0), 0u)
      << z;
  size_t keinWeg = 0;
  // Each failed route search leaves one "kein Weg" in the line, so four hits for five tracks show
  // that the fifth was not tried.
  for (size_t p = z.find("kein Weg"); p != std::string::npos; p = z.find("kein Weg", p + 1))
    ++keinWeg;
  EXPECT_EQ(keinWeg, 4u) << z;
}

TEST(RoamZielWeg, AppendsTheRouteToTheFirstTargetThatHasOne) {
  Netz n;
  n.linie({"P", "O1", "N1", "A", "S1", "C"});
  // The search has to start where the held route ends, in N1, and leave it by end 1 towards A.
  n.req.from = "N1";
  n.req.forwardEnd = 1;
  project::Train t;
  t.ID = "T";
  follower::autoState a;
  follower::heldRoute held;
  held.from = "P";
  held.hops = {Anhang::hop("O1"), Anhang::hop("N1")};
  const zielKontext k = n.kontext();
  const auto hops = roamZielWeg(t, &a, held, "N1", 1, n.karte, {}, k);
  // A is no station track and so no target, but the route to S1 still runs through it: the two
  // hops are A and S1.
  ASSERT_EQ(hops.size(), 2u);
  EXPECT_EQ(hops.back().Block, "S1");
  EXPECT_EQ(n.zeilen,
            std::vector<std::string>{"ZIELWAHL T: S1 genommen — verworfen: A: kein Bahnhofsgleis"});
}

TEST(RoamHaeltAmEnde, HomeRunStopsAnywhereOnTheHomeChain) {
  Netz n;
  n.stationenAus({R"({"id":"heim","name":"Heim","mode":"durchfahrt","blocks":["K1","K2","K3"]})"});
  n.linie({"K1", "K2", "K3", "Z"});
  project::Train t;
  t.ID = "T";
  t.Placement.emplace();
  t.Placement->HomeBlockID = "K1";
  follower::autoState a;
  zugHalt halt;
  EXPECT_FALSE(roamHaeltAmEnde(n.karte, *n.stationen, halt, &t, &a, "K3", ""));
  // The same question for K3 gets the opposite answer once the train is on its home run. Home is
  // K1, but K2 and K3 belong to the same station, so a stop in K3 counts as well.
  a.HomeRun = true;
  EXPECT_TRUE(roamHaeltAmEnde(n.karte, *n.stationen, halt, &t, &a, "K3", ""));
  EXPECT_TRUE(roamHaeltAmEnde(n.karte, *n.stationen, halt, &t, &a, "K1", ""));
  EXPECT_FALSE(roamHaeltAmEnde(n.karte, *n.stationen, halt, &t, &a, "Z", ""));
  // HomeRun is still set here, so the missing train alone accounts for the refusal.
  EXPECT_FALSE(roamHaeltAmEnde(n.karte, *n.stationen, halt, nullptr, &a, "K3", ""));
}

}  // namespace
}  // namespace talvor::automatik
