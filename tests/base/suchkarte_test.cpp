#include "base/suchkarte.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace talvor::base {
namespace {

using Karte = SuchKarte<int>;

// Every name asked (present or not) finds what the plain map finds, and the order is the map's.
void gleichWie(const Karte& k, const std::map<std::string, int>& soll, const std::string& schritt) {
  ASSERT_EQ(k.size(), soll.size()) << schritt;
  EXPECT_TRUE(std::equal(k.begin(), k.end(), soll.begin(), soll.end())) << schritt;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "B" + std::to_string(i);
    auto it = k.find(name);
    auto s = soll.find(name);
    ASSERT_EQ(it == k.end(), s == soll.end()) << schritt << " " << name;
    if (s != soll.end()) {
      EXPECT_EQ(it->first, name) << schritt;
      EXPECT_EQ(it->second, s->second) << schritt;
      EXPECT_EQ(&*it, &*k.basis().find(name)) << schritt << ": the tree's own node";
    }
    EXPECT_EQ(k.contains(name), soll.contains(name)) << schritt;
  }
  EXPECT_EQ(k.find(""), k.end());
}

TEST(SuchKarte, EveryChangeIsFoundAsThePlainMapFindsIt) {
  Karte k;
  std::map<std::string, int> soll;
  struct Schritt {
    std::string name;
    std::function<void()> tun;
  };
  const auto viele = [&](int von, int bis) {
    for (int i = von; i < bis; ++i) {
      k["B" + std::to_string(i)] = i;
      soll["B" + std::to_string(i)] = i;
    }
  };
  Karte kopie, bewegt;
  const std::vector<Schritt> schritte{
      {"leer", [] {}},
      {"eins", [&] { viele(0, 1); }},
      {"bis 200, das Fach wächst mehrfach", [&] { viele(1, 200); }},
      {"emplace und try_emplace, neu und vorhanden",
       [&] {
         k.emplace("B250", 250), soll.emplace("B250", 250);
         k.emplace("B5", 99), soll.emplace("B5", 99);
         k.try_emplace("B251", 251), soll.try_emplace("B251", 251);
         k.try_emplace("B6", 77), soll.try_emplace("B6", 77);
       }},
      {"insert_or_assign",
       [&] {
         k.insert_or_assign("B7", 700), soll.insert_or_assign("B7", 700);
         k.insert_or_assign("B252", 252), soll.insert_or_assign("B252", 252);
       }},
      {"jeder dritte weg, mitten aus Läufen",
       [&] {
         for (int i = 0; i < 260; i += 3) {
           const std::string n = "B" + std::to_string(i);
           EXPECT_EQ(k.erase(n), soll.erase(n));
         }
       }},
      {"über den Iterator weg",
       [&] {
         auto it = k.find("B1");
         ASSERT_NE(it, k.end());
         auto nach = k.erase(it);
         soll.erase("B1");
         EXPECT_EQ(nach, k.find("B10"));
       }},
      {"wieder hinein, was weg war", [&] { viele(0, 30); }},
      {"kopiert, das Original geändert",
       [&] {
         kopie = k;
         k["B299"] = 1, soll["B299"] = 1;
         gleichWie(
             kopie,
             [&] {
               auto s = soll;
               s.erase("B299");
               return s;
             }(),
             "die Kopie");
       }},
      {"bewegt und zurück",
       [&] {
         bewegt = std::move(k);
         EXPECT_TRUE(k.empty());
         EXPECT_EQ(k.find("B2"), k.end());
         k = std::move(bewegt);
       }},
      {"geleert", [&] { k.clear(), soll.clear(); }},
      {"nach dem Leeren neu gefüllt", [&] { viele(100, 140); }},
  };
  for (const Schritt& s : schritte) {
    s.tun();
    gleichWie(k, soll, s.name);
  }
}

}  // namespace
}  // namespace talvor::base
