/*
 * Checks how feedback modules are tied to the boosters that feed them and to the command stations
 * they report to. Plans are read from JSON text, some with entries of the wrong type, so the tests
 * also fix what reading keeps, blanks or drops. A feed comes from a module's own feed text, such
 * as 5b for booster 5 channel 2, or from a power cable, and the sensor addresses of the map blocks
 * decide which modules get an entry. Other tests start from a drawn piece's sensors and look for
 * the one station they share.
 */
#include "gleisgeometrie/technik.h"

#include <gtest/gtest.h>

#include "gleisgeometrie/zentralen.h"
#include "plan_fixture.h"

namespace talvor::gleisgeometrie {
namespace {

using test::jsonWert;
using test::lies;

TEST(SpeiseEintrag, Pattern) {
  struct {
    const char* text;
    // Booster address and channel number, where a is 1 and b is 2 in either case; nullopt means
    // the text must be refused as a whole.
    std::optional<std::pair<int64_t, int>> erwartet;
  } faelle[] = {
      {" 3 b ", std::pair{3, 2}},
      {"3B", std::pair{3, 2}},
      {"12a", std::pair{12, 1}},
      {"3\tA", std::pair{3, 1}},
      {"3c", std::nullopt},
      {"b3", std::nullopt},
      {"3 a b", std::nullopt},
      {"", std::nullopt},
      {"-3a", std::nullopt},
      {"99999999999999999999a", std::nullopt},  // does not fit a whole number
  };
  for (const auto& f : faelle) {
    std::optional<SpeiseAngabe> s = speiseEintrag(f.text);
    // Ends the test if only one side has a value, so the expected pair is read below only when it
    // is set.
    ASSERT_EQ(s.has_value(), f.erwartet.has_value()) << f.text;
    if (s) {
      EXPECT_EQ(std::pair(s->Booster, s->Kanal), *f.erwartet) << f.text;
    }
  }
}

TEST(TechnikLesen, ModulesAndCables) {
  Plan plan = lies(R"({"modules": [{"id": "m1", "type": "booster", "addr": 3, "uid": "z:b3",
                                     "feed": "x"}, 7, {"id": 5, "addr": "4"}],
                       "cables": [{"kind": "power2", "from": {"t": "term", "id": 12, "port": 2},
                                   "to": "kein Objekt"}, null]})");
  // The bare 7 and the null cable are dropped, while objects with wrong field types stay with
  // blank fields: the text "4" as addr reads as 0, and a "to" that is no object gives an empty
  // cable end.
  ASSERT_EQ(plan.Module.size(), 2u);
  EXPECT_EQ(plan.Module[0].Uid, "z:b3");
  EXPECT_EQ(plan.Module[0].Addr, 3);
  EXPECT_EQ(plan.Module[1].ID, "");  // a number is no module id
  EXPECT_EQ(plan.Module[1].Addr, 0);
  ASSERT_EQ(plan.Kabel.size(), 1u);
  // A cable end accepts a numeric id and turns it into text, unlike the id of a module above.
  EXPECT_EQ(plan.Kabel[0].Von.ID, "12");
  EXPECT_EQ(plan.Kabel[0].Von.Port, 2);
  EXPECT_EQ(plan.Kabel[0].Nach.T, "");
  // An unknown module type is treated as a feedback module that feeds nothing.
  EXPECT_EQ(modulArtVon("unbekannt").Domain, "melden");
  EXPECT_FALSE(modulArtVon("unbekannt").Speist);
}

// Map blocks with the given sensors (interface, address) each.
json::List<KartenBlock> bloecke(std::vector<std::vector<std::pair<std::string, std::string>>> b) {
  json::List<KartenBlock> out;
  for (const auto& melder : b) {
    KartenBlock k;
    for (const auto& [itf, addr] : melder) k.Melders.push_back({itf, addr, 0, ""});
    out.push_back(std::move(k));
  }
  return out;
}

// Compares as JSON text, so the order of keys and fields counts too; a result without entries
// prints as null.
std::string feeds(const Plan& plan, const json::List<KartenBlock>& b) {
  return *json::marshal(speisungZuDenMeldern(plan, b));
}

