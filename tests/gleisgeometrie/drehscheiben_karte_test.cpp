/*
 * Checks the turntable entries of the map: name, kind, turning time, and for each exit the blocks
 * reached, with distance and the turnouts on the way. The tests build a plan from JSON text, make
 * a graph from it and call drehscheibenListe, either through liste or as part of the full export.
 * The pieces from gleise and the blocks from bloecke form one shared layout, in which the
 * turntable comes first.
 */
#include <gtest/gtest.h>

#include "gleisgeometrie/fahrkarte.h"
#include "plan_fixture.h"

namespace talvor::gleisgeometrie {
namespace {

using test::lies;
using test::stueck;

// Turntable 30 at the origin: exit 0 leads straight to block A, exit 15 through turnout 2 to
// blocks C (straight on) and D (diverging).
std::vector<std::string> gleise() {
  return {stueck(30, "turntable", 0, 0),
          stueck(1, "straight", 84, 0),
          stueck(2, "turnout_right", -84, 0, 180, R"("swAddr":7)"),
          stueck(3, "straight", -324, 0),
          stueck(4, "straight", -194, -29.47, 210)};
}

std::vector<std::string> bloecke() {
  return {test::block("A", 1), test::block("C", 3), test::block("D", 4)};
}

// Ports given here are put into the graph's stored ports before the list is made, so a test can
// replace those of a single piece. The key is the piece id, a double.
json::List<KartenDrehscheibe> liste(const std::string& modell,
                                    const std::map<double, std::vector<Port>>& ports = {}) {
  Plan plan = lies(modell);
  graph g(plan);
  for (const auto& [id, p] : ports) g.ports[id] = p;
  return drehscheibenListe(g);
}

TEST(Drehscheiben, LabelKindAndTurningTime) {
  // A missing turning time, one that is not a number, or one of 0 or less gives 1.2. Other values
  // are limited to 0.2 to 20, so 0.05 becomes 0.2 and 45 becomes 20.
  struct {
    std::string art, mehr, name, kartenArt;
    double drehzeit;
  } faelle[] = {
      {"turntable", R"("opts":{"drehzeitS":0})", "Drehscheibe", "", 1.2},
      {"turntable", R"("opts":{"drehzeitS":-2})", "Drehscheibe", "", 1.2},
      {"turntable", R"("opts":{"drehzeitS":"3"})", "Drehscheibe", "", 1.2},
      {"turntable", R"("opts":{})", "Drehscheibe", "", 1.2},
      {"turntable", R"("opts":{"drehzeitS":0.05})", "Drehscheibe", "", 0.2},
      {"turntable", R"("opts":{"drehzeitS":45})", "Drehscheibe", "", 20},
      {"turntable", R"("opts":{"drehzeitS":3},"name":"Lokschuppen")", "Lokschuppen", "", 3},
      {"schiebebuehne", "", "Schiebeb\u00fchne", "schiebe", 1.2},
      {"segmentscheibe", "", "Segmentdrehscheibe", "segment", 1.2},
  };
  std::vector<std::string> insts;
  // The rows are 1000 px apart, so that no bridge connects to another one.
  for (size_t i = 0; i < std::size(faelle); ++i)
    insts.push_back(stueck(static_cast<int>(i + 1), faelle[i].art, 0, 1000.0 * i, 0, faelle[i].mehr));
  insts.push_back(stueck(99, "straight", 0, -500));
  json::List<KartenDrehscheibe> l = liste(test::modell(insts));
  ASSERT_EQ(l.size(), std::size(faelle));
  for (size_t i = 0; i < l.size(); ++i) {
    EXPECT_EQ(l[i].ID, std::to_string(i + 1));
    EXPECT_EQ(l[i].Name, faelle[i].name) << i;
    EXPECT_EQ(l[i].Art, faelle[i].kartenArt) << i;
    EXPECT_EQ(l[i].DrehzeitS, faelle[i].drehzeit) << i;
    EXPECT_EQ(l[i].Buehne, "");
    // An exit that reaches nothing must still be written as an empty array, not as null.
    for (const auto& [n, bloecke] : l[i].Abgaenge) EXPECT_EQ(*json::marshal(bloecke), "[]") << n;
  }
  EXPECT_EQ(l[0].Raster, 30);
  EXPECT_EQ(l[0].LaengePx, 140);
  EXPECT_EQ(l[7].Raster, 4);
  EXPECT_TRUE(liste(test::modell({stueck(1, "straight", 0, 0)})).empty());
}

TEST(Drehscheiben, ExitsWithTheBlocksReached) {
  // The first block anchored on the bridge is the bridge block.
  std::vector<std::string> b = bloecke();
  b.push_back(R"({"id":"BD","anchor":{"pieceId":30,"t":0.5},"sensors":[{"addr":"1","len":150}],)"
              R"("buehne":"30"})");
  b.push_back(R"({"id":"BE","anchor":{"pieceId":30,"t":0.5},"buehne":"30"})");
  json::List<KartenDrehscheibe> l = liste(test::modell(gleise(), b));
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].Buehne, "BD");
  // The turnout adds its own length: 120 px straight are 20 cm (2.3 to 22.3), and the diverging
  // arc of 115.2 px is 19.2 cm (21.5). Block C is met at end 1 because piece 3 is laid with its
  // far end at the turnout.
  EXPECT_EQ(*json::marshal(l[0].Abgaenge),
            R"({"0":[{"block":"A","toEnd":0,"connCm":2.3}],)"
            R"("15":[{"block":"C","toEnd":1,"connCm":22.3,"via":[{"id":"2","itf":"","addr":7,)"
            R"("proto":"dcc","pos":0}]},{"block":"D","toEnd":0,"connCm":21.5,"via":[{"id":"2",)"
            R"("itf":"","addr":7,"proto":"dcc","pos":1,"diverging":true}]}]})");

  // Without a bridge block every connection counts 0; an exit without its port lists nothing.
  Plan plan = lies(test::modell(gleise(), bloecke()));
  std::vector<Port> nurG0;
  {
    // This graph only supplies the real G0 port; its own scope keeps it apart from the one liste
    // builds. Instanzen[0] is the turntable because gleise lists it first.
    graph g(plan);
    for (const Port& p : g.weltPorts(plan.Instanzen[0]))
      if (p.ID == "G0") nurG0.push_back(p);
  }
  l = liste(test::modell(gleise(), bloecke()), {{30, nurG0}});
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].Buehne, "");
  EXPECT_EQ(*json::marshal(l[0].Abgaenge), R"({"0":[{"block":"A","toEnd":0,"connCm":0}],"15":[]})");
}

TEST(Drehscheiben, ExportAsksTheMemosAgain) {
  Plan plan = lies(test::modell(gleise(), bloecke()));
  graph g(plan);
  KartenErgebnis e = FahrKarteExport(g);
  ASSERT_EQ(e.Karte.Drehscheiben.size(), 1u);
  // Both counters equal the number of blocks, three, after the whole export. If the turntable list
  // computed runs or neighbourhoods anew instead of using the stored ones, they would be higher.
  EXPECT_EQ(g.berechnet.Laeufe, 3);
  EXPECT_EQ(g.berechnet.Nachbarschaften, 3);
}

}  // namespace
}  // namespace talvor::gleisgeometrie
