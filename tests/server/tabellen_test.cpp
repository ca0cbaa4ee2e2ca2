/*
 * Checks the decoder model catalogue and the panel key predicates by calling them directly,
 * without a server. The parser gets small JSON texts written here, while the lookups by maker and
 * model run against the embedded catalogue.
 */
#include "server/tabellen.h"

#include <gtest/gtest.h>

#include <vector>

namespace talvor::server {
namespace {

TEST(Tabellen, DecoderCatalogueSkipsBadKeys) {
  // 4294967295 is the largest uint32_t and stays; one more no longer fits and is dropped, as are
  // negative and hexadecimal keys. Maker 162 has no models but keeps its entry, so two makers
  // remain.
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
  // Where the index names an id differently from the examples, the index's name stays.
  EXPECT_EQ(decoderModellName(97, 41), "FH05B (firmware 3.12.050+)");
  EXPECT_EQ(decoderModellName(145, 1), "MS500");
  EXPECT_EQ(decoderModellName(151, 50600), "LokPilot V1.0");
  EXPECT_EQ(decoderModellName(151, 33554681), "LokSound 5 MKL");
  EXPECT_EQ(decoderModellName(162, 46550), "PIKO46550 BR83-TT");
  // Maker 151 is listed but has no model 1, and maker 4 is not listed at all; both give an empty
  // string.
  EXPECT_EQ(decoderModellName(151, 1), "");
  EXPECT_EQ(decoderModellName(4, 1), "");
  std::vector<int64_t> hersteller;
  for (const auto& [h, modelle] : decoderModelle()) hersteller.push_back(h);
  EXPECT_EQ(hersteller, (std::vector<int64_t>{48, 78, 97, 98, 141, 145, 151, 153, 162}));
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