TEST(SpeisungZuDenMeldern, CablesFeedEntriesAndKeys) {
  // Keys are made of interface and module address, the part of the sensor address before the dot:
  // "3.1" on s88 gives "s88|3". Module 3 has feed 5b, so its entry names booster 5, channel b, and
  // the "zentrale" in front of the colon of that booster's uid.
  Plan plan = lies(R"({"modules": [
      {"id": "r3", "type": "rilva16", "addr": 3, "feed": "5b"},
      {"id": "r9", "type": "kanto8", "addr": 9},
      {"id": "r10", "type": "fremd", "addr": 10, "feed": "6 B"},
      {"id": "r11", "type": "kanto8", "addr": 11, "feed": "6b"},
      {"id": "b5", "type": "booster", "addr": 5, "uid": "zentrale:b5"},
      {"id": "b6", "type": "boostermaxi", "addr": 6, "uid": ":b6"},
      {"id": "b7", "type": "booster", "addr": 7, "uid": "ohne"},
      {"id": "b8", "type": "booster", "addr": 8, "uid": "a:b:c"}],
    "cables": [
      {"kind": "power2", "from": {"t": "term", "id": "r9", "port": 1},
                         "to": {"t": "term", "id": "b7", "port": 2}},
      {"kind": "power2", "from": {"t": "term", "id": "b8", "port": 1},
                         "to": {"t": "term", "id": "r9"}},
      {"kind": "data", "from": {"t": "term", "id": "b5", "port": 1},
                       "to": {"t": "term", "id": "r11"}}]})");
  // Sensors of module 3 on one interface give one entry; another interface a second one.
  EXPECT_EQ(feeds(plan, bloecke({{{"s88", "3.1"}, {"s88", "3.7"}}, {{"lan", "3.2"}}})),
            R"({"lan|3":{"itf":"zentrale","addr":5,"channel":"b"},)"
            R"("s88|3":{"itf":"zentrale","addr":5,"channel":"b"}})");
  // Both cables reach module 9: booster 7 channel 2 comes first in module order; its uid
  // has no ":", so no device part.
  EXPECT_EQ(feeds(plan, bloecke({{{"s88", "9.1"}}})),
            R"({"s88|9":{"itf":"","addr":7,"channel":"b"}})");
  // A kind not in the table is a feedback module; channel 2 of a one-output booster and
  // a data cable feed nothing.
  EXPECT_EQ(feeds(plan, bloecke({{{"", "10.1"}, {"", "11.1"}}})), "null");
  // Keys in byte order, "10" before "9"; texts that are no plain address are skipped.
  Plan zwei = lies(R"({"modules": [
      {"id": "r9", "type": "kanto8", "addr": 9, "feed": "8a"},
      {"id": "r10", "type": "kanto8", "addr": 10, "feed": "8b"},
      {"id": "b8", "type": "booster", "addr": 8, "uid": "a:b:c"}]})");
  // "Gleis 4" and "x9.1" add no entry. The uid "a:b:c" is cut at its last colon, which leaves
  // "a:b" as the interface.
  EXPECT_EQ(feeds(zwei, bloecke({{{"i", "9.1"}, {"i", "10.1"}, {"i", "Gleis 4"}, {"i", "x9.1"}}})),
            R"({"i|10":{"itf":"a:b","addr":8,"channel":"b"},)"
            R"("i|9":{"itf":"a:b","addr":8,"channel":"a"}})");
  // Here the uid has a colon but nothing in front of it; the entry is still written, with an empty
  // interface.
  Plan leer = lies(R"({"modules": [{"id": "b6", "type": "booster", "addr": 6, "uid": ":b6"},
                                    {"id": "r1", "type": "kanto8", "addr": 1, "feed": "6a"}]})");
  EXPECT_EQ(feeds(leer, bloecke({{{"i", "1.1"}}})), R"({"i|1":{"itf":"","addr":6,"channel":"a"}})");
}

TEST(Speisequellen, EveryCableInModuleAndChannelOrder) {
  // The module with the numeric id 4 is read with an empty ID, and the last cable has an end
  // without an id. Two empty IDs must not count as a match, so that cable gives no source.
  Plan plan = lies(R"({"modules": [
      {"id": "m", "type": "kanto8", "addr": 1},
      {"id": "b2", "type": "booster", "addr": 2},
      {"id": "b1", "type": "booster", "addr": 1},
      {"id": 4, "type": "booster", "addr": 4}],
    "cables": [
      {"kind": "power2", "from": {"t": "term", "id": "m"}, "to": {"t": "term", "id": "b1", "port": 2}},
      {"kind": "power2", "from": {"t": "term", "id": "b2", "port": 1}, "to": {"t": "term", "id": "m"}},
      {"kind": "power2", "from": {"t": "term", "id": "b1", "port": 1}, "to": {"t": "term", "id": "m"}},
      {"kind": "power2", "from": {"t": "term", "port": 1}, "to": {"t": "term", "id": "m"}}]})");
  std::vector<Speisequelle> q = Speisequellen(plan, plan.Module[0]);
  ASSERT_EQ(q.size(), 3u);
  // Sources follow the order of the module list, not address or cable order: b2 stands before b1
  // there. Within b1 channel 1 comes before channel 2, although its cable is listed later.
  EXPECT_EQ(q[0].Modul->ID, "b2");
  EXPECT_EQ(q[1].Modul->ID, "b1");
  EXPECT_EQ(q[1].Port, 1);
  EXPECT_EQ(q[2].Port, 2);
  EXPECT_EQ(q[2].Weg, "kabel");
}

