/*
 * Checks the parts of the driver that need no answer from a station: converting speed steps,
 * accepting or refusing a locomotive's protocol, the per-host session with its list of recent
 * locomotives, and the error for a host that cannot be used. The Driver objects are built
 * directly, with no fake station behind them.
 */
#include "sirdal/drivers/z21/z21.h"

#include <gtest/gtest.h>

#include <limits>

namespace talvor::sirdal::drivers::z21 {
namespace {

TEST(Z21Treiber, SpeedStepsAndStepSent) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Fall {
    int64_t stufen, stufe, gesendetStufen, gesendeteStufe;
  };
  // The scaled values fit (stufe * 126 + stufen / 2) / stufen, cut toward zero: (64 * 126 + 50) /
  // 100 = 81, and (-126 + 50) / 100 = 0. Step counts of 0 or less leave the step as it is. The
  // kMax and kMin rows pin that the product does not wrap around.
  const Fall faelle[] = {
      {14, 9, 14, 9},      {28, 30, 28, 28},   {126, 5, 128, 5},       {128, 5, 128, 5},
      {0, 0, 128, 0},      {-3, 7, 128, 7},    {100, 64, 128, 81},     {27, 27, 128, 126},
      {100, -1, 128, 0},   {100, -2, 128, -2}, {kMax, kMax, 128, 126}, {3, kMax, 128, 126},
      {3, kMin, 128, kMin},       {kMax, kMin, 128, -125},
  };
  for (const Fall& f : faelle) {
    auto [n, s] = stufenFuer(f.stufen, f.stufe);
    EXPECT_EQ(n, f.gesendetStufen) << f.stufen << " " << f.stufe;
    // The upper limit is applied here, so 30 of 28 counts as 28; negative steps pass through
    // unchanged.
    EXPECT_EQ(std::min(s, StufenMax(n)), f.gesendeteStufe) << f.stufen << " " << f.stufe;
  }
}

TEST(Z21Treiber, ChecksTheLocomotivesProtocol) {
  EXPECT_TRUE(protokollPruefen(""));
  EXPECT_TRUE(protokollPruefen(" DCC "));
  EXPECT_EQ(protokollPruefen("MFX").error().message(),
            "die Z21 kann kein mfx — diese Lok braucht eine andere Zentrale");
  for (const char* mm : {"mm", "MM2", " motorola"})
    EXPECT_EQ(protokollPruefen(mm).error().message(),
              "Motorola an der Z21 ist noch nicht gebaut — die Lok bitte als DCC führen");
  EXPECT_EQ(protokollPruefen("sx").error().message(), "unbekanntes Lokprotokoll \"sx\"");
}

TEST(Z21Treiber, RemembersTheLast16Locomotives) {
  Driver d;
  driver::Device dev;
  dev.Host = "127.0.0.1:1";
  std::shared_ptr<verbindung> v = d.leitung(dev);
  EXPECT_EQ(d.leitung(dev), v);  // one session per host
  // The 17th address pushes out address 1. Naming 5 again moves it to the newest end without a
  // second entry, which leaves 2, 3, 4, 6 to 17, 5.
  for (int64_t a = 1; a <= 17; ++a) v->merkeLok(a);
  v->merkeLok(5);
  std::vector<int64_t> erwartet;
  for (int64_t a = 2; a <= 17; ++a)
    if (a != 5) erwartet.push_back(a);
  erwartet.push_back(5);
  EXPECT_EQ(v->gemerkteLoks(), erwartet);
  EXPECT_EQ(d.cvz().progFrist, std::chrono::seconds(30));
  EXPECT_EQ(d.cvz().nachzuegler, std::chrono::milliseconds(2500));
  EXPECT_EQ(d.cvz().geraetFrist, std::chrono::seconds(60));
}

TEST(Z21Treiber, AnUnreadableHostIsReportedToTheSender) {
  Driver d;
  driver::Device dev;
  dev.ProductID = driver::kProduktZ21;
  dev.Host = "::1";
  auto r = d.SetLocoSpeed(base::Context(), dev, {3, "dcc", 128, 1, "forward", false});
  ASSERT_FALSE(r);
  // rfind from position 0 matches only at the start, so the reason after the prefix stays open.
  EXPECT_EQ(r.error().message().rfind("Z21 ::1: Adresse unlesbar: ", 0), 0u) << r.error().message();
}

}  // namespace
}  // namespace talvor::sirdal::drivers::z21
