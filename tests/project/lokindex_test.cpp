#include "project/lokindex.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace talvor::project
