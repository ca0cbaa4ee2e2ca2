#include "einheit/einheit.h"

#include <gtest/gtest.h>

namespace talvor::einheit {
namespace {

// The mode is process-wide; each test sets it and puts it back.
class EinheitTest : public ::testing::Test {
 protected:
  void TearDown() override { Setzen(false); }
};

TEST_F(EinheitTest, StufenFromTableOrRounded) {
  Setzen(true);
  EXPECT_EQ(StufeText(40), "25 mph");
  EXPECT_EQ(StufeText(60), "40 mph");  // rounding would give 37
  EXPECT_EQ(StufeText(50), "31 mph");
  EXPECT_EQ(StufeText(80), "50 mph");
  EXPECT_DOUBLE_EQ(StufeKmh(60), 40 * 1.609344);
  EXPECT_DOUBLE_EQ(StufeKmh(60), 64.37376);
  Setzen(false);
  EXPECT_EQ(StufeText(40), "40 km/h");
  EXPECT_EQ(StufeText(12.5), "12.5 km/h");
  EXPECT_EQ(StufeKmh(60), 60);
}

TEST_F(EinheitTest, TempoAndWert) {
  EXPECT_EQ(Tempo(100, 0), "100 km/h");
  EXPECT_EQ(WertKurz(100), 100);
  EXPECT_EQ(TempoEinheit(), "km/h");
  Setzen(true);
  EXPECT_TRUE(IstUS());
  EXPECT_EQ(Tempo(100, 0), "62 mph");
  EXPECT_EQ(Tempo(100, 1), "62.1 mph");
  EXPECT_EQ(Tempo(100, -3), "62 mph");
  EXPECT_DOUBLE_EQ(WertKurz(100), 62.1);
  EXPECT_DOUBLE_EQ(Wert(160.9344), 100);
  EXPECT_EQ(TempoEinheit(), "mph");
  // Never an exponent in Tempo, even for tiny and huge values.
  EXPECT_EQ(Tempo(1e30, 0), "621371192237333960000000000000 mph");
  EXPECT_EQ(Tempo(0.0000016, 7), "0.000001 mph");
}

TEST_F(EinheitTest, Texts) {
  EXPECT_EQ(StufenImText("Höchstens 60 km/h"), "Höchstens 60 km/h");
  EXPECT_EQ(Satz("%.0f km/h"), "%.0f km/h");
  Setzen(true);
  EXPECT_EQ(StufenImText("Höchstens 60 km/h"), "Höchstens 40 mph");
  EXPECT_EQ(StufenImText("12.5 km/h"), "12.3 mph");  // only "5 km/h" matches
  EXPECT_EQ(StufenImText("von 40 km/h auf 100 km/h, dann 7km/h"),
            "von 25 mph auf 60 mph, dann 7km/h");
  EXPECT_EQ(StufenImText(""), "");
  EXPECT_EQ(Satz("%.0f km/h bis km/h"), "%.0f mph bis mph");
}

}  // namespace
}  // namespace talvor::einheit
