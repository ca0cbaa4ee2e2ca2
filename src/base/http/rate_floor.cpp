#include "base/http/rate_floor.h"

#include <algorithm>
#include <limits>

namespace talvor::http {

void RateFloor::reset() {
  first_ = 0;
  count_ = 1;
  ring_[0] = Sample{};
  now_ = Sample{};
}

void RateFloor::add(base::Duration waited, uint64_t bytes) {
  now_.at += std::max(waited, base::Duration::zero());
  now_.bytes += bytes;
  const base::Duration spacing = limits_.window / kSpacing;
  const Sample& last = sample(count_ - 1);
  // Within one spacing of the sample before, the newest sample moves forward instead.
  if (count_ > 1 && now_.at - sample(count_ - 2).at < spacing) {
    ring_[(first_ + count_ - 1) % kSamples] = now_;
  } else if (now_.at != last.at || now_.bytes != last.bytes) {
    if (count_ == kSamples) {
      first_ = (first_ + 1) % kSamples;
      --count_;
    }
    ring_[(first_ + count_) % kSamples] = now_;
    ++count_;
  }
  // The window needs one sample at or before its start; older ones go.
  while (count_ > 1 && sample(1).at <= now_.at - limits_.window) {
    first_ = (first_ + 1) % kSamples;
    --count_;
  }
}

uint64_t RateFloor::bytesAt(base::Duration at) const {
  uint64_t b = 0;
  for (size_t i = 0; i < count_ && sample(i).at <= at; ++i) b = sample(i).bytes;
  return b;
}

base::Duration RateFloor::slack() const {
  if (limits_.bytesPerSecond == 0) return base::Duration::max();
  const double need = static_cast<double>(limits_.bytesPerSecond) *
                      std::chrono::duration<double>(limits_.window).count();
  // Without another byte, the window falls below the floor once its start passes the first
  // sample that leaves too few bytes after it.
  for (size_t i = 0; i < count_; ++i) {
    const Sample& s = sample(i);
    if (static_cast<double>(now_.bytes - s.bytes) >= need) continue;
    base::Duration due = std::max({now_.at, limits_.grace, s.at + limits_.window});
    return due - now_.at;
  }
  return std::max(limits_.grace, limits_.window) - now_.at;  // not reached: the newest leaves 0
}

double RateFloor::rate() const {
  base::Duration span = std::min(now_.at, limits_.window);
  if (span <= base::Duration::zero()) return std::numeric_limits<double>::infinity();
  uint64_t moved = now_.bytes - bytesAt(now_.at - limits_.window);
  return static_cast<double>(moved) / std::chrono::duration<double>(span).count();
}

}  // namespace talvor::http
