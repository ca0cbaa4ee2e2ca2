/*
 * Checks how the channel name of a build and the value of one environment variable decide on
 * label, trust, dispatcher and profiler. The functions take both as arguments, so the tests run
 * through tables of cases without touching the real environment. Names are compared exactly,
 * including upper and lower case. The dispatcher trims its value before comparing, while the
 * profiler does not.
 */
#include "server/baustand.h"
#include "server/vertrauen.h"

#include <gtest/gtest.h>

namespace talvor::server {
namespace {

TEST(Baustand, LabelFollowsTheChannel) {
  struct Fall {
    std::string kanal, label;
  };
  // A channel without an entry is its own label: "Kunde" with a capital does not match "kunde" and
  // is shown as it stands.
  for (const Fall& f : {Fall{"dev", "Live"}, Fall{"live", "Live"}, Fall{"beta", "Beta"},
                        Fall{"kunde", ""}, Fall{"release", ""}, Fall{"customer", ""}, Fall{"", ""},
                        Fall{"nacht", "nacht"}, Fall{"Kunde", "Kunde"}}) {
    EXPECT_EQ(kanalLabel(f.kanal), f.label) << f.kanal;
    baustand b = baustandFuer("1.0.2", f.kanal);
    EXPECT_EQ(b.version, "1.0.2");
    EXPECT_EQ(b.kanal, f.kanal);
    EXPECT_EQ(b.label, f.label) << f.kanal;
  }
}

// Trust from the environment only in a development build; the test build is one.
TEST(Baustand, OnlyADevelopmentBuildTakesTrustFromItsEnvironment) {
  // "Dev" is refused as well; nothing but the exact lower-case name opens this.
  for (const char* k : {"kunde", "beta", "live", "release", "customer", "", "Dev", "nacht"})
    EXPECT_FALSE(vertrauenAusUmgebung(k)) << k;
  EXPECT_TRUE(vertrauenAusUmgebung("dev"));
  // Without an argument the function goes by the channel of the running build.
  EXPECT_TRUE(vertrauenAusUmgebung());
}

// Two ways lead to an armed dispatcher. With "kunde" the value "0" does not switch it off; with
// "dev" the trimmed value must be exactly "1", so "01" and "ja" fail.
TEST(Baustand, DispatcherIsArmedByChannelOrByTheVariable) {
  struct Fall {
    std::string kanal, wert;
    bool scharf;
  };
  for (const Fall& f : {
           Fall{"kunde", "", true},
           Fall{"beta", "", true},
           Fall{"live", "", true},
           Fall{"dev", "", false},
           Fall{"release", "", false},
           Fall{"", "", false},
           Fall{"dev", "1", true},
           Fall{"dev", " 1\t\n", true},
           Fall{"dev", "01", false},
           Fall{"dev", "ja", false},
           Fall{"dev", "", false},
           Fall{"kunde", "0", true},
       }) {
    EXPECT_EQ(dispatcherScharf(f.kanal, f.wert), f.scharf) << f.kanal << " " << f.wert;
  }
}

// The tab in the value appears as the two characters \t, so blanks in the variable stay visible in
// the log line.
TEST(Baustand, DispatcherWarningQuotesTheUntrimmedValue) {
  const std::string ende =
      ") — /api/follower/book BUCHT Fahrstraßen (hält Blöcke, stellt echte Weichen), setroute "
      "stellt Weichen. Hand geht immer vor.";
  EXPECT_EQ(dispatcherWarnung("kunde", ""),
            "⚠ B1 Fahrstraßen-Dispatcher SCHARF (Channel=kunde, DRAVO_DISPATCHER=\"\"" + ende);
  EXPECT_EQ(dispatcherWarnung("dev", " 1\t"),
            "⚠ B1 Fahrstraßen-Dispatcher SCHARF (Channel=dev, DRAVO_DISPATCHER=\" 1\\t\"" + ende);
}

// The value is not trimmed here, so " 1" stays off. The stable channels refuse even with a correct
// value.
TEST(Baustand, ProfilerOnlyOnTestChannelsWithExactlyOne) {
  EXPECT_TRUE(pprofErlaubt("dev", "1"));
  EXPECT_TRUE(pprofErlaubt("", "1"));
  EXPECT_TRUE(pprofErlaubt("beta", "1"));
  EXPECT_FALSE(pprofErlaubt("dev", ""));
  EXPECT_FALSE(pprofErlaubt("dev", " 1"));
  EXPECT_FALSE(pprofErlaubt("dev", "1 "));
  for (const char* stabil : {"kunde", "release", "customer"})
    EXPECT_FALSE(pprofErlaubt(stabil, "1")) << stabil;
}

}  // namespace
}  // namespace talvor::server
