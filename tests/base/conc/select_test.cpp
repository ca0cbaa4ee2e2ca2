/*
 * Checks how select chooses among ready cases, when the default runs and how a send case converts
 * its value, and checks Rand for range and repeatability. The random choice follows the seed given
 * to seedThreadRand().
 */
#include "base/select.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/rand.h"

namespace talvor::base {
namespace {

std::vector<int> choices(uint64_t seed, int n) {
  // Closed channels are always ready.
  auto a = Chan<Unit>::make();
  auto b = Chan<Unit>::make();
  a.close();
  b.close();
  // Reseeding on each call restarts the sequence, so equal seeds give equal runs.
  seedThreadRand(seed);
  std::vector<int> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) out.push_back(select(recvCase(a), recvCase(b)));
  return out;
}

TEST(ConcSelect, ReadyCasesAreChosenUniformlyAndRepeatablyBySeed) {
  const auto run = choices(42, 10'000);
  int first = 0;
  for (int c : run) first += c == 0;
  // Binomial(10000, 0.5): the standard deviation is 50.
  EXPECT_GT(first, 4'700);
  // The bounds lie 300 from the mean of 5000, six standard deviations.
  EXPECT_LT(first, 5'300);
  EXPECT_EQ(choices(42, 10'000), run);
  EXPECT_NE(choices(43, 10'000), run);
}

TEST(ConcSelect, DefaultOnlyWhenNothingIsReady) {
  auto ch = Chan<int>::make(1);
  int got = 0;
  auto pick = [&] {
    return select(recvCase(ch, [&](std::optional<int> v) { got = *v; }), defaultCase());
  };
  EXPECT_EQ(pick(), 1);
  ch.send(9);
  EXPECT_EQ(pick(), 0);
  EXPECT_EQ(got, 9);
  // A send with room wins over default; a full buffer falls through to it.
  EXPECT_EQ(select(defaultCase(), sendCase(ch, 1)), 1);
  // The 1 fills the only slot, so this send is not ready and 2 is not stored.
  EXPECT_EQ(select(defaultCase(), sendCase(ch, 2)), 0);
  EXPECT_EQ(ch.recv(), 1);
}

TEST(ConcSelect, SendCaseConvertsOtherTypes) {
  auto ch = Chan<std::string>::make(1);
  EXPECT_EQ(select(sendCase(ch, "text")), 0);
  EXPECT_EQ(ch.recv(), "text");
}

TEST(ConcRand, UniformStaysInRangeAndSeedsRepeat) {
  Rand a(7), b(7);
  for (int i = 0; i < 1000; ++i) {
    // Runs through 1 to 13: i = 0 gives 1, where only 0 is allowed, and i = 12 gives 13.
    const uint64_t n = 1 + i % 13;
    const uint64_t x = a.uniform(n);
    EXPECT_LT(x, n);
    EXPECT_EQ(x, b.uniform(n));
  }
  const double f = a.float64();
  EXPECT_GE(f, 0.0);
  EXPECT_LT(f, 1.0);
}

}  // namespace
}  // namespace talvor::base
