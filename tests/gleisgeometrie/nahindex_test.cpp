#include "gleisgeometrie/nahindex.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace talvor::gleisgeometrie
