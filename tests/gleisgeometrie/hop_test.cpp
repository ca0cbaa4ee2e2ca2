/*
 * Checks the graph over a plan: run lines of blocks, routes through turnouts, the filling of gaps
 * with plain track, and the distance between neighbouring blocks. A hop distance combines these,
 * since it joins the turnout routes between two blocks, fills what is left open and turns each
 * part into centimetres, by its measured length or by the drawing. Block run lines and
 * neighbourhoods are computed once and kept in the graph, which the first and last tests observe.
 * Plans are JSON text, with sizes in px and a standard straight of 120 px.
 */
#include <gtest/gtest.h>

#include <cmath>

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

// Works on the text alone: the closing brace is taken off and put back behind the settings. The
// model must therefore end in that brace, with nothing after it.
std::string mitSettings(std::string m, std::string_view settings) {
  m.pop_back();
  return m + ",\"settings\":" + std::string(settings) + "}";
}

TEST(BlockLaufLinie, JoinedWithoutRepeats) {
  Plan plan = lies(
      modell({stueck(1, "straight", 0, 0), stueck(2, "straight", 240, 0, 180)}, {block("B", 1)}));
  graph g(plan);
  const auto& l = g.BlockLaufLinieGemerkt(plan.Bloecke[0]);
  ASSERT_EQ(l.size(), 121u);  // 61 + 61 samples sharing the joint
  EXPECT_EQ(l.front().X, 0);
  EXPECT_EQ(l.back().X, 240);
  // Piece 2 is placed at 240 and turned by 180°, so its own samples run from 240 down to 120. The
  // growing x shows that they were reversed for the run and that the joint is not repeated.
  for (size_t i = 1; i < l.size(); ++i) EXPECT_GT(l[i].X, l[i - 1].X);
  // Compares addresses: the second call has to return the remembered line and not an equal copy.
  EXPECT_EQ(&l, &g.BlockLaufLinieGemerkt(plan.Bloecke[0]));
}

TEST(WeichenRouten, PointsAndDiverging) {
  Plan plan = lies(
      modell({stueck(1, "turnout_right", 0, 0, 90), stueck(2, "dkw", 0, 0),
              stueck(3, "straight", 0, 0), stueck(4, "curve", 0, 0, 0, R"("opts": {"deg": 12.5})"),
              stueck(5, "curve", 0, 0, 0, R"("opts": {"deg": 13})"),
              stueck(6, "straight", 0, 0, 0, R"("length": 1)")}));
  graph g(plan);
  // Dereferences the lookup directly, so it may only be called with ids that the plan contains.
  auto w = [&](double id) -> const Instanz& { return *plan.nachInstanz(id); };
  auto r = g.WeichenRoutenPunkte("abzweig", w(1));
  ASSERT_FALSE(r.empty());
  // The branch ends at (110, 29.47) in the piece's own frame; the turn by 90° makes that (-29.47,
  // 110).
  EXPECT_NEAR(r.back().X, -29.47, 0.01);
  EXPECT_NEAR(r.back().Y, 110, 1e-9);
  // The branch leaves at 90 + 30 = 120°, but route points do not carry a heading. Whether a route
  // diverges is thus judged by the direction of its end segments.
  EXPECT_EQ(r.back().A, 0);
  EXPECT_TRUE(g.WeicheBiegtAb("abzweig", w(1)));
  EXPECT_FALSE(g.WeicheBiegtAb("stamm", w(1)));
  EXPECT_TRUE(g.WeichenRoutenPunkte("stamm", w(2)).empty());  // no such route of a slip
  // A route without points counts as not diverging.
  EXPECT_FALSE(g.WeicheBiegtAb("stamm", w(2)));
  EXPECT_TRUE(g.WeicheBiegtAb("AC", w(2)));
  EXPECT_FALSE(g.WeicheBiegtAb("AD", w(2)));
  EXPECT_EQ(g.WeichenRoutenPunkte("egal", w(3)).size(), 61u);  // the first path
  // End segments of sampled arcs differ by sweep · (n − 1) / n: 11.98° and 12.48°.
  EXPECT_FALSE(g.WeicheBiegtAb("", w(4)));
  // Together with the case before, this places the limit between 11.98° and 12.48°.
  EXPECT_TRUE(g.WeicheBiegtAb("", w(5)));
  EXPECT_FALSE(g.WeicheBiegtAb("", w(6)));  // two points never diverge
}

