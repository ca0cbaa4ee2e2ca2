/*
 * Checks how buildings of kind "bue" are read from a plan and turned into map entries: the blocks
 * they cross with the stretch covered, their barriers, name and times. Most cases go through
 * bueListe, which puts the given buildings into a small fixed plan, builds the graph and returns
 * each entry as JSON text. Field order and left-out fields are therefore part of what is tested.
 * Reading and barrier parsing are also tested directly, without a graph.
 */
#include "gleisgeometrie/bue.h"

#include <gtest/gtest.h>

#include "plan_fixture.h"

namespace talvor::gleisgeometrie {
namespace {

using test::lies;
using test::stueck;

// The text in mehr is inserted raw before the closing brace, so it must be complete JSON members
// without a leading comma.
std::string bue(double px, double py, double rot, std::string_view mehr = "") {
  return R"({"kind":"bue","id":"x","px":)" + zahlText(px) + ",\"py\":" + zahlText(py) +
         ",\"rot\":" + zahlText(rot) + (mehr.empty() ? "" : ",") + std::string(mehr) + "}";
}

// Three straight pieces (0,0)–(360,0) in one block of 720 cm: 2 cm per px. Piece 9 lies in no
// block.
std::vector<std::string> bueListe(const std::vector<std::string>& bues) {
  Plan plan = lies(R"({"insts":[)" +
                   test::verbunden({stueck(1, "straight", 0, 0), stueck(2, "straight", 120, 0),
                                    stueck(3, "straight", 240, 0), stueck(9, "straight", 0, 300)}) +
                   R"(],"blocks":[{"id":"B","anchor":{"pieceId":2,"t":0.5},)"
                   R"("sensors":[{"addr":"1.1","len":720}]}],"buildings":[)" +
                   test::verbunden(bues) + "]}");
  graph g(plan);
  std::vector<std::string> out;
  for (const KartenBue& k : BueListe(g)) out.push_back(*json::marshal(k));
  return out;
}

TEST(Bue, CrossedBlocksAndTheStretchCovered) {
  // The position in cm is twice the X value, and the stretch is cut at the block's ends: at X = 5
  // it would run from -16 to 36 and is listed as 0 to 36. For a flat angle the half width is
  // divided by the sine, but by no less than 0.2: 13 / 0.2 = 65 px = 130 cm each side.
  struct {
    std::string bue;
    std::string karte;
  } faelle[] = {
      // At right angles, scale 1: 13 px half width = 26 cm each side.
      {bue(180, 0, 90), R"({"id":"x","kreuzt":[{"block":"B","cm":360,"von":334,"bis":386}]})"},
      {bue(5, 0, 270), R"({"id":"x","kreuzt":[{"block":"B","cm":10,"von":0,"bis":36}]})"},
      {bue(355, 0, 90), R"({"id":"x","kreuzt":[{"block":"B","cm":710,"von":684,"bis":720}]})"},
      // At 5° the sine floor of 0.2 allows five half widths.
      {bue(180, 0, 5), R"({"id":"x","kreuzt":[{"block":"B","cm":360,"von":230,"bis":490}]})"},
      {bue(180, 0, 0.5, R"("scale":2)"),
       R"({"id":"x","kreuzt":[{"block":"B","cm":360,"von":100,"bis":620}]})"},
      // On the seam of two pieces: one entry.
      {bue(120, 0, 90), R"({"id":"x","kreuzt":[{"block":"B","cm":240,"von":214,"bis":266}]})"},
      {bue(121, 0, 90), R"({"id":"x","kreuzt":[{"block":"B","cm":242,"von":216,"bis":268}]})"},
      // Outside every block.
      {bue(60, 300, 90), R"({"id":"x","ohneBlock":["9"]})"},
      // Too short to reach the track (span 30 gives 60 px): nothing.
      {bue(180, 40, 90, R"("span":30)"), R"({"id":"x"})"},
      {bue(180, 25, 90), R"({"id":"x","kreuzt":[{"block":"B","cm":360,"von":334,"bis":386}]})"},
  };
  for (const auto& f : faelle) EXPECT_EQ(bueListe({f.bue}), std::vector<std::string>{f.karte});
}

TEST(Bue, ReadFromTheBuildings) {
  Plan p = lies(R"({"buildings":[{"kind":"haus","id":"h"},{"id":"ohne"},5,
      {"kind":"bue","id":12.5,"px":1,"py":2,"rot":"x"},
      {"kind":"bue","span":30,"scale":0},
      {"kind":"bue","id":"b","span":-20,"scale":-2},
      {"kind":"bue","id":true,"span":200}]})");
  // The house, the object without a kind and the bare number are skipped without an error, so four
  // entries remain.
  ASSERT_EQ(p.Bues.size(), 4u);
  EXPECT_EQ(p.Bues[0].ID, "12.5");
  EXPECT_EQ(p.Bues[0].Rot, 0);
  EXPECT_EQ(p.Bues[0].Span, 110);
  EXPECT_EQ(p.Bues[0].Scale, 1);
  EXPECT_EQ(p.Bues[1].ID, "");
  // A span below 60 is raised to 60, even a negative one, while a missing span gives 110. A scale
  // of 0 becomes 1, but a negative scale is kept.
  EXPECT_EQ(p.Bues[1].Span, 60);
  EXPECT_EQ(p.Bues[1].Scale, 1);
  EXPECT_EQ(p.Bues[2].Span, 60);
  EXPECT_EQ(p.Bues[2].Scale, -2);
  EXPECT_EQ(p.Bues[3].ID, "");
  EXPECT_EQ(p.Bues[3].Span, 200);
  auto [a, b] = BueSpann(p.Bues[0]);
  // The default span of 110 is laid half to each side of the centre at X = 1, along the X axis as
  // the rotation is 0.
  EXPECT_DOUBLE_EQ(a.X, -54);
  EXPECT_DOUBLE_EQ(b.X, 56);
  EXPECT_DOUBLE_EQ(a.Y, 2);
}

