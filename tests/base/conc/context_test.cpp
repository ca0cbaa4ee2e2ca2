#include "base/context.h"

#include <gtest/gtest.h>

#include <string>

#include "base/sim_clock.h"

namespace talvor::base {
namespace {

bool isDone(const Context& c) { return select(recvCase(c.done()), defaultCase()) == 0; }

constexpr ContextKey kUser{"user"};
constexpr ContextKey kOther{"other"};

TEST(ConcContext, CancelReachesDescendantsButNotAncestors) {
  auto [parent, cancelParent] = withCancel(Context::background());
  auto [child, cancelChild] = withCancel(withValue(parent, kUser, std::string("anna")));
  auto [grandchild, cancelGrandchild] = withCancel(child);

  cancelChild(Error("Verbindung weg"));
  EXPECT_FALSE(isDone(parent));
  EXPECT_TRUE(isDone(child));
  EXPECT_TRUE(isDone(grandchild));
  EXPECT_EQ(child.err()->message(), "context canceled");
  EXPECT_TRUE(grandchild.err()->is(kCanceled));
  EXPECT_EQ(grandchild.cause()->message(), "Verbindung weg");

  // A second cancel changes nothing; cancelling the parent leaves the child's cause.
  cancelChild(Error("später"));
  cancelParent();
  EXPECT_EQ(child.cause()->message(), "Verbindung weg");
  EXPECT_EQ(parent.cause()->message(), "context canceled");
  EXPECT_EQ(*child.value<std::string>(kUser), "anna");

  // A child of a cancelled parent starts cancelled, with the parent's cause.
  auto [late, cancelLate] = withCancel(parent);
  EXPECT_TRUE(isDone(late));
  EXPECT_TRUE(late.cause()->is(kCanceled));
}

TEST(ConcContext, BackgroundAndDetachedAreNeverCancelled) {
  Context bg = Context::background();
  EXPECT_TRUE(bg.done().isNil());
  EXPECT_FALSE(bg.err());
  EXPECT_FALSE(bg.deadline());

  SimClock clock;
  auto [ctx, cancel] = withTimeout(withValue(bg, kUser, 7), 1s, clock);
  Context d = detached(ctx);
  cancel();
  EXPECT_TRUE(d.done().isNil());
  EXPECT_FALSE(d.err());
  EXPECT_FALSE(d.deadline());
  EXPECT_EQ(*d.value<int>(kUser), 7);
  EXPECT_EQ(d.value<std::string>(kUser), nullptr) << "wrong type";
  EXPECT_EQ(d.value<int>(kOther), nullptr);
  // A cancellable child of the detached context is cancelled only by its own cancel.
  auto [c2, cancel2] = withCancel(d);
  EXPECT_FALSE(isDone(c2));
  cancel2();
  EXPECT_TRUE(isDone(c2));
}

TEST(ConcContext, DeadlinesOnTheSimulatedClock) {
  SimClock clock;
  auto [outer, cancelOuter] = withTimeout(Context::background(), 5s, clock);
  // The earlier deadline counts: the parent's 5 s beats the child's 10 s.
  auto [inner, cancelInner] = withTimeout(outer, 10s, clock);
  EXPECT_EQ(inner.deadline(), clock.now().add(5s));
  auto [short1, cancelShort] = withTimeout(outer, 2s, clock);
  EXPECT_EQ(short1.deadline(), clock.now().add(2s));

  (void)short1.done().recv();
  EXPECT_EQ(clock.elapsed(), 2s);
  EXPECT_EQ(short1.err()->message(), "context deadline exceeded");
  EXPECT_FALSE(outer.err());
  (void)inner.done().recv();
  EXPECT_EQ(clock.elapsed(), 5s);
  EXPECT_TRUE(inner.err()->is(kDeadlineExceeded));
  EXPECT_TRUE(inner.cause()->is(kDeadlineExceeded));

  // Already past: cancelled at once. Cancelled early: its timer is gone.
  auto [past, cancelPast] = withDeadline(Context::background(), clock.now().add(-1s), clock);
  EXPECT_TRUE(past.err()->is(kDeadlineExceeded));
  auto [early, cancelEarly] = withTimeout(Context::background(), 1h, clock);
  cancelEarly();
  EXPECT_TRUE(early.err()->is(kCanceled));
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ConcContext, DroppedContextReleasesItsTimer) {
  SimClock clock;
  {
    auto [ctx, cancel] = withTimeout(Context::background(), 1h, clock);
    EXPECT_EQ(clock.pendingTimers(), 1u);
  }
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

// A context nobody else holds serves again; one that is held, also only by its done channel
// or a child, is cancelled when its work ends, and the next work gets a fresh one.
TEST(ConcContext, CancelSlotReusesOnlyWhatNobodyElseHolds) {
  auto [parent, cancelParent] = withCancel(Context::background());
  CancelSlot slot(parent);
  auto identity = [&] { return slot.next().ctx.done().core(); };
  const auto* first = identity();
  slot.finish();
  EXPECT_EQ(identity(), first);
  EXPECT_FALSE(slot.next().ctx.err());
  slot.finish();

  struct Holder {
    const char* what;
    std::function<std::function<bool()>(const Context&)> hold;  // gives "was it cancelled?"
  };
  const Holder holders[] = {
      {"context",
       [](const Context& c) { return std::function<bool()>([c] { return !!c.err(); }); }},
      {"done",
       [](const Context& c) {
         return std::function<bool()>(
             [d = c.done()] { return select(recvCase(d), defaultCase()) == 0; });
       }},
      {"child",
       [](const Context& c) {
         static const ContextKey key{"k"};
         return std::function<bool()>([v = withValue(c, key, 1)] { return !!v.err(); });
       }},
  };
  for (const Holder& h : holders) {
    const auto* before = identity();
    std::function<bool()> cancelled = h.hold(slot.next().ctx);
    EXPECT_FALSE(cancelled()) << h.what;
    slot.finish();
    EXPECT_TRUE(cancelled()) << h.what;
    EXPECT_NE(identity(), before) << h.what;
    EXPECT_FALSE(slot.next().ctx.err()) << h.what;
    slot.finish();
  }

  // A cancelled context is never handed out again; the parent's end reaches the current one.
  slot.next().cancel();
  EXPECT_FALSE(slot.next().ctx.err());
  Context current = slot.next().ctx;
  cancelParent();
  EXPECT_TRUE(current.err()->is(kCanceled));
}

}  // namespace
}  // namespace talvor::base