TEST(WeichenLenCm, Sources) {
  struct {
    const char* roh;
    const char* settings;
    // The fallback works in one direction: abzweig takes over lenStraight (18 in the second case),
    // but stamm does not take over lenDiverge and uses the turnoutLen setting instead (15 in the
    // third). With no source left the length is 0.
    double stamm, abzweig;
  } faelle[] = {
      {R"("lenStraight": 18, "lenDiverge": 20)", "{}", 18, 20},
      {R"("lenStraight": 18)", "{}", 18, 18},
      {R"("lenDiverge": 20)", R"({"turnoutLen": 15})", 15, 20},
      {R"("name": "W")", R"({"turnoutLen": 15})", 15, 15},
      {R"("name": "W")", "{}", 0, 0},
  };
  for (const auto& f : faelle) {
    Plan plan = lies(mitSettings(modell({stueck(1, "turnout_left", 0, 0, 0, f.roh)}), f.settings));
    graph g(plan);
    EXPECT_EQ(g.WeichenLenCm("stamm", plan.Instanzen[0]), f.stamm) << f.roh;
    EXPECT_EQ(g.WeichenLenCm("abzweig", plan.Instanzen[0]), f.abzweig) << f.roh;
  }
}

TEST(BauteilLenCm, MeasuredOrNot) {
  Plan plan =
      lies(modell({stueck(1, "straight", 0, 0, 0, R"("lenCm": 0)"),
                   stueck(2, "straight", 0, 0, 0, R"("lenCm": null)"),
                   stueck(3, "straight", 0, 0, 0, R"("lenCm": "")"),
                   stueck(4, "straight", 0, 0, 0, R"("lenCm": "abc")"),
                   stueck(5, "straight", 0, 0, 0, R"("lenCm": -1)"),
                   stueck(6, "straight", 0, 0, 0, R"("lenCm": 41)"), stueck(7, "straight", 0, 0)}));
  graph g(plan);
  // 0 is a measured length and differs from nullopt, which means not measured. The unreadable
  // "abc" becomes 0, whereas null, an empty text, a negative number, a missing member and an
  // unknown id all give nullopt.
  const std::pair<double, std::optional<double>> faelle[] = {
      {1, 0},  {2, std::nullopt}, {3, std::nullopt}, {4, 0}, {5, std::nullopt},
      {6, 41}, {7, std::nullopt}, {99, std::nullopt}};
  for (auto [id, want] : faelle) EXPECT_EQ(g.BauteilLenCm(id), want) << id;
}

TEST(GleisDazwischen, StepsAndLimits) {
  std::vector<std::string> kette;
  // 45 straights laid end to end reach from x = 0 to x = 5400.
  for (int i = 0; i < 45; ++i) kette.push_back(stueck(i + 1, "straight", 120.0 * i, 0));
  // Stands apart from the chain at y = 300, so that nothing but this turnout lies between the two
  // points of the last check.
  kette.push_back(stueck(99, "turnout_left", -120, 300));
  Plan plan = lies(modell(kette));
  graph g(plan);
  // A gap of 3 px is not filled, although straight 1 starts right there.
  EXPECT_TRUE(g.GleisDazwischen({0, 0, 0, 0}, {3, 0, 0, 0}).Linien.empty());
  auto f = g.GleisDazwischen({0, 0, 0, 0}, {600, 0, 0, 0});
  ASSERT_EQ(f.Stuecke.size(), 5u);
  EXPECT_EQ(f.Stuecke[0].ID, 1);
  EXPECT_EQ(f.Stuecke[4].Px, 120);
  EXPECT_FALSE(f.Stuecke[4].Teil);
  // All 45 straights would be needed, but the search gives up after 40 pieces and returns what it
  // has.
  EXPECT_EQ(g.GleisDazwischen({0, 0, 0, 0}, {5400, 0, 0, 0}).Stuecke.size(), 40u);
  // Stopping inside a piece cuts it there and uses only a part.
  auto teil = g.GleisDazwischen({0, 0, 0, 0}, {180, 0, 0, 0});
  ASSERT_EQ(teil.Stuecke.size(), 2u);
  EXPECT_TRUE(teil.Stuecke[1].Teil);
  // 180 - 120 = 60 px of the second straight are used.
  EXPECT_EQ(teil.Stuecke[1].Px, 60);
  // Only the turnout would lead on: no plain track reaches its far end.
  auto w = g.fuellungBis({-120, 300, 0, 0}, {0, 300, 0, 0});
  EXPECT_FALSE(w.Erreicht);
  EXPECT_TRUE(w.Linien.empty());
}

