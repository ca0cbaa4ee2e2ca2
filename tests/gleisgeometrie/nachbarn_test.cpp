#include <gtest/gtest.h>

#include "gleisgeometrie/graph.h"
#include "plan_fixture.h"

namespace talvor::gleisgeometrie {
namespace {

using test::block;
using test::blockNamens;
using test::lies;
using test::modell;
using test::stueck;
using test::trenn;

// "block via-signature" per neighbour of one end, in order.
std::vector<std::string> nachbarnAm(graph& g, const std::string& id, size_t ende) {
  auto n = g.Nachbarn(blockNamens(g.plan, id));
  EXPECT_LT(ende, n.size());
  if (ende >= n.size()) return {};
  std::vector<std::string> out;
  for (const Nachbar& x : n[ende].Nachbarn) out.push_back(x.BlockID + " " + viaSignatur(x.Via));
  return out;
}

// Port C of a right turnout at the origin without rotation.
const Port kC = Bauen("turnout_right", StandardParameter(), {}).Ports[2];

TEST(Nachbarn, TurnoutPointsAndFrogEnds) {
  Plan plan = lies(modell({stueck(1, "straight", -120, 0), stueck(2, "turnout_right", 0, 0),
                           stueck(3, "straight", 120, 0), stueck(4, "straight", kC.X, kC.Y, 30),
                           stueck(5, "buffer", -120, 0, 180)},
                          {block("B1", 1), block("B2", 3), block("B3", 4)}));
  graph g(plan);
  // B1 covers straight 1 and the buffer stop behind it: its first end is at the points, its
  // second at the buffer.
  EXPECT_EQ(nachbarnAm(g, "B1", 0), (std::vector<std::string>{"B2 2:stamm", "B3 2:abzweig"}));
  EXPECT_TRUE(nachbarnAm(g, "B1", 1).empty());
  EXPECT_EQ(nachbarnAm(g, "B3", 0), (std::vector<std::string>{"B1 2:abzweig"}));
  EXPECT_EQ(nachbarnAm(g, "B2", 0), (std::vector<std::string>{"B1 2:stamm"}));
  auto n = g.Nachbarn(blockNamens(plan, "B1"))[0];
  EXPECT_EQ(n.Ende.Label, "rechts");
  EXPECT_NEAR(n.Nachbarn[0].Eintritt.X, 120, 1e-9);
  EXPECT_TRUE(n.Besucht.empty());  // recording is off
}

TEST(Nachbarn, SecondTurnoutBehindTheStraightRoute) {
  Plan plan = lies(
      modell({stueck(1, "straight", -120, 0), stueck(2, "turnout_right", 0, 0),
              stueck(3, "turnout_right", 120, 0), stueck(4, "straight", 240, 0),
              stueck(5, "straight", 120 + kC.X, kC.Y, 30), stueck(6, "straight", kC.X, kC.Y, 30)},
             {block("B1", 1), block("B2", 4), block("B4", 5), block("B3", 6)}));
  graph g(plan);
  EXPECT_EQ(
      nachbarnAm(g, "B1", 1),
      (std::vector<std::string>{"B2 2:stamm|3:stamm", "B4 2:stamm|3:abzweig", "B3 2:abzweig"}));
}

TEST(Nachbarn, LoopBackToTheStartGivesNothing) {
  // A ring of twelve curves; block B covers curves 1 and 2, cut off by separators at its ends.
  std::vector<std::string> insts = test::ring();
  Plan plan = lies(modell(insts, {block("B", 1)}, {trenn("a", 1, 0.02), trenn("b", 2, 0.98)}));
  graph g(plan);
  auto n = g.Nachbarn(plan.Bloecke[0]);
  ASSERT_EQ(n.size(), 2u);
  EXPECT_TRUE(n[0].Nachbarn.empty());
  EXPECT_TRUE(n[1].Nachbarn.empty());
}

TEST(Nachbarn, DepthLimit) {
  // Blocks at both ends of a chain of plain straights; the walk counts one level per piece.
  for (auto [zwischen, gefunden] : {std::pair{39, true}, std::pair{41, false}}) {
    std::vector<std::string> insts;
    for (int i = 0; i < zwischen + 2; ++i) insts.push_back(stueck(i + 1, "straight", 120.0 * i, 0));
    Plan plan = lies(modell(insts, {block("A", 1), block("Z", zwischen + 2)},
                            {trenn("a", 1, 0.97), trenn("z", zwischen + 2, 0.03)}));
    graph g(plan);
    EXPECT_EQ(nachbarnAm(g, "A", 1).size(), gefunden ? 1u : 0u) << zwischen;
  }
}

TEST(Nachbarn, SeparatorInsideALine) {
  Plan plan = lies(modell({stueck(1, "straight", 0, 0, 0, R"("length": 600)")},
                          {block("L", 1, 0.2), block("R", 1, 0.8)}, {trenn("s", 1, 0.5)}));
  graph g(plan);
  g.mitschreiben = true;
  auto l = g.Nachbarn(plan.Bloecke[0]);
  ASSERT_EQ(l.size(), 2u);
  ASSERT_EQ(l[1].Nachbarn.size(), 1u);
  EXPECT_EQ(l[1].Nachbarn[0].BlockID, "R");
  EXPECT_EQ(l[1].Nachbarn[0].Eintritt.X, 300);
  EXPECT_TRUE(l[1].Besucht.empty());   // found inside the line, no walk ran
  EXPECT_EQ(l[0].Besucht.size(), 1u);  // the open end: one call of the walk
  EXPECT_EQ(g.besucht, nullptr);
}

TEST(Nachbarn, TurntablesAndHandovers) {
  // Straight 1 ends at a turntable port; straight 2 ends at handover 3, paired with 4,
  // where straight 5 begins; handover 6's mark is used once.
  Plan plan = lies(modell(
      {stueck(1, "straight", -204, 0), stueck(7, "turntable", 0, 0, 180),
       stueck(2, "straight", 1000, 0), stueck(3, "uebergabe", 1120, 0, 180, R"("marke": "M")"),
       stueck(4, "uebergabe", 2000, 0, 0, R"("marke": "M")"), stueck(5, "straight", 2000, 0),
       stueck(6, "uebergabe", 1000, 0, 0, R"("marke": "solo")")},
      {block("T", 1), block("H", 2), block("P", 5)}));
  graph g(plan);
  g.mitschreiben = true;
  EXPECT_TRUE(nachbarnAm(g, "T", 1).empty());
  EXPECT_EQ(nachbarnAm(g, "H", 1), std::vector<std::string>{"P "});
  EXPECT_TRUE(nachbarnAm(g, "H", 0).empty());
  auto h = g.Nachbarn(blockNamens(plan, "H"));
  // The start point, then the partner's port after the jump, then the straight it enters.
  ASSERT_GE(h[1].Besucht.size(), 2u);
  EXPECT_NEAR(h[1].Besucht[0].X, 1120, 1e-9);
  EXPECT_NEAR(h[1].Besucht[1].X, 2000, 1e-9);
}

TEST(Nachbarn, SameBlockOncePerTurnoutSequence) {
  // Both routes of turnout 2 merge again in turnout 3 (laid the other way round) before B2:
  // B2 is listed once per sequence of positions.
  Plan plan = lies(modell({stueck(1, "straight", -120, 0), stueck(2, "turnout_right", 0, 0),
                           stueck(3, "turnout_left", 240, 0, 180), stueck(4, "straight", 240, 0),
                           stueck(5, "straight", kC.X, kC.Y, 0, R"("length": 20)")},
                          {block("B1", 1), block("B2", 4)}));
  graph g(plan);
  EXPECT_EQ(nachbarnAm(g, "B1", 1),
            (std::vector<std::string>{"B2 2:stamm|3:stamm", "B2 2:abzweig|3:abzweig"}));
}

TEST(ViaSignatur, Texts) {
  EXPECT_EQ(viaSignatur({{12, "stamm"}, {15, "abzweig"}}), "12:stamm|15:abzweig");
  EXPECT_EQ(viaSignatur({}), "");
  EXPECT_TRUE(enthaeltWeiche({{12, "stamm"}}, 12));
  EXPECT_FALSE(enthaeltWeiche({{12, "stamm"}}, 15));
}

TEST(Graph, ShapeMemory) {
  Plan plan = lies(modell({stueck(1, "turnout_left", 0, 0), stueck(0, "turnout_left", 0, 0)}));
  graph g(plan);
  auto a = g.bauform(plan.Instanzen[0]);
  EXPECT_EQ(a, g.bauform(plan.Instanzen[0]));
  Instanz anders = plan.Instanzen[0];
  anders.Art = "dkw";
  auto b = g.bauform(anders);
  EXPECT_NE(a, b);
  EXPECT_EQ(b->Name, "DKW");
  EXPECT_NE(g.bauform(plan.Instanzen[1]), g.bauform(plan.Instanzen[1]));  // id 0: never kept
}

TEST(Graph, BlockAt) {
  Plan plan = lies(modell({stueck(1, "straight", 0, 0, 0, R"("length": 600)")},
                          {block("L", 1, 0.2), block("R", 1, 0.8)}, {trenn("s", 1, 0.5)}));
  graph g(plan);
  EXPECT_EQ(g.blockAt(0, 1, 0.3), "L");
  EXPECT_EQ(g.blockAt(0, 1, 0.5), "L");  // both at distance 0: the first in plan order
  EXPECT_EQ(g.blockAt(0, 1, 0.51), "R");
  EXPECT_EQ(g.blockAt(0, 1, 1.015), "R");
  EXPECT_EQ(g.blockAt(0, 1, 1.03), "");
  EXPECT_EQ(g.blockAt(1, 1, 0.3), "");
}

}  // namespace
}  // namespace talvor::gleisgeometrie
