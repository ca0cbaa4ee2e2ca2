// A Clock for tests: simulated time that moves only when every thread of the test waits.
//
// The threads that belong to a SimClock form its bubble:
//   - the thread that constructs the SimClock (the test's thread) joins at once and leaves when
//     the clock is destroyed;
//   - a thread started by TaskGroup::go() from a thread of the bubble joins before it starts and
//     leaves when its function returns;
//   - an afterFunc callback of the clock runs in a thread of the bubble.
// Threads started any other way do not count, and neither their waits nor their work hold the
// clock back: everything that wakes a thread of the bubble should itself run in the bubble.
//
// A thread of the bubble counts as waiting while it blocks in a channel send or receive, a
// select without default, a sleep or waitIdle(); a mutex wait, a system call or a busy loop
// counts as running. When every thread of the bubble waits, the clock fires the earliest pending
// timer (first those due now, then it jumps to the next due instant), one timer at a time in time
// order (equal instants in the order they were scheduled), and waits again until everyone
// waits. So a test never sleeps in real time, and as long as its threads hand work to each other
// through channels, every run takes the same order. With every thread waiting and no timer
// pending nothing happens (the test hangs, as a Go program would deadlock).
//
// waitIdle() lets the test thread wait until all other threads of the bubble wait, without time
// passing (timers due at the current instant fire first).
//
// Randomness: the constructing thread's threadRand() is seeded with `seed`, and every thread
// that joins later is seeded from a sequence derived from it, so selects choose the same way in
// every run. A test may reseed with seedThreadRand afterwards.
//
// Declare the SimClock before the objects that use it, so that it is destroyed after their task
// groups were stopped. A thread belongs to at most one SimClock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/clock.h"

namespace talvor::base {

namespace detail {
class Bubble;
}

class SimClock final : public Clock {
 public:
  // 2026-01-01T00:00:00Z.
  static constexpr Time kDefaultStart = Time::fromUnix(1767225600);

  explicit SimClock(Time start = kDefaultStart, uint64_t seed = 1);
  ~SimClock() override;
  SimClock(const SimClock&) = delete;
  SimClock& operator=(const SimClock&) = delete;

  Time now() override;
  // Simulated time passed since construction.
  Duration elapsed();
  void waitIdle();
  // Timers still pending (stopped and fired ones are gone); lets tests see that none is left.
  size_t pendingTimers();

 protected:
  std::shared_ptr<detail::TimerQueue> timerQueue() override;

 private:
  std::shared_ptr<detail::Bubble> bubble_;
};

}  // namespace talvor::base
