/*
 * Checks what lies beyond a block's end: the next block on the same line, the free stretch up to
 * the line's end, or the partner of a handover. The plans mostly hold one straight of 600 px, so a
 * position t turns into x by multiplying with 600. A graph is built on each plan, and the block
 * ends that Nachbarn returns are fed into the finer lookups.
 */
#include <gtest/gtest.h>

#include "gleisgeometrie/graph.h"
#include "plan_fixture.h"

namespace talvor::gleisgeometrie {
namespace {

using test::block;
using test::lies;
using test::modell;
using test::stueck;
using test::trenn;

// A 600 px straight with separators at t 0.3 and 0.6 and the given blocks.
Plan langeGerade(const std::vector<std::string>& blocks) {
  // The separators sit at x 180 and 360 and leave three sections: 0 to 180, 180 to 360 and 360 to
  // 600.
  return lies(modell({stueck(1, "straight", 0, 0, 0, R"("length": 600)")}, blocks,
                     {trenn("a", 1, 0.3), trenn("b", 1, 0.6)}));
}

TEST(BlockImStueck, NextBlockBeyondAFreeStretch) {
  // L fills the first section and R the third; the middle one has no block.
  Plan plan = langeGerade({block("L", 1, 0.1), block("R", 1, 0.8)});
  graph g(plan);
  auto n = g.Nachbarn(plan.Bloecke[0]);
  ASSERT_EQ(n.size(), 2u);
  // Entry 1 is L's end at the separator, entry 0 its other end.
  const Blockende& e = n[1].Ende;
  EXPECT_EQ(e.T, 0.3);
  auto w = g.blockWeiterImStueck("L", e);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->BlockID, "R");
  // R is entered at its near edge, t 0.6, not at its anchor at 0.8.
  EXPECT_EQ(w->Stelle.X, 360);
  ASSERT_EQ(n[1].Nachbarn.size(), 1u);
  EXPECT_EQ(n[1].Nachbarn[0].BlockID, "R");
  EXPECT_EQ(n[1].Nachbarn[0].Eintritt.X, 360);
}

TEST(TrennstelleHinaus, LeadsToTheLineEnd) {
  Plan plan = langeGerade({block("L", 1, 0.1)});
  graph g(plan);
  auto n = g.Nachbarn(plan.Bloecke[0]);
  const Blockende& e = n[1].Ende;
  EXPECT_FALSE(g.blockWeiterImStueck("L", e));
  auto p = g.trennstelleHinaus("L", e);
  ASSERT_TRUE(p);
  // With no further block on the line, the way out also passes the separator at 0.6 and ends at x
  // 600.
  EXPECT_EQ(p->X, 600);
  // 1 means towards larger t.
  EXPECT_EQ(g.hinausRichtung("L", 0, 1, 0.3), 1);
}

TEST(HinausRichtung, BetweenTwoBlocksIsZero) {
  Plan plan = lies(modell({stueck(1, "straight", 0, 0, 0, R"("length": 600)")},
                          {block("L", 1, 0.2), block("R", 1, 0.8)}, {trenn("s", 1, 0.5)}));
  graph g(plan);
  // Blocks lie on both sides of the separator, so there is no free side to lead out to.
  EXPECT_EQ(g.hinausRichtung("L", 0, 1, 0.5), 0);
  EXPECT_EQ(g.hinausRichtung("R", 0, 1, 0.5), 0);
  // Built by hand for the separator itself: t 0.5 of 600 px is x 300.
  Blockende e{300, 0, 0, 1, 0, 0.5, 0, ""};
  EXPECT_FALSE(g.blockWeiterImStueck("L", e));
  EXPECT_FALSE(g.trennstelleHinaus("L", e));
}

TEST(BlockHinterTrennstelle, LooksAwayFromTheNearerEnd) {
  Plan plan = langeGerade({block("L", 1, 0.1), block("M", 1, 0.45), block("R", 1, 0.8)});
  graph g(plan);
  auto b = g.blockHinterTrennstelle(0, 3, 1, 0.98, 1, 2, 3);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->BlockID, "M");  // R's span reaches past 0.98; M's THi is the nearest below
  EXPECT_EQ(b->Stelle.X, 360);
  // At exactly 0.5 the search goes towards smaller t. M's span, 0.3 to 0.6, holds the point
  // itself, so the answer is L with its upper edge at x 180.
  auto mitte = g.blockHinterTrennstelle(0, 3, 1, 0.5, 1, 2, 3);
  ASSERT_TRUE(mitte);
  EXPECT_EQ(mitte->BlockID, "L");
  EXPECT_EQ(mitte->Stelle.X, 180);
  // 0.05 is nearer to the start, so the search goes upwards; L holds the point and M is the next
  // block.
  auto klein = g.blockHinterTrennstelle(0, 3, 1, 0.05, 1, 2, 3);
  ASSERT_TRUE(klein);
  EXPECT_EQ(klein->BlockID, "M");
  Punkt p = g.punktBei(5, 7, 1, 0.5, 1, 2, 3);  // no such line: the given point
  EXPECT_EQ(p.Seg, 7);
  EXPECT_EQ(p.X, 1);
  EXPECT_EQ(p.A, 3);
}

