/*
 * Reads small JSON plans through PlanLesen and checks that damaged input becomes a usable plan
 * with default values and a sorted list of findings instead of an abort. The value readers that do
 * the converting are also tested on their own, for wrong types and null pointers. The last test
 * goes further and builds a graph from a plan with absurd sizes, to show that sampling and
 * neighbour search stay bounded.
 */
#include "gleisgeometrie/plan.h"

#include <gtest/gtest.h>

#include "gleisgeometrie/graph.h"
#include "plan_fixture.h"

namespace talvor::gleisgeometrie {
namespace {

using test::jsonWert;
using test::lies;

TEST(PlanLesen, EmptyOrAbsentModel) {
  Parameter p = StandardParameter();
  // The caller's gauge must come through in every case, also in the last text, where settings has
  // the wrong type.
  p.Gauge = 16.5;
  // These are no value, an empty object, wrong types at the top, and an object whose members have
  // the wrong type. None of them counts as a finding.
  for (const char* text : {"null", "{}", "[]", "7", "{\"insts\":5,\"settings\":[]}"}) {
    Plan plan = PlanLesen(jsonWert(text), p);
    EXPECT_TRUE(plan.Instanzen.empty()) << text;
    EXPECT_TRUE(plan.Bloecke.empty());
    EXPECT_TRUE(plan.Trennstellen.empty());
    EXPECT_TRUE(plan.Einstellungen.empty());
    EXPECT_TRUE(plan.Befunde.empty());
    EXPECT_EQ(plan.Parameter.Gauge, 16.5);
  }
}

TEST(PlanLesen, MalformedPlanReadsWithDefaultsAndSortedFindings) {
  Plan plan = lies(R"({
    "insts": [
      7,
      {"id": "x", "type": "straight"},
      {"id": 3},
      {"id": 4, "type": "curve", "opts": {"Rkey": "turnoutR", "R": 99, "dir": -1}},
      {"id": 5, "type": "curve", "opts": {"Rkey": "gross", "R": 99}},
      {"id": 6, "type": "bogen_left", "opts": {"stubB": null, "abgaenge": [0, 2.7, "x", 5],
                                            "antriebe": 1.9, "raster": -2.5}},
      {"id": 7, "type": "flex", "a": {"x": 1, "y": 2, "angle": 3}},
      {"id": 8, "type": "flex", "a": {"x": 1}, "b": {"x": 9, "y": 2, "angle": 180},
       "mids": [{"u": 0.5, "v": 3}, 4, {"u": 0.25}]},
      {"id": 9, "type": "turnout_left", "dock": {"B": {"id": 8, "port": "A"}, "C": 3}},
      {"id": 10, "type": "straight", "dock": {"A": 1}},
      {"id": 4, "type": "buffer"}
    ],
    "separators": [{"id": "s1", "pieceId": 99, "line": 1.9, "t": 0.5}, "kaputt"],
    "blocks": [
      {"id": "b2", "anchor": {"pieceId": 4, "line": 0, "t": 0.5}, "sensors": ["3.1", {"addr": " LN 5 "}]},
      {"id": "B9", "sensors": []},
      {"id": 12, "anchor": {"pieceId": 42}},
      false
    ],
    "settings": {"pxPerCm": 6}
  })");

  // The order is by bytes, so "Block" comes before "blocks", and the two lines with a double space
  // come before "Block B9". The double space is the empty name of the block whose id is the number
  // 12. Numbers in brackets are positions in the JSON array, counted from 0.
  EXPECT_EQ(plan.Befunde, (std::vector<std::string>{
                              "Bauteil 3 ohne Art",
                              "Bauteil 5: unbekannter Radius-Name \"gross\"",
                              "Block  haengt an Bauteil 42, das es nicht gibt",
                              "Block  hat keinen Melder",
                              "Block B9 hat keinen Melder",
                              "Block B9 ohne Anker \u2014 er liegt an keinem Gleis",
                              "Flexgleis 7 ohne beide Enden",
                              "Trennstelle s1 sitzt auf Bauteil 99, das es nicht gibt",
                              "blocks[3] ist kein Objekt",
                              "insts[0] ist kein Objekt",
                              "separators[1] ist kein Objekt",
                          }));

