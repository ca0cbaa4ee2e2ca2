/*
 * Checks how long the track of a block is, from its drawn pieces up to the centimetres reported
 * per sensor. The first tests link pieces into a run with LaufOrdnung and BlockLauf and trim it
 * with AufSpannenKuerzen, in pixels along the drawing. The middle ones derive the scale in pixels
 * per centimetre and use it to estimate blocks that have no measured sensor. The last ones take
 * parsed blocks alone and cover standard length, source of the length, scaling and rounding. A
 * graph refers to the plan it was built from, so the plan is a named local that outlives it.
 */
#include "gleisgeometrie/laengen.h"

#include <gtest/gtest.h>

#include "gleisgeometrie/graph.h"
#include "plan_fixture.h"

namespace talvor::gleisgeometrie {
namespace {

using test::block;
using test::jsonWert;
using test::lies;
using test::modell;
using test::stueck;
using test::trenn;

// Reduces a run to its piece ids, so that order and dropped pieces are compared in one
// expectation.
std::vector<double> ids(const std::vector<Laufstueck>& lauf) {
  std::vector<double> out;
  for (const Laufstueck& l : lauf) out.push_back(l.ID);
  return out;
}

TEST(PolyLen, Degenerate) {
  EXPECT_EQ(PolyLen({}), 0);
  EXPECT_EQ(PolyLen({{1, 2, 0, 0}}), 0);
  EXPECT_EQ(PolyLen({{1, 2, 0, 0}, {1, 2, 0, 0}}), 0);
  // Two legs, 5 px (3-4-5 triangle) and then 4 px back up, add up to 9; the distance from first to
  // last point would be 3.
  EXPECT_EQ(PolyLen({{0, 0, 0, 0}, {3, 4, 0, 0}, {3, 0, 0, 0}}), 9);
}

// LaufOrdnung reports each piece as it is passed, with Dir -1 when entered at its B end. BlockLauf
// goes further and turns the samples round as well, so its pieces read Dir 1 and can be walked
// front to back.
TEST(BlockLauf, TwoStraightsInSpanOrder) {
  Plan plan =
      lies(modell({stueck(1, "straight", 0, 0), stueck(2, "straight", 120, 0)}, {block("B", 2)}));
  graph g(plan);
  // The anchor's straight comes first; its A end is linked, so it is entered at B.
  auto roh = g.LaufOrdnung({2, 1});
  ASSERT_EQ(roh.size(), 2u);
  EXPECT_EQ(roh[0].ID, 2);
  EXPECT_EQ(roh[0].Dir, -1);
  // S0 is the distance from the start of the run to the start of the piece, so the second piece
  // begins where the first one's length ends.
  EXPECT_EQ(roh[1].S0, roh[0].Len);
  const auto& lauf = g.BlockLauf(plan.Bloecke[0]);
  ASSERT_EQ(lauf.size(), 2u);
  EXPECT_EQ(lauf[0].Dir, 1);
  EXPECT_EQ(lauf[0].Proben.front().X, 240);  // reversed into run direction
  EXPECT_EQ(lauf[1].S0, 120);
  EXPECT_EQ(LaufLaengePx(lauf), 240);
}

TEST(LaufOrdnung, LinksLoopsAndDuplicates) {
  // Ends link only when they are less than 8 px apart: a gap of 7.9 gives a run of two pieces,
  // exactly 8.0 leaves the first piece alone.
  for (auto [gap, n] : {std::pair{7.9, 2u}, std::pair{8.0, 1u}}) {
    Plan plan = lies(modell({stueck(1, "straight", 0, 0), stueck(2, "straight", 120 + gap, 0)}));
    graph g(plan);
    EXPECT_EQ(g.LaufOrdnung({1, 2}).size(), n) << gap;
  }

  // A closed ring has no free end to start from, so the run begins at the first id asked for, here
  // 5, in its own direction, and still ends after twelve pieces.
  std::vector<std::string> ring = test::ring();
  Plan kreis = lies(modell(ring));
  graph k(kreis);
  auto lauf = k.LaufOrdnung({5, 6, 7, 8, 9, 10, 11, 12, 1, 2, 3, 4});
  ASSERT_EQ(lauf.size(), 12u);
  EXPECT_EQ(lauf[0].ID, 5);
  EXPECT_EQ(lauf[0].Dir, 1);
  EXPECT_EQ(lauf[1].ID, 6);

  // Pieces 4 and 3 both cover x from 0 to 120, one of them turned by 180 degrees. Only one may
  // count towards the length; 3 stays although 4 is listed first.
  Plan doppelt = lies(modell({stueck(4, "straight", 0, 0), stueck(3, "straight", 120, 0, 180),
                              stueck(9, "straight", 120, 0)}));
  graph d(doppelt);
  EXPECT_EQ(ids(d.LaufOrdnung({4, 3, 9})), (std::vector<double>{3, 9}));

  // The run holds what is connected to its start: piece 2 lies 380 px beyond the end of piece 1,
  // turnout 3 is as far off the track, and id 77 does not exist.
  Plan getrennt = lies(modell({stueck(1, "straight", 0, 0), stueck(2, "straight", 500, 0),
                               stueck(3, "turnout_left", 900, 0)}));
  graph t(getrennt);
  EXPECT_EQ(ids(t.LaufOrdnung({1, 2, 3, 77})), std::vector<double>{1});
}

// Spans are fractions of a piece, turned into sample indexes by rounding. With nine samples 2 px
// apart, 0.25 to 0.75 becomes index 2 to 6: five samples from x = 4 to x = 12, 8 px long.
TEST(AufSpannenKuerzen, Stretches) {
  std::vector<Punkt> neun;
  for (int i = 0; i < 9; ++i) neun.push_back({i * 2.0, 0, 0, 0});
  std::vector<Laufstueck> lauf{{1, 1, 0, 16, neun}, {2, -1, 16, 16, neun}};
  auto k = AufSpannenKuerzen(lauf, {{1, 0, 0.25, 0.75}, {2, 0, 0.5, 0.51}});
  ASSERT_EQ(k.size(), 2u);
  EXPECT_EQ(k[0].Proben.size(), 5u);
  EXPECT_EQ(k[0].Proben.front().X, 4);
  EXPECT_EQ(k[0].Len, 8);
  // 0.5 and 0.51 times 8 steps give 4 and 4.08, both index 4, which would leave a single sample
  // without length.
  EXPECT_EQ(k[1].Proben.size(), 9u);  // the rounded bounds meet: the whole piece
  EXPECT_EQ(k[1].Proben.front().X, 16);
  EXPECT_EQ(k[1].Dir, 1);
  // Trimming recomputes the offsets: the second piece now starts after the 8 px left of the first,
  // not at its former 16.
  EXPECT_EQ(k[1].S0, 8);

  // A stretch below 1 px is dropped; dropping all gives the untrimmed run back.
  std::vector<Laufstueck> kurz{{1, 1, 0, 0.5, {{0, 0, 0, 0}, {0.5, 0, 0, 0}}}};
  EXPECT_EQ(AufSpannenKuerzen(kurz, {{1, 0, 0, 1}}).size(), 1u);
  EXPECT_EQ(AufSpannenKuerzen(kurz, {{1, 0, 0, 1}})[0].Len, 0.5);
  // No span names a piece of the run, or there is no span: the run comes back whole, not empty.
  EXPECT_EQ(AufSpannenKuerzen(lauf, {{3, 0, 0, 1}}).size(), 2u);
  EXPECT_EQ(AufSpannenKuerzen(lauf, {}).size(), 2u);
}

TEST(BlockLauf, TurntableBridge) {
  Plan plan = lies(modell({stueck(1, "turntable", 0, 0)}, {block("D", 1)}));
  graph g(plan);
  const auto& lauf = g.BlockLauf(plan.Bloecke[0]);
  ASSERT_EQ(lauf.size(), 1u);
  EXPECT_NEAR(lauf[0].Len, 140, 1e-9);
}

// A block on straight `piece` with one sensor of the given length in cm.
std::string messBlock(int piece, const std::string& sensorLen) {
  // An empty sensorLen leaves the key "len" out, which differs from a length of 0.
  return "{\"id\":\"M" + std::to_string(piece) +
         "\",\"anchor\":{\"pieceId\":" + std::to_string(piece) +
         ",\"line\":0,\"t\":0.5},\"sensors\":[{\"addr\":\"1." + std::to_string(piece) + "\"" +
         (sensorLen.empty() ? "" : ",\"len\":" + sensorLen) + "}]}";
}

// Gives one straight per pair of pixels and centimetres, each with its own block and measured
// sensor. The rows lie 500 px apart, so the straights never link and each pair yields its own
// quotient.
Plan messPlan(const std::vector<std::pair<double, double>>& pxUndCm, const std::string& settings) {
  std::vector<std::string> insts, blocks;
  for (size_t i = 0; i < pxUndCm.size(); ++i) {
    int id = static_cast<int>(i) + 1;
    insts.push_back(
        stueck(id, "straight", 0, 500.0 * id, 0, "\"length\":" + zahlText(pxUndCm[i].first)));
    blocks.push_back(messBlock(id, zahlText(pxUndCm[i].second)));
  }
  std::string m = modell(insts, blocks);
  // Drops the closing brace of the model text so that the settings can be appended to the same
  // JSON object.
  m.pop_back();
  return lies(m + ",\"settings\":" + settings + "}");
}

// The order of sources is a positive number in pxPerCm, then the median of at least three measured
// blocks, then the gauge, with 6 for an unknown or absent gauge. An even count takes the upper
// middle value: 120/24, 120/20, 140/20 and 120/15 give 5, 6, 7, 8 and so 7, not 6.5.
TEST(PxProCm, Sources) {
  struct {
    const char* name;
    std::vector<std::pair<double, double>> bloecke;
    const char* settings;
    double want;
  } faelle[] = {
      {"H0", {}, R"({"gauge": "H0"})", 6},
      {"unbekannte Spur", {}, R"({"gauge": "Q"})", 6},
      {"N", {}, R"({"gauge": "N"})", 120 / 11.1},
      {"0", {}, R"({"gauge": "0"})", 4},
      {"Median von 5 6 7 8", {{120, 24}, {120, 20}, {140, 20}, {120, 15}}, "{}", 7},
      {"Median von 5 6 100", {{120, 24}, {120, 20}, {1000, 10}}, "{}", 6},
      {"zwei reichen nicht", {{120, 24}, {120, 20}}, R"({"gauge": "0"})", 4},
      {"zu kurze zaehlen nicht", {{120, 24}, {120, 20}, {120, 2}}, "{}", 6},
      {"pxPerCm gewinnt", {{120, 24}, {120, 20}, {140, 20}}, R"({"pxPerCm": 7.5})", 7.5},
      {"pxPerCm 0", {}, R"({"pxPerCm": 0})", 6},
      {"pxPerCm Text", {}, R"({"pxPerCm": "9"})", 6},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    Plan plan = messPlan(f.bloecke, f.settings);
    graph g(plan);
    EXPECT_NEAR(g.PxProCm(), f.want, 1e-9);
    // The flag is set whichever source supplied the scale, the fallback included.
    EXPECT_TRUE(g.ppcDa);
  }
}

// 1203 px at 6 px per cm are 200.5 cm, rounded to 201. The measured block M alone is too few for a
// median, so the gauge sets the scale; its own 600/90 would give about 180 cm.
TEST(LaengenSchaetzen, StandardBlockFromTheDrawing) {
  Plan plan = lies(R"({"insts": [{"id": 1, "type": "straight", "length": 1203},
                                 {"id": 2, "type": "straight", "length": 600, "py": 300}],
                       "blocks": [{"id": "S", "anchor": {"pieceId": 1, "t": 0.5},
                                   "sensors": [{"addr": "1.1"}]},
                                  {"id": "M", "anchor": {"pieceId": 2, "t": 0.5},
                                   "sensors": [{"addr": "1.2", "len": 90}]}],
                       "settings": {"gauge": "H0"}})");
  graph g(plan);
  EXPECT_EQ(plan.Bloecke[0].SchaetzCm, 201);
  EXPECT_EQ(BlockCmLen(plan.Bloecke[0]), 201);
  EXPECT_EQ(plan.Bloecke[1].SchaetzCm, 0);  // measured blocks keep their own length
  EXPECT_EQ(BlockCmLen(plan.Bloecke[1]), 90);
  EXPECT_EQ(BlockLenFaktor(plan.Bloecke[1]), 1);
}

