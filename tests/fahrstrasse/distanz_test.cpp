#include "fahrstrasse/distanz.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/format.h"
#include "verfolgung/modell.h"

namespace talvor::fahrstrasse {
namespace {

using follower::FollowerBlock;
using follower::FollowerHop;
using follower::FollowerVia;

FollowerBlock block(const std::string& id, double cm) {
  FollowerBlock b;
  b.ID = id;
  b.CmLen = cm;
  b.Ends.resize(2);
  return b;
}

routeHop hop(const std::string& b, int64_t toEnd, double conn = 0) {
  routeHop h;
  h.Block = b;
  h.ToEnd = toEnd;
  h.ConnCm = conn;
  return h;
}

// A, B, C of 100, 200 and 300 cm, driven A → B → C entering at end 0 with 10 cm connections.
struct Strecke : ::testing::Test {
  FahrKarte karte{{"A", block("A", 100)}, {"B", block("B", 200)}, {"C", block("C", 300)}};
  heldRoute r;
  Strecke() {
    r.from = "A";
    r.hops = {hop("B", 0, 10), hop("C", 0, 10)};
  }
};

TEST(SaegeRest, StopCappedByTheBlocksOwnStop) {
  FollowerBlock b = block("Z", 100);
  b.BrakeCm = 25;
  heldRoute r;
  r.hops = {hop("Z", 0)};
  r.saegeHalt = 30;
  EXPECT_EQ(saegeRestCm(r, &b, 1, 10), 15.0);
  EXPECT_EQ(saegeRestCm(r, &b, 0, 80), 10.0);
  EXPECT_EQ(saegeRestCm(r, &b, 1, 40), 0.0);
  EXPECT_EQ(saegeRestCm(r, &b, -1, 10), std::nullopt);
  EXPECT_EQ(saegeRestCm(r, nullptr, 1, 10), std::nullopt);
  r.saegeHalt = 0;
  EXPECT_EQ(saegeRestCm(r, &b, 1, 10), std::nullopt);
  // The category stop counts only where the last hop enters its block through its end.
  r.gh = {"IC", "Z", 0, 50};
  EXPECT_EQ(saegeRestCm(r, &b, 1, 10), 15.0);
  r.gh.toEnd = 1;
  EXPECT_EQ(saegeRestCm(r, &b, 1, 10), std::nullopt);
}

TEST_F(Strecke, RemainingFromAnEarlierBlock) {
  // 100 − 30 in A, 10 + 200 B, 10 + the 300 of C up to its end 1.
  strecke s = remainingOnRouteCm(karte, &r, "A", 1, 30);
  EXPECT_TRUE(s.ok);
  EXPECT_DOUBLE_EQ(s.cm, 70 + 210 + 310);
  // A platform stop longer than the block counts the block.
  r.bahnsteigHalt = 500;
  EXPECT_DOUBLE_EQ(remainingOnRouteCm(karte, &r, "A", 1, 30).cm, 70 + 210 + 310);
  r.bahnsteigHalt = 120;
  EXPECT_DOUBLE_EQ(remainingOnRouteCm(karte, &r, "A", 1, 30).cm, 70 + 210 + 130);
  r.bahnsteigHalt = 0;
  // A category's own stop point moves the halt for that category only.
  karte["C"].BrakeGatt["IC"].BrakeCm = 250;
  EXPECT_DOUBLE_EQ(remainingOnRouteCm(karte, &r, "A", 1, 30).cm, 70 + 210 + 310);
  r.gh.gattung = "IC";
  EXPECT_DOUBLE_EQ(remainingOnRouteCm(karte, &r, "A", 1, 30).cm, 70 + 210 + 260);
  // Unusable: no forward end, a block off the map, a head off the route.
  EXPECT_FALSE(remainingOnRouteCm(karte, &r, "A", -1, 30).ok);
  r.headHop = 0;
  EXPECT_FALSE(remainingOnRouteCm(karte, &r, "X", 1, 30).ok);
  r.headHop = -1;
  EXPECT_FALSE(remainingOnRouteCm(karte, nullptr, "A", 1, 30).ok);
  karte.erase("B");
  EXPECT_FALSE(remainingOnRouteCm(karte, &r, "A", 1, 30).ok);
}

TEST_F(Strecke, RemainingInTheLastBlock) {
  r.headHop = 1;
  karte["C"].BrakeCm = 280;
  EXPECT_DOUBLE_EQ(remainingOnRouteCm(karte, &r, "C", 1, 100).cm, 180);
  EXPECT_DOUBLE_EQ(remainingOnRouteCm(karte, &r, "C", 1, 290).cm, 0);
  // Heading to end 0 the halt is 0 without BrakeCmRev.
  EXPECT_DOUBLE_EQ(remainingOnRouteCm(karte, &r, "C", 0, 100).cm, 100);
  // The zig-zag rest wins over the block's halt point.
  r.saegeHalt = 50;
  EXPECT_DOUBLE_EQ(remainingOnRouteCm(karte, &r, "C", 1, 20).cm, 30);
  EXPECT_FALSE(remainingOnRouteCm(FahrKarte{}, &r, "C", 1, 20).ok);
}

TEST_F(Strecke, RestInWindowLessCarryNeverNegative) {
  follower::followerTrainState st;
  st.BlockID = "C";
  st.ForwardEnd = 1;
  st.PosCm = 250;
  st.CarryCm = 80;
  r.headHop = 1;
  strecke s = restImFensterCm(karte, &r, st);
  EXPECT_TRUE(s.ok);
  EXPECT_DOUBLE_EQ(s.cm, 0);
  st.CarryCm = 20;
  EXPECT_DOUBLE_EQ(restImFensterCm(karte, &r, st).cm, 30);
}

// The rest on a route cut after a hop, measured in place, against the same measure on a cut
// copy: heads ahead of, in and beyond the cut, a stale head hop, a block met twice with the
// first pass released, and stops of the route that hold only where the cut ends; the final
// approach of the cut the same way.
TEST(StreckeBis, TheRestOnACutRouteIsTheRestOnItsCopy) {
  FahrKarte karte{{"A", block("A", 100)},
                  {"B", block("B", 200)},
                  {"C", block("C", 300)},
                  {"D", block("D", 150)},
                  {"E", block("E", 250)}};
  karte["C"].BrakeCm = 280;
  heldRoute r;
  r.from = "A";
  r.hops = {hop("B", 0, 10), hop("C", 0, 5), hop("D", 0, 0), hop("B", 0, 20), hop("E", 0, 10)};
  struct fall {
    const char* was;
    void (*aendern)(heldRoute&);
    std::string kopf;
    int64_t ende;
    double pos;
  };
  const fall faelle[] = {
      {"from the start block", [](heldRoute&) {}, "A", 1, 30},
      {"heading to end 0", [](heldRoute&) {}, "A", 0, 30},
      {"no forward end", [](heldRoute&) {}, "A", -1, 30},
      {"head hop in C", [](heldRoute& x) { x.headHop = 1; }, "C", 1, 100},
      {"stale head hop, head in D", [](heldRoute& x) { x.headHop = 0; }, "D", 1, 40},
      {"B met twice, first pass released", [](heldRoute& x) { x.releasedTo = 1; }, "B", 1, 60},
      {"category stop where C is entered",
       [](heldRoute& x) {
         x.gh = {"IC", "C", 0, 120};
       },
       "C", 1, 50},
      {"zig-zag stop", [](heldRoute& x) { x.saegeHalt = 70; }, "D", 1, 10},
      {"platform stop", [](heldRoute& x) { x.saegeHalt = 0, x.bahnsteigHalt = 90; }, "A", 1, 0},
      {"head off the route", [](heldRoute& x) { x.bahnsteigHalt = 0; }, "X", 1, 10},
  };
  follower::followerTrainState st;
  st.CarryCm = 25;
  for (const fall& f : faelle) {
    f.aendern(r);
    st.BlockID = f.kopf;
    st.ForwardEnd = f.ende;
    st.PosCm = f.pos;
    for (int64_t bis = -2; bis <= 6; ++bis) {
      SCOPED_TRACE(std::string(f.was) + ", cut after hop " + std::to_string(bis));
      heldRoute kopie = r;
      kopie.hops.resize(bis < 0 ? 0
                                : std::min<size_t>(r.hops.size(), static_cast<size_t>(bis + 1)));
      const strecke soll = remainingOnRouteCm(karte, &kopie, f.kopf, f.ende, f.pos);
      const strecke ist = remainingOnRouteBisCm(karte, &r, bis, f.kopf, f.ende, f.pos);
      EXPECT_EQ(ist.ok, soll.ok);
      EXPECT_DOUBLE_EQ(ist.cm, soll.cm);
      const strecke fenster = restImFensterBisCm(karte, &r, bis, st);
      EXPECT_EQ(fenster.ok, restImFensterCm(karte, &kopie, st).ok);
      EXPECT_DOUBLE_EQ(fenster.cm, restImFensterCm(karte, &kopie, st).cm);
      EXPECT_DOUBLE_EQ(finalApproachBisCm(karte, r, bis),
                       verfolgung::finalApproachCm(karte, &kopie));
    }
    const strecke ganz = remainingOnRouteCm(karte, &r, f.kopf, f.ende, f.pos);
    EXPECT_DOUBLE_EQ(restImFensterAus(ganz, st).cm, restImFensterCm(karte, &r, st).cm) << f.was;
  }
}

// The walks from the blocks looked up once for the route, on first read or ahead from some hop,
// measure what the walks through the map measure: every head on and off the route, a stale head
// hop, every cut, a block met twice, and a block the map does not have ahead of and behind the
// head.
TEST(HopBloecke, TheWalksFromTheLookedUpBlocksMeasureWhatTheMapGives) {
  FahrKarte karte{{"A", block("A", 100)},
                  {"B", block("B", 200)},
                  {"C", block("C", 300)},
                  {"D", block("D", 150)}};
  karte["C"].BrakeCm = 280;
  heldRoute r;
  r.from = "A";
  r.hops = {hop("B", 0, 10), hop("C", 0, 5), hop("X", 0, 0), hop("D", 0, 10), hop("B", 0, 20)};
  follower::followerTrainState st;
  st.CarryCm = 25;
  st.PosCm = 40;
  hopBloecke hb;
  // 9: beyond the route, nothing looked up ahead.
  for (const char* x : {"X", "D"})
    for (int64_t ab : {9, -3, -1, 2, 4}) {
      r.hops[2].Block = x;
      hb.fuellen(karte, r);
      hb.vorladen(ab);
      for (const char* kopf : {"A", "B", "C", "D", "X", "Y"})
        for (int64_t kopfHop : {-1, 0, 3})
          for (int64_t ende : {1, 0, -1})
            for (int64_t bis = -2; bis <= 5; ++bis) {
              SCOPED_TRACE(base::sprintf(
                  "hop 2 in %s, looked up from hop %d, head in %s (hop %d), end %d, cut after %d",
                  x, ab, kopf, kopfHop, ende, bis));
              r.headHop = kopfHop;
              st.BlockID = kopf;
              st.ForwardEnd = ende;
              const strecke ganz = remainingOnRouteCm(karte, &r, kopf, ende, st.PosCm);
              const strecke ganzB = remainingOnRouteCm(hb, &r, kopf, ende, st.PosCm);
              EXPECT_EQ(ganzB.ok, ganz.ok);
              EXPECT_EQ(ganzB.cm, ganz.cm);
              const strecke bisK = remainingOnRouteBisCm(karte, &r, bis, kopf, ende, st.PosCm);
              const strecke bisB = remainingOnRouteBisCm(hb, &r, bis, kopf, ende, st.PosCm);
              EXPECT_EQ(bisB.ok, bisK.ok);
              EXPECT_EQ(bisB.cm, bisK.cm);
              const strecke fensterK = restImFensterBisCm(karte, &r, bis, st);
              const strecke fensterB = restImFensterBisCm(hb, &r, bis, st);
              EXPECT_EQ(fensterB.ok, fensterK.ok);
              EXPECT_EQ(fensterB.cm, fensterK.cm);
              // Back from the head to the leaving end of an earlier hop's block.
              for (int64_t frueher = -2; frueher <= 4; ++frueher) {
                const strecke hinten =
                    distHeadToBlockEndCm(karte, &r, frueher, kopfHop, ende, st.PosCm);
                const strecke hintenB =
                    distHeadToBlockEndCm(hb, &r, frueher, kopfHop, ende, st.PosCm);
                EXPECT_EQ(hintenB.ok, hinten.ok) << "from hop " << frueher;
                EXPECT_EQ(hintenB.cm, hinten.cm) << "from hop " << frueher;
              }
            }
    }
}

// Blocks kept from one fill to the next are what the map gives after every change of the map's
// entries or of the route's blocks, released hops cut off its front included; a block written in
// place is read as it is now. Each change
// is read once with every hop read at each fill, once with fills that read only some hops, so
// an entry last read before several changes is checked as well.
TEST(HopBloecke, KeptBlocksFollowEveryChangeOfMapAndRoute) {
  for (const bool alleLesen : {true, false}) {
    FahrKarte karte{{"A", block("A", 100)}, {"B", block("B", 200)}, {"C", block("C", 300)}};
    FahrKarte andere = karte;
    heldRoute r;
    r.from = "A";
    r.hops = {hop("B", 0), hop("C", 0), hop("X", 0)};
    const FahrKarte* in = &karte;
    hopBloecke hb;
    struct Schritt {
      const char* name;
      std::function<void()> tun;
    };
    const std::vector<Schritt> schritte{
        {"erste Füllung", [] {}},
        {"nichts geändert", [] {}},
        {"Länge an Ort und Stelle", [&] { karte.find("B")->second.CmLen = 250; }},
        {"fehlender Block kommt dazu", [&] { karte["X"] = block("X", 50); }},
        {"Block weg und neu", [&] { karte.erase("C"), karte["C"] = block("C", 310); }},
        {"Karte neu zugewiesen", [&] { karte = FahrKarte(andere); }},
        {"Hop umbenannt", [&] { r.hops[1].Block = "A"; }},
        {"Startblock umbenannt", [&] { r.from = "C"; }},
        {"erster Hop umbenannt", [&] { r.hops[0].Block = "C"; }},
        {"erster Hop zurückbenannt", [&] { r.hops[0].Block = "B"; }},
        {"Hop angehängt", [&] { r.hops.push_back(hop("B", 1)); }},
        {"Hops gekürzt, gleich viele neu", [&] {
           r.hops.resize(1);
           r.hops.push_back(hop("Y", 0));
           r.hops.push_back(hop("C", 0));
           r.hops.push_back(hop("A", 0));
         }},
        {"Hops gekürzt", [&] { r.hops.resize(2); }},
        {"wieder verlängert", [&] {
           r.hops.push_back(hop("X", 0));
           r.hops.push_back(hop("A", 0));
         }},
        {"neue Strecke", [&] {
           r.from = "A";
           r.hops = {hop("B", 0), hop("C", 0), hop("X", 0), hop("A", 0), hop("B", 0), hop("C", 0)};
         }},
        {"erster Hop freigegeben und abgeschnitten", [&] {
           r.releasedTo = 0;
           r.trimReleased();
         }},
        {"zwei abgeschnitten, dahinter einer umbenannt", [&] {
           r.releasedTo = 1;
           r.trimReleased();
           r.hops[1].Block = "C";
         }},
        {"gekürzt gezählt, nichts abgeschnitten", [&] { ++r.trimmed; }},
        {"mehr gekürzt gezählt als Einträge, Hop angehängt", [&] {
           r.trimmed += 20;
           r.hops.push_back(hop("B", 0));
         }},
        {"andere Karte", [&] { in = &andere; }},
        {"Karte geleert", [&] { andere.clear(); }},
    };
    for (size_t k = 0; k < schritte.size(); ++k) {
      const Schritt& s = schritte[k];
      s.tun();
      // Loading ahead before the fill, past the ends of both the entries and the route, changes
      // no answer.
      hb.eintraegeVorladen(-3, static_cast<int64_t>(r.hops.size()) + 2);
      hb.fuellenGemerkt(*in, r);
      // From the end backwards, so a kept entry is read before a walk from the front sees it.
      for (int64_t i = static_cast<int64_t>(r.hops.size()) - 1; i >= -1; --i) {
        if (!alleLesen && (static_cast<size_t>(i + 1) + k) % 3 != 0) continue;
        const std::string& name = i < 0 ? r.from : r.hops[static_cast<size_t>(i)].Block;
        const auto it = in->find(name);
        const FollowerBlock* frisch = it != in->end() ? &it->second : nullptr;
        ASSERT_EQ(hb.hop(i), frisch) << s.name << " (" << k << "), hop " << i
                                     << (alleLesen ? "" : ", some hops read");
        if (frisch) {
          EXPECT_EQ(hb.hop(i)->CmLen, frisch->CmLen) << s.name << ", hop " << i;
        }
      }
    }
  }
}

TEST_F(Strecke, HeadPastAnEarlierBlock) {
  // From the leaving end of A to the head 40 cm into C: 10 + 200 + 10 + 40.
  strecke s = distHeadToBlockEndCm(karte, &r, -1, 1, 1, 40);
  EXPECT_TRUE(s.ok);
  EXPECT_DOUBLE_EQ(s.cm, 260);
  EXPECT_DOUBLE_EQ(distHeadToBlockEndCm(karte, &r, 0, 1, 0, 260).cm, 50);
  EXPECT_FALSE(distHeadToBlockEndCm(karte, &r, 1, 1, 1, 40).ok);
  EXPECT_FALSE(distHeadToBlockEndCm(karte, &r, -1, 1, -1, 40).ok);
}

TEST_F(Strecke, NextHop) {
  EXPECT_EQ(routeNextHopIdx(&r, "A").index, 0);
  EXPECT_EQ(routeNextHopIdx(&r, "B").index, 1);
  const hopWahl ende = routeNextHopIdx(&r, "C");
  EXPECT_EQ(ende.index, -1);
  EXPECT_FALSE(ende.ok);
  EXPECT_FALSE(routeNextHopIdx(nullptr, "A").ok);
  // A route that passes its start block again: once the start is released, the later pass.
  r.hops = {hop("B", 0), hop("A", 1), hop("C", 0)};
  EXPECT_EQ(routeNextHopIdx(&r, "A").index, 0);
  r.releasedTo = 0;
  EXPECT_EQ(routeNextHopIdx(&r, "A").index, 2);
  r.releasedTo = -1;
  r.vorlauf = 1;
  r.einfahrtFrei[0] = true;
  EXPECT_FALSE(startBehalten(r));
  EXPECT_EQ(routeNextHopIdx(&r, "A").index, 2);
}

TEST_F(Strecke, ExitEndOfALoop) {
  FollowerVia w;
  w.ID = "W1";
  FollowerHop links{.Block = "B", .ToEnd = 0};
  FollowerHop rechts = links;
  w.Pos = 0;
  links.Via = {w};
  w.Pos = 1;
  rechts.Via = {w};
  karte["A"].Ends[0] = {links};
  karte["A"].Ends[1] = {rechts};
  r.hops[0].Via = {w};
  EXPECT_EQ(routeExitEnd(karte, &r, "A").ende, 1);
  EXPECT_TRUE(routeExitEnd(karte, &r, "A").ok);
  // Identical positions on both ends: no end.
  karte["A"].Ends[0][0].Via = {w};
  EXPECT_FALSE(routeExitEnd(karte, &r, "A").ok);
  // A turntable hop names its end itself.
  r.hops[0].VonEnde = 0;
  EXPECT_EQ(routeExitEnd(karte, &r, "A").ende, 0);
  // Without turnouts the block alone decides.
  FahrKarte einfach{{"A", block("A", 100)}};
  einfach["A"].Ends[1] = {FollowerHop{.Block = "B", .ToEnd = 1}};
  r.hops[0] = hop("B", 0);
  const endeWahl e = routeExitEnd(einfach, &r, "A");
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.ende, 1);
}

TEST(ViaSignature, SortedIdsOrInterfaceAddress) {
  FollowerVia a{.ID = "W2", .Pos = 1};
  FollowerVia b{.Itf = "z", .Addr = 5, .Proto = "dcc", .Pos = 0};
  EXPECT_EQ(viaSignature({a, b}), "W2=1|z/5/dcc=0");
  EXPECT_EQ(viaSignature({}), "");
}

TEST(NextConfirmed, ConnectionOnlyIntoAConfirmedHop) {
  heldRoute r;
  r.from = "A";
  r.hops = {hop("B", 0, 12)};
  r.bookedTo = 0;
  EXPECT_EQ(connCmToNextConfirmedCm(&r, "A"), 0);
  r.confirmedTo = 0;
  EXPECT_EQ(connCmToNextConfirmedCm(&r, "A"), 12);
}

TEST(FensterFuerZuglaenge, EnoughHopsForTheTrain) {
  FahrKarte k{{"A", block("A", 50)}, {"B", block("B", 50)}, {"C", block("C", 200)}};
  const std::vector<routeHop> hops = {hop("A", 0), hop("B", 0), hop("C", 0)};
  EXPECT_EQ(fensterFuerZuglaenge(k, hops, 1, 100, 20), 2);
  EXPECT_EQ(fensterFuerZuglaenge(k, hops, 1, 100, 0), 2);
  k["A"].CmLen = 200;
  EXPECT_EQ(fensterFuerZuglaenge(k, hops, 1, 100, 20), 1);
  EXPECT_EQ(fensterFuerZuglaenge(k, hops, 5, 100, 20), 3);
  EXPECT_EQ(fensterFuerZuglaenge(k, hops, 1, 0, 20), 1);
}

}  // namespace
}  // namespace talvor::fahrstrasse
