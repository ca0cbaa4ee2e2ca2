#include "base/knoten.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace talvor::base {
namespace {

using Karte = std::map<std::string, std::string>;
using Quelle = std::vector<std::pair<std::string, std::string>>;

// What the refill must give: the source's entries the filter takes, of equal keys the last
// one's value.
Karte frisch(const Quelle& q) {
  Karte k;
  for (const auto& [schluessel, wert] : q)
    if (wert != "-") k[schluessel] = wert;
  return k;
}

void auffuellen(Karte& k, const Quelle& q, Knotenlager<Karte>& lager) {
  angleichenDurch(
      k, q, [](const auto& e) -> const std::string& { return e.first; },
      [](const auto& e) { return e.second != "-"; },
      [](const auto& e) -> const std::string& { return e.second; }, lager);
}

TEST(Knoten, RefillWithKeptNodesHoldsExactlyTheSourcesEntries) {
  // One map refilled round after round from one store: keys moved on and back, a key that comes
  // a round after another went, long keys that outgrow the node they take, an equal key twice,
  // entries the filter leaves out, an empty round. Each round equals a map made anew.
  const std::string lang(40, 'x');
  const std::vector<Quelle> runden = {
      {{"B1", "T"}, {"B5", "U"}},
      {{"B2", "T"}, {"B6", "U"}},
      {{"B1", "T"}, {"B5", "U"}},
      {{"B5", "U"}},
      {{"B2", "T"}, {"B5", "U"}, {"B9", "V"}},
      {{"A", "1"}, {"B" + lang, lang}, {"C" + lang, "2"}},
      {{"B", "x"}, {"B", "y"}, {"D", "z"}},
      {{"A", "-"}, {"C", "-"}, {"D", "4"}},
      {},
      {{"E", "5"}, {"F", "6"}, {"G", "7"}},
  };
  Karte k;
  Knotenlager<Karte> lager;
  for (size_t i = 0; i < runden.size(); ++i) {
    auffuellen(k, runden[i], lager);
    EXPECT_EQ(k, frisch(runden[i])) << "round " << i;
  }
}

TEST(Knoten, KeyThatComesTakesTheNodeOfAKeyThatWent) {
  // An occupied block moving on, within one refill and across two: no new node either way.
  Karte k{{"B1", "T"}, {"B7", "U"}};
  Knotenlager<Karte> lager;
  const void* b1 = &*k.find("B1");
  const void* b7 = &*k.find("B7");
  auffuellen(k, {{"B2", "T"}, {"B7", "U"}}, lager);
  EXPECT_EQ(&*k.find("B2"), b1);
  EXPECT_EQ(&*k.find("B7"), b7);
  auffuellen(k, {{"B2", "T"}}, lager);
  auffuellen(k, {{"B2", "T"}, {"B8", "U"}}, lager);
  EXPECT_EQ(k, (Karte{{"B2", "T"}, {"B8", "U"}}));
  EXPECT_EQ(&*k.find("B8"), b7);
}

TEST(Knoten, ReportedRefillSaysChangedExactlyWhenTheMapDiffers) {
  // Each round starts from the map of the round before: a value rewritten as it was, a value
  // changed, a key gone at the end, in the middle, a key new, an equal key twice ending on the
  // old value (reported as a change or not, the map must still be right), an empty round.
  const std::vector<Quelle> runden = {
      {{"B1", "T"}, {"B5", "U"}},
      {{"B1", "T"}, {"B5", "U"}},
      {{"B1", "T"}, {"B5", "V"}},
      {{"B1", "T"}},
      {{"B1", "T"}, {"B3", "U"}},
      {{"B3", "U"}},
      {{"B3", "U"}, {"B3", "-"}},
      {{"B3", "U"}, {"B4", "-"}},
      {},
      {},
  };
  Karte k;
  for (size_t i = 0; i < runden.size(); ++i) {
    const Karte vorher = k;
    const bool geaendert = angleichenDurchGemeldet(
        k, runden[i], [](const auto& e) -> const std::string& { return e.first; },
        [](const auto& e) { return e.second != "-"; },
        [](const auto& e) -> const std::string& { return e.second; });
    EXPECT_EQ(k, frisch(runden[i])) << "round " << i;
    EXPECT_EQ(geaendert, k != vorher) << "round " << i;
  }
  // The same key twice, first with another value, then with the one it had: a change may be
  // reported, the map holds the old value.
  Karte z{{"A", "1"}};
  angleichenDurchGemeldet(
      z, Quelle{{"A", "2"}, {"A", "1"}},
      [](const auto& e) -> const std::string& { return e.first; }, [](const auto&) { return true; },
      [](const auto& e) -> const std::string& { return e.second; });
  EXPECT_EQ(z, (Karte{{"A", "1"}}));
}

}  // namespace
}  // namespace talvor::base
