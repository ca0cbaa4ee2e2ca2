// The target collector: which of the found targets count, the loops, the ranked list with its
// head and fall-back, the edge check and the reasons.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "automatik/zielsuche.h"
#include "netz.h"

namespace talvor::automatik {
namespace {

using probe::Netz;
using probe::ziele;

// A collector graph written as "from>to" edges over node names; a node named in `raenge` is a
// candidate of that rank (station "st" for ranks 1 to 3), added in the order given.
struct Graph {
  std::vector<std::pair<std::string, int64_t>> raenge;
  std::vector<std::pair<std::string, std::string>> kanten;
  std::string ziele;
};

zielSammler sammle(const Graph& g) {
  zielSammler s;
  for (const auto& [k, r] : g.raenge) {
    zielKandidat z;
    z.Block = k.substr(0, k.find('#'));
    z.Rang = r;
    if (r <= 3) z.Bahnhof = k.starts_with("X") ? "x" : "st";
    s.ziel(k, z);
  }
  for (const auto& [a, b] : g.kanten) s.kante(a, b);
  return s;
}

std::string namen(const std::vector<zielKandidat>& l) {
  std::string s;
  for (const zielKandidat& z : l)
    s += (s.empty() ? "" : " ") + z.Block + "/" + std::to_string(z.Seq);
  return s;
}

TEST(ZielSammler, WhichTargetsCount) {
  struct Fall {
    const char* name;
    Graph g;
  };
  const std::vector<Fall> faelle = {
      {"a storage track behind another one is dropped",
       {{{"H1", 2}, {"H2", 2}}, {{"", "H1"}, {"H1", "H2"}, {"H2", "E"}}, "H1/1"}},
      {"a track block behind another one is kept",
       {{{"A", 4}, {"B", 4}}, {{"", "A"}, {"A", "B"}, {"B", "E"}}, "B/2"}},
      {"a storage track leading only into a platform is dropped",
       {{{"P", 1}, {"H1", 2}}, {{"", "H1"}, {"H1", "Y"}, {"Y", "P"}}, "P/1"}},
      {"a storage track with no free hop on is kept", {{{"H1", 2}}, {{"", "H1"}}, "H1/1"}},
      {"of one station only its platform survives",
       {{{"S2", 3}, {"S3", 3}, {"S1", 1}},
        {{"", "S2"}, {"", "S3"}, {"", "S1"}, {"S2", "E"}, {"S3", "E"}},
        "S1/3"}},
      {"another station's through track stays beside it",
       {{{"X2", 3}, {"S1", 1}}, {{"", "X2"}, {"", "S1"}, {"X2", "E"}}, "X2/1 S1/2"}},
      {"the farthest blocks of a loop of track blocks",
       {{{"A", 4}, {"B", 4}, {"C", 4}}, {{"", "A"}, {"A", "B"}, {"B", "C"}, {"C", "A"}}, "C/3"}},
      {"a block reached from both ends once, with the smaller number",
       {{{"A#1", 4}, {"A#0", 4}}, {{"", "A#0"}, {"", "A#1"}}, "A/1"}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    zielSammler s = sammle(f.g);
    EXPECT_EQ(namen(s.k1()), f.g.ziele);
  }
}

TEST(ZielSammler, CyclesAreCachedPerRankSetAndFoundWithoutRecursion) {
  // A ring far deeper than any call stack would allow.
  zielSammler s;
  const int n = 200000;
  s.kante("", "R0");
  for (int i = 0; i < n; ++i) s.kante("R" + std::to_string(i), "R" + std::to_string((i + 1) % n));
  const auto& kreise = s.kreise({1, 2});
  ASSERT_EQ(kreise.size(), 1u);
  EXPECT_EQ(kreise.front().size(), static_cast<size_t>(n));
  EXPECT_EQ(&s.kreise({2, 1}), &kreise);
  // A node with an edge to itself is a cycle; a candidate of the set breaks one.
  zielSammler t;
  t.kante("", "A");
  t.kante("A", "A");
  t.kante("A", "B");
  t.kante("B", "C");
  t.kante("C", "B");
  t.ziel("C", {.Block = "C", .Rang = 4});
  EXPECT_EQ(t.kreise({4}).size(), 1u);
  EXPECT_EQ(t.kreise({1}).size(), 2u);
}

TEST(ZielSammler, RankedListHeadAndFallBack) {
  const auto rueck = [](std::optional<std::pair<std::string, std::string>> r) {
    return [r] { return r; };
  };
  streckenZiele keine;
  // Nothing found: the fall-back alone, or nothing.
  zielSammler leer;
  EXPECT_EQ(ziele(leer.ergebnis(keine, rueck(std::make_pair("F", "Rückfall")), {})), "F/6");
  EXPECT_EQ(ziele(leer.ergebnis(keine, rueck(std::nullopt), {})), "");

  // No platform: the first storage track found heads the list although it is not accepted.
  zielSammler abstell = sammle(
      {{{"H1", 2}, {"H0", 2}, {"B", 4}}, {{"", "H0"}, {"H0", "H1"}, {"H1", "E"}, {"", "B"}}, ""});
  EXPECT_EQ(namen(abstell.k1()), "H0/2 B/3");
  EXPECT_EQ(ziele(abstell.ergebnis(keine, rueck(std::nullopt), {})), "H1/2 H0/2 B/4");

  // By rank, then the track record's block, then order; the karte passes through.
  Netz n;
  n.linie({"N1", "A", "B", "C", "D"});
  for (const char* b : {"A", "B", "C"}) n.b(b).ZielFrei = true;
  const zielErgebnis e = n.suche();
  EXPECT_EQ(ziele(e), "C/4");
}

TEST(ZielSammler, CircleOfTrackWithTheTrainInOneBlock) {
  Netz n;
  n.linie({"P", "A", "B", "C", "D", "P"});
  for (const char* b : {"A", "B", "C", "D"}) n.b(b).ZielFrei = true;
  // The block right before the start.
  EXPECT_EQ(ziele(n.suche("P", 1)), "D/4");

  // A loop hangs off B: its farthest track block counts too, and heads the list as the
  // deepest.
  Netz m;
  m.linie({"P", "A", "B", "C", "D", "P"});
  m.linie({"B", "L1", "L2", "L3"});
  probe::verbinde(m.karte, "L3", 1, "L1", 0);
  for (const char* b : {"A", "B", "C", "D", "L1", "L2", "L3"}) m.b(b).ZielFrei = true;
  EXPECT_EQ(ziele(m.suche("P", 1)), "L3/4 D/4");
}

TEST(ZielSammler, TrainsOnlyHandStopKeepsTheEdgeOpenForShunting) {
  Netz n;
  n.linie({"F", "T"});
  n.kontext();
  const follower::FollowerHop& hop = n.b("F").Ends[1].front();
  struct Fall {
    bool nurZug, rangier, frei;
  };
  for (const Fall& f :
       {Fall{true, true, true}, Fall{true, false, false}, Fall{false, true, false}}) {
    n.welt.signalHalt = {{{"F", 1}, {"Sig 1", f.nurZug}}};
    n.req.rangier = f.rangier;
    EXPECT_EQ(zielKanteFrei(n.d, "F", 1, n.karte, 0, n.req, hop, n.welt), f.frei)
        << f.nurZug << f.rangier;
    // The other end's stop does not count.
    EXPECT_TRUE(zielKanteFrei(n.d, "F", 0, n.karte, 0, n.req, hop, n.welt));
  }
}

TEST(ZielSammler, Reasons) {
  struct Fall {
    std::vector<std::string> linie;
    double cm;
    std::string grund;
  };
  const std::vector<Fall> faelle = {
      {{"N1", "S1", "C"}, 0, "nächster Bahnsteig (Süd)"},
      {{"N1", "H1", "C"}, 0, "Abstellgleis in Schatten — kein Bahnsteig frei"},
      {{"N1", "S2", "C"}, 0, "Durchfahrtsgleis in Süd — kein Bahnsteig nimmt diesen Zug"},
      {{"N1", "A", "B", "Z", "E"}, 120, "Streckenblock erlaubt — 3 Blöcke voraus"},
      {{"N1", "A", "B", "Z", "E"},
       119,
       "Streckenblock erlaubt — nur ein knapper Halteplatz (3 Blöcke voraus)"},
  };
  for (const Fall& f : faelle) {
    Netz n;
    n.linie(f.linie);
    n.req.lenCm = 100;
    if (n.karte.contains("Z")) {
      n.b("Z").ZielFrei = true;
      n.b("Z").CmLen = f.cm;
    }
    const zielErgebnis e = n.suche();
    ASSERT_FALSE(e.kandidaten.empty()) << f.grund;
    EXPECT_EQ(e.kandidaten.front().Grund, f.grund);
  }
}

}  // namespace
}  // namespace talvor::automatik
