// The shared vector file against the geometry library: the track page's geometry module is
// checked against the same file by its Node test, so the two copies cannot drift apart.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "gleisgeometrie/bue.h"
#include "gleisgeometrie/buehne.h"
#include "gleisgeometrie/drehscheibe.h"
#include "gleisgeometrie/fahrkarte.h"
#include "gleisgeometrie/flex.h"
#include "gleisgeometrie/graph.h"
#include "gleisgeometrie/konstanten.h"
#include "gleisgeometrie/laengen.h"
#include "plan_fixture.h"
#include "sirdal/melderadresse/melderadresse.h"

#ifndef TALVOR_VEKTOREN_DIR
#error "TALVOR_VEKTOREN_DIR names the folder of vektoren.json"
#endif

namespace talvor::gleisgeometrie {
namespace {

// The file is read and parsed once, on the first call. The static value lives until the program
// ends, so references and pointers into it stay valid in all tests.
const json::Value& vektoren() {
  static const json::Value v = [] {
    std::ifstream in(std::string(TALVOR_VEKTOREN_DIR) + "/vektoren.json", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return test::jsonWert(s.str());
  }();
  return v;
}

// The key has to name a list at the top level of the vector file.
const json::Value::Array& liste(const char* key) { return vektoren().find(key)->asArray(); }
double n(const json::Value* v) { return zahl(v); }
double at(const json::Value& v, size_t i) { return v.asArray().at(i).asNumber(); }

// Turns each element into a double, so integer tables compare equal to the numbers read from JSON.
template <class T>
json::Value alsWert(const T& feld) {
  json::Value::Array a;
  for (auto x : feld) a.push_back(json::Value(static_cast<double>(x)));
  return json::Value(std::move(a));
}

TEST(Vektoren, ConstantsAsTheLibraryHasThem) {
  using namespace konst;
  // K writes each name once and derives both sides from it: K(Gauge) gives the key "Gauge" and the
  // value kGauge. A constant added to the library needs its K entry here and its value in the
  // vector file.
  std::map<std::string, json::Value> erwartet = {
#define K(name) {#name, json::Value(static_cast<double>(k##name))}
      K(Gauge), K(SleeperLen), K(SleeperSpacing), K(SleeperWidth), K(StraightLen), K(CurveR),
      K(CurveR2), K(CurveDeg), K(TurnoutR), K(TurnoutDeg), K(BogenMainR), K(BogenBranchR),
      K(BogenDeg), K(CrossDeg), K(BufferLen), K(Pad), K(FangPx), K(TrennFangPx), K(SchrittPx),
      K(FlexSchrittPx), K(BezierTeile), K(MaxTeile), K(ParallelEps), K(HerzAbstandGauge),
      K(StubStandardDeg), K(StubMaxDeg), K(PrellbockExtraX), K(PrellbockExtraY),
      K(UebergabeExtraX), K(UebergabeExtraY), K(KreuzungsweicheBezierK), K(FlexEps),
      K(FlexEndenEps), K(BogenRadiusEps), K(BiarcNennerEps), K(SplineMinParam), K(BiarcRaster),
      K(BiarcRunden), K(BiarcRand), K(GoldenerSchnitt), K(BiarcBesserRel), K(RadiusZugabePx),
      K(FlexPunktMinPx), K(HermiteProbenFaktor), K(HermiteMinProben), K(AndockFangPx),
      K(VerschiebungPx), K(DrehscheibenRasterStandard), K(SegmentSchrittStandard),
      K(AbgangLuftPx), K(DrehscheibeMinRadius), K(AbgangStummelPx), K(SegmentDrehpunktPx),
      K(BuehneLaengeStandard), K(BuehneLaengeMin), K(BuehneLaengeMax),
      K(SegmentPositionenStandard), K(SchiebePositionenStandard), K(BuehnePositionenMax),
      K(BuehneRandPx), K(BuehneLinieTeilPx), K(BuehneExtraPx), K(SegmentExtraHintenPx),
      K(MaxLaufTiefe), K(BlockAtToleranzT), K(ProbeT), K(LinienRandT), K(SeitenAbstandGauge),
      K(TEps), K(StandardBlockCm), K(GeradeCmStandard), K(MinMessBloecke),
      K(StandardToleranzCm), K(AbzweigGrad), K(MaxFuellSchritte), K(GleichPunktPx),
#undef K
      {"DrehscheibenRaster", alsWert(kDrehscheibenRaster)},
      {"SegmentSchritte", alsWert(kSegmentSchritte)},
      {"KreuzungsweichePortWinkel", alsWert(kKreuzungsweichePortWinkel)},
  };
  // The table of straight lengths becomes an object with the Spur as key, to match its form in the
  // file.
  json::Value::Object spur;
  for (const auto& e : kGeradeCmJeSpur) spur[e.Spur] = json::Value(e.Cm);
  erwartet["GeradeCmJeSpur"] = json::Value(std::move(spur));

  const json::Value::Object& datei = vektoren().find("konstanten")->asObject();
  for (const auto& [name, wert] : erwartet) {
    auto it = datei.find(name);
    ASSERT_NE(it, datei.end()) << name << " fehlt in der Vektordatei";
    // Both values are compared as JSON text, which covers numbers, lists and objects alike and
    // allows no tolerance.
    EXPECT_EQ(json::marshal(it->second).value(), json::marshal(wert).value()) << name;
  }
  // Each expected name was found above, so equal sizes mean the file holds no further names.
  EXPECT_EQ(datei.size(), erwartet.size()) << "die Vektordatei nennt Konstanten, die es nicht gibt";
}

std::vector<Pfadteil> teile(const json::Value& v) {
  std::vector<Pfadteil> out;
  for (const json::Value& t : v.asArray()) {
    // The presence of the key decides, not its value, so a straight of length 0 would still be
    // read as a straight. Any part without it must have r, deg and dir.
    if (t.find("gerade")) {
      out.push_back(gerade(n(t.find("gerade"))));
    } else {
      out.push_back(bogen(n(t.find("r")), n(t.find("deg")), n(t.find("dir"))));
    }
  }
  return out;
}

TEST(Vektoren, SampledPaths) {
  for (const json::Value& f : liste("pfade")) {
    // One test runs through all entries of the list, so the name is added to each failure message
    // to tell which entry it belongs to.
    SCOPED_TRACE(text(f.find("name")));
    const json::Value& s = *f.find("start");
    auto p = SamplePath(teile(*f.find("teile")), at(s, 0), at(s, 1), at(s, 2));
    // The number of samples must match exactly: two copies that step differently could still end
    // at the same point.
    EXPECT_EQ(p.size(), n(f.find("proben")));
    if (const json::Value* e = f.find("ende")) {
      EXPECT_NEAR(p.back().X, at(*e, 0), 1e-6);
      EXPECT_NEAR(p.back().Y, at(*e, 1), 1e-6);
      EXPECT_NEAR(p.back().A, at(*e, 2), 1e-9);
    }
  }
}

TEST(Vektoren, ShapesPortsAndFrogs) {
  for (const json::Value& f : liste("formen")) {
    std::string art = text(f.find("art"));
    SCOPED_TRACE(art);
    Parameter p = StandardParameter();
    Bauform b = Bauen(art, p, {});
    // An entry may bring its own tolerance for frogs and port positions; port angles keep 1e-9
    // regardless.
    double tol = f.find("toleranz") ? n(f.find("toleranz")) : 1e-6;
    if (const json::Value* herz = f.find("herz")) {
      // Frogs are compared by index, so their order is part of the check. A different count ends
      // the whole test, and later entries are then not checked.
      ASSERT_EQ(b.Frog.size(), herz->asArray().size());
      for (size_t i = 0; i < b.Frog.size(); ++i) {
        const json::Value& h = herz->asArray()[i];
        EXPECT_NEAR(b.Frog[i].X, at(h, 0), tol);
        EXPECT_NEAR(b.Frog[i].Y, at(h, 1), tol);
        EXPECT_NEAR(b.Frog[i].A, at(h, 2), tol);
      }
    }
    const json::Value* ports = f.find("ports");
    // An entry without ports gives an empty object and the loop does nothing. The conditional
    // yields a temporary, which the range-for keeps alive, so id and q stay valid in the loop
    // body.
    for (const auto& [id, q] : ports ? ports->asObject() : json::Value::Object{}) {
      // Ports are looked up by ID, so their order in the shape does not matter.
      const Port* port = nullptr;
      for (const Port& x : b.Ports)
        if (x.ID == id) port = &x;
      ASSERT_NE(port, nullptr) << id;
      EXPECT_NEAR(port->X, at(q, 0), tol) << id;
      EXPECT_NEAR(port->Y, at(q, 1), tol) << id;
      EXPECT_NEAR(port->Winkel, at(q, 2), 1e-9) << id;
    }
    if (const json::Value* a = f.find("abstand")) {
      EXPECT_NEAR(Gleisabstand(p), a->asNumber(), 1e-6);
    }
    // The loop above looks only at ports the entry names; the count also catches a port too many.
    if (const json::Value* z = f.find("portZahl")) {
      EXPECT_EQ(b.Ports.size(), z->asNumber());
    }
  }
}

TEST(Vektoren, PortsIntoTheDrawing) {
  for (const json::Value& f : liste("welt")) {
    const json::Value &q = *f.find("port"), &an = *f.find("an"), &e = *f.find("ergebnis");
    // A port is stored as ID, x, y and angle, the placement as x, y and rotation. The expected
    // result has no ID, just the three numbers.
    Port w = PortNachWelt(Port{text(&q.asArray()[0]), at(q, 1), at(q, 2), at(q, 3)}, at(an, 0),
                          at(an, 1), at(an, 2));
    EXPECT_NEAR(w.X, at(e, 0), 1e-9);
    EXPECT_NEAR(w.Y, at(e, 1), 1e-9);
    EXPECT_NEAR(w.Winkel, at(e, 2), 1e-9);
  }
}

TEST(Vektoren, FlexTracks) {
  for (const json::Value& f : liste("flex")) {
    SCOPED_TRACE(text(f.find("name")));
    const json::Value &a = *f.find("a"), &b = *f.find("b");
    // Each end is given as x, y and angle. The curve radius comes from the standard parameters, so
    // changing that default can change the expected samples.
    auto p = FlexProben({}, Ende{at(a, 0), at(a, 1), at(a, 2)}, Ende{at(b, 0), at(b, 1), at(b, 2)},
                        0, StandardParameter().CurveR);
    EXPECT_EQ(p.size(), n(f.find("proben")));
    const json::Value& e = *f.find("ende");
    EXPECT_NEAR(p.back().X, at(e, 0), 1e-6);
    EXPECT_NEAR(p.back().Y, at(e, 1), 1e-6);
  }
}

// A plan of one piece under the given settings, for its drawing scale.
std::string modellMit(const json::Value& settings) {
  // The settings are written back to JSON and placed into the text unchanged, so an entry can use
  // any settings the plan reader knows.
  return R"({"insts":[{"id":1,"type":"straight","px":0,"py":0}],"settings":)" +
         json::marshal(settings).value() + "}";
}

TEST(Vektoren, DrawingScale) {
  for (const json::Value& f : liste("massstab")) {
    Plan plan = test::lies(modellMit(*f.find("settings")));
    graph g(plan);
    EXPECT_NEAR(g.PxProCm(), n(f.find("pxProCm")), 1e-9);
    if (const json::Value* px = f.find("blockPx")) {
      // The width in px divided by px per cm gives the length in cm. Results below 1 are raised to
      // 1, so a tiny block never comes out with length 0.
      EXPECT_EQ(std::max(1.0, naechste(px->asNumber() / g.PxProCm())), n(f.find("blockCm")));
    }
  }
}

// A missing parameter object leaves the standard values. StraightLen is the one value an entry can
// override; any other key in it is ignored here.
Parameter parameterAus(const json::Value* v) {
  Parameter p = StandardParameter();
  if (v != nullptr && v->find("StraightLen")) p.StraightLen = n(v->find("StraightLen"));
  return p;
}

TEST(Vektoren, HopLengths) {
  for (const json::Value& f : liste("hops")) {
    SCOPED_TRACE(text(f.find("name")));
    Plan plan = PlanLesen(*f.find("modell"), parameterAus(f.find("parameter")));
    graph g(plan);
    std::vector<ViaWeiche> via;
    // The turnouts on the way, each with its position, are handed over in the order of the file.
    for (const json::Value& v : f.find("via")->asArray())
      via.push_back({n(v.find("id")), text(v.find("pos"))});
    // The hop goes from the first block of the model to the second, so the order of blocks in the
    // entry matters.
    HopDistanz h = g.HopDistCm(via, plan.Bloecke.at(0), plan.Bloecke.at(1));
    EXPECT_NEAR(h.HopCm, n(f.find("hopCm")), 1e-6);
    const json::Value::Array& teile = f.find("teile")->asArray();
    // Each part is stored as kind, ID, length in cm and the flag Gemessen. The sizes are checked
    // first because the loop indexes both lists.
    ASSERT_EQ(h.Teile.size(), teile.size());
    for (size_t i = 0; i < teile.size(); ++i) {
      EXPECT_EQ(h.Teile[i].Art, text(&teile[i].asArray()[0]));
      EXPECT_EQ(h.Teile[i].ID, text(&teile[i].asArray()[1]));
      EXPECT_NEAR(h.Teile[i].LenCm, at(teile[i], 2), 1e-6);
      EXPECT_EQ(h.Teile[i].Gemessen, teile[i].asArray()[3].asBool());
    }
  }
}

// The fixture plan the entry names ("datei", relative to the vector file).
Plan planDatei(const json::Value& f) {
  std::ifstream in(std::string(TALVOR_VEKTOREN_DIR) + "/" + text(f.find("datei")),
                   std::ios::binary);
  // Unlike the vector file, the plan is read again on each call, so every caller gets its own
  // copy.
  std::stringstream s;
  s << in.rdbuf();
  return test::lies(s.str());
}

// The block lengths of a fixture plan's driving map, with the drawn run each estimate comes from.
TEST(Vektoren, BlockLengthsOfAFixturePlan) {
  for (const json::Value& f : liste("plaene")) {
    SCOPED_TRACE(text(f.find("datei")));
    Plan plan = planDatei(f);
    std::map<std::string, double> laufPx;
    {
      // The drawn lengths come from a graph of their own that ends with this scope. The export
      // below then starts on a graph that has answered no query yet.
      graph g(plan);
      for (const Block& b : plan.Bloecke) laufPx[b.ID] = LaufLaengePx(g.BlockLauf(b));
    }
    graph g(plan);
    KartenErgebnis e = FahrKarteExport(g);
    const json::Value::Object& bloecke = f.find("bloecke")->asObject();
    // Together with the lookup in the loop, this makes sure that the file and the map name the
    // same blocks.
    EXPECT_EQ(e.Karte.Blocks.size(), bloecke.size());
    for (const KartenBlock& b : e.Karte.Blocks) {
      auto it = bloecke.find(b.ID);
      if (it == bloecke.end()) {
        // Reports the computed values along with the missing block, so they can be compared with
        // the plan or entered into the file. The test goes on and lists the other missing blocks
        // as well.
        ADD_FAILURE() << "Block " << b.ID << " fehlt: cmLen " << b.CmLen << ", laufPx "
                      << zahlText(laufPx[b.ID]);
        continue;
      }
      // The map length must match exactly, while the drawn run length in px may differ by 1e-6.
      EXPECT_EQ(b.CmLen, n(it->second.find("cmLen"))) << b.ID;
      EXPECT_NEAR(laufPx[b.ID], n(it->second.find("laufPx")), 1e-6) << b.ID;
    }
  }
}

// The runs of a fixture plan's blocks, which run end is end 0, and positions in cm from end 0 of
// points beside the run.
TEST(Vektoren, BlockRunsOfAFixturePlan) {
  for (const json::Value& f : liste("laeufe")) {
    SCOPED_TRACE(text(f.find("datei")));
    Plan plan = planDatei(f);
    graph g(plan);
    const json::Value::Object& bloecke = f.find("bloecke")->asObject();
    for (const Block& b : plan.Bloecke) {
      auto it = bloecke.find(b.ID);
      // Blocks the file does not name are skipped, so an entry can pick out a few blocks of a
      // large plan. The test before this one is stricter and reports them.
      if (it == bloecke.end()) continue;
      SCOPED_TRACE(b.ID);
      const std::vector<Laufstueck>& lauf = g.BlockLauf(b);
      const json::Value::Array& soll = it->second.find("lauf")->asArray();
      ASSERT_EQ(lauf.size(), soll.size());
      // Each piece of the run is stored as ID, direction, start and length. ID and direction must
      // be equal, start and length may differ by 1e-6.
      for (size_t i = 0; i < lauf.size(); ++i) {
        EXPECT_EQ(lauf[i].ID, at(soll[i], 0));
        EXPECT_EQ(lauf[i].Dir, at(soll[i], 1));
        EXPECT_NEAR(lauf[i].S0, at(soll[i], 2), 1e-6);
        EXPECT_NEAR(lauf[i].Len, at(soll[i], 3), 1e-6);
      }
      const json::Value& e0 = *it->second.find("ende0");
      // Only x and y come from the file; the other two fields of the point are set to 0. The point
      // must be assigned to end 0 of the run.
      EXPECT_EQ(kartenEndeIndex(lauf, Punkt{at(e0, 0), at(e0, 1), 0, 0}, LaufLaengePx(lauf)), 0);
      // The measure is taken once for the block and then used for each of its points.
      const BlockMass m = blockMass(g, lauf, b);
      for (const json::Value& p : it->second.find("punkte")->asArray()) {
        // A point is stored as x, y and the expected position in cm. The result is optional, so it
        // is checked before it is read.
        std::optional<Stelle> st = blockCmAmPunkt(lauf, m, Punkt{at(p, 0), at(p, 1), 0, 0});
        ASSERT_TRUE(st);
        EXPECT_NEAR(st->cm, at(p, 2), 1e-6);
      }
    }
  }
}

TEST(Vektoren, SensorKeys) {
  // Each entry is a pair of the address as written and the key it must turn into.
  for (const json::Value& f : liste("schluessel"))
    EXPECT_EQ(sirdal::melderadresse::Schluessel(text(&f.asArray()[0])), text(&f.asArray()[1]));
}

// The bridge line of a placed turntable or transfer table in its stored position: the page
// draws the operate mode's bridges from its own copy.
TEST(Vektoren, BridgeLines) {
  for (const json::Value& f : liste("buehnen")) {
    SCOPED_TRACE(text(f.find("name")));
    Plan plan = PlanLesen(*f.find("modell"), StandardParameter());
    // The model of an entry must hold exactly one piece, the turntable or transfer table whose
    // bridge is checked.
    ASSERT_EQ(plan.Instanzen.size(), 1u);
    std::vector<Punkt> l = BuehneLinie(plan.Instanzen[0], plan.Parameter);
    // The point count is compared as well, since the loop below looks only at the two ends of the
    // line.
    ASSERT_EQ(l.size(), static_cast<size_t>(n(f.find("proben"))));
    // Start and end run through the same three checks; key picks the expected triple of x, y and
    // angle and also names the failing end in the message.
    for (auto [p, key] : {std::pair{l.front(), "anfang"}, std::pair{l.back(), "ende"}}) {
      EXPECT_NEAR(p.X, at(*f.find(key), 0), 1e-6) << key;
      EXPECT_NEAR(p.Y, at(*f.find(key), 1), 1e-6) << key;
      EXPECT_NEAR(p.A, at(*f.find(key), 2), 1e-9) << key;
    }
  }
}

}  // namespace
}  // namespace talvor::gleisgeometrie