  // Of eleven entries only the bare 7 is dropped. Pieces without a kind, with a text id or with a
  // repeated id stay in the plan.
  ASSERT_EQ(plan.Instanzen.size(), 10u);
  EXPECT_EQ(plan.Instanzen[0].ID, 0);  // a text id
  const Instanz& k = *plan.nachInstanz(4);
  EXPECT_EQ(k.Art, "curve");  // the first of two pieces with id 4
  // A radius name takes precedence over the number beside it: turnoutR gives 220 although the text
  // says R 99.
  EXPECT_EQ(k.Opts.R, 220);
  EXPECT_EQ(k.Opts.Dir, -1);
  EXPECT_EQ(k.RKey, "turnoutR");
  // An unknown radius name gives 0 and does not fall back to the 99 in the text.
  EXPECT_EQ(plan.nachInstanz(5)->Opts.R, 0);

  const Optionen& o = plan.nachInstanz(6)->Opts;
  // A member that is present but null counts as given and reads as 0; an absent one stays without
  // a value.
  ASSERT_TRUE(o.StubB);
  EXPECT_EQ(*o.StubB, 0);
  EXPECT_FALSE(o.StubC);
  // Fractions are cut towards zero, so 2.7 becomes 2 and, below, -2.5 becomes -2. The text "x" is
  // left out, not read as 0.
  EXPECT_EQ(o.Abgaenge, (std::vector<int64_t>{0, 2, 5}));
  EXPECT_EQ(o.Antriebe, 1);
  EXPECT_EQ(o.Raster, -2);

  // With end b absent no flex geometry is built at all, not one with a default end.
  EXPECT_FALSE(plan.nachInstanz(7)->Flex);
  const auto& f = plan.nachInstanz(8)->Flex;
  ASSERT_TRUE(f);
  EXPECT_EQ(f->A.X, 1);
  EXPECT_EQ(f->A.Winkel, 0);
  EXPECT_EQ(f->B.Winkel, 180);
  // The bare 4 between the two points is dropped, so the point with u 0.25 moves up to index 1.
  ASSERT_EQ(f->Mids.size(), 2u);
  EXPECT_EQ(f->Mids[1].U, 0.25);
  EXPECT_EQ(f->Mids[1].V, 0);

  const auto& dock = plan.nachInstanz(9)->Dock;
  ASSERT_TRUE(dock);
  // The entry for C is a number, not an object, and is dropped without harming B.
  ASSERT_EQ(dock->size(), 1u);
  EXPECT_EQ(dock->at("B").ID, 8);
  EXPECT_EQ(dock->at("B").Port, "A");
  // If no dock entry is usable the optional stays empty, yet the raw member is kept in Rohes.
  EXPECT_FALSE(plan.nachInstanz(10)->Dock);
  EXPECT_EQ(plan.nachInstanz(10)->Rohes.count("dock"), 1u);

