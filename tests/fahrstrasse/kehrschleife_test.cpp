// Reversing loops and rounds: the way out at a chain's entrance, and whether the occupancy of a
// round's start block is still the train's own.
#include "fahrstrasse/kehrschleife.h"

#include <gtest/gtest.h>

#include "einspur_probe.h"
#include "fahrstrasse/einspur.h"
#include "fahrstrasse/runde.h"

namespace talvor::fahrstrasse {
namespace {

using einspurprobe::Netz;
using einspurprobe::weiche;

// Station track S; turnout W at S's end 1 leads into the loop L1–L2–L3 at both of its ends.
struct Schleife : Netz {
  Schleife() {
    block("S", 200);
    verbinde("S", 1, "L1", 0, {weiche("W", 0)});
    reihe({"L1", "L2", "L3"});
    verbinde("L3", 1, "S", 1, {weiche("W", 1)});
    einspur({"L1", "L2", "L3"});
  }
};

TEST(Kehrschleife, TheWayOutAtTheChainsEntrance) {
  Schleife s;
  follower::heldRoute& r = s.route("A", "S", {"L1", "L2", "L3", "S"}, 2);
  EXPECT_EQ(kettenEingangsWeichen(s.karte, "L3", 1), std::set<std::string>{"W"});
  EXPECT_TRUE(auswegAmKettenEingang(s.karte, r.hops, 3));
  EXPECT_FALSE(auswegAmKettenEingang(s.karte, r.hops, 2));  // still inside
  EXPECT_FALSE(auswegAmKettenEingang(s.karte, r.hops, 0));
  EXPECT_TRUE(auswegSpaeter(&s.d, "A", &r, 3, s.karte, s.w));
  EXPECT_FALSE(auswegSpaeter(&s.d, "A", &r, 2, s.karte, s.w));  // not the next to book
  // Without turnouts on the way out it never is one.
  r.hops[3].Via.clear();
  EXPECT_FALSE(auswegAmKettenEingang(s.karte, r.hops, 3));

  // A plain line: the turnouts at the far station belong to its far end only.
  Netz n;
  n.verbinde("X", 1, "E1", 0, {weiche("WX")});
  n.reihe({"E1", "E2"});
  n.verbinde("E2", 1, "Y", 0, {weiche("WY")});
  n.einspur({"E1", "E2"});
  follower::heldRoute& linie = n.route("A", "X", {"E1", "E2", "Y"}, 1);
  EXPECT_FALSE(auswegAmKettenEingang(n.karte, linie.hops, 2));
  EXPECT_EQ(kettenEingangsWeichen(n.karte, "E2", 1), std::set<std::string>{"WX"});
  EXPECT_TRUE(kettenEingangsWeichen(n.karte, "X", 1).empty());
}

TEST(Kehrschleife, TheKeyIsTheIdElseInterfaceAddressProtocol) {
  follower::FollowerVia v = weiche("W7");
  v.Itf = "z";
  v.Addr = 12;
  v.Proto = "mm";
  EXPECT_EQ(eingangsSchluessel(v), "W7");
  v.ID.clear();
  EXPECT_EQ(eingangsSchluessel(v), "z|12|mm");
}

TEST(Kehrschleife, TheLoopWayOutAlreadyInTheWindow) {
  Schleife s;
  follower::heldRoute& r = s.route("A", "S", {"L1", "L2", "L3", "S"}, 3);
  EXPECT_TRUE(mitbuchenSchleifeStellt(s.karte, &r, 0, 0));
  r.bookedTo = 2;
  EXPECT_FALSE(mitbuchenSchleifeStellt(s.karte, &r, 0, 0));
  EXPECT_FALSE(mitbuchenSchleifeStellt(s.karte, &r, 3, 0));  // S is no single-track block
}

follower::followerTrainState kopf(const std::string& block, int64_t ende, double posCm) {
  follower::followerTrainState st;
  st.BlockID = block;
  st.ForwardEnd = ende;
  st.PosCm = posCm;
  return st;
}

TEST(RundeStart, FixedOnceAndOwnWhileTheTailCanBeThere) {
  // Booked from S around the loop back into S, two leading hops, the head in S.
  Schleife s;
  s.block("R");
  s.verbinde("R", 1, "S", 0);
  follower::heldRoute& r = s.route("T", "R", {"S", "L1", "L2", "L3", "S"}, 4);
  r.hops.insert(r.hops.begin(), r.hops[0]);
  r.hops[0].Block = "R";
  r.vorlauf = 2;
  r.headHop = 1;
  rundeStartTakt(&r, s.karte, "S", true, nullptr, 100, 20);
  EXPECT_TRUE(r.runde.bestimmt);
  EXPECT_EQ(r.runde.start, "S");
  EXPECT_TRUE(r.runde.eigen);

  // Ending elsewhere: no start, never own.
  follower::heldRoute& weg = s.route("U", "S", {"L1", "L2"}, 1);
  rundeStartTakt(&weg, s.karte, "S", true, nullptr, 100, 20);
  EXPECT_EQ(weg.runde.start, "");
  EXPECT_FALSE(weg.runde.eigen);
}

TEST(RundeStart, TheHeadsWayFromTheStartDecides) {
  struct Fall {
    std::string name;
    double posCm;
    bool vorherFrei;
    std::string neuFrom;
    bool eigen;
  };
  for (const Fall& f : std::vector<Fall>{{"100 cm past the start", 100, false, "", true},
                                         {"200 cm past the start", 200, false, "", false},
                                         {"start seen free before", 100, true, "", false},
                                         {"from changed", 100, false, "R", false}}) {
    Schleife s;
    s.block("L1", 300);
    follower::heldRoute& r = s.route("T", "S", {"L1", "L2", "L3", "S"}, 3);
    const follower::followerTrainState imStart = kopf("S", 1, 150);
    rundeStartTakt(&r, s.karte, "S", true, &imStart, 150, 20);
    ASSERT_EQ(r.runde.start, "S") << f.name;
    r.headHop = 0;
    if (f.vorherFrei) rundeStartTakt(&r, s.karte, "L1", false, &imStart, 150, 20);
    if (!f.neuFrom.empty()) r.from = f.neuFrom;
    const follower::followerTrainState st = kopf("L1", 1, f.posCm);
    rundeStartTakt(&r, s.karte, "L1", true, &st, 150, 20);
    EXPECT_EQ(r.runde.eigen, f.eigen) << f.name;
    EXPECT_EQ(rundeStartEigen(&s.d, "T", "S"), f.eigen) << f.name;
  }
}

}  // namespace
}  // namespace talvor::fahrstrasse