Block blockAus(std::string_view text) {
  Plan plan = lies(std::string(R"({"insts": [{"id": 1, "type": "straight"}], "blocks": [)") +
                   std::string(text) + "]}");
  // Returns a copy, since the plan ends with this function; at() throws if the parser kept no
  // block.
  return plan.Bloecke.at(0);
}

// The sensor sum must lie less than 0.5 cm from the standard length, which is 200 unless blockLen
// sets another: 100 + 99.6 passes, 199.5 does not. A stated source outweighs the sum: "std" makes
// 75 cm standard, while "hand" or "eich" rules out even an exact 200.
TEST(BlockIstStandard, Rules) {
  Plan leer = lies("{}");
  Plan lang = lies(R"({"settings": {"blockLen": 150}})");
  struct {
    const char* block;
    const Plan* plan;
    bool standard;
  } faelle[] = {
      {R"({"id": "a", "sensors": [{"len": 100}, {"len": 99.6}]})", &leer, true},
      {R"({"id": "a", "sensors": [{"len": 199.5}]})", &leer, false},
      {R"({"id": "a", "sensors": [{"len": 150.2}]})", &lang, true},
      {R"({"id": "a", "sensors": [{"addr": "1.1"}]})", &leer, true},
      {R"({"id": "a", "lenSource": "std", "sensors": [{"len": 75}]})", &leer, true},
      {R"({"id": "a", "lenSource": "hand", "sensors": [{"len": 75}]})", &leer, false},
      {R"({"id": "a", "lenSource": "hand", "sensors": [{"len": 200}]})", &leer, false},
      {R"({"id": "a", "sensors": [{"len": 200, "lenSource": "eich"}]})", &leer, false},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(blockIstStandard(*f.plan, blockAus(f.block)), f.standard) << f.block;
}

// One "eich" among the sensors decides for the block, whereas "hand" must stand on every sensor.
// The block's own entry counts only while no sensor names a source.
TEST(BlockLenQuelle, FromSensors) {
  const std::pair<const char*, const char*> faelle[] = {
      {R"({"sensors": [{"lenSource": "hand"}, {"lenSource": "hand"}, {}]})", ""},
      {R"({"sensors": [{"lenSource": "hand"}, {"lenSource": "eich"}, {}]})", "eich"},
      {R"({"sensors": [{"lenSource": "hand"}, {"lenSource": "hand"}]})", "hand"},
      {R"({"lenSource": "alt", "sensors": [{}]})", "alt"},
      {R"({"lenSource": "alt", "sensors": [{"lenSource": "x"}]})", ""},
  };
  for (auto [b, want] : faelle) EXPECT_EQ(BlockLenQuelle(blockAus(b)), want) << b;
}

// The factor is estimate over sensor sum, 150 / 200 = 0.75, and applies alike to sensor lengths
// and stopping distances: 100 becomes 75 and 50 becomes 37.5.
TEST(BlockLenFaktor, ScalesSensorsAndStops) {
  Block b = blockAus(R"({"sensors": [{"addr": "1.1", "len": 100, "role": "halt"},
                                     {"addr": "1.2", "len": 100}]})");
  b.SchaetzCm = 150;
  EXPECT_EQ(BlockLenFaktor(b), 0.75);
  EXPECT_EQ(haltSkaliert(50, b), 37.5);
  auto m = melderListeMit("itf", b);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].LenCm, 75);
  EXPECT_EQ(m[0].Rolle, "halt");
  EXPECT_EQ(m[0].Itf, "itf");

  Block eins = blockAus(R"({"sensors": [{"addr": "1.1", "len": 12.36}, {"addr": 0},
                                        {"len": 5}, {"addr": "1.4", "len": -3}],
                            "melder": ["LN 7", "", 5]})");
  // Without an estimate the factor is 1 and the stopping distance stays unrounded, while listed
  // sensor lengths are rounded to tenths (12.36 to 12.4).
  EXPECT_EQ(haltSkaliert(12.345, eins), 12.345);
  auto l = melderListeMit("z", eins);
  // The sensor without an "addr" key is left out, and so are the empty and the numeric entry of
  // "melder"; three sensors and "LN 7" remain.
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].LenCm, 12.4);
  EXPECT_EQ(l[1].Addr, "");  // a key "addr" without usable text is still listed
  EXPECT_EQ(l[2].Addr, "1.4");
  EXPECT_EQ(l[2].LenCm, 0);
  EXPECT_EQ(l[3].Addr, "10007.1");
  // A block without sensors has the raw length 1 rather than 0, so it can still serve as a
  // divisor.
  EXPECT_EQ(BlockCmLenRoh(blockAus(R"({"sensors": []})")), 1);
}

// 0.25 is exact in binary and thus a true tie: rounding to even would give 0.2, rounding up would
// give -0.2 for the negative one.
TEST(AufZehntel, HalfAwayFromZero) {
  EXPECT_EQ(aufZehntel(0.25), 0.3);
  EXPECT_EQ(aufZehntel(-0.25), -0.3);
  EXPECT_EQ(aufZehntel(12.36), 12.4);
}

}  // namespace
}  // namespace talvor::gleisgeometrie
