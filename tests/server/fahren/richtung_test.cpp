// Forced exit ends by the block rules, the texts of block ends and the 30 s line throttle.
#include <gtest/gtest.h>

#include "server/fahren/richtung.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// "ab" forces end 1, "ba" end 0, and -1 means no end is forced. RB has no class entry, so it falls
// back to the one-way rule and gets 1. The vehicle's "both" lifts that rule altogether, as does
// shunting, and a null block gives -1.
TEST(AufsetzEnde, VehicleRuleBeatsClassRuleBeatsOneWay) {
  follower::FollowerBlock b;
  b.ID = "X";
  b.Oneway = "ab";
  b.Gatt["IC"] = "ba";
  fahrstrasse::routeRequest r;
  EXPECT_EQ(aufsetzEnde(&b, r), 1);
  r.gattung = "IC";
  EXPECT_EQ(aufsetzEnde(&b, r), 0);
  r.gattung = "RB";
  EXPECT_EQ(aufsetzEnde(&b, r), 1);
  r.fzg["X"] = "both";
  EXPECT_EQ(aufsetzEnde(&b, r), -1);
  r.fzg.clear();
  r.rangier = true;
  EXPECT_EQ(aufsetzEnde(&b, r), -1);
  EXPECT_EQ(aufsetzEnde(nullptr, {}), -1);
}

TEST(EndeText, NeighboursTrackEndAndUnknown) {
  follower::FahrKarte k;
  follower::FollowerBlock x;
  x.ID = "X";
  x.Ends.resize(2);
  for (const char* n : {"A", "B", "A", "C"}) {
    follower::FollowerHop h;
    h.Block = n;
    x.Ends[1].push_back(h);
  }
  k["X"] = x;
  auto label = [](const std::string& id) { return id; };
  EXPECT_EQ(endeText(k, "X", 1, label), "Richtung A, B, C");
  EXPECT_EQ(endeText(k, "X", 0, label), "zum Gleisende");
  EXPECT_EQ(endeText(k, "X", -1, label), "unbekannt");
  EXPECT_EQ(endeText(k, "X", 2, label), "unbekannt");
  EXPECT_EQ(endeText(k, "Y", 0, label), "unbekannt");
  follower::FollowerHop d;
  d.Block = "D";
  // The map holds its own copy of x, so the fourth distinct neighbour is added there. The repeated
  // A did not count towards the limit of three.
  k["X"].Ends[1].push_back(d);
  EXPECT_EQ(endeText(k, "X", 1, label), "Richtung A, B, C, …");
}

// A different text is due at once and restarts the interval: Ziel Y is written at 11 s, so at 41 s
// exactly 30 s have passed and it is due again.
TEST(MitschriebFaellig, SameLineWithin30sIsNotDue) {
  fahrstrasse::dispatcher d;
  const base::Time t = base::Time::fromUnix(100);
  EXPECT_TRUE(mitschriebFaellig(d, "T", "Ziel X", t));
  EXPECT_FALSE(mitschriebFaellig(d, "T", "Ziel X", t.add(10s)));
  EXPECT_TRUE(mitschriebFaellig(d, "T", "Ziel Y", t.add(11s)));
  EXPECT_TRUE(mitschriebFaellig(d, "T", "Ziel Y", t.add(41s)));
}

}  // namespace
}  // namespace talvor::server
