#include "project/lokindex.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace talvor::project {
namespace {

Loco lokMit(const std::string& id, int64_t adresse) {
  Loco l;
  l.ID = id;
  l.Address = adresse;
  return l;
}

// Of equal ids `mit` finds the first in the list and `letzteMit` the last, however many there are
// and wherever the sort puts them; an index made anew over another list forgets the old one.
TEST(LokIndex, GleicheIdsErsteUndLetzte) {
  std::vector<Loco> loks;
  for (int i = 0; i < 40; ++i) loks.push_back(lokMit("x" + std::to_string(i % 7), i + 1));
  LokIndex index(loks);
  for (int k = 0; k < 7; ++k) {
    const std::string id = "x" + std::to_string(k);
    ASSERT_NE(index.mit(id), nullptr) << id;
    EXPECT_EQ(index.mit(id)->Address, k + 1) << id;
    int letzte = k;
    while (letzte + 7 < 40) letzte += 7;
    EXPECT_EQ(index.letzteMit(id)->Address, letzte + 1) << id;
  }
  EXPECT_EQ(index.mit("x7"), nullptr);
  EXPECT_EQ(index.letzteMit("x7"), nullptr);
  EXPECT_EQ(index.letzteMit(""), nullptr);

  const std::vector<Loco> andere = {lokMit("b", 5), lokMit("a", 6)};
  index.neu(andere);
  EXPECT_EQ(index.mit("x0"), nullptr);
  EXPECT_EQ(index.mit("a")->Address, 6);
  EXPECT_EQ(index.letzteMit("b")->Address, 5);
  index.neu({});
  EXPECT_EQ(index.mit("a"), nullptr);
  EXPECT_EQ(index.letzteMit("a"), nullptr);
}

// One index refilled after every change of the list finds what an index made fresh finds: the
// kept order must give way to a renamed, moved, added or removed locomotive.
TEST(LokIndex, BehaltenWieFrisch) {
  std::vector<Loco> loks;
  for (int i = 0; i < 6; ++i) loks.push_back(lokMit("l" + std::to_string(i), i + 1));
  loks.reserve(32);
  LokIndex behalten;
  struct aenderung {
    const char* was;
    std::function<void(std::vector<Loco>&)> tun;
  };
  const std::vector<aenderung> aenderungen = {
      {"unveraendert", [](std::vector<Loco>&) {}},
      {"umbenannt, Ordnung bleibt", [](std::vector<Loco>& l) { l[2].ID = "l2a"; }},
      {"umbenannt, Ordnung bricht", [](std::vector<Loco>& l) { l[0].ID = "l9"; }},
      {"gleiche Id doppelt", [](std::vector<Loco>& l) { l[4].ID = "l1"; }},
      {"getauscht", [](std::vector<Loco>& l) { std::swap(l[1], l[4]); }},
      {"Adresse", [](std::vector<Loco>& l) { l[3].Address = 77; }},
      {"dazu", [](std::vector<Loco>& l) { l.push_back(lokMit("l0", 50)); }},
      {"weg", [](std::vector<Loco>& l) { l.erase(l.begin() + 1); }},
      {"neuer Speicher", [](std::vector<Loco>& l) { l = std::vector<Loco>(l); }},
      {"leer", [](std::vector<Loco>& l) { l.clear(); }},
      {"wieder da",
       [](std::vector<Loco>& l) {
         l = {lokMit("b", 1), lokMit("a", 2)};
       }},
  };
  const std::vector<std::string> ids = {"l0", "l1", "l2", "l2a", "l3", "l4",
                                        "l5", "l9", "a",  "b",   "",   "x"};
  for (const aenderung& a : aenderungen) {
    a.tun(loks);
    behalten.neu(loks);
    const LokIndex frisch(loks);
    for (const std::string& id : ids) {
      EXPECT_EQ(behalten.mit(id), frisch.mit(id)) << a.was << " " << id;
      EXPECT_EQ(behalten.letzteMit(id), frisch.letzteMit(id)) << a.was << " " << id;
    }
  }
}

}  // namespace
}  // namespace talvor::project