TEST(KettePolysFill, JoinsReversesAndFills) {
  Plan plan = lies(
      modell({stueck(1, "straight", 100, 0), stueck(2, "uebergabe", 500, 0, 180, R"("marke": "M")"),
              stueck(3, "uebergabe", 900, 0, 0, R"("marke": "M")")}));
  graph g(plan);
  std::vector<Punkt> a{{0, 0, 0, 0}, {100, 0, 0, 0}}, b{{100, 0, 0, 0}, {100, 50, 0, 0}};
  Kette k = g.KettePolysFill({a, b});
  // 100 px along the first polyline and 50 px along the second; the shared corner adds nothing.
  EXPECT_EQ(PolyLen(k.Linie), 150);
  ASSERT_EQ(k.Abschnitte.size(), 2u);
  EXPECT_EQ(k.Abschnitte[1].I, 1);
  EXPECT_TRUE(k.Fuellung.empty());

  // The second polyline touches the first one's start: the first is turned round.
  std::vector<Punkt> c{{0, 0, 0, 0}, {0, -30, 0, 0}};
  Kette r = g.KettePolysFill({a, c});
  EXPECT_EQ(r.Linie.front().X, 100);
  EXPECT_EQ(r.Linie.back().Y, -30);

  // A gap filled by straight 1, entered from its far end: its samples join the chain.
  std::vector<Punkt> vor{{220, 0, 0, 0}, {300, 0, 0, 0}};
  Kette f = g.KettePolysFill({{{0, 0, 0, 0}, {100, 0, 0, 0}}, vor});
  ASSERT_EQ(f.Fuellung.size(), 1u);
  EXPECT_EQ(f.Fuellung[0].ID, 1);
  EXPECT_EQ(f.Abschnitte[1].Art, "fill");
  // The fill takes up a section of its own, so the second polyline moves to section 2 but keeps
  // its input index 1.
  EXPECT_EQ(f.Abschnitte[2].I, 1);
  // 100 px given, 120 px of straight 1 and 80 px given.
  EXPECT_EQ(PolyLen(f.Linie), 300);
  for (size_t i = 1; i < f.Linie.size(); ++i)
    EXPECT_GE(std::hypot(f.Linie[i].X - f.Linie[i - 1].X, f.Linie[i].Y - f.Linie[i - 1].Y), 0.01);

  // Across the handover pair the gap is a seam.
  std::vector<Punkt> hin{{400, 0, 0, 0}, {500, 0, 0, 0}}, her{{900, 0, 0, 0}, {1000, 0, 0, 0}};
  Kette n = g.KettePolysFill({hin, her});
  // The jump from 500 to 900 is reported separately as seam length; no track lies there.
  EXPECT_EQ(n.NahtPx, 400);
  EXPECT_EQ(n.Abschnitte[1].Art, "naht");
  // A single point has no extent and contributes no line.
  EXPECT_TRUE(g.KettePolysFill({{{1, 1, 0, 0}}}).Linie.empty());
}

TEST(KettenLueckeFuellen, ReachesOnlyTheFarEnd) {
  Plan plan = lies(modell({stueck(1, "straight", 100, 0)}));
  graph g(plan);
  Kette k;
  k.Linie = {{0, 0, 0, 0}, {100, 0, 0, 0}};
  // The next polyline's near end (300) is out of reach; its far end (220) is where the
  // straight ends.
  std::vector<Punkt> naechste{{300, 0, 0, 0}, {220, 0, 0, 0}};
  g.kettenLueckeFuellen(k, naechste, k.Linie.back());
  // The polyline was turned round in place, so that the chain can go on from the end that was
  // reached.
  EXPECT_EQ(naechste.front().X, 220);
  ASSERT_EQ(k.Fuellung.size(), 1u);
  EXPECT_EQ(k.Abschnitte[0].Art, "fill");
  EXPECT_EQ(k.Linie.size(), 62u);  // the straight's 61 samples, its first one not repeated
}

struct HopFall {
  const char* name;
  // May leave out block B; the test loop then adds it on straight 3.
  std::string modell;
  // The turnouts that the hop passes, in driving order from A to B.
  std::vector<ViaWeiche> via;
  double hopCm;
  std::vector<std::string> teile;  // "art id cm gemessen"
  double straightLen = 120;        // of the plan's parameters
};

