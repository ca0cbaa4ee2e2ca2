// The driving map's records as the train logic reads them, the sensor spans and the facing
// stamp.
#include "follower/topo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "follower/ereignis.h"
#include "follower/lauf.h"

namespace talvor::follower {
namespace {

// A file that cannot be opened is reported with its path, but the function still returns what it
// has read; the caller's parsing has to notice the rest.
std::string lesen(const std::string& pfad) {
  std::ifstream in(pfad, std::ios::binary);
  EXPECT_TRUE(in.good()) << pfad;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every member of the exported maps is read: no type is refused, and what the export wrote
// comes back when the records are written again, facing flags and scale aside.
class GoldeneKarte : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldeneKarte, ReadsEveryMemberOfTheExport) {
  const std::string text = lesen(std::string(TALVOR_KARTEN_DIR) + "/" + GetParam() + ".karte.json");
  FollowerTopo topo;
  base::Result<void> r = json::unmarshal(text, topo);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  json::Value roh;
  // The same text is read a second time without types. This raw value is the yardstick for what
  // the records must give back.
  ASSERT_TRUE(json::unmarshal(text, roh).has_value());
  EXPECT_EQ(topo.Blocks.size(), roh.find("blocks")->asArray().size());

  json::Value wieder;
  ASSERT_TRUE(json::unmarshal(*json::marshal(topo), wieder).has_value());
  json::Value::Object erwartet = roh.asObject();
  // planRev is not asked for when the written records are compared.
  erwartet.erase("planRev");
  // Members the export writes although empty are left out here; every other value matches.
  std::function<void(const json::Value&, const json::Value*, std::string)> vergleichen =
      [&](const json::Value& a, const json::Value* b, std::string pfad) {
        // The walk follows the members of the export, so an additional member in the written
        // records goes unnoticed. An ASSERT in here leaves only the current level; the levels
        // above go on with their next member.
        if (a.isObject()) {
          for (const auto& [k, v] : a.asObject()) {
            const json::Value* w = b && b->isObject() ? b->find(k) : nullptr;
            const bool leer = (v.isNumber() && v.asNumber() == 0) || (v.isBool() && !v.asBool()) ||
                              (v.isString() && v.asString().empty()) ||
                              (v.isArray() && v.asArray().empty()) ||
                              (v.isObject() && v.asObject().empty());
            // An empty member may be missing, but if it was written it is compared as well. A
            // missing lenCm of 0 passes, a missing lenCm of 20 fails on the next check.
            if (!w && leer) continue;
            ASSERT_TRUE(w) << pfad << "." << k;
            vergleichen(v, w, pfad + "." + k);
          }
        } else if (a.isArray()) {
          // Arrays must agree in length before the loop indexes into b; an element has no name by
          // which a gap could be explained.
          ASSERT_TRUE(b && b->isArray() && b->asArray().size() == a.asArray().size()) << pfad;
          for (size_t i = 0; i < a.asArray().size(); ++i)
            vergleichen(a.asArray()[i], &b->asArray()[i], pfad + "[" + std::to_string(i) + "]");
        } else {
          ASSERT_TRUE(b) << pfad;
          // Single values are compared through their JSON text, which covers numbers, strings and
          // flags alike.
          EXPECT_EQ(*json::marshal(a), *json::marshal(*b)) << pfad;
        }
      };
  vergleichen(json::Value(erwartet), &wieder, "");
}

INSTANTIATE_TEST_SUITE_P(Export, GoldeneKarte,
                         ::testing::Values("ohne_bloecke", "strecke", "bahnhof"));

TEST(FollowerMelder, ReadsABareAddressOrAnObject) {
  FollowerBlock b;
  ASSERT_TRUE(json::unmarshal(
      R"({"id":"B","melders":["3.5",{"itf":"z","addr":"3.6","lenCm":20}],"planRev":4})", b));
  ASSERT_EQ(b.Melders.size(), 2u);
  // A bare string fills only the address; interface and length keep their defaults. The planRev in
  // the block does not make the reading fail.
  EXPECT_EQ(b.Melders[0].Itf, "");
  EXPECT_EQ(b.Melders[0].Addr, "3.5");
  EXPECT_EQ(b.Melders[0].LenCm, 0);
  EXPECT_EQ(b.Melders[1].Itf, "z");
  EXPECT_EQ(b.Melders[1].Addr, "3.6");
  EXPECT_EQ(b.Melders[1].LenCm, 20);
  // Written back, both are objects.
  EXPECT_EQ(*json::marshal(b.Melders),
            R"([{"itf":"","addr":"3.5"},{"itf":"z","addr":"3.6","lenCm":20}])");

  FollowerTopo t;
  // One member of the wrong type deep inside a block fails the reading of the whole map, instead
  // of leaving the length at 0.
  EXPECT_FALSE(json::unmarshal(R"({"blocks":[{"id":"B","melders":[{"lenCm":"x"}]}]})", t));
}

TEST(MelderSpans, LayTheSectionsEndToEndOnlyWhenTheyFillTheBlock) {
  auto block = [](double len, std::vector<double> abschnitte) {
    FollowerBlock b;
    b.CmLen = len;
    for (double a : abschnitte)
      b.Melders.push_back({"", "1." + std::to_string(b.Melders.size()), a, ""});
    return b;
  };
  // The sections add up to 100 cm against a block of 100.4 cm. This small difference is accepted,
  // and the spans follow the sections: they run 0 to 40, 40 to 70 and 70 to 100, not to 100.4.
  FollowerBlock passt = block(100.4, {40, 30, 30});
  std::optional<std::vector<MelderSpan>> s = MelderSpans(&passt);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->size(), 3u);
  EXPECT_EQ((*s)[0].FromCm, 0);
  EXPECT_EQ((*s)[0].ToCm, 40);
  EXPECT_EQ((*s)[1].FromCm, 40);
  EXPECT_EQ((*s)[1].ToCm, 70);
  EXPECT_EQ((*s)[2].FromCm, 70);
  EXPECT_EQ((*s)[2].ToCm, 100);
  EXPECT_EQ((*s)[1].Melder.Addr, "1.1");

