#include "base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "base/sim_clock.h"
#include "base/task_group.h"

namespace talvor::base {
namespace {

TEST(ConcClock, TimerStopAndResetLeaveNoStaleValue) {
  SimClock clock;
  Timer t = clock.newTimer(1s);
  EXPECT_TRUE(t.stop());
  EXPECT_FALSE(t.stop());
  clock.sleep(5s);
  EXPECT_EQ(t.c().tryRecv(), std::nullopt);

  // Fired but not read: the value was not delivered, so reset reports the timer as stopped,
  // removes the value, and the new one comes at the new time.
  Timer u = clock.newTimer(1s);
  clock.sleep(2s);
  EXPECT_EQ(u.c().len(), 1u);
  EXPECT_TRUE(u.reset(3s));
  EXPECT_EQ(u.c().tryRecv(), std::nullopt);
  const Time fired = *u.c().recv();
  EXPECT_EQ(fired, SimClock::kDefaultStart.add(10s));
  // Its value taken: reset reports that it had delivered.
  EXPECT_FALSE(u.reset(1s));
  EXPECT_TRUE(u.c().recv().has_value());
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

// The drain idiom, both ways: a value that is still there is removed by stop() itself (true), so
// the branch does not run; a value already taken makes stop() false and leaves nothing behind.
TEST(ConcClock, StopIdiomNeverWaitsForAGoneValue) {
  SimClock clock;
  Timer unread = clock.newTimer(1s);
  clock.sleep(2s);
  bool drained = false;
  if (!unread.stop()) drained = true;
  EXPECT_FALSE(drained);
  EXPECT_EQ(unread.c().tryRecv(), std::nullopt);

  Timer read = clock.newTimer(1s);
  EXPECT_TRUE(read.c().recv().has_value());
  if (!read.stop()) drained = true;
  EXPECT_TRUE(drained);
  EXPECT_EQ(read.c().tryRecv(), std::nullopt);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ConcClock, TickerStallDeliversOneTickThenResumesOnTheGrid) {
  SimClock clock;
  const Time t0 = clock.now();
  Ticker tick = clock.newTicker(100ms);
  EXPECT_EQ(tick.c().recv(), t0.add(100ms));
  // The receiver stalls for five periods: the ticks at 200..600 ms find one waiting and drop.
  clock.sleep(550ms);
  EXPECT_EQ(tick.c().recv(), t0.add(200ms));
  EXPECT_EQ(clock.elapsed(), 650ms);
  EXPECT_EQ(tick.c().recv(), t0.add(700ms));
  EXPECT_EQ(tick.c().recv(), t0.add(800ms));

  tick.reset(1s);
  EXPECT_EQ(tick.c().recv(), t0.add(1800ms));
  tick.stop();
  clock.sleep(5s);
  EXPECT_EQ(tick.c().tryRecv(), std::nullopt);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ConcClock, AfterFuncRunsAtItsTimeUnlessStopped) {
  SimClock clock;
  std::atomic<int> ran{0};
  std::atomic<int64_t> at{0};
  clock.afterFunc(3s, [&] {
    at = clock.elapsed().count();
    ++ran;
  });
  Timer stopped = clock.afterFunc(2s, [&] { ran += 100; });
  EXPECT_TRUE(stopped.c().isNil());
  EXPECT_TRUE(stopped.stop());
  clock.sleep(10s);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(Duration(at.load()), 3s);
}

TEST(ConcClock, TimeoutCaseFreesItsTimer) {
  SimClock clock;
  auto ready = Chan<int>::make(1);
  ready.send(1);
  EXPECT_EQ(select(recvCase(ready), timeoutCase(clock, 2s)), 0);
  EXPECT_EQ(clock.pendingTimers(), 0u);
  EXPECT_EQ(select(recvCase(ready), timeoutCase(clock, 2s)), 1);
  EXPECT_EQ(clock.elapsed(), 2s);
}

TEST(ConcClock, SleepCtxEndsWithTheContext) {
  SimClock clock;
  auto [ctx, cancel] = withCancel(Context::background());
  clock.afterFunc(1s, [c = cancel] { c(); });
  EXPECT_FALSE(clock.sleepCtx(ctx, 1h));
  EXPECT_EQ(clock.elapsed(), 1s);
  EXPECT_EQ(clock.pendingTimers(), 0u);
  EXPECT_TRUE(clock.sleepCtx(Context::background(), 2s));
  EXPECT_EQ(clock.elapsed(), 3s);
}

// The real clock once, with the shortest waits: its timers and tickers fire at all.
TEST(ConcClock, RealClockFires) {
  Clock& c = realClock();
  const Time before = c.now();
  EXPECT_TRUE(c.after(1ms).recv().has_value());
  Ticker t = c.newTicker(1ms);
  (void)t.c().recv();
  (void)t.c().recv();
  t.stop();
  auto done = Chan<Unit>::make(1);
  c.afterFunc(1ms, [done] { done.send({}); });
  EXPECT_TRUE(done.recv().has_value());
  EXPECT_FALSE(c.now().before(before));
}

}  // namespace
}  // namespace talvor::base
