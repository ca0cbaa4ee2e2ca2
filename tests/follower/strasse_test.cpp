// The held route's own operations: finding a block, cutting released hops off the front,
// confirming hops that need no command, and the generation of every stored route.
#include "follower/strasse.h"

#include <gtest/gtest.h>

namespace talvor::follower {
namespace {

routeHop hop(const std::string& block, std::vector<FollowerVia> via = {}) {
  routeHop h;
  h.Block = block;
  h.Via = std::move(via);
  return h;
}

// With both flags left false the turnout needs a command, which is what holds up cascadeConfirmed.
FollowerVia weiche(const std::string& id, bool hand = false, bool spring = false) {
  FollowerVia v;
  v.ID = id;
  v.Hand = hand;
  v.Spring = spring;
  return v;
}

TEST(HeldRoute, HopIndexPrefersTheOccurrenceAhead) {
  heldRoute r;
  r.from = "A";
  r.hops = {hop("B"), hop("C"), hop("A"), hop("B"), hop("D")};
  // Hops up to and including index 1 are released, so the search prefers index 2 onwards. B is
  // found at 3 and not at 0.
  r.releasedTo = 1;
  EXPECT_EQ(r.hopIndex("B"), 3);  // hop 0 lies behind, hop 3 ahead
  EXPECT_EQ(r.hopIndex("A"), 2);  // ahead beats the start block
  EXPECT_EQ(r.hopIndex("C"), 1);  // only behind
  EXPECT_EQ(r.hopIndex("X"), -2);
  r.hops = {hop("B")};
  r.releasedTo = -1;
  // The result -1 means the start block, and -2 means not on the route; callers must tell the two
  // apart.
  EXPECT_EQ(r.hopIndex("A"), -1);
  EXPECT_EQ(hopIndex(nullptr, "A"), -2);
  EXPECT_EQ(r.endBlock(), "B");
  r.hops.clear();
  EXPECT_EQ(r.endBlock(), "A");
}

// Hops 0 and 1 are released, so two hops go and each index drops by 2: booked 3 to 1, head 2 to 0,
// while trimmed counts up from 4 to 6. The last released block, H1, becomes the new start.
TEST(HeldRoute, TrimReleasedMovesEveryMark) {
  heldRoute r;
  r.from = "S";
  r.hops = {hop("H0"), hop("H1"), hop("H2"), hop("H3"), hop("H4")};
  r.bookedTo = 3;
  r.confirmedTo = 2;
  r.headHop = 2;
  r.releasedTo = 1;
  r.vorlauf = 1;
  r.trimmed = 4;
  r.fremd = std::make_shared<fremdHalt>();
  r.fremd->bis = 1;
  r.enteredAt = {{0, base::Time::fromUnix(10)}, {1, base::Time::fromUnix(11)},
                 {2, base::Time::fromUnix(12)}};
  r.einfahrtFrei = {{1, true}, {3, true}};
  r.trimReleased();
  ASSERT_EQ(r.hops.size(), 3u);
  EXPECT_EQ(r.hops[0].Block, "H2");
  EXPECT_EQ(r.from, "H1");
  EXPECT_EQ(r.trimmed, 6);
  EXPECT_EQ(r.bookedTo, 1);
  EXPECT_EQ(r.confirmedTo, 0);
  EXPECT_EQ(r.headHop, 0);
  // The value 1 would become -1 here, but vorlauf stops at 0, unlike releasedTo and fremd->bis,
  // which do go to -1.
  EXPECT_EQ(r.vorlauf, 0);
  EXPECT_EQ(r.releasedTo, -1);
  EXPECT_EQ(r.fremd->bis, -1);
  // Entries of the removed hops disappear and the others move with their hop: key 2 becomes 0, and
  // in einfahrtFrei key 3 becomes 1.
  EXPECT_EQ(r.enteredAt, (std::map<int64_t, base::Time>{{0, base::Time::fromUnix(12)}}));
  EXPECT_EQ(r.einfahrtFrei, (std::map<int64_t, bool>{{1, true}}));

  // Everything released: the record stays as it is until it is removed.
  heldRoute alles;
  alles.hops = {hop("A"), hop("B")};
  alles.releasedTo = 1;
  alles.headHop = 1;
  alles.trimReleased();
  EXPECT_EQ(alles.hops.size(), 2u);
  EXPECT_EQ(alles.releasedTo, 1);
  EXPECT_EQ(alles.trimmed, 0);
}

TEST(HeldRoute, CascadeStopsBeforeACommandedTurnout) {
  heldRoute r;
  // B has only a hand-operated and a spring turnout, so it needs no command and is confirmed. In C
  // the turnout "w" needs one and stops the run at index 1.
  r.hops = {hop("A"), hop("B", {weiche("h", true), weiche("f", false, true)}),
            hop("C", {weiche("h2", true), weiche("w")}), hop("D")};
  r.bookedTo = 3;
  EXPECT_TRUE(r.cascadeConfirmed());
  EXPECT_EQ(r.confirmedTo, 1);
  // The return value tells whether the mark moved; a second call without a change in between
  // reports false.
  EXPECT_FALSE(r.cascadeConfirmed());
  r.confirmedTo = 2;  // the turnout of C confirmed by its switching
  EXPECT_TRUE(r.cascadeConfirmed());
  EXPECT_EQ(r.confirmedTo, 3);

  // Never beyond the booked window.
  heldRoute kurz;
  kurz.hops = {hop("A"), hop("B")};
  // B has nothing to switch either, yet the mark stays at 0 because only A is booked.
  kurz.bookedTo = 0;
  EXPECT_TRUE(kurz.cascadeConfirmed());
  EXPECT_EQ(kurz.confirmedTo, 0);
}

TEST(HeldRoute, WindowViewShowsTheConfirmedPart) {
  heldRoute r;
  r.hops = {hop("A"), hop("B"), hop("C")};
  EXPECT_TRUE(r.windowView().hops.empty());
  r.confirmedTo = 1;
  // confirmedTo is an index, so 1 means two hops. The view is a shortened copy, and the route
  // keeps its three hops.
  EXPECT_EQ(r.windowView().hops.size(), 2u);
  EXPECT_EQ(r.hops.size(), 3u);
  r.confirmedTo = 2;
  EXPECT_EQ(r.windowView().hops.size(), 3u);
}

TEST(HeldRoute, AdvanceHeadTakesTheNextOccurrence) {
  heldRoute r;
  r.from = "A";
  r.hops = {hop("B"), hop("A"), hop("C")};
  // A is both the start block and hop 1. With no hop entered yet, the report must not carry the
  // head past B.
  r.advanceHead("A");  // still in the start block
  EXPECT_EQ(r.headHop, -1);
  r.advanceHead("B");
  EXPECT_EQ(r.headHop, 0);
  r.advanceHead("A");
  EXPECT_EQ(r.headHop, 1);
  r.advanceHead("B");  // behind the head: unchanged
  EXPECT_EQ(r.headHop, 1);
}

TEST(HeldRoute, EveryStoreHasItsOwnGeneration) {
  std::map<std::string, std::shared_ptr<heldRoute>> held;
  int64_t genSeq = 0;
  const base::Time t = base::Time::fromUnix(5);
  heldRoute& erst = storeHeld(held, genSeq, "T", "A", {hop("B")}, true, false, t);
  // Taken as a value before the second store, which replaces what is held for T.
  const int64_t g1 = erst.gen;
  // Changed only so that the -1 expected below proves that the new record takes over no marks from
  // the old one.
  erst.bookedTo = 0;
  heldRoute& neu = storeHeld(held, genSeq, "T", "A", {hop("C")}, false, true, t);
  EXPECT_NE(neu.gen, g1);
  EXPECT_EQ(held.size(), 1u);
  EXPECT_EQ(neu.trainID, "T");
  EXPECT_EQ(neu.hops[0].Block, "C");
  EXPECT_FALSE(neu.asIs);
  EXPECT_TRUE(neu.rangier);
  EXPECT_EQ(neu.bookedTo, -1);
  EXPECT_EQ(neu.since, t);
}

}  // namespace
}  // namespace talvor::follower