  // The separator stays in the plan although its piece 99 does not exist; it only causes a
  // finding.
  ASSERT_EQ(plan.Trennstellen.size(), 1u);
  EXPECT_EQ(plan.Trennstellen[0].Line, 1);
  ASSERT_EQ(plan.Bloecke.size(), 3u);
  const Block& b2 = plan.Bloecke[0];
  ASSERT_EQ(b2.Melder.size(), 1u);
  // Only the sensor given as an object counts; the bare text "3.1" is dropped. The address is
  // brought to one form: LN 5 becomes 10005 with .1 for the input that was not given.
  EXPECT_EQ(b2.Melder[0].Addr, "10005.1");
  EXPECT_EQ(b2.Anker.PieceID, 4);
  EXPECT_EQ(plan.Bloecke[2].ID, "");  // a numeric id
  EXPECT_EQ(plan.Einstellungen.count("pxPerCm"), 1u);
}

TEST(PlanLesen, LengthIsCopiedIntoOptions) {
  // The length stands beside opts in the JSON, not inside it, and must still arrive in Opts.Len.
  Plan plan = lies(R"({"insts": [{"id": 1, "type": "straight", "length": 60, "name": "G1"}]})");
  EXPECT_EQ(plan.Instanzen[0].Opts.Len, 60);
  EXPECT_EQ(plan.Instanzen[0].Name, "G1");
}

TEST(ValueReaders, Fallbacks) {
  json::Value n = 2.5, s = "a", l = json::Value::Array{1.9, "x", -2.9};
  EXPECT_EQ(zahl(&n), 2.5);
  EXPECT_EQ(zahl(&s), 0);
  EXPECT_EQ(zahl(nullptr), 0);
  EXPECT_EQ(text(&s), "a");
  EXPECT_EQ(text(&n), "");
  EXPECT_EQ(liste(&l).size(), 3u);
  EXPECT_TRUE(liste(&n).empty());
  // Items that are not numbers shorten the list, so positions in the result need not match those
  // in the input.
  EXPECT_EQ(ganzeZahlen(&l), (std::vector<int64_t>{1, -2}));
  json::Value adr = " can 3.2 ", frei = "  Gleis 4 ";
  // The spaces go, and can 3.2 becomes 20003.2 with its input number kept. Text that is no known
  // address, as in the next check, is only trimmed.
  EXPECT_EQ(melderAdresse(&adr), "20003.2");
  EXPECT_EQ(melderAdresse(&frei), "Gleis 4");
}

TEST(KreuzungIDs, OnlyCrossings) {
  Plan plan = lies(R"({"insts": [{"id": 12, "type": "crossing"}, {"id": 1.5, "type": "crossing"},
                                 {"id": 3, "type": "dkw"}]})");
  // The ids are compared as text, so a fractional id keeps its fraction and 1.5 sorts before 12.
  // The dkw is not counted as a crossing.
  EXPECT_EQ(plan.KreuzungIDs(), (std::set<std::string>{"1.5", "12"}));
}

TEST(PlanLesen, CorruptSizesStayBounded) {
  // Lengths and radii far beyond any drawing must not turn into billions of samples.
  Plan plan = lies(R"({
    "insts": [
      {"id": 1, "type": "straight", "length": 1e12},
      {"id": 2, "type": "curve", "opts": {"R": 1e15, "deg": 90}},
      {"id": 3, "type": "flex", "a": {"x": 0, "y": 0, "angle": 0},
       "b": {"x": 1e9, "y": 1e9, "angle": 0}},
      {"id": 4, "type": "flex", "a": {"x": 0, "y": 0, "angle": 0},
       "b": {"x": 1e9, "y": 5, "angle": 180}, "mids": [{"u": 0.5, "v": 1e8}]},
      {"id": 5, "type": "straight", "length": 1e300, "rot": 1e300}
    ],
    "blocks": [{"id": "A", "anchor": {"pieceId": 1, "t": 0.5}, "sensors": [{"addr": "1"}]},
               {"id": "F", "anchor": {"pieceId": 4, "t": 0.5}, "sensors": [{"addr": "2"}]}]
  })");
  graph g(plan);
  for (const Instanz& i : plan.Instanzen)
    for (const Linie& l : g.linien.linien(i.ID)) EXPECT_LE(l.Pts.size(), 200002u) << i.ID;
  // The result does not matter here; the search only has to come to an end on these sizes.
  for (const Block& b : plan.Bloecke) g.Nachbarn(b);
  // The straight of 1e12 px is cut to 100000 steps, which makes 100001 points with the starting
  // one.
  EXPECT_EQ(g.linien.linien(1)[0].Pts.size(), 100001u);
}

}  // namespace
}  // namespace talvor::gleisgeometrie