// Puts the parts into text so that a failing case shows them readably. Rounding to three decimals
// keeps tiny floating point errors out of the comparison, so that 19.9999999 still reads as 20.
std::vector<std::string> teileText(const std::vector<HopTeil>& teile) {
  std::vector<std::string> out;
  for (const HopTeil& t : teile)
    out.push_back(t.Art + " " + t.ID + " " + zahlText(std::round(t.LenCm * 1000) / 1000) +
                  (t.Gemessen ? " gemessen" : " gezeichnet"));
  return out;
}

// Blocks A (straight 1 ending at the origin) and B behind a turnout 2 at the origin.
std::string weichenPlan(const char* roh, bool abzweig, const char* settings = "{}") {
  // Port 2 is the end of the branch. Taking it from the built piece puts straight 3 exactly onto
  // it, and the heading of 30° matches the sweep of the branch.
  Port c = Bauen("turnout_right", StandardParameter(), {}).Ports[2];
  std::string b = abzweig ? stueck(3, "straight", c.X, c.Y, 30) : stueck(3, "straight", 120, 0);
  return mitSettings(
      modell({stueck(1, "straight", -120, 0), stueck(2, "turnout_right", 0, 0, 0, roh), b},
             {block("A", 1), block("B", 3)}),
      settings);
}

TEST(HopDistCm, Cases) {
  // The drawn cases use 6 px per cm, so a turnout route of 120 px is 20 cm. A measured length
  // counts only for a piece used in full: in "B beginnt im Gleis" half of the 240 px piece lies in
  // the hop, which gives 120 / 6 = 20 cm drawn and not half of the measured 41. A turnout id that
  // the plan does not contain yields no part, but the distance of 20 cm stays.
  const HopFall faelle[] = {
      {"Bloecke stossen aneinander",
       modell({stueck(1, "straight", 0, 0), stueck(3, "straight", 120, 0)}, {block("A", 1)},
              {trenn("s", 3, 0.02)}),
       {},
       0,
       {}},
      {"Weiche gezeichnet",
       weichenPlan(R"("name": "W")", false),
       {{2, "stamm"}},
       20,
       {"weiche 2 20 gezeichnet"}},
      {"Weiche gemessen gerade",
       weichenPlan(R"("lenStraight": 18.5, "lenDiverge": 21)", false),
       {{2, "stamm"}},
       18.5,
       {"weiche 2 18.5 gemessen"}},
      {"Weiche gemessen abzweigend",
       weichenPlan(R"("lenStraight": 18.5, "lenDiverge": 21)", true),
       {{2, "abzweig"}},
       21,
       {"weiche 2 21 gemessen"}},
      {"Weiche fehlt", weichenPlan(R"("name": "W")", false), {{7, "stamm"}}, 20, {}},
      {"gemessenes Gleis dazwischen",
       modell({stueck(1, "straight", -120, 0),
               stueck(4, "straight", 0, 0, 0, R"("length": 240, "lenCm": 41)"),
               stueck(3, "straight", 240, 0)},
              {block("A", 1), block("B", 3)}, {trenn("a", 1, 0.98), trenn("b", 3, 0.02)}),
       {},
       41,
       {"gleis 4 41 gemessen"}},
      {"B beginnt im Gleis",
       modell({stueck(1, "straight", -120, 0),
               stueck(3, "straight", 0, 0, 0, R"("length": 240, "lenCm": 41)")},
              {block("A", 1), block("B", 3, 0.75)}, {trenn("a", 1, 0.98), trenn("b", 3, 0.5)}),
       {},
       20,
       {"gleis 3 20 gezeichnet"}},
      {"zwei Weichen",
       // Standard straights of 60 px make the second turnout's route 60 px long.
       mitSettings(modell({stueck(1, "straight", -60, 0),
                           stueck(2, "turnout_right", 0, 0, 0, R"("lenStraight": 18.5)"),
                           stueck(5, "turnout_right", 60, 0), stueck(3, "straight", 120, 0)},
                          {block("A", 1), block("B", 3)}),
                   R"({"pxPerCm": 6})"),
       {{2, "stamm"}, {5, "stamm"}},
       28.5,
       {"weiche 2 18.5 gemessen", "weiche 5 10 gezeichnet"},
       60},
      {"Uebergabepaar",
       modell(
           {stueck(1, "straight", 0, 0), stueck(6, "uebergabe", 120, 0, 180, R"("marke": "M")"),
            stueck(7, "uebergabe", 1000, 0, 0, R"("marke": "M")"), stueck(3, "straight", 1000, 0)},
           {block("A", 1)}),
       {},
       0,
       {}},
  };
  for (const HopFall& f : faelle) {
    SCOPED_TRACE(f.name);
    std::string m = f.modell;
    // Looks for the quoted name, since most cases bring their own block B and a second one would
    // clash with it.
    if (m.find("\"B\"") == std::string::npos) {
      // Add block B on straight 3 where the case did not place it itself.
      size_t p = m.find("\"blocks\":[") + 10;
      // The comma is needed only if other blocks follow; in an empty list it would make the JSON
      // invalid.
      m.insert(p, block("B", 3) + (m[p] == ']' ? "" : ","));
    }
    Parameter p = StandardParameter();
    // Must be set before the plan is read, because the parameters go into PlanLesen.
    p.StraightLen = f.straightLen;
    Plan plan = PlanLesen(test::jsonWert(m), p);
    graph g(plan);
    const Block& a = blockNamens(plan, "A");
    HopDistanz h = g.HopDistCm(f.via, a, blockNamens(plan, "B"));
    EXPECT_NEAR(h.HopCm, f.hopCm, 1e-9);
    // The whole way is the length of the block that is left plus the hop; block B does not count.
    EXPECT_NEAR(h.WegCm, BlockCmLen(a) + f.hopCm, 1e-9);
    EXPECT_EQ(teileText(h.Teile), f.teile);
  }
}

