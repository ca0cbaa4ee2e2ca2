// The sensor-availability gates on the small test layout: the refusal records, the
// pass-through, the head check, the signal's halt text and the operator's search across a gap.
#include "fahrstrasse/auskunft.h"

#include <gtest/gtest.h>

#include "fahrstrasse/aufbau.h"
#include "fahrstrasse/route.h"
#include "follower/auskunft.h"

namespace talvor::fahrstrasse {
namespace {

using follower::auskunftArt;

// Puts a sensor map over the A-B-C layout with one gap at block B and one at turnout W1, and hooks
// both gates into the rule slots, so a test can call a gate directly or let the route search run
// into it. Tests then change the map, the pass-through or the request in place. The world and the
// dispatcher hold plain pointers to members of this object, so a copy would still read the
// original's maps.
struct Gates : probe::Anlage {
  follower::auskunftKarte k;
  Gates() {
    karte["B"].Melders.push_back({"s", "1.2", 0, ""});
    karte["C"].Melders.push_back({"s", "1.3", 0, ""});
    karte["A"].Melders.push_back({"", "", 0, ""});  // no address: never asked
    // w1() refers into the hop stored in karte, so the route search sees this name and flag too.
    w1().Name = "Süd";
    w1().AspektDoppelt = true;
    k.mit = {"A", "C"};
    k.grund["B"] = {auskunftArt::aufbau, "s", "Port belegt"};
    // Turnout gaps are keyed by "id:" plus the turnout's ID, not by the "s|5|dcc" key the
    // reservations use.
    k.weicheGrund["id:W1"] = {auskunftArt::anlauf, "s", ""};
    w.auskunft = &k;
    regeln.auskunftTor = [](const dispatcher&, const std::string&, const follower::FollowerHop& h,
                            const dispatchWorld& welt) {
      return auskunftTor(h.Block, welt.block(h.Block), welt);
    };
    regeln.auskunftWeicheTor = [](const dispatcher&, const std::string&,
                                  const follower::FollowerHop& h, const follower::FollowerVia& v,
                                  const dispatchWorld& welt) {
      return auskunftWeicheTor(h.Block, v, welt);
    };
  }
};

TEST(AuskunftTore, RefuseWithTheCauseAndLetThePassThroughBy) {
  Gates g;
  std::optional<follower::torGrund> b = auskunftTor("B", g.w.block("B"), g.w);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Code, "ohne-auskunft");
  EXPECT_EQ(b->Block, "B");
  EXPECT_EQ(b->Zentrale, "s");
  EXPECT_EQ(b->Auskunft, "aufbau");
  EXPECT_EQ(b->Fehler, "Port belegt");
  EXPECT_TRUE(b->Weiche.empty());

  // The cause picks the code: anlauf gives "melder-anlauf" here, while aufbau gave "ohne-auskunft"
  // for B.
  std::optional<follower::torGrund> t = auskunftWeicheTor("B", g.w1(), g.w);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Code, "melder-anlauf");
  EXPECT_EQ(t->Weiche, "Süd");
  EXPECT_EQ(t->WeicheID, "W1");
  EXPECT_TRUE(t->AspektDoppelt);
  EXPECT_EQ(t->Auskunft, "anlauf");

  // No address, no contact, an absent block or no map: never a refusal.
  EXPECT_FALSE(auskunftTor("A", g.w.block("A"), g.w));
  EXPECT_FALSE(auskunftTor("X", nullptr, g.w));
  // A copy, so the layout's own W1 keeps its sensor address for the checks below.
  follower::FollowerVia ohne = g.w1();
  ohne.FbAddr.clear();
  EXPECT_FALSE(auskunftWeicheTor("B", ohne, g.w));
  // The entry in weicheMit wins although weicheGrund still lists W1.
  g.k.weicheMit.insert("id:W1");
  EXPECT_FALSE(auskunftWeicheTor("B", g.w1(), g.w)) << "occupied at a starting station";
  // Removed again, otherwise W1 would pass below for this reason and not because of the
  // pass-through.
  g.k.weicheMit.clear();

  // A pass-through for every gap: neither gate refuses; the head check still does.
  follower::auskunftDurchlass alle{.alle = true, .bloecke = {}};
  g.w.auskunftDurchlass = &alle;
  EXPECT_FALSE(auskunftTor("B", g.w.block("B"), g.w));
  EXPECT_FALSE(auskunftWeicheTor("B", g.w1(), g.w));
  // The head check takes the map directly and not the world, so a pass-through set in the world
  // cannot reach it.
  EXPECT_TRUE(auskunftKopf(&g.k, g.karte, "B"));
  EXPECT_FALSE(auskunftKopf(&g.k, g.karte, "A"));
  EXPECT_FALSE(auskunftKopf(nullptr, g.karte, "B"));
  // A pass-through limited to C leaves B's refusal standing.
  follower::auskunftDurchlass nurC{.alle = false, .bloecke = {"C"}};
  g.w.auskunftDurchlass = &nurC;
  EXPECT_TRUE(auskunftTor("B", g.w.block("B"), g.w));