TEST(LaufBisPunkt, Tolerance) {
  std::vector<Punkt> s{{0, 0, 0, 0}, {10, 0, 0, 0}, {20, 0, 0, 0}};
  // The point lies 7.9 px beside the run. It is projected to (15, 0), and the run is cut there: 0,
  // 10, 15. At 8 px it is too far away.
  auto a = laufBisPunkt(s, 15, 7.9);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->size(), 3u);
  EXPECT_EQ(a->back().X, 15);
  EXPECT_EQ(a->back().Y, 0);
  EXPECT_FALSE(laufBisPunkt(s, 15, 8));
  // A single point makes no segment to project onto.
  EXPECT_FALSE(laufBisPunkt({s[0]}, 0, 0));
  EXPECT_EQ(umgedreht(s).front().X, 20);
}

TEST(StueckAbMitte, FreeStretchTowardsTheOpenSide) {
  Plan vorn = langeGerade({block("R", 1, 0.8)});
  graph g(vorn);
  // At the separator at 0.6 the block lies towards larger t: from the line's start to it.
  auto r = g.stueckAbMitte({}, 360, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->PieceID, 1);
  EXPECT_EQ(r->Polylinie.front().X, 0);
  EXPECT_EQ(r->Polylinie.back().X, 360);
  // Pieces in the given set are left out, and piece 1 is the only one here.
  EXPECT_FALSE(g.stueckAbMitte({1}, 360, 0));

  Plan hinten = langeGerade({block("L", 1, 0.1)});
  graph h(hinten);
  auto l = h.stueckAbMitte({}, 180, 0);
  ASSERT_TRUE(l);
  // The run leads from the open end to the asked point, so here x falls from 600 to 180.
  EXPECT_EQ(l->Polylinie.front().X, 600);
  EXPECT_EQ(l->Polylinie.back().X, 180);
  EXPECT_FALSE(h.stueckAbMitte({}, 0, 0));  // a line end, not inside the line
}

TEST(Uebergaben, PairsAndJumps) {
  Plan plan = lies(modell({stueck(1, "uebergabe", 0, 0, 0, R"("marke": "A")"),
                           stueck(2, "uebergabe", 500, 0, 0, R"("marke": "A")"),
                           stueck(3, "uebergabe", 0, 300, 0, R"("marke": "D")"),
                           stueck(4, "uebergabe", 0, 400, 0, R"("marke": "D")"),
                           stueck(5, "uebergabe", 0, 500, 0, R"("marke": "D")"),
                           stueck(6, "uebergabe", 0, 600, 0)}));
  graph g(plan);
  EXPECT_EQ(g.uebergabePartner(plan.Instanzen[0]), &plan.Instanzen[1]);
  // Three handovers share the marke D, so none has a definite partner; one without a marke has
  // none either.
  EXPECT_EQ(g.uebergabePartner(plan.Instanzen[2]), nullptr);
  EXPECT_EQ(g.uebergabePartner(plan.Instanzen[5]), nullptr);
  const auto& u = g.fertigeUebergaben();
  // The pair A appears once per direction; the other four handovers give no entry.
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[1].von, 2);
  EXPECT_EQ(u[1].nach, 1);
  EXPECT_TRUE(u[1].hierDa && u[1].zielDa);
  // (3, 4) is 5 px from handover 1 and still hits it; 8 px, as below, is too far.
  auto s = g.uebergabeSprung(3, 4);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->nach, 2);
  EXPECT_EQ(s->ziel.X, 500);
  EXPECT_FALSE(g.uebergabeSprung(8, 0));
}

}  // namespace
}  // namespace talvor::gleisgeometrie