// Three stations are configured; rueck names those that are standard for feedback, by default just
// s88.
MelderZentralen zentralen(std::vector<std::string> rueck = {"s88"}) {
  return MelderZentralen{{"s88", "zentrale", "lan"}, std::move(rueck)};
}

TEST(MelderAdressen, PiecesAndBlocks) {
  struct {
    const char* roh;
    // Expected keys in reading order, sensors before melder. Blanks inside an address vanish,
    // numbers become text, duplicates stay, empty or wrongly typed entries are skipped, and "l 12"
    // turns into "10012.1".
    std::vector<std::string> keys;
  } faelle[] = {
      {R"({"type": "turnout_left", "fbAddr": 12.5})", {"12.5"}},
      {R"({"type": "turnout_left", "fbAddr": " 3 . 4 "})", {"3.4"}},
      {R"({"type": "turnout_left"})", {}},
      {R"({"type": "straight", "fbAddr": ""})", {}},
      {R"({"sensors": [{"addr": "3.1"}, {"addr": "3.1"}, 5, {"addr": ""}], "melder": ["l 12", null, 7.2]})",
       {"3.1", "3.1", "10012.1", "7.2"}},
      {R"({"type": null, "melder": ["1.1"]})", {"1.1"}},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(MelderAdressen(jsonWert(f.roh).asObject()), f.keys) << f.roh;
}

TEST(GezeichnetAn, CommonCommandStation) {
  Plan plan = lies(R"({"modules": [
      {"type": "kanto8", "addr": 3, "uid": "zentrale:r3"},
      {"type": "kanto8", "addr": 4, "uid": "lan:r4"},
      {"type": "booster", "addr": 5, "uid": "lan:b5"},
      {"type": "kanto8", "addr": 6, "uid": "fremd:r6"},
      {"type": "kanto8", "addr": 7, "uid": "zentrale:r7"},
      {"type": "kanto8", "addr": 7, "uid": "ohne"}]})");
  MelderZentralen z = zentralen();
  // Puts the result into one text, the station followed by its module numbers, or "nichts" when
  // there is no common station.
  auto an = [&](const char* roh, const MelderZentralen* mz) {
    std::optional<GezeichneteZentrale> g = GezeichnetAn(plan, jsonWert(roh).asObject(), mz);
    if (!g) return std::string("nichts");
    std::string out = g->Zentrale;
    for (int64_t m : g->Module) out += " " + std::to_string(m);
    return out;
  };
  // Three sensors, one of them a duplicate, all sit on module 3, which is therefore listed once.
  EXPECT_EQ(an(R"({"sensors": [{"addr": "3.1"}, {"addr": "3.1"}, {"addr": "3.2"}]})", &z),
            "zentrale 3");
  EXPECT_EQ(an(R"({"sensors": [{"addr": "3.1"}]})", nullptr), "nichts");
  // Module 3 reports to zentrale and module 4 to lan, so there is no common station.
  EXPECT_EQ(an(R"({"sensors": [{"addr": "3.1"}, {"addr": "4.1"}]})", &z), "nichts");
  EXPECT_EQ(an(R"({"sensors": [{"addr": "5.1"}]})", &z), "nichts");  // a booster
  EXPECT_EQ(an(R"({"sensors": [{"addr": "6.1"}]})", &z), "nichts");  // not configured
  // Address 7 is used by two modules; the one whose uid names no station spoils the result, though
  // the other names zentrale.
  EXPECT_EQ(an(R"({"sensors": [{"addr": "7.1"}]})", &z), "nichts");  // one uid without ":"
  // The key becomes 10012.1, and the plan has no module 10012.
  EXPECT_EQ(an(R"({"melder": ["l 12"]})", &z), "nichts");
  EXPECT_EQ(an(R"({"type": "straight", "fbAddr": "4.2"})", &z), "lan 4");
  EXPECT_EQ(an(R"({"sensors": []})", &z), "nichts");
}

TEST(WirksameZentrale, OwnOrTheOnlyStandard) {
  MelderZentralen eine = zentralen(), zwei = zentralen({"s88", "lan"});
  json::Value::Object eigen = jsonWert(R"({"fbInterfaceId": "gibtsnicht"})").asObject();
  json::Value::Object ohne = jsonWert(R"({"fbInterfaceId": 7})").asObject();
  // The piece's own interface is returned as it stands, even though no configured station has that
  // name.
  EXPECT_EQ(WirksameZentrale(eigen, &zwei), "gibtsnicht");
  // A number is no interface name, so the piece counts as having none and the standard steps in.
  // That works only with exactly one standard; two would be ambiguous and give an empty text.
  EXPECT_EQ(WirksameZentrale(ohne, &eine), "s88");
  EXPECT_EQ(WirksameZentrale(ohne, &zwei), "");
  EXPECT_EQ(WirksameZentrale(ohne, nullptr), "");
}

}  // namespace
}  // namespace talvor::gleisgeometrie
