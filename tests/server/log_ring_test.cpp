/*
 * Checks the log ring's limit and order by overfilling it by one line, and the format of a log
 * line by a fixed instant.
 */
#include "server/log_ring.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace talvor::server {
namespace {

TEST(LogRing, KeepsExactlyTheNewest300InOrder) {
  LogRing ring;
  EXPECT_TRUE(ring.zeilen().empty());
  // One line more than the ring holds, so exactly "Zeile 1" must fall out.
  for (int i = 1; i <= 301; ++i) ring.anhaengen(base::sprintf("Zeile %d", i));
  std::vector<std::string> z = ring.zeilen();
  ASSERT_EQ(z.size(), 300u);
  EXPECT_EQ(z.front(), "Zeile 2");
  EXPECT_EQ(z.back(), "Zeile 301");
  for (int i = 0; i < 300; ++i) EXPECT_EQ(z[i], base::sprintf("Zeile %d", i + 2));
}

TEST(LogRing, LineIsLocalClockMiddleDotAndMessage) {
  // 14:05:09 in a zone two hours east of UTC; the message keeps its line feed.
  base::Time t = base::Time::fromUnix(12 * 3600 + 5 * 60 + 9, 0, 2 * 3600);
  EXPECT_EQ(logZeile(t, "zwei\nZeilen"), "14:05:09 \u00b7 zwei\nZeilen");
  LogRing ring;
  ring.anhaengen(logZeile(t, "zwei\nZeilen"));
  // The ring counts calls, not line feeds: a message of two lines is one entry.
  EXPECT_EQ(ring.zeilen().size(), 1u);
}

}  // namespace
}  // namespace talvor::server
