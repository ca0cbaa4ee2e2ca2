/*
 * Compares formatDuration with the text Go prints for the same duration, from zero up to both ends
 * of the 64-bit nanosecond range.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "base/time.h"

namespace talvor::base {
namespace {

TEST(FormatDuration, GoDurationString) {
  using namespace std::chrono_literals;
  // Below a second one unit is used; above it a zero part stays after a larger one, as in 1m0s.
  // The minimum has no positive counterpart in int64_t, so its sign cannot simply be flipped.
  const struct {
    Duration d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1100ns, "1.1µs"},
      {2200us, "2.2ms"},
      {250ms, "250ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {3300ms, "3.3s"},
      {60s, "1m0s"},
      {4min + 5s, "4m5s"},
      {4min + 5001ms, "4m5.001s"},
      {5h + 6min + 7001ms, "5h6m7.001s"},
      {8min + 1ns, "8m0.000000001s"},
      {-1500ms, "-1.5s"},
      {-1ns, "-1ns"},
      {Duration(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
      {Duration(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.want) << c.d.count();
}

}  // namespace
}  // namespace talvor::base
