/*
 * Tests the measures and shapes of the three moving bridges: turntable, segment turntable and
 * traverser. For each, a Mass function turns the options into checked measures, and a def function
 * gives the Bauform with ports and paths that matches them. The last test covers the length and
 * position limits. Options outside the allowed values do not fail; they are limited or replaced by
 * a default.
 */
#include "gleisgeometrie/buehne.h"

#include <gtest/gtest.h>

namespace talvor::gleisgeometrie {
namespace {

const Parameter kP = StandardParameter();

TEST(Drehscheibe, Measures) {
  DrehscheibenMasse m = DrehscheibeMass(kP, {});
  EXPECT_EQ(m.N, 30);
  EXPECT_EQ(m.Abgaenge, (std::vector<int>{0, 15}));
  EXPECT_EQ(m.R, 84);
  EXPECT_EQ(m.RG, 74);

  Optionen eng;
  eng.Raster = 48;
  eng.Abgaenge = {0, 1};
  m = DrehscheibeMass(kP, eng);
  // Neighbouring exits need 26 px between their ports. At 360 / 48 = 7.5° apart that takes a
  // radius of 26 / (2·sin 3.75°) = 198.77. RG is 10 less, the length of the exit track.
  EXPECT_NEAR(m.R, 198.77, 0.01);
  EXPECT_NEAR(m.RG, 188.77, 0.01);

  Optionen falsch;
  falsch.Raster = 25;
  EXPECT_EQ(DrehscheibeMass(kP, falsch).N, 30);

  // Exits are sorted, duplicates removed and numbers outside 0 to N − 1 dropped. If none is left,
  // the default pair 0 and 15 returns.
  struct {
    std::vector<int64_t> tick;
    std::vector<int> want;
  } faelle[] = {{{5, 3, 5, 40}, {3, 5}}, {{-1, 30, 99}, {0, 15}}, {{7}, {7}}};
  for (const auto& f : faelle) {
    Optionen o;
    o.Abgaenge = f.tick;
    EXPECT_EQ(DrehscheibeMass(kP, o).Abgaenge, f.want);
  }
  Optionen einer;
  einer.Abgaenge = {7};
  EXPECT_EQ(DrehscheibeMass(kP, einer).R, 84);  // one exit: the gap is a full circle
}

TEST(Drehscheibe, Shape) {
  Bauform b = defDrehscheibe(kP, {});
  EXPECT_EQ(b.Name, "Drehscheibe");
  EXPECT_EQ(b.SchwellenModus, "none");
  ASSERT_TRUE(b.Zierrat);
  EXPECT_EQ(b.Zierrat->Art, "turntable");
  ASSERT_EQ(b.Ports.size(), 2u);
  EXPECT_EQ(b.Ports[0].ID, "G0");
  EXPECT_EQ(b.Ports[0].X, 84);
  EXPECT_EQ(b.Ports[0].Winkel, 0);
  EXPECT_EQ(b.Ports[1].ID, "G15");
  EXPECT_NEAR(b.Ports[1].X, -84, 1e-9);
  EXPECT_NEAR(b.Ports[1].Y, 0, 1e-9);
  EXPECT_EQ(b.Ports[1].Winkel, 180);
  ASSERT_EQ(b.Pfade.size(), 2u);
  EXPECT_NEAR(b.Pfade[0].Proben.front().X, 74, 1e-9);
  EXPECT_NEAR(b.Pfade[0].Proben.back().X, 84, 1e-9);
  EXPECT_TRUE(b.Frog.empty());
  EXPECT_EQ(b.BboxExtra[0].X, -80);
  EXPECT_EQ(Bauen("turntable", kP, {}).Ports.size(), 2u);
}

TEST(Segmentscheibe, MeasuresAndShape) {
  SegmentMasse m = SegmentMass(kP, {});
  EXPECT_EQ(m.Schritt, 7.5);
  EXPECT_EQ(m.N, 5);
  EXPECT_EQ(m.Abgaenge, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(m.L, 200);
  EXPECT_EQ(m.R, 210);
  // The fan is centred on the X axis: five exits have four steps of 7.5°, 30° in all, so it starts
  // at -15.
  EXPECT_EQ(m.W0, -15);

  Bauform b = defSegmentscheibe(kP, {});
  EXPECT_EQ(b.Name, "Segmentdrehscheibe");
  ASSERT_EQ(b.Ports.size(), 6u);
  EXPECT_EQ(b.Ports[0].ID, "G0");
  EXPECT_NEAR(b.Ports[0].Winkel, 345, 1e-9);
  EXPECT_NEAR(b.Ports[4].Winkel, 15, 1e-9);
  // The port after the last exit sits on the other side of the pivot and takes the next free
  // number.
  EXPECT_EQ(b.Ports[5].ID, "G5");
  EXPECT_EQ(b.Ports[5].X, -12);
  EXPECT_EQ(b.Ports[5].Winkel, 180);
  EXPECT_EQ(b.Pfade.back().Proben.front().X, -2);
  EXPECT_EQ(b.BboxExtra.size(), 11u);

  Optionen weit;
  weit.Schritt = 30;
  weit.Positionen = 16;
  m = SegmentMass(kP, weit);
  // The fan spans at most 180°, which at 30° a step leaves room for seven of the 16 positions.
  EXPECT_EQ(m.N, 7);
  EXPECT_EQ(m.W0, -90);
  Optionen acht;
  acht.Schritt = 8;
  EXPECT_EQ(SegmentMass(kP, acht).Schritt, 7.5);

  // A wide bridge keeps its own length; a narrow fan needs the longer one.
  Optionen kurz;
  kurz.Laenge = 120;
  // The radius needed for exits 7.5° apart is 198.77; less the 10 px of exit track, that raises
  // the length from 120 to 188.77.
  EXPECT_NEAR(SegmentMass(kP, kurz).L, 188.77, 0.01);
}

TEST(Schiebebuehne, MeasuresAndShape) {
  SchiebeMasse m = SchiebeMass(kP, {});
  EXPECT_EQ(m.N, 4);
  EXPECT_EQ(m.L, 200);
  EXPECT_NEAR(m.Abstand, 58.95, 0.01);
  // With four positions, exit 0 is on the left side and 4 to 7 are on the right, so 7 is the last
  // one on the right.
  EXPECT_EQ(m.Abgaenge, (std::vector<int>{0, 4, 5, 6, 7}));
  EXPECT_EQ(m.R, 110);
  // The rows are centred on 0: the first lies 1.5 spacings up, 1.5 · 58.95 = 88.42.
  EXPECT_NEAR(m.Y0, -88.42, 0.01);

  Bauform b = defSchiebebuehne(kP, {});
  EXPECT_EQ(b.Name, "Schiebebühne");
  ASSERT_EQ(b.Ports.size(), 5u);
  EXPECT_EQ(b.Ports[0].ID, "G0");
  EXPECT_EQ(b.Ports[0].X, -110);
  EXPECT_NEAR(b.Ports[0].Y, -88.42, 0.01);
  EXPECT_EQ(b.Ports[0].Winkel, 180);
  EXPECT_EQ(b.Ports[4].ID, "G7");
  EXPECT_EQ(b.Ports[4].X, 110);
  EXPECT_NEAR(b.Ports[4].Y, 88.42, 0.01);
  EXPECT_EQ(b.Ports[4].Winkel, 0);

  Optionen eng;
  eng.Abstand = 10;
  EXPECT_EQ(SchiebeMass(kP, eng).Abstand, 26);  // at least gauge + clearance
}

TEST(Buehne, LengthAndPositions) {
  const std::pair<double, double> laengen[] = {{50, 120}, {1000, 600}, {0, 200}, {333, 333}};
  for (auto [in, want] : laengen) {
    Optionen o;
    o.Laenge = in;
    EXPECT_EQ(buehneLaenge(o), want) << in;
  }
  // The value is rounded before the check: 1.4 becomes 1, which is below the minimum of 2 and
  // gives the fallback 5, while 1.5 becomes 2. Above 16 it is cut to 16.
  const std::pair<double, int> positionen[] = {{0, 5}, {1.4, 5}, {1.5, 2}, {7.5, 8}, {40, 16}};
  for (auto [in, want] : positionen) {
    Optionen o;
    o.Positionen = in;
    EXPECT_EQ(buehnePositionen(o, 5), want) << in;
  }
  EXPECT_TRUE(IstBuehne("schiebebuehne"));
  EXPECT_FALSE(IstBuehne("straight"));
}

}  // namespace
}  // namespace talvor::gleisgeometrie
