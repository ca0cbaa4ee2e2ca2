// Time as every task reads it: the Clock interface, timers and tickers.
//
// Everything that waits or stamps reads a Clock, so tests can run on a SimClock (sim_clock.h).
// realClock() is the process's clock: now() is the system wall clock (nowSystem()), waits use the
// steady clock.
//
// Timer (newTimer, afterFunc) and Ticker are copyable handles; dropping a handle stops nothing.
//   Timer: fires once after d, sending now() on c() (capacity 1). stop() and reset(d) return
//     whether they kept the timer from delivering: true while it was pending, and also when it
//     had fired but its value was not received yet (that value is removed); false when it had
//     been stopped, or its value was received. After either returns no stale value is received
//     from c(). So with a timer whose value the caller has not taken, `if (!t.stop())` is false
//     and nothing needs draining. afterFunc(d, fn) runs fn in a task of its own
//     instead; its c() is the nil channel.
//   Ticker: sends now() on c() at every multiple of the period after its start. c() holds one
//     pending tick; ticks that find it full are dropped, and the next tick stays on the grid.
//     stop() ends it; reset(d) restarts the grid at now with period d; neither leaves a stale
//     tick behind.
// after(d) is newTimer(d).c(): its timer stays pending until it fires. In a select prefer
// timeoutCase(clock, d, fn), whose timer is stopped when select returns.
// sleep(d) blocks for d; sleepCtx(ctx, d) also ends when ctx is done and returns false then.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/chan.h"
#include "base/select.h"
#include "base/time.h"

namespace talvor::base {

class Context;

namespace detail {

class TimerQueue;

// State behind Timer and Ticker handles (clock.cpp).
struct TimerCore {
  enum class Kind { chan, ticker, func, inlineFunc };
  TimerCore(Kind k, std::shared_ptr<TimerQueue> queue) : kind(k), q(std::move(queue)) {}

  std::mutex mu;  // serialises firing against stop and reset
  const Kind kind;
  const std::shared_ptr<TimerQueue> q;
  Chan<Time> ch;
  std::function<void()> fn;
  Duration period{0};
  // Where the timer waits in its queue; valid while scheduled.
  bool scheduled = false;
  std::pair<Duration, uint64_t> key{};
};

// The pending timers of one clock, ordered by due instant and then by scheduling order. Each
// clock supplies its monotonic reading and how to wake whoever fires the timers.
class TimerQueue {
 public:
  virtual ~TimerQueue();
  virtual Duration monoNow() = 0;
  virtual Time wallNow() = 0;
  // Runs fn in a task of its own (afterFunc).
  virtual void runFunc(std::function<void()> fn) = 0;

  // Requires t->mu held.
  void add(const std::shared_ptr<TimerCore>& t, Duration when);
  void remove(TimerCore& t);

 protected:
  // Called after add() with mu_ released: the earliest due time may have changed.
  virtual void added() = 0;
  struct Due {
    std::shared_ptr<TimerCore> t;
    std::pair<Duration, uint64_t> key;
  };
  // Requires mu_ held: the earliest timer if it is due at `upTo`, removed from the queue.
  std::optional<Due> popDueLocked(Duration upTo);
  // Fires one popped timer; no lock held.
  void fire(const Due& d);

  std::mutex mu_;
  std::map<std::pair<Duration, uint64_t>, std::shared_ptr<TimerCore>> timers_;
  uint64_t seq_ = 0;
};

}  // namespace detail

class Timer {
 public:
  Timer() = default;
  Chan<Time> c() const { return core_ ? core_->ch : Chan<Time>(); }
  bool stop() const;
  bool reset(Duration d) const;

 private:
  friend class Clock;
  explicit Timer(std::shared_ptr<detail::TimerCore> c) : core_(std::move(c)) {}
  std::shared_ptr<detail::TimerCore> core_;
};

class Ticker {
 public:
  Ticker() = default;
  Chan<Time> c() const { return core_ ? core_->ch : Chan<Time>(); }
  void stop() const;
  void reset(Duration d) const;

 private:
  friend class Clock;
  explicit Ticker(std::shared_ptr<detail::TimerCore> c) : core_(std::move(c)) {}
  std::shared_ptr<detail::TimerCore> core_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time now() = 0;
  // A reading that only moves forward, whatever happens to the wall clock (the steady clock
  // for the real clock, the elapsed time for a SimClock). Deadlines that must not move with a
  // step of the wall clock are kept in it.
  Duration monotonic();

  Timer newTimer(Duration d);
  // d must be above 0.
  Ticker newTicker(Duration d);
  Chan<Time> after(Duration d);
  Timer afterFunc(Duration d, std::function<void()> fn);
  void sleep(Duration d);
  bool sleepCtx(const Context& ctx, Duration d);

  // For base: a timer whose fn runs on the firing thread itself; fn must not block (context
  // deadlines use it to cancel).
  Timer afterFuncInline(Duration d, std::function<void()> fn);

 protected:
  virtual std::shared_ptr<detail::TimerQueue> timerQueue() = 0;
  // For a clock that shares another's timers (a wall clock shown shifted, in tests).
  static std::shared_ptr<detail::TimerQueue> timerQueueOf(Clock& c) { return c.timerQueue(); }

 private:
  Timer startTimer(detail::TimerCore::Kind kind, Duration d, std::function<void()> fn);
};

// The process's clock.
Clock& realClock();

// A select case that fires once d has passed on the clock; its timer is stopped when the case
// is destroyed, that is when the select statement ends.
template <class F>
class TimeoutCase {
 public:
  TimeoutCase(Clock& clock, Duration d, F fn) : timer_(clock.newTimer(d)), fn_(std::move(fn)) {
    ch_ = timer_.c();
  }
  ~TimeoutCase() { timer_.stop(); }
  TimeoutCase(const TimeoutCase&) = delete;
  detail::SelectCase sc() const {
    return {ch_.core(), detail::SelectCase::Dir::recv, &slot_, false};
  }
  void run() { fn_(); }

 private:
  Timer timer_;
  Chan<Time> ch_;
  mutable std::optional<Time> slot_;
  F fn_;
};

template <class F = detail::NoAction>
TimeoutCase<F> timeoutCase(Clock& clock, Duration d, F fn = {}) {
  return TimeoutCase<F>(clock, d, std::move(fn));
}

}  // namespace talvor::base
