/*
 * Checks what a drawn plan turns into on its way to the exported driving map: block fields,
 * platform spans, settings and turnout end position reports. Most cases read a snippet of JSON
 * into a Plan, convert it and compare the marshalled text, so member order and left-out members
 * are checked along with the values. The geometry tests in between cover how a point is projected
 * onto a polyline or a run, and which end of a block it therefore belongs to.
 */
#include "gleisgeometrie/fahrkarte.h"

#include <gtest/gtest.h>

#include <cmath>

#include "gleisgeometrie/projektion.h"
#include "plan_fixture.h"

namespace talvor::gleisgeometrie {
namespace {

using test::lies;

// The block is copied out because the plan dies with this function. The drawn length is set by
// hand after reading; 0 stands for a block without one.
Block blockAus(std::string_view roh, double schaetzCm = 0) {
  Plan plan = lies("{\"blocks\":[" + std::string(roh) + "]}");
  Block b = plan.Bloecke.at(0);
  b.SchaetzCm = schaetzCm;
  return b;
}

// Dereferences the result without a check, so it may only be used for blocks that can be written
// as JSON. Values that overflow have their own test below.
std::string alsJson(const KartenBlock& k) { return *json::marshal(k); }

// The last of the members that are written in every case of the table below. What follows it in
// the text is the part the cases differ in.
constexpr const char* kOhneHops = R"("ends":[[],[]])";

TEST(BlockAusPlanMit, FieldsFromTheDrawnBlock) {
  // The length source is tested on the rounded sum: 199.6 rounds to 200 and is "std", 200.5 rounds
  // to 201 and is "alt". A source named at a sensor beats the one at the block, and a drawn length
  // beats both when the sensor has no length. Flags differ in strictness: "locked":"nein" counts
  // as true because it is a text that is not empty, while "elec" is written only for a real false.
  struct {
    std::string roh;
    double schaetz;
    std::string karte;  // after "id", "cmLen", "melders" and "ends"
  } faelle[] = {
      {R"({"id":"B","sensors":[{"addr":"1.1","len":200}]})", 0, R"("lenSource":"std")"},
      {R"({"id":"B","sensors":[{"addr":"1.1","len":200.5}]})", 0, R"("lenSource":"alt")"},
      {R"({"id":"B","sensors":[{"addr":"1.1","len":199.6}]})", 0, R"("lenSource":"std")"},
      {R"({"id":"B","sensors":[{"addr":"1.1","len":80,"lenSource":"eich"}],"lenSource":"hand"})", 0,
       R"("lenSource":"eich")"},
      {R"({"id":"B","sensors":[{"addr":"1.1","len":80}],"lenSource":"laser"})", 0,
       R"("lenSource":"laser")"},
      {R"({"id":"B","sensors":[{"addr":"1.1","lenSource":"hand"}]})", 250,
       R"("lenSource":"zeichnung")"},
      {R"({"id":"B","name":"  Gleis 1 ","brakeCm":0,"locked":"nein","oneway":"both",
           "prefDir":"none","elec":false,"railcom":false,"rcDir":"off","zielModus":"vielleicht",
           "mustChain":1,"noMeasure":0,"vmax":0})",
       0,
       R"("lenSource":"alt","name":"Gleis 1","brakeCm":0,"locked":true,"rcDir":"off",)"
       R"("railcomAus":true,"elec":false,"mustChain":true)"},
      {R"({"id":"B","brakeCmRev":"x","oneway":"ab","prefDir":"both","elec":true,"railcom":0,
           "vmax":60,"zielModus":"nein"})",
       0, R"("lenSource":"alt","brakeCmRev":0,"maxKmh":60,"oneway":"ab","zielModus":"nein")"},
      {R"({"id":"B","brakeCm":50,"brakeCmRev":null,"prefDir":"ba","elec":"nein"})", 0,
       R"("lenSource":"alt","brakeCm":50,"prefDir":"ba")"},
      // A turntable bridge: 95 % of the length both ways, no platform, no stops per category.
      {R"({"id":"B","sensors":[{"addr":"1.1","len":100}],"buehne":"7","brakeCm":20,
           "bahnsteig":{"von":10,"bis":90},"brakeGatt":{"re":{"brakeCm":30}}})",
       0, R"("lenSource":"alt","brakeCm":95,"brakeCmRev":95)"},
      // Stop positions scaled with the drawn length: 220 / 200.
      {R"({"id":"B","sensors":[{"addr":"1.1","len":200}],"brakeCm":100,
           "brakeGatt":{"re":{"brakeCm":80},"gz":{},"":{"brakeCm":1},"kl":5,
                        "10":{"brakeCmRev":0}}})",
       220,
       R"("lenSource":"zeichnung","brakeCm":110,"brakeGatt":{"10":{"brakeCmRev":0},)"
       R"("re":{"brakeCm":88}})"},
  };
  for (const auto& f : faelle) {
    std::string j = alsJson(BlockAusPlanMit("s88", 200, blockAus(f.roh, f.schaetz)));
    // Cutting behind the empty ends keeps id, length and sensors out of the comparison;
    // LengthAndSensors covers those.
    size_t ab = j.find(kOhneHops);
    ASSERT_NE(ab, std::string::npos) << j;
    std::string rest = j.substr(ab + std::string(kOhneHops).size());
    EXPECT_EQ(rest, (f.karte.empty() ? "" : "," + f.karte) + "}") << f.roh;
  }
}

