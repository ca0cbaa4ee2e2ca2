#include "base/rand.h"

#include <random>

namespace talvor::base {

namespace {

__extension__ using U128 = unsigned __int128;

uint64_t splitmix(uint64_t& x) {
  uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

Rand::Rand(uint64_t s) { seed(s); }

uint64_t Rand::randomSeed() {
  std::random_device rd;
  return (uint64_t{rd()} << 32) ^ rd();
}

void Rand::seed(uint64_t s) {
  std::lock_guard l(mu_);
  for (auto& w : s_) w = splitmix(s);
}

uint64_t Rand::nextLocked() {
  const uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

uint64_t Rand::next() {
  std::lock_guard l(mu_);
  return nextLocked();
}

uint64_t Rand::uniform(uint64_t n) {
  // Lemire's multiply-shift with rejection: unbiased for every n.
  std::lock_guard l(mu_);
  U128 m = static_cast<U128>(nextLocked()) * n;
  auto low = static_cast<uint64_t>(m);
  if (low < n) {
    const uint64_t threshold = -n % n;
    while (low < threshold) {
      m = static_cast<U128>(nextLocked()) * n;
      low = static_cast<uint64_t>(m);
    }
  }
  return static_cast<uint64_t>(m >> 64);
}

double Rand::float64() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

Rand& threadRand() {
  thread_local Rand r(Rand::randomSeed());
  return r;
}

void seedThreadRand(uint64_t seed) { threadRand().seed(seed); }

}  // namespace talvor::base