TEST(Bue, Barriers) {
  // The address range depends on the protocol: pv takes 0 to 255, dcc 1 to 2048. Aspects are kept
  // only for pv and only as whole numbers from 0 to 15. An unusable value is dropped alone; the
  // barrier vanishes when neither an address nor an interface is left. A missing or unknown
  // protocol becomes dcc.
  struct {
    const char* roh;
    const char* karte;  // "" for none
  } faelle[] = {
      {R"({"swProto":"pv","swAddr":0})", R"({"proto":"pv","addr":0})"},
      {R"({"swProto":"pv","swAddr":255,"aspZu":15,"aspAuf":0})",
       R"({"proto":"pv","addr":255,"aspZu":15,"aspAuf":0})"},
      {R"({"swProto":"pv","swAddr":256,"swInterfaceId":" pv1 ","aspZu":16,"aspAuf":3.5})",
       R"({"itf":"pv1","proto":"pv"})"},
      {R"({"swProto":"dcc","swAddr":0})", ""},
      {R"({"swAddr":2048,"swInvert":true})", R"({"proto":"dcc","addr":2048,"invert":true})"},
      {R"({"swAddr":2049})", ""},
      {R"({"swAddr":12.5})", ""},
      {R"({"swAddr":"12","swInterfaceId":"z","swInvert":"ja"})", R"({"itf":"z","proto":"dcc"})"},
      {R"({"swProto":"motorola","swAddr":1,"aspZu":1})", R"({"proto":"motorola","addr":1})"},
      {R"({"swProto":"mm","swAddr":1})", R"({"proto":"dcc","addr":1})"},
      {R"({"swInterfaceId":"  "})", ""},
      {"7", ""},
  };
  for (const auto& f : faelle) {
    json::Value v = test::jsonWert(f.roh);
    std::optional<KartenSchranke> s = schrankeAusPlan(&v);
    EXPECT_EQ(s ? *json::marshal(*s) : "", f.karte) << f.roh;
  }
  EXPECT_FALSE(schrankeAusPlan(nullptr));
}

TEST(Bue, NameBarriersAndTimes) {
  // Times are rounded to one decimal and limited, rechtsNachS to 30 and nachlaufS to 60. A
  // rechtsNachS that comes to 0 is left out, as 0.04 does, whereas a nachlaufS of 0 is written.
  struct {
    std::string mehr;
    std::string karte;  // after "id"
  } faelle[] = {
      {R"("rechtsNachS":45,"nachlaufS":-5)", R"("rechtsNachS":30,"nachlaufS":0)"},
      {R"("rechtsNachS":-3,"nachlaufS":75)", R"("nachlaufS":60)"},
      {R"("rechtsNachS":0,"nachlaufS":2.25)", R"("nachlaufS":2.3)"},
      {R"("rechtsNachS":0.04,"nachlaufS":"5")", ""},
      {R"("rechtsNachS":2.45,"name":" Dorf ")", R"("name":"Dorf","rechtsNachS":2.5)"},
      {R"("name":5,"schranken":{"links":{"swAddr":3},"rechts":{"swAddr":0}})",
       R"("links":{"proto":"dcc","addr":3})"},
      {R"("schranken":[{"swAddr":3}])", ""},
  };
  // Rotation 0 lays the crossing along piece 9 instead of across it, so neither kreuzt nor
  // ohneBlock gets into the expected text.
  for (const auto& f : faelle)
    EXPECT_EQ(bueListe({bue(60, 300, 0, f.mehr)}),
              std::vector<std::string>{R"({"id":"x")" + (f.karte.empty() ? "" : "," + f.karte) +
                                       "}"})
        << f.mehr;
  EXPECT_TRUE(bueListe({}).empty());
}

}  // namespace
}  // namespace talvor::gleisgeometrie