TEST(BlockAusPlanMit, LengthAndSensors) {
  // Without sensors and without a drawn length the block still gets 1 cm instead of 0.
  EXPECT_EQ(alsJson(BlockAusPlanMit("", 200, blockAus(R"({"id":"B"})"))),
            R"({"id":"B","cmLen":1,"melders":[],"ends":[[],[]],"lenSource":"alt"})");
  // The drawn 210 cm replace the sum of 200, so each sensor grows by 210 / 200, from 100 to 105.
  // Spaces inside an address are removed, and the entry from "melder" joins the list without a
  // length.
  EXPECT_EQ(alsJson(BlockAusPlanMit(
                "s88", 200,
                blockAus(R"({"id":"B","sensors":[{"addr":"1.1","len":100,"role":"halt"},
                                                  {"addr":" 1 . 2 ","len":100}],
                             "melder":["2.1"]})",
                         210))),
            R"({"id":"B","cmLen":210,"melders":[{"itf":"s88","addr":"1.1","lenCm":105,)"
            R"("role":"halt"},{"itf":"s88","addr":"1.2","lenCm":105},{"itf":"s88","addr":"2.1"}],)"
            R"("ends":[[],[]],"lenSource":"zeichnung"})");
  // The setting "blockLen" moves the standard length.
  EXPECT_EQ(BlockAusPlanMit("", 150, blockAus(R"({"id":"B","sensors":[{"len":150}]})")).LenSource,
            "std");
}

TEST(BlockAusPlanMit, OnlyTextDirectionsPerCategory) {
  std::vector<std::string> befunde;
  KartenBlock k = BlockAusPlanMit(
      "", 200, blockAus(R"({"id":"B7","gatt":{"re":"ab","gz":2,"kl":"no","rb":null,"s":""}})"),
      &befunde);
  // The empty text of "s" stays, since the test is for the type and not for content. The keys come
  // out sorted, whatever their order in the plan.
  EXPECT_EQ(*json::marshal(k.Gatt), R"({"kl":"no","re":"ab","s":""})");
  EXPECT_EQ(befunde, (std::vector<std::string>{
                         "Block B7: Gattung \"gz\" hat keine Richtung als Text \u2014 der Eintrag "
                         "reist nicht mit",
                         "Block B7: Gattung \"rb\" hat keine Richtung als Text \u2014 der Eintrag "
                         "reist nicht mit"}));
  // Emptied so that the count of 1 further down stems from the next call alone.
  befunde.clear();
  EXPECT_TRUE(
      BlockAusPlanMit("", 200, blockAus(R"({"id":"B","gatt":{"re":[]}})"), &befunde).Gatt.empty());
  EXPECT_EQ(befunde.size(), 1u);
  // An empty "gatt" object is left out of the text altogether instead of being written as {}.
  EXPECT_EQ(alsJson(BlockAusPlanMit("", 200, blockAus(R"({"id":"B","gatt":{}})"))).find("gatt"),
            std::string::npos);
}

