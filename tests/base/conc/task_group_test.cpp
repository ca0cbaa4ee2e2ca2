/*
 * Checks that stop() cancels the group's context and waits for the tasks, that a parent's
 * cancellation reaches them, and that tasks take part in simulated time. The clock and the
 * counters are declared before the group, because its destructor joins tasks that still use them.
 */
#include "base/task_group.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/select.h"
#include "base/sim_clock.h"

namespace talvor::base {
namespace {

TEST(ConcTaskGroup, StopEndsTasksWaitingInSelectSleepAndSend) {
  SimClock clock;
  std::atomic<int> ended{0};
  auto never = Chan<int>::make();
  auto unread = Chan<int>::make();
  {
    TaskGroup g;
    g.go([&](Context ctx) {
      select(recvCase(never), recvCase(ctx.done()));
      ++ended;
    });
    g.go([&](Context ctx) {
      EXPECT_FALSE(clock.sleepCtx(ctx, 1h));
      ++ended;
    });
    g.go([&](Context ctx) {
      int v = 5;
      EXPECT_EQ(select(sendCase(unread, v), recvCase(ctx.done())), 1);
      ++ended;
    });
    // All three tasks must be waiting before stop(), so that it has to wake them rather than meet
    // them at their start.
    clock.waitIdle();
    EXPECT_EQ(ended, 0);
    g.stop();
    EXPECT_EQ(ended, 3);
    EXPECT_TRUE(g.context().err()->is(kCanceled));
  }
  // The one-hour sleep was cut short without moving the clock, and its timer is gone.
  EXPECT_EQ(clock.elapsed(), Duration::zero());
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ConcTaskGroup, StopWaitsWhileSimulatedTimeRunsOut) {
  SimClock clock;
  std::atomic<bool> ended{false};
  TaskGroup g;
  // This task ignores its context; stop() waits through a channel, so the clock moves on.
  g.go([&](Context) {
    clock.sleep(10s);
    ended = true;
  });
  g.stop();
  EXPECT_TRUE(ended);
  EXPECT_EQ(clock.elapsed(), 10s);
}

TEST(ConcTaskGroup, ConcurrentStopsBothWaitForTheTasks) {
  SimClock clock;
  std::atomic<bool> ended{false};
  std::atomic<bool> otherSawEnd{false};
  TaskGroup g;
  g.go([&](Context) {
    clock.sleep(5s);
    ended = true;
  });
  TaskGroup other;
  other.go([&](Context) {
    g.stop();
    // Would record false if a stop() returned before the group's task had ended.
    otherSawEnd = ended.load();
  });
  clock.waitIdle();  // the other stopper waits already
  g.stop();
  EXPECT_TRUE(ended);
  other.stop();
  EXPECT_TRUE(otherSawEnd);
}

TEST(ConcTaskGroup, ParentCancellationAndLateTasks) {
  SimClock clock;
  auto [parent, cancel] = withCancel(Context::background());
  TaskGroup g(parent);
  std::atomic<int> ran{0};
  g.go([&](Context ctx) {
    (void)ctx.done().recv();
    ++ran;
  });
  cancel();
  clock.waitIdle();
  EXPECT_EQ(ran, 1);
  // Finished tasks are joined by the next go(); a task started after stop() sees the cancelled
  // context at once and is joined by the destructor.
  g.go([&](Context) { ++ran; });
  // The parent is already cancelled, but the task still runs and counts, as it does not look at
  // its context.
  g.stop();
  g.go([&](Context ctx) {
    if (ctx.err()) ++ran;
  });
  clock.waitIdle();
  // One from the task the parent's cancellation released, one from the second task and one from
  // the task started after stop().
  EXPECT_EQ(ran, 3);
}

TEST(ConcTaskGroup, TasksStartingTasksBelongToTheClock) {
  SimClock clock;
  std::atomic<int64_t> innerAt{0};
  TaskGroup g;
  g.go([&](Context) {
    clock.sleep(1s);
    g.go([&](Context) {
      clock.sleep(2s);
      innerAt = clock.elapsed().count();
    });
  });
  // The clock steps through 1 s, where the inner task starts, and 3 s, where its 2 s sleep ends,
  // before this sleep returns at 10 s.
  clock.sleep(10s);
  EXPECT_EQ(Duration(innerAt.load()), 3s);
}

using ConcTaskGroupDeathTest = ::testing::Test;

TEST_F(ConcTaskGroupDeathTest, StopFromOwnTaskAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Nothing is sent on done, so the test thread stays in recv() and the abort has to come from the
  // task.
  EXPECT_DEATH(
      {
        TaskGroup g;
        auto done = Chan<Unit>::make();
        g.go([&](Context) { g.stop(); });
        (void)done.recv();
      },
      "stop\\(\\) called from a task of its own group");
}

}  // namespace
}  // namespace talvor::base
