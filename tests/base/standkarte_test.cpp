#include "base/standkarte.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace talvor::base {
namespace {

using Karte = StandKarte<std::map<std::string, bool>>;

std::vector<std::string> namenSeit(const Karte& k, uint64_t seit, bool& bekannt) {
  std::vector<Karte::const_iterator> its;
  bekannt = k.gesetztSeit(seit, its);
  std::vector<std::string> namen;
  for (const auto it : its) namen.push_back(it->first);
  return namen;
}

TEST(StandKarte, GesetztSeitNenntDieGeschriebenenEintraege) {
  // From every stand of the map, the entries written since, oldest first; the reader's own
  // stand answers nothing written.
  Karte k{{"A", false}, {"B", false}, {"C", false}};
  const uint64_t s0 = k.stand();
  k.setzen(k.find("B"), true);
  const uint64_t s1 = k.stand();
  k.setzen(k.find("A"), true);
  k.setzen(k.find("B"), false);
  const uint64_t s3 = k.stand();
  const std::vector<std::pair<uint64_t, std::vector<std::string>>> faelle = {
      {s0, {"B", "A", "B"}}, {s1, {"A", "B"}}, {s3, {}}};
  for (const auto& [seit, soll] : faelle) {
    bool bekannt = false;
    EXPECT_EQ(namenSeit(k, seit, bekannt), soll);
    EXPECT_TRUE(bekannt);
  }
  // The entries hold their values of now.
  std::vector<Karte::const_iterator> its;
  ASSERT_TRUE(k.gesetztSeit(s0, its));
  EXPECT_FALSE(its.front()->second);
  EXPECT_TRUE(its[1]->second);
}

TEST(StandKarte, GesetztSeitWeissNichtsUeberAndereSchreibweisen) {
  // Every write that is not `setzen`, a stand of another map, and a record overrun leave the
  // reader to walk the map: nothing is appended and the answer is false.
  const std::vector<std::pair<const char*, std::function<void(Karte&)>>> faelle = {
      {"Index", [](Karte& k) { k["A"] = true; }},
      {"erase", [](Karte& k) { k.erase("A"); }},
      {"try_emplace", [](Karte& k) { k.try_emplace("D", true); }},
      {"clear", [](Karte& k) { k.clear(); }},
      {"aendern", [](Karte& k) { k.aendern()["A"] = true; }},
      {"Zuweisung", [](Karte& k) { k = {{"A", true}}; }},
      {"andere Karte", [](Karte& k) { k = Karte{{"A", true}}; }},
      {"swap",
       [](Karte& k) {
         std::map<std::string, bool> m{{"B", true}};
         k.swap(m);
       }},
      {"mehr als behalten",
       [](Karte& k) {
         for (size_t i = 0; i <= Karte::kBuch; ++i) k.setzen(k.find("C"), i % 2 == 0);
       }},
  };
  for (const auto& [was, schreiben] : faelle) {
    SCOPED_TRACE(was);
    Karte k{{"A", false}, {"B", false}, {"C", false}};
    const uint64_t vorher = k.stand();
    k.setzen(k.find("B"), true);
    schreiben(k);
    // A write by `setzen` after it does not bridge the gap.
    if (!k.empty()) k.setzen(k.begin(), false);
    std::vector<Karte::const_iterator> its;
    EXPECT_FALSE(k.gesetztSeit(vorher, its));
    EXPECT_TRUE(its.empty());
  }
  // A copy keeps the content but none of the record, and knows no stand of the original.
  Karte k{{"A", false}};
  const uint64_t vorher = k.stand();
  k.setzen(k.find("A"), true);
  const Karte kopie = k;
  std::vector<Karte::const_iterator> its;
  EXPECT_TRUE(k.gesetztSeit(vorher, its));
  its.clear();
  EXPECT_FALSE(kopie.gesetztSeit(vorher, its));
  EXPECT_FALSE(kopie.gesetztSeit(0, its));
}

TEST(StandKarte, SetzenMitUndNichtNullBehaltenDenNachweis) {
  // A value changed in place is recorded like one set; clearing the null flag of a map with
  // entries draws nothing, yet the flag is gone once the map is emptied.
  using JKarte = StandKarte<json::Map<std::string, json::List<double>>>;
  JKarte m;
  m.aendern()["A"] = {1};
  const uint64_t vorher = m.stand();
  m.setzenMit(m.find("A"), [](json::List<double>& l) { l.push_back(2); });
  m.nichtNull();
  std::vector<JKarte::const_iterator> its;
  ASSERT_TRUE(m.gesetztSeit(vorher, its));
  ASSERT_EQ(its.size(), 1u);
  EXPECT_EQ(its[0]->second, (json::List<double>{1, 2}));
  m.clear();
  EXPECT_FALSE(m.basis().isNull());
  // On a null map the flag shows, and the number moves.
  JKarte n;
  const uint64_t leer = n.stand();
  n.nichtNull();
  EXPECT_NE(n.stand(), leer);
  EXPECT_FALSE(n.basis().isNull());
}

TEST(StandKarte, JsonWieIhreKarteUndLesenZiehtNeu) {
  // Written as the map it wraps: null, empty and filled alike; reading draws a new number, so a
  // copy kept by its stand sees what was read, and null clears the map.
  using JKarte = StandKarte<json::Map<std::string, int64_t>>;
  const std::vector<std::pair<JKarte, const char*>> faelle = {
      {JKarte{}, "null"},
      {JKarte{json::Map<std::string, int64_t>::makeEmpty()}, "{}"},
      {JKarte{{"W9", 0}, {"W10", 1}}, R"({"W10":1,"W9":0})"},
  };
  for (const auto& [k, text] : faelle) {
    SCOPED_TRACE(text);
    EXPECT_EQ(json::marshal(k).value(), text);
    EXPECT_EQ(json::marshal(k).value(), json::marshal(k.basis()).value());
    JKarte gelesen{{"A", 3}};
    const uint64_t vorher = gelesen.stand();
    ASSERT_TRUE(json::unmarshal(text, gelesen));
    EXPECT_NE(gelesen.stand(), vorher);
    json::Map<std::string, int64_t> soll{{"A", 3}};
    ASSERT_TRUE(json::unmarshal(text, soll));
    EXPECT_EQ(json::marshal(gelesen).value(), json::marshal(soll).value());
    EXPECT_EQ(gelesen.isNull(), soll.isNull());
  }
}

TEST(StandKarte, GesetztSeitNachDemUeberlaufDieLetztenStaende) {
  // After more writes than kept, the latest stands are still answered in full.
  Karte k{{"A", false}};
  std::vector<uint64_t> staende;
  for (size_t i = 0; i < 3 * Karte::kBuch; ++i) {
    staende.push_back(k.stand());
    k.setzen(k.find("A"), i % 2 == 0);
  }
  for (size_t zurueck = 1; zurueck <= Karte::kBuch / 2; ++zurueck) {
    std::vector<Karte::const_iterator> its;
    ASSERT_TRUE(k.gesetztSeit(staende[staende.size() - zurueck], its)) << zurueck;
    EXPECT_EQ(its.size(), zurueck);
  }
  std::vector<Karte::const_iterator> its;
  EXPECT_FALSE(k.gesetztSeit(staende.front(), its));
}

}  // namespace
}  // namespace talvor::base
