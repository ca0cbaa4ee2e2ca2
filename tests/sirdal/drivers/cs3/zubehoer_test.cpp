/*
 * Checks the timing around switching articles: the pulse length, the repeated off and what happens
 * when the station is out of reach. An off is sent at once and noted for a second sending 150 ms
 * later, and offeneZweiteAus() tells how many are waiting. A new pulse to the same station brings
 * the waiting one forward.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hilfe.h"

namespace talvor::sirdal::drivers::cs3::test {
namespace {

using ::testing::ElementsAre;

driver::AccessoryCommand artikel(int64_t n, bool an, int64_t lage = 0) {
  return {.Address = n, .Protocol = "dcc", .State = lage, .Active = an};
}

TEST_F(Cs3Sim, APulseLongerThanTheStationsTwoSecondsIsLoggedOncePerArticle) {
  std::vector<std::string> log;
  treiber->logSetzen([&](std::string_view z) { log.emplace_back(z); });
  // Two rounds of 3 s with one log line expected: the warning is remembered per article.
  for (int runde = 0; runde < 2; ++runde) {
    ASSERT_TRUE(treiber->SetAccessory(ctx, dev, artikel(5, true)));
    uhr.sleep(3s);
    ASSERT_TRUE(treiber->SetAccessory(ctx, dev, artikel(5, false)));
  }
  // A short pulse of another article logs nothing.
  ASSERT_TRUE(treiber->SetAccessory(ctx, dev, artikel(6, true)));
  // Exactly 2 s is still within the limit and is not logged.
  uhr.sleep(2s);
  ASSERT_TRUE(treiber->SetAccessory(ctx, dev, artikel(6, false)));
  EXPECT_THAT(log, ElementsAre("CS3 127.0.0.2: Artikel 5 (dcc) — Puls von 3.0 s verlangt, auf 2 s "
                               "gekappt: der Ein-Rahmen trägt 2 s Schaltzeit als Sicherung"));
}

TEST_F(Cs3Sim, ANewPulseSendsTheWaitingSecondOffFirst) {
  ASSERT_TRUE(treiber->SetAccessory(ctx, dev, artikel(1, false)));
  // At 50 ms the second off for article 1 is still waiting. The pulse for article 2 sends it
  // first, so the frames are off, off, on, and no third off follows at 150 ms.
  uhr.sleep(50ms);
  ASSERT_TRUE(treiber->SetAccessory(ctx, dev, artikel(2, true)));
  uhr.sleep(1s);
  EXPECT_THAT(neue(), ElementsAre("00 16 BF 48 06 00 00 38 00 01 00 00 00",
                                  "00 16 BF 48 06 00 00 38 00 01 00 00 00",
                                  "00 16 BF 48 08 00 00 38 01 01 01 00 C8"));
  EXPECT_EQ(treiber->offeneZweiteAus(), 0u);
  // Another station's waiting second off stays where it is.
  ASSERT_TRUE(treiber->SetAccessory(ctx, dev, artikel(3, false)));
  driver::Device anderes = dev;
  // The same fake station under another host text counts as a different one. Its pulse leaves the
  // waiting off alone, which goes out at its own time, after the on.
  anderes.Host = "127.0.0.2:15731";
  ASSERT_TRUE(treiber->SetAccessory(ctx, anderes, artikel(4, true)));
  EXPECT_EQ(treiber->offeneZweiteAus(), 1u);
  uhr.sleep(1s);
  EXPECT_THAT(neue(), ElementsAre("00 16 BF 48 06 00 00 38 02 01 00 00 00",
                                  "00 16 BF 48 08 00 00 38 03 01 01 00 C8",
                                  "00 16 BF 48 06 00 00 38 02 01 00 00 00"));
}

TEST_F(Cs3Sim, AnOffToAnUnreachableStationIsTriedTwiceAndAgainLater) {
  zaehl.weg = {"127.0.0.7"};
  driver::Device weg = dev;
  weg.Host = "127.0.0.7";
  base::Result<void> r = treiber->SetAccessory(ctx, weg, artikel(1, false));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Aus an die CS3 nicht gesendet (zweimal versucht): dial tcp 127.0.0.7:15731: connect: "
            "connection refused");
  // Both attempts are made at once, without the waiting time that holds back normal sends after a
  // failed dial.
  EXPECT_EQ(zaehl.dials, 2);
  uhr.sleep(149ms);
  EXPECT_EQ(zaehl.dials, 2);
  // 151 ms have now passed, so the second off is due; waitIdle() lets it finish. It tries twice
  // again, making four dials, and is dropped after that.
  uhr.sleep(2ms);
  uhr.waitIdle();
  EXPECT_EQ(zaehl.dials, 4);
  EXPECT_EQ(treiber->offeneZweiteAus(), 0u);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::cs3::test
