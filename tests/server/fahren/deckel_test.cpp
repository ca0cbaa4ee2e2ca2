// The caps of the layout and the route ahead, the target braking, the glide of the stop
// correction and the end of the secured part, on a small route A → B → C.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "base/json.h"
#include "server/fahren/kurve.h"
#include "server/fahren/tempo.h"

namespace talvor::server {
namespace {

using testing::gerade;

FollowerBlock block(const std::string& id, double len, const std::string& name = "") {
  FollowerBlock b;
  b.ID = id;
  b.Name = name;
  b.CmLen = len;
  return b;
}

class Strecke : public ::testing::Test {
 protected:
  void SetUp() override {
    blocks["A"] = block("A", 300, "Abstell A");
    blocks["B"] = block("B", 200, "  Einfahrt B ");
    blocks["C"] = block("C", 200);
    follower::FollowerVia w;
    w.ID = "W1";
    w.MaxKmh = 40;
    route.from = "A";
    route.hops = {routeHop{.Block = "B", .ToEnd = 0, .ConnCm = 30, .Via = {w}},
                  routeHop{.Block = "C", .ToEnd = 0, .ConnCm = 20}};
    st.BlockID = "A";
    st.ForwardEnd = 1;
    st.PosCm = 200;  // 100 cm before B's connection
  }
  tempoDeckel deckel(const Train* zug = nullptr, const FollowerSpeed* sp = nullptr,
                     const stationMap* bahnhoefe = nullptr) {
    return followerSpeedCapGrenze(blocks, &route, &st, zug, sp, bahnhoefe);
  }
  blockKarte blocks;
  heldRoute route;
  followerTrainState st;
};

TEST_F(Strecke, CapsLabelsPlansAndRecords) {
  // Nothing to cap.
  tempoDeckel leer = followerSpeedCapGrenze(blocks, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(leer.capCmS, 0);
  EXPECT_EQ(leer.label, "");
  EXPECT_EQ(leer.grenze, TempoGrenze{});

  // A shunting route without a shunting speed: 40 km/h.
  heldRoute rangier;
  rangier.rangier = true;
  rangier.from = "X";
  tempoDeckel r = followerSpeedCapGrenze(blocks, &rangier, &st, nullptr, nullptr, nullptr);
  EXPECT_NEAR(r.capCmS, 12.77, 0.01);
  EXPECT_EQ(r.label, "Rangier-Tempo") << "the train is not on that route: nothing more";

  // The 40 km/h turnout 100 cm ahead of a normal train at scale 87.
  tempoDeckel t = deckel();
  const double v = 40 * 27.77777777777778 / 87;
  EXPECT_NEAR(t.capCmS, std::sqrt(v * v + 1200), 1e-9);
  EXPECT_NEAR(t.capCmS, 36.9, 0.05);
  EXPECT_EQ(t.label, "Tempo-Plan: sanft auf Weichen-Tempo vor B (in 100 cm)");
  EXPECT_EQ(json::marshal(t.grenze),
            R"({"tempoArt":"weiche","tempoKmh":40,"tempoOrt":"Einfahrt B"})");
  EXPECT_NEAR(t.planCmS, -30 + std::sqrt(900 + v * v + 1200), 1e-9);
  EXPECT_NEAR(t.planCmS, 17.6, 0.05);
  EXPECT_EQ(t.planText, "lohnt nicht: Weichen-Tempo vor B in 100 cm");
  st.PosCm = 350;  // beyond the block's end: the distance counts as 0
  EXPECT_NEAR(deckel().capCmS, v, 1e-9);
  st.PosCm = 200;

  // A block limit equal to the layout's keeps "Anlagen-Tempo"; a lower one replaces it.
  FollowerSpeed sp;
  sp.Layout = 20;
  blocks["A"].MaxKmh = 20;
  EXPECT_EQ(deckel(nullptr, &sp).label, "Anlagen-Tempo");
  blocks["A"].MaxKmh = 15;
  EXPECT_EQ(deckel(nullptr, &sp).label, "Block-Tempo A");
  EXPECT_EQ(deckel(nullptr, &sp).grenze.TempoOrt, "Abstell A");
  blocks["A"].MaxKmh.reset();

  // A heavy train brakes more gently: the cap ahead is lower.
  Train schwer;
  schwer.Zuglast = "schwer";
  EXPECT_NEAR(deckel(&schwer).capCmS, std::sqrt(v * v + 2 * 4 * 100.0), 1e-9);

  // Not on the route, or no heading: only the layout cap.
  st.BlockID = "X";
  EXPECT_EQ(deckel(nullptr, &sp).label, "Anlagen-Tempo");
  st.BlockID = "A";
  st.ForwardEnd = -1;
  EXPECT_EQ(deckel(nullptr, &sp).label, "Anlagen-Tempo");
}

TEST_F(Strecke, TheTailKeepsThePreviousLimits) {
  // The head 50 cm into B; the 150 cm train still has its tail on W1 and in A, whose station
  // speed (30 km/h) lies below its block speed (80 km/h).
  blocks["A"].MaxKmh = 80;
  json::Value objekt;
  ASSERT_TRUE(json::unmarshal(R"({"id":"s","blocks":["A"],"vEin":30})", objekt));
  const stationMap bahnhoefe = automatik::stationMapAus(automatik::parseFollowerStations({objekt}));
  Train zug;
  zug.LenCm = 150;
  st.BlockID = "B";
  st.ForwardEnd = 1;
  st.PosCm = 50;
  route.headHop = 0;
  tempoDeckel t = deckel(&zug, nullptr, &bahnhoefe);
  EXPECT_EQ(t.label, "Tempo von A, Zugende noch drin");
  EXPECT_EQ(t.grenze.TempoArt, "zugende");
  EXPECT_EQ(t.grenze.stufe, "bahnhof");
  EXPECT_EQ(t.grenze.TempoOrt, "Abstell A");
  EXPECT_EQ(t.grenze.TempoKmh, 30);
  EXPECT_EQ(json::marshal(t.grenze)->find("stufe"), std::string::npos);
  // Without the station: the turnout is the lower limit.
  t = deckel(&zug);
  EXPECT_EQ(t.label, "Weichen-Tempo, Zugende noch auf der Weiche vor B");
  // Once the head has run train length plus connection into the block: clear.
  st.PosCm = 180;
  EXPECT_EQ(deckel(&zug, nullptr, &bahnhoefe).capCmS, 0);
}

// The decision writes the governing record over the order's record of the last tick: whatever
// that held, nothing of it stays.
TEST_F(Strecke, ARecordWrittenOverTheLastOneKeepsNothingOfIt) {
  json::Value objekt;
  ASSERT_TRUE(json::unmarshal(R"({"id":"s","blocks":["A"],"vEin":30})", objekt));
  const stationMap bahnhoefe = automatik::stationMapAus(automatik::parseFollowerStations({objekt}));
  Train zug;
  zug.LenCm = 150;
  FollowerSpeed anlage;
  anlage.Layout = 10;
  const TempoGrenze alt{.TempoArt = "zugende", .TempoKmh = 99, .TempoOrt = "Alt", .stufe = "bahnhof"};
  struct Fall {
    const char* was;
    std::string block;
    double posCm;
    const stationMap* bahnhoefe;
    const FollowerSpeed* sp;
    std::optional<double> aKmh;
    const char* art;
  };
  const Fall faelle[] = {
      {"the tail in A's station", "B", 50, &bahnhoefe, nullptr, 80, "zugende"},
      {"the tail on W1", "B", 50, nullptr, nullptr, 80, "weiche"},
      {"A's own limit", "A", 200, nullptr, nullptr, 80, "block"},
      {"the turnout ahead", "A", 200, nullptr, nullptr, std::nullopt, "weiche"},
      {"the layout", "A", 200, nullptr, &anlage, std::nullopt, "anlage"},
      {"no cap", "C", 10, nullptr, nullptr, std::nullopt, ""},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    st.BlockID = f.block;
    st.PosCm = f.posCm;
    blocks["A"].MaxKmh = f.aKmh;
    route.headHop = f.block == "B" ? 0 : f.block == "C" ? 1 : -1;
    const tempoDeckel frisch = followerSpeedCapGrenze(blocks, &route, &st, &zug, f.sp, f.bahnhoefe);
    EXPECT_EQ(frisch.grenze.TempoArt, f.art);
    const tempoDeckelWahl w = followerSpeedCapWahl(blocks, &route, &st, &zug, f.sp, f.bahnhoefe);
    TempoGrenze g = alt;
    w.grenzeIn(g);
    EXPECT_EQ(g, frisch.grenze);
    EXPECT_EQ(w.label(), frisch.label);
    EXPECT_EQ(w.planText(), frisch.planText);
  }
  // The fixed records and the order's the same way.
  TempoGrenze g = alt;
  grenzeIn(g, "lernt", "", 8, 87);
  EXPECT_EQ(g, grenzeBei("lernt", "", 8, 87));
  goOrder o;
  o.MaxCmS = 20;
  o.Grenze = alt;
  auftragsGrenzeIn(o.Grenze, o, &zug, 87);
  EXPECT_EQ(o.Grenze, auftragsGrenze(o, &zug, 87));
  EXPECT_EQ(o.Grenze.TempoArt, "auftrag");
  grenzeLeeren(o.Grenze);
  EXPECT_EQ(o.Grenze, TempoGrenze{});
}

TEST_F(Strecke, TargetBrakingNeverRisesOnceItBit) {
  const TrainLearnedCurve c = gerade(30);
  goOrder o;
  std::pair<double, bool> v = zielBremsung(o, &route, &st, nullptr, &c, 20, 30, 10, 6, 0);
  EXPECT_TRUE(v.second);
  EXPECT_NEAR(v.first, std::sqrt(2 * 18 * 20.0), 1e-9);
  EXPECT_EQ(o.ZielVmax, 30);
  EXPECT_EQ(o.ZielBlock, "C");
  v = zielBremsung(o, &route, &st, nullptr, &c, 40, 50, 10, 6, 0);
  EXPECT_LE(v.first, 30) << "a higher top speed later does not raise it";
  // Far from the target the curve does not bite yet.
  goOrder frei;
  EXPECT_EQ(zielBremsung(frei, &route, &st, nullptr, &c, 1000, 30, 10, 6, 0),
            (std::pair<double, bool>{30, false}));
  // A longer route is a new target.
  route.hops.push_back(routeHop{.Block = "D", .ToEnd = 0, .ConnCm = 0});
  v = zielBremsung(o, &route, &st, nullptr, &c, 40, 50, 10, 6, 0);
  EXPECT_NEAR(v.first, std::sqrt(2 * 18 * 40.0), 1e-9);
  EXPECT_EQ(o.ZielBlock, "D");
  // No final approach forgets the target.
  zielBremsung(o, &route, &st, nullptr, &c, 40, 50, 0, 6, 0);
  EXPECT_EQ(o.ZielVmax, 0);
  EXPECT_EQ(o.ZielBlock, "");
}

TEST_F(Strecke, TheGlideMovesTheCorrectionIntoThePositionWithoutAJump) {
  route.hops.pop_back();  // B is the last block
  route.headHop = 0;
  st.BlockID = "B";
  st.ForwardEnd = 1;
  st.PosCm = 20;
  st.AnkerNr = 1;
  goOrder o;
  EXPECT_EQ(haltKorrekturGleiten(&o, &route, &st, blocks, 10), 10) << "not on the start anchor";
  st.AnkerNr = 2;
  double vorher = 10;
  double korr = 10;
  for (int i = 0; i < 40 && korr > 0; ++i) {
    const double roh = st.PosCm;
    korr = haltKorrekturGleiten(&o, &route, &st, blocks, 10);
    // The rest to the halt point (200) with the correction stays as before the step.
    EXPECT_NEAR((200 - st.PosCm) + korr, (200 - roh) + vorher, 1e-9) << i;
    EXPECT_LE(korr, vorher + 1e-12);
    vorher = korr;
    st.PosCm += 10;
  }
  EXPECT_NEAR(korr, 0, 1e-9);
  EXPECT_NEAR(o.KorrCm, -10, 1e-9) << "the position moved 10 cm back against the travel";
  // Outside the target block nothing glides.
  goOrder p;
  st.BlockID = "A";
  st.AnkerNr = 3;
  haltKorrekturGleiten(&p, &route, &st, blocks, 10);
  st.AnkerNr = 4;
  EXPECT_EQ(haltKorrekturGleiten(&p, &route, &st, blocks, 10), 10);
}

TEST_F(Strecke, TheSecuredEnd) {
  // S = 0: the head (100 cm to A's end) + 30 cm connection + B's 200 cm to its exit end.
  const restCm g = gefahrenGrenzeCm(blocks, &route, 0, st);
  EXPECT_TRUE(g.ok);
  EXPECT_NEAR(g.cm, 330, 1e-9);
  EXPECT_NEAR(gefahrenHalt(blocks, &route, 0, st, 500, 0), 310, 1e-9);
  EXPECT_NEAR(fensterPlusDeckelCm(blocks, &route, 0, st, 200, 400, 0), 310, 1e-9);
  EXPECT_EQ(fensterPlusDeckelCm(blocks, &route, 0, st, 200, 150, 0), 150);
  // S = -1: the start block's rest, less what the model carried past it.
  st.CarryCm = 30;
  EXPECT_NEAR(gefahrenGrenzeCm(blocks, &route, -1, st).cm, 70, 1e-9);
  // Not found (the head left the start block): 40 cm off the braking distance, never below 0.
  st.BlockID = "C";
  EXPECT_FALSE(gefahrenGrenzeCm(blocks, &route, -1, st).ok);
  EXPECT_EQ(gefahrenHalt(blocks, &route, -1, st, 100, 0), 60);
  EXPECT_EQ(gefahrenHalt(blocks, &route, -1, st, 30, 0), 0);
  EXPECT_EQ(fensterPlusDeckelCm(blocks, &route, -1, st, 100, 150, 0), 150);
}

}  // namespace
}  // namespace talvor::server
