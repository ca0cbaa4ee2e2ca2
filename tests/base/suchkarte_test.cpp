/*
 * Drives a SuchKarte<int> and a plain std::map through the same changes and compares the two after
 * each one. gleichWie does the comparison: size, order, and the lookup of three hundred names,
 * hits and misses alike. The first test keeps its steps in a list whose order matters, as each
 * step starts from the content the previous one left. The second test watches gefuegeStand, which
 * must move when entries come, go or are replaced as a whole, and must stay put when only values
 * change.
 */
#include "base/suchkarte.h"

#include <gtest/gtest.h>

#include <cstdint>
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
    // The assertion leaves this helper on a mismatch, so no end iterator is dereferenced below.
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
  // Writes through operator[], so a name already there takes the new value: the later viele(0, 30)
  // turns B7 from 700 back into 7.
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
         // Neither call overwrites a present name, so B5 stays 5 and B6 stays 6; only B250 and
         // B251 are added.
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
         // The loop also asks for absent names, such as B201, where both maps must return 0.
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
         // Names sort as text, so B10 follows B1; 10 is no multiple of 3, so the step before left
         // it in.
         EXPECT_EQ(nach, k.find("B10"));
       }},
      {"wieder hinein, was weg war", [&] { viele(0, 30); }},
      {"kopiert, das Original geändert",
       [&] {
         kopie = k;
         // The new name goes into the original alone, so the copy must match soll without B299.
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
         // B2 was there before the move, so a lookup that still reached its old node would show
         // here.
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

// The stand of the entries moves with every entry that comes or goes and every replaced map,
// and only then: a reader that keeps found values relies on both.
TEST(SuchKarte, StandOfEntriesMovesWhenEntriesComeOrGo) {
  Karte k{{"A", 1}, {"B", 2}};
  Karte andere{{"A", 1}, {"B", 2}};
  EXPECT_NE(k.gefuegeStand(), andere.gefuegeStand()) << "equal content, other nodes";
  struct Schritt {
    const char* name;
    bool neu;
    std::function<void()> tun;
  };
  // Later steps lean on earlier ones: F and E must have been added before they can be erased.
  const std::vector<Schritt> schritte{
      {"gelesen", false, [&] { (void)k.find("A"), (void)k.at("B"), (void)k.contains("C"); }},
      {"Wert an Ort und Stelle", false, [&] { k.find("A")->second = 5, k.at("B") = 6; }},
      {"vorhandener Name", false,
       [&] { k["A"] = 7, k.emplace("A", 8), k.try_emplace("B", 9), k.insert_or_assign("A", 1); }},
      {"leeres erase", false, [&] { EXPECT_EQ(k.erase("X"), 0u); }},
      {"operator[] neu", true, [&] { k["C"] = 3; }},
      {"emplace neu", true, [&] { k.emplace("D", 4); }},
      {"try_emplace neu", true, [&] { k.try_emplace("E", 5); }},
      {"insert_or_assign neu", true, [&] { k.insert_or_assign("F", 6); }},
      {"erase", true, [&] { k.erase("F"); }},
      {"erase über den Iterator", true, [&] { k.erase(k.find("E")); }},
      {"kopiert", true, [&] { k = andere; }},
      {"bewegt", true, [&] { k = Karte(andere); }},
      {"geleert", true, [&] { k.clear(); }},
  };
  for (const Schritt& s : schritte) {
    const uint64_t vor = k.gefuegeStand();
    s.tun();
    EXPECT_EQ(k.gefuegeStand() != vor, s.neu) << s.name;
  }
  // The last step cleared k, so the numbers must differ here even though there is no entry to copy
  // or move.
  const uint64_t vor = k.gefuegeStand();
  const Karte kopie(k);
  Karte ziel(std::move(k));
  EXPECT_NE(kopie.gefuegeStand(), vor);
  EXPECT_NE(ziel.gefuegeStand(), kopie.gefuegeStand());
  EXPECT_NE(k.gefuegeStand(), vor) << "the moved-from map lost its entries";
}

}  // namespace
}  // namespace talvor::base