TEST(BlockAusPlanMit, OverflowedValuesStayWritable) {
  KartenBlock k = BlockAusPlanMit(
      "", 200,
      blockAus(R"({"id":"B","sensors":[{"addr":"1.1","len":1e308},{"addr":"1.2","len":1e308}],
                   "brakeCm":1e308})",
               0));
  // The sum of the two lengths, 2e308, exceeds the range of a double and becomes infinite; the
  // length falls back to 0.
  EXPECT_EQ(k.CmLen, 0);
  // Here the scaling overflows: the drawn 200 cm against 100 cm of sensors double 1e308.
  k = BlockAusPlanMit("", 200,
                      blockAus(R"({"id":"B","sensors":[{"addr":"1.1","len":100}],
                                   "brakeCm":1e308,"brakeGatt":{"re":{"brakeCm":1e308}}})",
                               200));
  // JSON has no notation for infinity, so one such value would keep the whole block from being
  // written. An overflowed stop position is therefore dropped, and a category left with nothing is
  // dropped with it.
  EXPECT_FALSE(k.BrakeCm.has_value());
  EXPECT_TRUE(k.BrakeGatt.empty());
  EXPECT_TRUE(json::marshal(k).has_value());
}

TEST(BahnsteigAusPlan, Spans) {
  struct {
    std::string bahnsteig;
    double schaetz;
    // nullopt means that the block gets no platform.
    std::optional<std::vector<double>> span;
  } faelle[] = {
      {R"({"von":120,"bis":40})", 0, std::vector<double>{40, 120}},
      {R"({"von":-10,"bis":500})", 0, std::vector<double>{0, 200}},
      {R"({"von":50,"bis":50.4})", 0, std::nullopt},
      {R"({"von":50,"bis":50.5})", 0, std::vector<double>{50, 50.5}},
      {R"({"von":100,"bis":150})", 220, std::vector<double>{110, 165}},
      {R"({"von":300,"bis":400})", 0, std::nullopt},
      {R"({"von":50})", 0, std::nullopt},
      {R"({"von":50,"bis":null})", 0, std::nullopt},
      {R"({"von":50,"bis":"x"})", 0, std::vector<double>{0, 50}},
      {R"([50, 60])", 0, std::nullopt},
  };
  for (const auto& f : faelle) {
    Block b = blockAus(
        R"({"id":"B","sensors":[{"addr":"1.1","len":200}],"bahnsteig":)" + f.bahnsteig + "}",
        f.schaetz);
    // Bounds are put in order, scaled with the drawn length and clamped to the block: 100 to 150
    // at 220 instead of 200 cm become 110 to 165. After clamping at least 0.5 cm must remain, so
    // 50 to 50.4 is refused and 300 to 400 collapses at the block's end. A missing or null bound
    // refuses the span, whereas the text "x" counts as 0.
    std::optional<json::List<double>> s = bahnsteigAusPlan(BlockCmLen(b), b);
    std::optional<std::vector<double>> ist;
    if (s) ist = std::vector<double>(s->begin(), s->end());
    EXPECT_EQ(ist, f.span) << f.bahnsteig;
  }
}

