/*
 * Exercises Chan through blocking and non-blocking sends and receives, close, the offer policies
 * and select. Where a check depends on other threads being blocked, the tasks run in a TaskGroup
 * and SimClock::waitIdle() holds the test thread until they wait, so the check does not race with
 * them. The clock and the shared results are declared before the group, since tasks still use them
 * until the group has joined them. Misuse that aborts is run in death tests and matched by its
 * message.
 */
#include "base/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/select.h"
#include "base/sim_clock.h"
#include "base/task_group.h"

namespace talvor::base {
namespace {

TEST(ConcChan, BufferKeepsOrderAndDrainsAfterClose) {
  auto ch = Chan<std::string>::make(3);
  ch.send("a");
  ch.send("b");
  EXPECT_EQ(ch.len(), 2u);
  EXPECT_EQ(ch.cap(), 3u);
  ch.close();
  EXPECT_EQ(ch.recv(), "a");
  EXPECT_EQ(ch.tryRecv(), "b");
  // The closed channel reports nullopt only once both buffered values are out; recv() then returns
  // at once instead of waiting.
  EXPECT_EQ(ch.recv(), std::nullopt);
  EXPECT_EQ(ch.tryRecv(), std::nullopt);
  // On a channel that is already closed closeOnce() returns false, where close() would abort.
  EXPECT_FALSE(ch.closeOnce());
}

TEST(ConcChan, RendezvousSendBlocksUntilTaken) {
  SimClock clock;
  auto ch = Chan<int>::make();
  std::atomic<bool> sent{false};
  TaskGroup g;
  g.go([&](Context) {
    ch.send(7);
    sent = true;
  });
  clock.waitIdle();  // the sender now waits in send
  EXPECT_FALSE(sent);
  // The waiting sender's 7 is not counted, because an unbuffered channel stores nothing.
  EXPECT_EQ(ch.len(), 0u);
  EXPECT_FALSE(ch.offer(8, Offer::reportFull)) << "no receiver may take a second value";
  EXPECT_EQ(ch.recv(), 7);
  // Lets the sender run on from send() to the store; without this the check of sent could come too
  // early.
  clock.waitIdle();
  EXPECT_TRUE(sent);
  EXPECT_EQ(clock.elapsed(), Duration::zero());
}

TEST(ConcChan, WaitersAreServedInOrder) {
  SimClock clock;
  auto ch = Chan<int>::make();
  std::vector<int> got;
  std::mutex gotMu;
  TaskGroup g;
  // Each receiver starts only after the previous one waits, so the queue order is known.
  for (int i = 0; i < 4; ++i) {
    g.go([&, i](Context) {
      auto v = ch.recv();
      std::lock_guard l(gotMu);
      // Encodes receiver and value in one number: receiver 2 getting value 3 gives 203.
      got.push_back(i * 100 + *v);
    });
    clock.waitIdle();
  }
  for (int v = 1; v <= 4; ++v) {
    ch.send(v);
    // Waits for the woken receiver to append before the next value goes out; otherwise two
    // receivers could append in either order.
    clock.waitIdle();
  }
  EXPECT_EQ(got, (std::vector<int>{1, 102, 203, 304}));
}

TEST(ConcChan, OfferPolicies) {
  struct Case {
    const char* name;
    size_t cap;
    Offer policy;
    // Expected result of the third offer. dropNewest discards the offered 3 and returns false;
    // dropOldest discards 1 to make room and returns true.
    bool accepted;
    std::vector<int> after;  // what a drain finds after offering 3 into a channel holding 1, 2
  };
  const Case cases[] = {
      {"reportFull", 2, Offer::reportFull, false, {1, 2}},
      {"dropNewest", 2, Offer::dropNewest, false, {1, 2}},
      {"dropOldest", 2, Offer::dropOldest, true, {2, 3}},
      {"room left", 3, Offer::reportFull, true, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ch = Chan<int>::make(c.cap);
    // Each case has room for at least two values, so the policy first matters at the third offer.
    ASSERT_TRUE(ch.offer(1, c.policy));
    ASSERT_TRUE(ch.offer(2, c.policy));
    EXPECT_EQ(ch.offer(3, c.policy), c.accepted);
    std::vector<int> drained;
    while (auto v = ch.tryRecv()) drained.push_back(*v);
    EXPECT_EQ(drained, c.after);
  }
  // Without a buffer an offer goes in only when a receiver waits; dropOldest has nothing to drop.
  auto unbuffered = Chan<int>::make();
  EXPECT_FALSE(unbuffered.offer(1, Offer::dropOldest));
  EXPECT_FALSE(Chan<int>().offer(1, Offer::dropOldest));
}

TEST(ConcChan, OfferHandsToAWaitingReceiver) {
  SimClock clock;
  auto ch = Chan<int>::make();
  std::optional<int> got;
  TaskGroup g;
  g.go([&](Context) { got = ch.recv(); });
  clock.waitIdle();
  EXPECT_TRUE(ch.offer(5, Offer::reportFull));
  // Joins the task, so got is written before it is read below.
  g.stop();
  EXPECT_EQ(got, 5);
}

TEST(ConcChan, SendCaseThatDidNotFireKeepsItsValue) {
  auto full = Chan<std::unique_ptr<int>>::make(1);
  // Fills the only slot, so the send case below cannot be ready while the receive case is.
  full.send(std::make_unique<int>(1));
  auto ready = Chan<int>::make(1);
  auto value = std::make_unique<int>(42);
  // The pump pattern: the waiting value is offered again and again until it goes in.
  for (int round = 0; round < 3; ++round) {
    ready.send(round);
    int got = -1;
    // std::move only offers the pointer here. The value is taken if the send case fires; when the
    // other case wins it stays in place for the next round.
    int chosen = select(sendCase(full, std::move(value)),
                        recvCase(ready, [&](std::optional<int> v) { got = *v; }));
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(got, round);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 42);
  }
  (void)full.recv();
  // Now full has room and ready is empty, so only the send case can fire and value is moved out.
  EXPECT_EQ(select(sendCase(full, std::move(value)), recvCase(ready)), 0);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(**full.recv(), 42);

  // A const value is copied, never moved from.
  auto texts = Chan<std::string>::make(1);
  const std::string text = "bleibt";
  EXPECT_EQ(select(sendCase(texts, text)), 0);
  EXPECT_EQ(text, "bleibt");
  EXPECT_EQ(texts.recv(), "bleibt");
}

TEST(ConcChan, CloseWakesEveryWaiterInASelect) {
  SimClock clock;
  auto ch = Chan<int>::make();
  auto never = Chan<int>::make();
  std::atomic<int> woken{0};
  TaskGroup g;
  for (int i = 0; i < 5; ++i) {
    g.go([&](Context) {
      int which = select(recvCase(never), recvCase(ch, [&](std::optional<int> v) {
                           if (!v) ++woken;
                         }));
      // Nothing is sent on never and it is not closed, so only the close of ch can end the select,
      // with index 1.
      EXPECT_EQ(which, 1);
    });
  }
  clock.waitIdle();
  EXPECT_EQ(woken, 0);
  ch.close();
  // The tasks do not watch their context, so stop() returns only because the close released them;
  // after it the count is final.
  g.stop();
  EXPECT_EQ(woken, 5);
}

TEST(ConcChan, NilChannelIsNeverReady) {
  Chan<int> nil;
  EXPECT_TRUE(nil.isNil());
  EXPECT_EQ(nil.tryRecv(), std::nullopt);
  EXPECT_EQ(nil.len(), 0u);
  bool dflt = false;
  // Neither case on the nil channel is ready, so the default at index 2 is chosen.
  EXPECT_EQ(select(recvCase(nil), sendCase(nil, 1), defaultCase([&] { dflt = true; })), 2);
  EXPECT_TRUE(dflt);
  EXPECT_TRUE(Chan<int>::make() != nil);
}

TEST(ConcChan, BufferedSendersWaitInOrderWhenFull) {
  SimClock clock;
  auto ch = Chan<int>::make(1);
  ch.send(0);
  TaskGroup g;
  for (int i = 1; i <= 3; ++i) {
    g.go([&, i](Context) { ch.send(i); });
    // Blocks sender i before the next one starts, which fixes the queue as 1, 2, 3 behind the
    // buffered 0.
    clock.waitIdle();
  }
  std::vector<int> got;
  for (int i = 0; i < 4; ++i) got.push_back(*ch.recv());
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3}));
}

using ConcChanDeathTest = ::testing::Test;

TEST_F(ConcChanDeathTest, MisuseAborts) {
  // The threadsafe style runs the test binary anew for each death test, which suits statements
  // that involve threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto ch = Chan<int>::make();
        ch.close();
        ch.close();
      },
      "close of closed channel");
  EXPECT_DEATH(
      {
        auto ch = Chan<int>::make(1);
        ch.close();
        ch.send(1);
      },
      "send on closed channel");
  // The buffer has room and the policy may drop values, yet an offer on a closed channel still
  // aborts.
  EXPECT_DEATH(
      {
        auto ch = Chan<int>::make(1);
        ch.close();
        (void)ch.offer(1, Offer::dropNewest);
      },
      "send on closed channel");
  EXPECT_DEATH(Chan<int>().close(), "close of nil channel");
  // A sender blocked when the channel is closed.
  EXPECT_DEATH(
      {
        SimClock clock;
        auto ch = Chan<int>::make();
        TaskGroup g;
        g.go([&](Context) { ch.send(1); });
        clock.waitIdle();
        ch.close();
        g.stop();
      },
      "send on closed channel");
}

}  // namespace
}  // namespace talvor::base
