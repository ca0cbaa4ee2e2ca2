#include "dravo/frame_tap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvor::dravo {
namespace {

TEST(FrameTap, DeliversOnlyWhenInstalledAndEnabledAndCapsAt512) {
  std::vector<FrameEvent> got;
  SetFrameTap([&](FrameEvent ev) { got.push_back(std::move(ev)); });
  // The flag is process-wide and only ever switched on; this test runs before any other tap.
  if (!FrameTapEnabled()) {
    TapFrame("10.0.0.1", 11092, "udp", "tx", "abc");
    EXPECT_TRUE(got.empty());
    EnableFrameTap();
  }
  TapFrame("h", 11092, "tcp", "tx", std::string(600, 'x'));
  TapFrame("h", 11092, "tcp", "rx", std::string(512, 'y'));
  TapFrameFremderAbsender("z21", "h", 21105, "udp", "127.0.0.2:21105", "q");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Raw.size(), 512u);
  EXPECT_EQ(got[0].Gesamt, 600);
  EXPECT_EQ(got[0].Protokoll, "dravo");
  EXPECT_EQ(got[1].Gesamt, 0);
  EXPECT_EQ(got[2].Dir, "rx");
  EXPECT_EQ(got[2].Verworfen, "foreign-sender");
  EXPECT_EQ(got[2].Von, "127.0.0.2:21105");
  SetFrameTap({});
  TapFrame("h", 1, "udp", "tx", "a");
  EXPECT_EQ(got.size(), 3u);
}

}  // namespace
}  // namespace talvor::dravo
