// The minimum rate with its real figures (10 s, 10 s, 1 KiB/s), fed waits and bytes directly.
#include "base/http/rate_floor.h"

#include <gtest/gtest.h>

#include <optional>

namespace talvor::http {
namespace {

using namespace std::chrono_literals;

TEST(RateFloor, CutsATrickleAndLetsAnySlowNetworkThrough) {
  struct Case {
    const char* name;
    base::Duration step;  // one wait, after which `bytes` arrive
    uint64_t bytes;
    uint64_t total;                     // the transfer's size
    std::optional<base::Duration> cut;  // when it falls below, if it does
  };
  const Case cases[] = {
      {"one byte a second", 1s, 1, 100'000, 10s},
      {"900 bytes a second", 1s, 900, 100'000, 10s},
      {"2 KiB a second", 1s, 2048, 1'000'000, std::nullopt},
      {"64 MiB at 100 KiB/s", 100ms, 10 * 1024, 64 << 20, std::nullopt},
      {"a burst, then nothing", 0s, 1 << 20, 1 << 20, 10s},
  };
  for (const Case& c : cases) {
    RateFloor f;
    base::Duration waited{0};
    uint64_t moved = 0;
    std::optional<base::Duration> cut;
    while (moved < c.total && !cut) {
      // Waiting longer than the slack leaves the transfer below the floor.
      if (c.step > f.slack()) {
        cut = waited + f.slack();
        break;
      }
      f.add(c.step, c.bytes);
      waited += c.step;
      moved += c.bytes;
    }
    if (!cut && moved >= c.total && c.cut) cut = waited + f.slack();  // silent after the end
    ASSERT_EQ(cut.has_value(), c.cut.has_value()) << c.name;
    if (c.cut) {
      EXPECT_EQ(*cut, *c.cut) << c.name;
    }
  }
}

TEST(RateFloor, TheRateFollowsTheLastWindow) {
  RateFloor f;
  f.add(0s, 1 << 20);  // what the socket buffers took at once
  f.add(20s, 0);
  EXPECT_TRUE(f.below());
  f.add(1s, 100 * 1024);
  EXPECT_NEAR(f.rate(), 10 * 1024, 1);
  RateFloor off(MinRate{.bytesPerSecond = 0});
  off.add(1h, 0);
  EXPECT_FALSE(off.below());
}

}  // namespace
}  // namespace talvor::http