TEST(ProjektionAuf, NearestSegment) {
  std::vector<Punkt> l{{0, 0, 0, 0}, {10, 0, 0, 0}, {10, 10, 0, 0}};
  Projektion p = ProjektionAuf(l, 4, 3);
  // The polyline is 20 long and the foot of the point lies at (4, 0), so the fraction is 4 / 20.
  EXPECT_DOUBLE_EQ(p.Anteil, 0.2);
  EXPECT_EQ(p.FX, 4);
  EXPECT_EQ(p.Abstand, 3);
  p = ProjektionAuf(l, 20, 5);
  // The foot (10, 5) lies 10 + 5 = 15 along the line, and 15 / 20 = 0.75.
  EXPECT_DOUBLE_EQ(p.Anteil, 0.75);
  EXPECT_EQ(p.FY, 5);
  // At the corner both segments are equally near: the earlier one wins.
  EXPECT_DOUBLE_EQ(ProjektionAuf(l, 12, -2).Anteil, 0.5);
  // A single point spans no segment to measure against, so the distance stays 0 however far away
  // the point is.
  EXPECT_EQ(ProjektionAuf({{3, 4, 0, 0}}, 100, 100).Abstand, 0);
  EXPECT_EQ(ProjektionAuf({}, 1, 1).Anteil, 0);
  // Two equal points have length zero; the fraction must come out as 0 and not as the result of a
  // division by that length.
  EXPECT_EQ(ProjektionAuf({{3, 4, 0, 0}, {3, 4, 0, 0}}, 3, 9).Anteil, 0);
}

TEST(KartenEndeIndex, FirstHalfIsEndZero) {
  // Two pieces of 100 px; the second is sampled against the run direction.
  std::vector<Laufstueck> lauf{{1, 1, 0, 100, {{0, 0, 0, 0}, {100, 0, 0, 0}}},
                               {2, -1, 100, 100, {{200, 0, 0, 0}, {100, 0, 0, 0}}}};
  EXPECT_EQ(ProjRunS(lauf, {150, 5, 0, 0}), 150);
  // The foot lies at 0.1 of the second piece's own samples. Since that piece runs backwards, this
  // is 0.9 along the run: 100 + 90 = 190.
  EXPECT_EQ(ProjRunS(lauf, {190, 5, 0, 0}), 190);
  EXPECT_EQ(ProjRunS({}, {0, 0, 0, 0}), std::nullopt);
  EXPECT_EQ(kartenEndeIndex(lauf, {99, 0, 0, 0}, 200), 0);
  EXPECT_EQ(kartenEndeIndex(lauf, {100, 0, 0, 0}, 200), 1);  // exactly half
  // A point before the start projects onto the start itself, position 0.
  EXPECT_EQ(kartenEndeIndex(lauf, {-30, 0, 0, 0}, 200), 0);
  // Without a run there is no position to compare, and the answer is end 1.
  EXPECT_EQ(kartenEndeIndex({}, {0, 0, 0, 0}, 0), 1);
}

TEST(NahestesEnde, FirstOfEqualDistances) {
  std::vector<Nachbarschaft> enden(3);
  enden[0].Ende.X = 10;
  enden[1].Ende.X = -10;
  enden[2].Ende.X = 4;
  EXPECT_EQ(nahestesEnde(enden, {0, 0, 0, 0}), 2u);
  // The distances are now about 12.8, 12.8 and 8.9, so moving the point sideways does not change
  // the choice.
  EXPECT_EQ(nahestesEnde(enden, {0, 8, 0, 0}), 2u);
  enden[2].Ende.X = 20;
  // The first two ends are both 10 away and the third is 20 away; the lower index wins the tie.
  EXPECT_EQ(nahestesEnde(enden, {0, 0, 0, 0}), 0u);
}

// The settings part of a plan without blocks.
std::string karteMit(std::string_view settings) {
  Plan plan = lies("{\"settings\":" + std::string(settings) + "}");
  graph g(plan);
  return *json::marshal(FahrKarteExport(g).Karte);
}

