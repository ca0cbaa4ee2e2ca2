/*
 * Checks how times are formatted, parsed, truncated and moved to the local zone. Fixed instants
 * are compared with known texts and parsed back again, so formatter and parser must agree with
 * each other as well as with the table. The local zone tests change the TZ variable of the whole
 * process, and their fixture restores it afterwards.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace talvor::base {
namespace {

TEST(Time, GoldenInstants) {
  struct Case {
    // fromUnix takes seconds, nanoseconds and the offset in seconds. The offset can change the
    // date: 1709164800 is midnight UTC on 29 February 2024, which at -19800 seconds is 18:30 on
    // the 28th.
    Time t;
    const char* rfc3339;
    const char* nano;
    const char* date;
    const char* clock;
  } cases[] = {
      {Time(), "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01", "00:00:00"},
      {Time::fromUnix(0), "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", "1970-01-01", "00:00:00"},
      {Time::fromUnix(1797840330, 0, 3600), "2026-12-21T09:05:30+01:00",
       "2026-12-21T09:05:30+01:00", "2026-12-21", "09:05:30"},
      {Time::fromUnix(1709164800, 123456789, -19800), "2024-02-28T18:30:00-05:30",
       "2024-02-28T18:30:00.123456789-05:30", "2024-02-28", "18:30:00"},
      {Time::fromUnix(1709251199, 500000000), "2024-02-29T23:59:59Z", "2024-02-29T23:59:59.5Z",
       "2024-02-29", "23:59:59"},
      {Time::fromUnix(-1, 10), "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.00000001Z",
       "1969-12-31", "23:59:59"},
      {Time::fromUnix(-2203891200), "1900-03-01T00:00:00Z", "1900-03-01T00:00:00Z", "1900-03-01",
       "00:00:00"},
      {Time::fromUnix(253402300799, 999999999), "9999-12-31T23:59:59Z",
       "9999-12-31T23:59:59.999999999Z", "9999-12-31", "23:59:59"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatRFC3339(c.t), c.rfc3339);
    EXPECT_EQ(formatRFC3339Nano(c.t), c.nano);
    EXPECT_EQ(formatDate(c.t), c.date);
    EXPECT_EQ(formatClock(c.t), c.clock);
    // The form with nanoseconds is parsed back because the shorter one drops the fraction and
    // could not give the same time.
    Result<Time> back = parseRFC3339(c.nano);
    ASSERT_TRUE(back.has_value()) << c.nano;
    EXPECT_EQ(*back, c.t) << c.nano;
    // Checked on its own, so that the test does not depend on whether == compares offsets.
    EXPECT_EQ(back->offset(), c.t.offset()) << c.nano;
  }
  EXPECT_TRUE(Time().isZero());
  EXPECT_TRUE(parseRFC3339("0001-01-01T00:00:00Z")->isZero());
}

TEST(Time, ParseIsStrict) {
  // The texts break the format (a space or lower-case letter as separator, a missing zone, a
  // one-digit hour) or the ranges (29 February in a common year, hour 24, second 60, offset
  // 24:00).
  for (const char* bad :
       {"2026-12-21", "2026-12-21 09:05:30Z", "2026-12-21t09:05:30Z", "2026-12-21T09:05:30z",
        "2026-12-21T09:05:30", "2026-02-29T00:00:00Z", "2026-13-01T00:00:00Z",
        "2026-12-21T24:00:00Z", "2026-12-21T09:60:00Z", "2026-12-21T09:05:60Z",
        "2026-12-21T09:05:30.Z", "2026-12-21T09:05:30+1:00", "2026-12-21T09:05:30+24:00",
        "2026-12-21T09:05:30Zx", "2026-12-21T9:05:30Z", ""}) {
    Result<Time> r = parseRFC3339(bad);
    EXPECT_FALSE(r.has_value()) << bad;
    if (!r) {
      EXPECT_EQ(r.error().message(), std::string("ungültige Zeitangabe \"") + bad + "\"");
    }
  }
  // Digits beyond nanoseconds are cut off.
  EXPECT_EQ(parseRFC3339("2026-12-21T09:05:30.1234567891Z")->nanosecond(), 123456789);
}

TEST(Time, TruncateCountsFromTheZeroTime) {
  Time t = *parseRFC3339("2026-12-21T09:05:30.75+01:00");
  EXPECT_EQ(formatRFC3339Nano(t.truncate(1s)), "2026-12-21T09:05:30+01:00");
  EXPECT_EQ(formatRFC3339Nano(t.truncate(1min)), "2026-12-21T09:05:00+01:00");
  // 09:05:30 at +01:00 is 08:05:30 UTC, which is cut to 00:00 UTC and shown as 01:00. The day is
  // therefore not cut at local midnight.
  EXPECT_EQ(formatRFC3339Nano(t.truncate(24h)), "2026-12-21T01:00:00+01:00");  // UTC midnight
  EXPECT_EQ(formatRFC3339Nano(t.truncate(250ms)), "2026-12-21T09:05:30.75+01:00");
  EXPECT_EQ(t.truncate(0s), t);
  // Before 1970 truncation still goes to the earlier second: half a second before the epoch
  // becomes 23:59:59, not 00:00:00.
  EXPECT_EQ(formatRFC3339Nano(Time::fromUnix(-1, 500000000).truncate(1s)), "1969-12-31T23:59:59Z");
}

// Sets TZ for one test and puts the old value back.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text is copied because setenv may invalidate the pointer from getenv. An empty optional
    // means TZ was not set, which TearDown restores by removing the variable.
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    // Without this call the C library could go on using the zone set by the test.
    tzset();
  }
  std::optional<std::string> old_;
};

TEST_F(LocalZone, OffsetOfTheInstant) {
  // December gives one hour and July two, so the offset must come from the instant being converted
  // and not from the current date.
  EXPECT_EQ(formatRFC3339(parseRFC3339("2026-12-21T08:05:30Z")->local()),
            "2026-12-21T09:05:30+01:00");
  EXPECT_EQ(formatRFC3339(parseRFC3339("2026-07-01T08:00:00Z")->local()),
            "2026-07-01T10:00:00+02:00");
  Time now = nowSystem();
  // The result depends on the day the test runs, so both winter and summer time are accepted.
  EXPECT_TRUE(now.offset() == 3600 || now.offset() == 7200);
  // The offset is kept for the second, but not across a change of the zone.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(nowSystem().offset(), 0);
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_EQ(nowSystem().offset(), now.offset());
}

}  // namespace
}  // namespace talvor::base
