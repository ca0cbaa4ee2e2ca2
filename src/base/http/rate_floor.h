// A minimum rate for one transfer (a request body coming in, an answer going out).
//
// Only the time the transfer spends waiting on its peer counts, so a handler that takes its
// time between reads is not held against the client. Once `grace` of such time has passed, the
// bytes moved during the last `window` of it must average at least `bytesPerSecond`; a peer
// that trickles (one byte a second keeps any no-progress deadline at bay) falls below and is
// cut, while any real network, however slow, stays far above. A rate of 0 switches it off.
#pragma once

#include <array>
#include <cstdint>

#include "base/time.h"

namespace talvor::http {

struct MinRate {
  base::Duration grace = std::chrono::seconds(10);
  base::Duration window = std::chrono::seconds(10);
  uint64_t bytesPerSecond = 1024;
};

class RateFloor {
 public:
  explicit RateFloor(MinRate limits = {}) : limits_(limits) { reset(); }

  // A new transfer.
  void reset();
  // The transfer waited `waited` and moved `bytes` meanwhile.
  void add(base::Duration waited, uint64_t bytes);
  // How much longer the transfer may wait without a byte before it is below the floor (zero
  // once it is); the largest duration when the floor is off.
  base::Duration slack() const;
  bool below() const { return slack() <= base::Duration::zero(); }
  // Bytes a second over the window so far (over the time waited while that is shorter).
  double rate() const;

 private:
  struct Sample {
    base::Duration at;  // time waited up to here
    uint64_t bytes;     // bytes moved up to here
  };
  // Samples at least window/kSpacing apart, so that their number stays fixed.
  static constexpr int kSpacing = 8;
  static constexpr size_t kSamples = kSpacing + 3;

  const Sample& sample(size_t i) const { return ring_[(first_ + i) % kSamples]; }
  // The bytes moved up to `at`, as the samples know them.
  uint64_t bytesAt(base::Duration at) const;

  MinRate limits_;
  std::array<Sample, kSamples> ring_{};
  size_t first_ = 0;
  size_t count_ = 0;
  Sample now_{};
};

}  // namespace talvor::http