TEST(HopDistCm, WithoutScaleOrRunLines) {
  Parameter p = StandardParameter();
  // With a standard straight of 0 px and no pxPerCm setting there is nothing to convert px into
  // cm. The straights carry their own length, so the blocks still have run lines.
  p.StraightLen = 0;
  Plan plan =
      PlanLesen(test::jsonWert(modell({stueck(1, "straight", -120, 0, 0, R"("length": 120)"),
                                       stueck(2, "turnout_right", 0, 0),
                                       stueck(3, "straight", 200, 0, 0, R"("length": 120)")},
                                      {block("A", 1), block("B", 3), block("L", 99)})),
                p);
  graph g(plan);
  HopDistanz h = g.HopDistCm({{2, "stamm"}}, plan.Bloecke[0], plan.Bloecke[1]);
  // The turnout has no measured length either, so the hop stays 0 and no part is listed.
  EXPECT_EQ(h.HopCm, 0);
  EXPECT_TRUE(h.Teile.empty());
  // Block L sits on piece 99, which the plan does not contain, so it has no run line. What remains
  // of the way is the length of A.
  HopDistanz l = g.HopDistCm({}, plan.Bloecke[0], plan.Bloecke[2]);
  EXPECT_EQ(l.WegCm, BlockCmLen(plan.Bloecke[0]));
  EXPECT_EQ(l.HopCm, 0);
  EXPECT_TRUE(l.Fuellung.empty());
}

TEST(Graph, RunsAndNeighbourhoodsOncePerBlock) {
  // Three blocks around a turnout: every hop shares the run lines of its blocks.
  Port c = Bauen("turnout_right", StandardParameter(), {}).Ports[2];
  Plan plan = lies(modell({stueck(1, "straight", -120, 0), stueck(2, "turnout_right", 0, 0),
                           stueck(3, "straight", 120, 0), stueck(4, "straight", c.X, c.Y, 30)},
                          {block("A", 1), block("B", 3), block("C", 4)}));
  graph g(plan);
  int hops = 0;
  for (int runde = 0; runde < 2; ++runde) {
    for (const Block& b : plan.Bloecke) {
      for (const Nachbarschaft& n : g.Nachbarn(b)) {
        for (const Nachbar& x : n.Nachbarn) {
          g.HopDistCm(x.Via, b, blockNamens(plan, x.BlockID));
          ++hops;
        }
      }
    }
  }
  // Four hops per round, A to B, A to C and both back. B and C are not neighbours, as no route of
  // the turnout joins its two far ends.
  EXPECT_EQ(hops, 8);
  // Eight hops ask for run lines at both of their blocks, yet each block is computed a single
  // time, even across the two rounds.
  EXPECT_EQ(g.berechnet.Laeufe, 3);
  EXPECT_EQ(g.berechnet.Nachbarschaften, 3);
  g.mitschreiben = true;
  // With recording switched on, the same query also delivers the visited places, and the counter
  // checked below stays at 3.
  EXPECT_FALSE(g.Nachbarn(plan.Bloecke[0])[0].Besucht.empty());
  EXPECT_EQ(g.berechnet.Nachbarschaften, 3);
}

}  // namespace
}  // namespace talvor::gleisgeometrie
