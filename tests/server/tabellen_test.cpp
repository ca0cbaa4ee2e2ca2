#include "server/tabellen.h"

#include <gtest/gtest.h>

namespace talvor::server {
namespace {

TEST(Tabellen, DecoderCatalogueSkipsBadKeys) {
  DecoderModelle t = decoderModelleAus(R"({"quelle":"x","modelle":{
      "abc":{"1":"weg"},
      "48":{"-1":"weg","7":"Sieben","4294967295":"Groesste","4294967296":"zu gross","0x10":"weg"},
      "162":{}}})");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t.count(162), 1u);
  ASSERT_EQ(t.count(48), 1u);
  EXPECT_EQ(t[48], (std::map<uint32_t, std::string>{{7, "Sieben"}, {4294967295u, "Groesste"}}));
}

TEST(Tabellen, UnreadableCatalogueLeavesTheTableEmpty) {
  EXPECT_TRUE(decoderModelleAus("{\"modelle\": {").empty());
  EXPECT_TRUE(decoderModelleAus("").empty());
}

TEST(Tabellen, EmbeddedCatalogueAnswersItsRows) {
  EXPECT_EQ(decoderModellName(97, 41), "FH05B");
  EXPECT_EQ(decoderModellName(145, 1), "MS500");
  EXPECT_EQ(decoderModellName(151, 50600), "LokPilot 1.0");
  EXPECT_EQ(decoderModellName(151, 1), "");
  EXPECT_EQ(decoderModellName(4, 1), "");
}

TEST(Tabellen, PanelKeys) {
  for (const char* k : {"zuege", "melder", "booster", "eich", "logbuch", "zubehoer"})
    EXPECT_TRUE(panelSchluesselAllein(k)) << k;
  EXPECT_FALSE(panelSchluesselAllein("throttle"));
  EXPECT_TRUE(panelSchluesselMitZusatz("throttle"));
  EXPECT_TRUE(panelSchluesselMitZusatz("cvprog"));
  EXPECT_FALSE(panelSchluesselMitZusatz("zuege"));
}

}  // namespace
}  // namespace talvor::server