  // k still lists both gaps, so only the missing pointer lets B and W1 by.
  g.w.auskunft = nullptr;
  g.w.auskunftDurchlass = nullptr;
  EXPECT_FALSE(auskunftTor("B", g.w.block("B"), g.w));
  EXPECT_FALSE(auskunftWeicheTor("B", g.w1(), g.w));
}

TEST(AuskunftTore, TheSignalNamesTheBlockFirstThenTheTurnout) {
  Gates g;
  const auto name = [](const std::string& b) { return "Gleis " + b; };
  EXPECT_EQ(auskunftSignalHalt(&g.k, g.karte, "B", {g.w1()}, name),
            "Gleis B hat keine Melder-Auskunft");
  // C has its sensor information, so the check moves on to the turnouts and finds W1.
  EXPECT_EQ(auskunftSignalHalt(&g.k, g.karte, "C", {g.w1()}, name),
            "Weiche Süd hat keine Melder-Auskunft");
  g.k.weicheMit.insert("id:W1");
  EXPECT_EQ(auskunftSignalHalt(&g.k, g.karte, "C", {g.w1()}, name), "");
  EXPECT_EQ(auskunftSignalHalt(nullptr, g.karte, "B", {g.w1()}, name), "");
}

// A map built over the driving map answers without a gap as with one, and so does any other
// driving map it is asked with.
TEST(AuskunftTore, TheSignalAsksABuiltMapAsItsBlocks) {
  follower::FahrKarte topo;
  for (const char* id : {"B", "C"}) {
    topo[id] = probe::block(id);
    topo[id].Melders.push_back({"s", std::string(id) + ".1", 0, ""});
  }
  follower::melderAuskunft a;
  const base::Time t0 = base::Time::fromUnix(1767225600);
  follower::melderZentralenListe l;
  l.gen = 1;
  l.online = {{"s", true}};
  ASSERT_TRUE(a.listeSetzen(l, t0));
  a.ansage("s", 1, t0);
  a.takt(t0.add(std::chrono::seconds(5)));
  using Karten = std::vector<const follower::FahrKarte*>;
  // No turnouts and no naming function are passed, so a halt text can only come from the block and
  // starts with its bare ID.
  const auto halt = [&](const follower::auskunftKarte& k, const follower::FahrKarte& karte,
                        const std::string& b) { return auskunftSignalHalt(&k, karte, b, {}, {}); };
  const std::shared_ptr<follower::auskunftKarte> voll =
      follower::auskunftKarteBauen(a, topo, follower::MelderBelegung{});
  ASSERT_TRUE(voll->grund.empty());
  // Equal content at another address: the answer must not depend on being asked with the very map
  // it was built from.
  const follower::FahrKarte kopie = topo;
  for (const follower::FahrKarte* karte : Karten{&topo, &kopie}) {
    EXPECT_EQ(halt(*voll, *karte, "B"), "");
    EXPECT_EQ(halt(*voll, *karte, "C"), "");
  }
  // C's sensor on a station the list does not hold: its gap is named on either map.
  topo["C"].Melders.front().Itf = "x";
  const std::shared_ptr<follower::auskunftKarte> luecke =
      follower::auskunftKarteBauen(a, topo, follower::MelderBelegung{});
  ASSERT_FALSE(luecke->grund.empty());
  // Copied anew, because the first copy still has C's sensor on "s".
  const follower::FahrKarte kopie2 = topo;
  for (const follower::FahrKarte* karte : Karten{&topo, &kopie2}) {
    EXPECT_EQ(halt(*luecke, *karte, "B"), "");
    EXPECT_EQ(halt(*luecke, *karte, "C"), "C hat keine Melder-Auskunft");
  }
}

TEST(AuskunftTore, TheOperatorsSearchCrossesTheGap) {
  Gates g;
  EXPECT_TRUE(findRoute(g.d, g.karte, g.w, g.req).empty()) << "B is the only way to C";
  auto [hops, welt] = bedienerDurchlassSuche(g.d, g.karte, g.w, g.req);
  ASSERT_EQ(hops.size(), 2u);
  EXPECT_EQ(hops[0].Block, "B");
  EXPECT_EQ(hops[1].Block, "C");
  // The pass-through travels in the returned world, so the booking has to go on with that one.
  ASSERT_NE(welt.auskunftDurchlass, nullptr);
  EXPECT_TRUE(welt.auskunftDurchlass->alle) << "later checks of the booking pass as well";

  // Z is not on the map, so crossing gaps does not help, and the world comes back without a
  // pass-through.
  g.req.to = "Z";
  auto [keine, gleich] = bedienerDurchlassSuche(g.d, g.karte, g.w, g.req);
  EXPECT_TRUE(keine.empty());
  EXPECT_EQ(gleich.auskunftDurchlass, nullptr);
}

}  // namespace
}  // namespace talvor::fahrstrasse
