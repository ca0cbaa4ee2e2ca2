// Seedable pseudo-random numbers (xoshiro256**, seeded through SplitMix64).
//
// A Rand is safe to share between threads (it locks internally). The same seed always gives the
// same sequence. threadRand() is the calling thread's own generator, seeded at random on first
// use; select draws from it, so a test that seeds it (seedThreadRand) gets a repeatable order.
// Threads that join a SimClock are seeded from the clock's seed instead (see sim_clock.h).
// Not for secrets: tokens and keys use the cryptographic source.
#pragma once

#include <cstdint>
#include <mutex>

namespace talvor::base {

class Rand {
 public:
  explicit Rand(uint64_t seed);
  // A generator seeded from the operating system's random source.
  static uint64_t randomSeed();

  void seed(uint64_t seed);
  // 64 uniformly distributed bits.
  uint64_t next();
  // Uniform in [0, n); n must be above 0.
  uint64_t uniform(uint64_t n);
  // Uniform in [0, 1).
  double float64();

 private:
  uint64_t nextLocked();
  std::mutex mu_;
  uint64_t s_[4];
};

Rand& threadRand();
void seedThreadRand(uint64_t seed);

}  // namespace talvor::base
