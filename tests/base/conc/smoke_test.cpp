/*
 * Runs one scenario through channels, select, tasks and contexts on simulated time. The elapsed
 * time adds up: a 2 s timeout, a 1 s sleep and a 5 s deadline make 8 s.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/select.h"
#include "base/sim_clock.h"
#include "base/task_group.h"

namespace talvor::base {
namespace {

TEST(Smoke, SelectTimeoutOnSim) {
  SimClock clock;
  auto ch = Chan<std::string>::make();
  std::string v = "x";
  int r = select(sendCase(ch, v), timeoutCase(clock, 2s));
  EXPECT_EQ(r, 1);
  // The timeout won, so the send case left v untouched.
  EXPECT_EQ(v, "x");
  EXPECT_EQ(clock.elapsed(), 2s);
  TaskGroup g;
  g.go([&](Context ctx) {
    clock.sleep(1s);
    select(sendCase(ch, std::string("y")), recvCase(ctx.done()));
  });
  EXPECT_EQ(ch.recv(), "y");
  EXPECT_EQ(clock.elapsed(), 3s);
  auto [ctx, cancel] = withTimeout(Context::background(), 5s, clock);
  (void)ctx.done().recv();
  EXPECT_EQ(clock.elapsed(), 8s);
  EXPECT_TRUE(ctx.err()->is(kDeadlineExceeded));
}

}  // namespace
}  // namespace talvor::base