// A section that is not an object is left out, while an empty safety object is written with both
// its basic values at 0. Texts do not count as numbers or flags: "2" becomes 0 and "true" leaves
// streckeZiel out. abfahrNachSignalS is kept even at 0, but a roamWarteS of -1 disappears.
TEST(FahrKarteExport, SafetyAndSpeedSettings) {
  struct {
    const char* settings;
    const char* karte;
  } faelle[] = {
      {"{}", R"({"blocks":[],"signals":[]})"},
      {R"({"safety":5,"speed":"schnell"})", R"({"blocks":[],"signals":[]})"},
      {R"({"safety":{}})", R"({"blocks":[],"signals":[],"safety":{"distCm":0,"timeS":0}})"},
      {R"({"safety":{"distCm":30,"timeS":"2","abfahrNachSignalS":0,"streckeZiel":"true",
                    "roamWarteS":-1}})",
       R"({"blocks":[],"signals":[],"safety":{"distCm":30,"timeS":0,"abfahrNachSignalS":0}})"},
      {R"({"safety":{"abfahrNachSignalS":"bald","streckeZiel":true,"roamWarteS":4}})",
       R"({"blocks":[],"signals":[],"safety":{"distCm":0,"timeS":0,"roamWarteS":4,)"
       R"("streckeZiel":true,"abfahrNachSignalS":0}})"},
      {R"({"speed":{"layout":80,"creep":5,"haltBandM":0.5,"rangier":"x"}})",
       R"({"blocks":[],"signals":[],"speed":{"layout":80,"turnout":0,"station":0,"creep":5,)"
       R"("rangier":0,"haltBandM":0.5}})"},
  };
  for (const auto& f : faelle) EXPECT_EQ(karteMit(f.settings), f.karte) << f.settings;
}

TEST(EndlagenFuer, ContactsAndExpectedReports) {
  Plan plan = lies(test::modell(
      {test::stueck(
           1, "turnout_left", 0, 0, 0,
           R"("name": "W1", "endlagen": {"itf": "s88", "a": [{"gn": "3.4", "rt": " 3 . 5 "},
                                                                      {"gn": "3.6"}]})"),
       test::stueck(2, "turnout_left", 0, 300, 0,
                    R"("swInvert": true, "endlagen": {"a": [{"gn": 7, "rt": "3.5"}]})"),
       test::stueck(3, "dreiweg", 0, 600, 0,
                    R"("swInvert": true, "endlagen": {"a": [{"gn": "1.1"}, {"rt": "1.2"}]})"),
       test::stueck(4, "turnout_left", 0, 900, 0, R"("endlagen": {"a": []})"),
       test::stueck(5, "turnout_left", 0, 1200, 0, R"("endlagen": {"a": [{"gn": ""}]})"),
       test::stueck(6, "straight", 0, 1500, 0, R"("endlagen": {"a": [{"gn": "1.1"}]})"),
       test::stueck(7, "dkw", 0, 1800, 0, R"("endlagen": {"a": ["x", {"rt": "2.1"}]})")}));
  graph g(plan);
  // Turns a piece without usable contacts into a word of its own, so that it can be compared like
  // the rest.
  auto endlagen = [&](size_t i) {
    std::optional<KartenEndlagen> e = EndlagenFuer(g, plan.Instanzen[i]);
    return e ? *json::marshal(*e) : std::string("keine");
  };
  // This turnout has one drive, so the second entry with "3.6" is ignored. "soll" has a row per
  // route and in it a value per drive.
  EXPECT_EQ(endlagen(0),
            R"({"name":"W1","itf":"s88","antriebe":[{"gn":"3.4","rt":"3.5"}],"soll":[[0],[1]]})");
  // The number 7 is no address text and is dropped, the other contact stays. swInvert swaps the
  // two rows of the case above.
  EXPECT_EQ(endlagen(1), R"({"antriebe":[{"rt":"3.5"}],"soll":[[1],[0]]})");
  EXPECT_EQ(endlagen(2), R"({"antriebe":[{"gn":"1.1"},{"rt":"1.2"}],"soll":[[1,0],[0,0],[0,1]]})");
  EXPECT_EQ(endlagen(3), "keine");
  EXPECT_EQ(endlagen(4), "keine");
  EXPECT_EQ(endlagen(5), "keine");
  // The unusable "x" keeps its place as an empty drive. Were it removed, contact 2.1 would slide
  // to the first drive and be checked against the wrong column of "soll".
  EXPECT_EQ(endlagen(6), R"({"antriebe":[{},{"rt":"2.1"}],"soll":[[1,0],[0,1],[1,1],[0,0]]})");
  std::vector<std::string> keys;
  for (const auto& [k, v] : endlagenKarte(g)) keys.push_back(k);
  // Pieces 4, 5 and 6 yield nothing and therefore have no key in the map.
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "2", "3", "7"}));
}

}  // namespace
}  // namespace talvor::gleisgeometrie
