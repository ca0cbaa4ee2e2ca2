/*
 * Checks the rank rules of Mutex, its count of write sections and the ban on blocking under the
 * central lock. Each test builds its own Locks and takes them in rising rank, or breaks one rule
 * in a death test and matches the message. The tests that expect an abort are built only when
 * NDEBUG is not defined.
 */
#include "base/mutex.h"

#include <gtest/gtest.h>

#include "base/chan.h"
#include "base/clock.h"
#include "base/sim_clock.h"

namespace talvor::base {
namespace {

// The server's lock order: reconciliation, central, multiplexer, connection; leaf locks last.
struct Locks {
  Mutex reconcile{"reconcile", 100};
  Mutex central{"central", 200, LockKind::central};
  Mutex mux{"mux", 300};
  Mutex conn{"conn", 400};
  // Shares rank 400 with conn, to show that two locks of equal rank may not be held together.
  Mutex conn2{"conn2", 400};
  Mutex logRing{"logRing", 1000};
  Mutex stateHash{"stateHash", 1000, LockKind::alone};
};

TEST(ConcMutex, LocksInRankOrderPass) {
  Locks l;
  {
    MutexLock a(l.reconcile);
    MutexLock b(l.central);
    MutexLock c(l.mux);
    MutexLock d(l.conn);
    MutexLock e(l.logRing);
    l.central.assertHeld();
  }
  // Released out of order, then taken again from a lower level.
  l.central.lock();
  l.mux.lock();
  // Releases the lower rank while mux is still held, so unlocking need not follow the reverse
  // order of locking.
  l.central.unlock();
  l.mux.unlock();
  { MutexLock s(l.stateHash); }
  {
    // Non-blocking channel work under the central lock is fine.
    MutexLock c(l.central);
    auto ch = Chan<int>::make(1);
    EXPECT_TRUE(ch.offer(1, Offer::reportFull));
    // The value is already buffered, so recv() has nothing to wait for.
    EXPECT_EQ(ch.recv(), 1);
  }
}

TEST(ConcMutex, CountsTheSectionsThatMayHaveChangedSomething) {
  Locks l;
  EXPECT_EQ(l.central.writeCount(), 0u);
  { ReadOnlyLock r(l.central); }
  EXPECT_EQ(l.central.writeCount(), 0u);
  { MutexLock w(l.central); }
  l.central.lock();
  l.central.unlock();
  // One MutexLock and one plain lock() and unlock() pair make 2; the read-only section added
  // nothing.
  EXPECT_EQ(l.central.writeCount(), 2u);
  {
    // A read-only section keeps the rank checks.
    ReadOnlyLock r(l.central);
    MutexLock m(l.mux);
  }
  // The section on mux counted for mux alone, though central was held around it.
  EXPECT_EQ(l.central.writeCount(), 2u);
  EXPECT_EQ(l.mux.writeCount(), 1u);
}

#ifndef NDEBUG
using ConcMutexDeathTest = ::testing::Test;

TEST_F(ConcMutexDeathTest, OrderViolationsAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Locks l;
  EXPECT_DEATH(
      {
        MutexLock m(l.mux);
        MutexLock c(l.central);
      },
      "lock order violation: \"central\" \\(rank 200\\) taken while holding \"mux\" \\(rank "
      "300\\)");
  EXPECT_DEATH(
      {
        MutexLock a(l.conn);
        MutexLock b(l.conn2);
      },
      "lock order violation");
  // Taking the same lock again has its own message, apart from the one for equal ranks.
  EXPECT_DEATH(
      {
        MutexLock a(l.logRing);
        MutexLock b(l.logRing);
      },
      "taken twice");
  // Rank 1000 after 200 would be in order; the abort comes from LockKind::alone.
  EXPECT_DEATH(
      {
        MutexLock c(l.central);
        MutexLock s(l.stateHash);
      },
      "must be taken alone");
  // The reverse case: while stateHash is held, no other lock may follow.
  EXPECT_DEATH(
      {
        MutexLock s(l.stateHash);
        MutexLock r(l.logRing);
      },
      "must be held alone");
  EXPECT_DEATH(l.mux.assertHeld(), "not held");
}

TEST_F(ConcMutexDeathTest, BlockingUnderTheCentralLockAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Locks l;
  EXPECT_DEATH(
      {
        MutexLock c(l.central);
        (void)Chan<int>::make().recv();
      },
      "a channel wait would block while holding the central lock");
  // A sleep on the simulated clock counts as blocking too.
  EXPECT_DEATH(
      {
        SimClock clock;
        MutexLock c(l.central);
        clock.sleep(1s);
      },
      "would block while holding the central lock");
}
#endif

}  // namespace
}  // namespace talvor::base
