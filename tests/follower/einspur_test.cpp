// Single-track blocks and passing loops on small maps: a loop of one-block tracks, a split
// track, a ring, one-way and station blocks, stubs and neighbours reached at different ends.
#include "follower/einspur.h"

#include <gtest/gtest.h>

namespace talvor::follower {
namespace {

// A block of the given length; hops are added by verbinden.
FollowerBlock block(const std::string& id, double cm) {
  FollowerBlock b;
  b.ID = id;
  b.CmLen = cm;
  b.Ends = {json::List<FollowerHop>{}, json::List<FollowerHop>{}};
  return b;
}

FollowerBlock& nach(FollowerTopo& t, const std::string& id) {
  for (FollowerBlock& b : t.Blocks)
    if (b.ID == id) return b;
  throw std::runtime_error(id);
}

// Joins end ea of a with end eb of b in both directions.
void verbinden(FollowerTopo& t, const std::string& a, int64_t ea, const std::string& b, int64_t eb,
               double conn = 0) {
  nach(t, a).Ends[ea].push_back(FollowerHop{.Block = b, .ToEnd = eb, .ConnCm = conn});
  nach(t, b).Ends[eb].push_back(FollowerHop{.Block = a, .ToEnd = ea, .ConnCm = conn});
}

// X ... A –(P, Q)– B ... Y: A's end 1 branches to P and Q, their ends 1 join at B's end 0.
FollowerTopo schleife() {
  FollowerTopo t;
  for (auto [id, cm] : std::vector<std::pair<std::string, double>>{
           {"X", 100}, {"A", 200}, {"P", 150}, {"Q", 170}, {"B", 210}, {"Y", 100}})
    t.Blocks.push_back(block(id, cm));
  verbinden(t, "X", 1, "A", 0);
  verbinden(t, "A", 1, "P", 0);
  verbinden(t, "A", 1, "Q", 0);
  verbinden(t, "P", 1, "B", 0);
  verbinden(t, "Q", 1, "B", 0);
  verbinden(t, "B", 1, "Y", 0);
  // X and Y lead on to other track, so they are plain too.
  verbinden(t, "X", 0, "Y", 1);
  return t;
}

TEST(Einspur, APassingLoopOfTwoOneBlockTracks) {
  FollowerTopo t = schleife();
  einspurErgebnis e = einspurUndAusweich(&t, {});
  ASSERT_TRUE(e.ausweich);
  EXPECT_EQ(e.ausweich->size(), 2u);
  EXPECT_EQ(e.ausweich->at("P").cm, 150);
  EXPECT_EQ(e.ausweich->at("Q").cm, 170);
  EXPECT_EQ(e.ausweich->at("P").aussen, (std::array<bool, 2>{true, true}));
  EXPECT_EQ(e.ausweich->at("Q").aussen, (std::array<bool, 2>{true, true}));
  ASSERT_TRUE(e.einspur);
  EXPECT_TRUE(e.einspur->contains("A"));
  EXPECT_TRUE(e.einspur->contains("B"));
  EXPECT_FALSE(e.einspur->contains("P"));
  EXPECT_EQ(einspurStand(e.ausweich), "P,Q");
}

TEST(Einspur, ASplitLoopTrackIsOneRunWithItsLengthAndOuterEndsOnly) {
  FollowerTopo t;
  for (auto [id, cm] : std::vector<std::pair<std::string, double>>{
           {"X", 100}, {"A", 200}, {"P1", 80}, {"P2", 70}, {"Q", 170}, {"B", 210}})
    t.Blocks.push_back(block(id, cm));
  verbinden(t, "X", 1, "A", 0);
  verbinden(t, "A", 1, "P1", 0);
  verbinden(t, "A", 1, "Q", 0);
  verbinden(t, "P1", 1, "P2", 0, 4);
  verbinden(t, "P2", 1, "B", 0);
  verbinden(t, "Q", 1, "B", 0);
  verbinden(t, "B", 1, "X", 0);
  einspurErgebnis e = einspurUndAusweich(&t, {});
  ASSERT_TRUE(e.ausweich);
  EXPECT_EQ(e.ausweich->at("P1").cm, 154);
  EXPECT_EQ(e.ausweich->at("P2").cm, 154);
  EXPECT_EQ(e.ausweich->at("P1").aussen, (std::array<bool, 2>{true, false}));
  EXPECT_EQ(e.ausweich->at("P2").aussen, (std::array<bool, 2>{false, true}));
  EXPECT_TRUE(e.ausweich->contains("Q"));
}

TEST(Einspur, OneWayAndStationTracksStayUnmarkedAndAreNeverSingleTrack) {
  FollowerTopo t = schleife();
  nach(t, "P").Oneway = "ab";
  einspurErgebnis e = einspurUndAusweich(&t, {{"A", "Bf"}});
  ASSERT_TRUE(e.ausweich);
  EXPECT_FALSE(e.ausweich->contains("P")) << "one-way";
  EXPECT_TRUE(e.ausweich->contains("Q"));
  ASSERT_TRUE(e.einspur);
  EXPECT_EQ(einspurStand(*e.einspur), "B,X,Y") << "neither the one-way nor the station block";

  FollowerTopo u = schleife();
  e = einspurUndAusweich(&u, {{"Q", "Bf"}});
  ASSERT_TRUE(e.ausweich);
  EXPECT_EQ(einspurStand(e.ausweich), "P");
  EXPECT_FALSE(e.einspur->contains("Q"));
}

TEST(Einspur, ARingYieldsNoLoopAndItsBlocksAreSingleTrack) {
  FollowerTopo t;
  for (const char* id : {"R1", "R2", "R3"}) t.Blocks.push_back(block(id, 100));
  verbinden(t, "R1", 1, "R2", 0);
  verbinden(t, "R2", 1, "R3", 0);
  verbinden(t, "R3", 1, "R1", 0);
  einspurErgebnis e = einspurUndAusweich(&t, {});
  EXPECT_FALSE(e.ausweich);
  ASSERT_TRUE(e.einspur);
  EXPECT_EQ(einspurStand(*e.einspur), "R1,R2,R3");
}

TEST(Einspur, RunsReachingOneNeighbourAtDifferentEndsAreNotParallelAndStubsAreNeither) {
  FollowerTopo t;
  for (const char* id : {"A", "P", "Q", "B", "S"}) t.Blocks.push_back(block(id, 100));
  verbinden(t, "A", 1, "P", 0);
  verbinden(t, "A", 0, "Q", 0);
  verbinden(t, "P", 1, "B", 0);
  verbinden(t, "Q", 1, "B", 1);
  verbinden(t, "B", 0, "S", 0);  // S has no hop at its end 1: a stub
  einspurErgebnis e = einspurUndAusweich(&t, {});
  EXPECT_FALSE(e.ausweich);
  ASSERT_TRUE(e.einspur);
  EXPECT_FALSE(e.einspur->contains("S"));
  EXPECT_EQ(einspurUndAusweich(nullptr, {}).einspur, std::nullopt);
}

TEST(Einspur, TheSummarySortsInByteOrder) {
  EXPECT_EQ(einspurStand(std::set<std::string>{"b", "a", "c"}), "a,b,c");
  EXPECT_EQ(einspurStand(std::set<std::string>{}), "");
  EXPECT_EQ(einspurStand(std::optional<ausweichKarte>{}), "");
}

}  // namespace
}  // namespace talvor::follower
