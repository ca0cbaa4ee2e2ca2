// Driving maps of the fixture plans in karten/, compared byte for byte with the stored maps.
// TALVOR_KARTEN_NEU=1 writes the maps anew instead (check every change by hand).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gleisgeometrie/fahrkarte.h"
#include "plan_fixture.h"

#ifndef TALVOR_KARTEN_DIR
#error "TALVOR_KARTEN_DIR names the folder of the fixture plans"
#endif

namespace talvor::gleisgeometrie {
namespace {

std::string lesen(const std::string& pfad);

KartenErgebnis exportiert(const std::string& name, Plan& plan) {
  plan = test::lies(lesen(std::string(TALVOR_KARTEN_DIR) + "/" + name + ".plan.json"));
  graph g(plan);
  g.MelderZentralenSetzen({{"s88", "lan", "zentrale"}, {"s88"}});
  g.ErweitertSetzen({{"zentrale", true}});
  g.SchaltknotenSetzen({{"pv1", {{3, 15, 4}}}});
  KartenErgebnis e = FahrKarteExport(g);
  // Every block's run and neighbourhood was computed once, however often hops, turntable exits
  // and crossings asked.
  EXPECT_LE(g.berechnet.Laeufe, static_cast<int>(plan.Bloecke.size()));
  EXPECT_LE(g.berechnet.Nachbarschaften, static_cast<int>(plan.Bloecke.size()));
  return e;
}

std::string lesen(const std::string& pfad) {
  std::ifstream in(pfad, std::ios::binary);
  EXPECT_TRUE(in.good()) << pfad;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Fall {
  const char* name;
  std::vector<std::string> befunde;
};

class KartenGolden : public ::testing::TestWithParam<Fall> {};

TEST_P(KartenGolden, ExportedMapAsStored) {
  const Fall& f = GetParam();
  std::string basis = std::string(TALVOR_KARTEN_DIR) + "/" + f.name;
  Plan plan;
  KartenErgebnis e = exportiert(f.name, plan);
  base::Result<std::string> karte = json::marshalIndent(e.Karte, "", "  ");
  ASSERT_TRUE(karte.has_value()) << karte.error().message();
  *karte += "\n";
  std::string pfad = basis + ".karte.json";
  if (const char* neu = std::getenv("TALVOR_KARTEN_NEU"); neu != nullptr && *neu == '1') {
    std::ofstream(pfad, std::ios::binary) << *karte;
  }
  EXPECT_EQ(*karte, lesen(pfad));
  EXPECT_EQ(e.Befunde, f.befunde);
  // The train logic reads the document back: it gives the same document again.
  FahrKarte gelesen;
  ASSERT_TRUE(json::unmarshal(*karte, gelesen).has_value());
  EXPECT_EQ(*json::marshalIndent(gelesen, "", "  ") + "\n", *karte);
}

INSTANTIATE_TEST_SUITE_P(
    Plaene, KartenGolden,
    ::testing::Values(Fall{"ohne_bloecke", {}},
                      Fall{"strecke",
                           {"Block B1: Gattung \"gz\" hat keine Richtung als Text \u2014 der "
                            "Eintrag reist nicht mit"}},
                      // Signal findings in plan order.
                      Fall{"bahnhof",
                           {"Signal S1: \"aspekte\" \"langsam\" ist keine ganze Zahl \u2014 der "
                            "Eintrag reist nicht mit",
                            "Signal S2 (Vorsignal): kein Knoten in der Liste der Zentrale \u2014 "
                            "ohne ihn gibt es keine Aspekt-Vorbelegung (geraten wird nicht)",
                            "Signal S3: \"swAddr\" ist keine ganze Zahl \u2014 die Adresse reist "
                            "nicht mit",
                            "Signal S4 deckt keinen Block \u2014 es reist nicht mit"}}),
    [](const ::testing::TestParamInfo<Fall>& i) { return std::string(i.param.name); });

TEST(KartenHop, TailDistancesStayInMemory) {
  Plan plan;
  KartenErgebnis e = exportiert("strecke", plan);
  ASSERT_FALSE(e.Karte.Blocks.empty());
  const KartenBlock& b1 = e.Karte.Blocks[0];
  ASSERT_EQ(b1.Ends[0].size(), 2u);
  // Behind turnout 2 on the way to B3 lies the measured access track of 25 cm.
  EXPECT_EQ(b1.Ends[0][1].HeckAbstaende, (std::map<std::string, double>{{"2", 25}}));
  EXPECT_EQ(b1.Ends[0][0].HeckAbstaende, (std::map<std::string, double>{{"2", 0}}));
}

}  // namespace
}  // namespace talvor::gleisgeometrie