  struct Fall {
    const char* was;
    FollowerBlock b;
  };
  // Each row breaks one condition. In the second, 40 + 0 + 30 does match the block's 70 cm, so the
  // section without a length alone is the reason for the refusal.
  for (const Fall& f : {Fall{"0.6 cm too long", block(100.6, {40, 30, 30})},
                        Fall{"a section of 0 cm", block(70, {40, 0, 30})},
                        Fall{"no sections", block(100, {})}, Fall{"no length", block(0, {40})}})
    EXPECT_FALSE(MelderSpans(&f.b)) << f.was;
  EXPECT_FALSE(MelderSpans(nullptr));
}

TEST(StampFacing, FacingWhereTheTurnoutChoosesBetweenNeighbours) {
  auto hop = [](std::string ziel, std::vector<std::string> weichen) {
    FollowerHop h;
    h.Block = std::move(ziel);
    for (std::string& w : weichen) {
      FollowerVia v;
      v.ID = std::move(w);
      // Starting from true, a false afterwards can only come from stampFacing, which therefore has
      // to clear flags as well as set them.
      v.Facing = true;  // whatever the JSON said
      h.Via.push_back(v);
    }
    return h;
  };
  BlockKarte topo;
  // Seen from A, turnout 7 lies on the ways to X, Y and Z, so its position decides which neighbour
  // is reached, and all three hops are marked.
  topo["A"].Ends = {json::List<FollowerHop>{hop("X", {"7"}), hop("Y", {"7"})},
                    json::List<FollowerHop>{hop("Z", {"7"})}};
  // B trails turnout 7 (one hop through it), and turnout 8 leads both hops to the same block.
  topo["B"].Ends = {json::List<FollowerHop>{hop("A", {"7"})},
                    json::List<FollowerHop>{hop("C", {"8"}), hop("C", {"8", ""})}};
  stampFacing(topo);
  EXPECT_TRUE(topo["A"].Ends[0][0].Via[0].Facing);
  EXPECT_TRUE(topo["A"].Ends[0][1].Via[0].Facing);
  // The third hop of A through 7 leaves by the other end but reaches a third block.
  EXPECT_TRUE(topo["A"].Ends[1][0].Via[0].Facing);
  // Facing is decided for each block on its own, so the same turnout 7 can be facing from A and
  // trailing from B.
  EXPECT_FALSE(topo["B"].Ends[0][0].Via[0].Facing) << "A passes 7 facing, B trails it";
  // Turnout 8 lies on two hops, but both lead to C. Counting hops would mark it as facing; what
  // counts is different neighbours.
  EXPECT_FALSE(topo["B"].Ends[1][0].Via[0].Facing);
  EXPECT_FALSE(topo["B"].Ends[1][1].Via[0].Facing);
  EXPECT_TRUE(topo["B"].Ends[1][1].Via[1].Facing) << "a turnout without id keeps its flag";
}

TEST(FollowerLauf, AFreshRunStateKnowsNoTrainAndNoOccupiedBlock) {
  followerLauf l = neuerFollowerLauf();
  EXPECT_TRUE(l.topo.empty());
  EXPECT_TRUE(l.blockOcc.empty());
  EXPECT_TRUE(l.trainSt.empty());
  EXPECT_FALSE(l.occSeeded);
  followerTrainState st;
  // A new state has no driving direction yet, and -1 keeps that apart from the valid ends 0 and 1.
  EXPECT_EQ(st.ForwardEnd, -1);
  EXPECT_TRUE(st.ArmDirty);
  EXPECT_FALSE(st.SegDirty);
}

TEST(FollowerEvent, LeavesOutEmptyMembersButWritesSetOptionalsAsZero) {
  // Step, Cm and CmS are set to zero on purpose. They must appear in the text, while members not
  // named here must be missing from it.
  FollowerEvent e{.Train = "t1",
                  .Block = "B1",
                  .EntryEnd = 1,
                  .Ts = 1767225600000,
                  .Step = 0,
                  .Dir = -1,
                  .Cm = 0.0,
                  .CmS = 0.0};
  EXPECT_EQ(*json::marshal(e),
            R"({"train":"t1","block":"B1","entryEnd":1,"ts":1767225600000,"step":0,"dir":-1,)"
            R"("cm":0,"cmS":0})");
}

}  // namespace
}  // namespace talvor::follower
