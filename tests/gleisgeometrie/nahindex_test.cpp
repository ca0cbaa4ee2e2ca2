#include "gleisgeometrie/nahindex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvor::gleisgeometrie {
namespace {

TEST(NahIndex, FindsEverythingWithinTheRadiusInOrder) {
  NahIndex idx(8);
  idx.add(7.9, 0, 4);  // just inside a cell border
  idx.add(8.1, 0, 2);  // just beyond it
  idx.add(-7.9, -7.9, 9);
  idx.add(100, 100, 1);
  idx.add(8.1, 0.5, 2);  // a second position of entry 2
  idx.add(std::nan(""), 0, 7);
  EXPECT_EQ(idx.nahe(0, 0, 8), (std::vector<size_t>{2, 4, 7, 9}));
  EXPECT_EQ(idx.nahe(100, 107.9, 8), (std::vector<size_t>{1, 7}));
  EXPECT_EQ(idx.nahe(500, 500, 8), std::vector<size_t>{7});
  EXPECT_EQ(idx.nahe(std::numeric_limits<double>::infinity(), 0, 8), std::vector<size_t>{7});
  idx.add(1e300, -1e300, 3);  // far-off positions still land somewhere
  EXPECT_EQ(idx.nahe(1e300, -1e300, 8), (std::vector<size_t>{3, 7}));
}

// Entries added in ascending order (the sorted lists are merged) and out of order (the result is
// sorted): the same answers, ascending and without repeats.
TEST(NahIndex, InOrderAndOutOfOrderTheSameAnswer) {
  NahIndex auf(10), ab(10);
  std::vector<std::pair<double, double>> orte;
  for (size_t i = 0; i < 200; ++i)
    orte.emplace_back(static_cast<double>(i * 37 % 60), static_cast<double>(i * 11 % 45));
  for (size_t i = 0; i < orte.size(); ++i) {
    auf.add(orte[i].first, orte[i].second, i);
    auf.add(orte[i].first + 1, orte[i].second, i);  // a second position, right after
  }
  for (size_t i = orte.size(); i-- > 0;) {
    ab.add(orte[i].first, orte[i].second, i);
    ab.add(orte[i].first + 1, orte[i].second, i);
  }
  for (double x = -5; x < 70; x += 7.5)
    for (double y = -5; y < 50; y += 6.5) {
      const std::vector<size_t> a = auf.nahe(x, y, 12);
      EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
      EXPECT_EQ(std::adjacent_find(a.begin(), a.end()), a.end());
      EXPECT_EQ(a, ab.nahe(x, y, 12)) << x << "," << y;
    }
}

}  // namespace
}  // namespace talvor::gleisgeometrie
