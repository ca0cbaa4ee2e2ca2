// The bridge geometry on its record: exits at ends, positions for ends, steps, the nearest
// position, the exit of a block and the hop across the bridge.
#include "follower/drehscheibe.h"

#include <gtest/gtest.h>

namespace talvor::follower {
namespace {

FollowerDrehscheibe scheibe(int64_t raster, std::string art = "") {
  FollowerDrehscheibe d;
  d.ID = "D";
  d.Raster = raster;
  d.Art = std::move(art);
  d.Buehne = "BR";
  return d;
}

TEST(Drehscheibe, EdgeCasesOfTheGeometry) {
  const FollowerDrehscheibe d48 = scheibe(48), d30 = scheibe(30), s8 = scheibe(8, "schiebe"),
                            seg6 = scheibe(6, "segment"), d24 = scheibe(24);
  struct Fall {
    const char* was;
    int64_t ist, soll;
  };
  const Fall faelle[] = {
      {"48: end 1 in 5", abgangAmEnde(d48, 5, 1), 5},
      {"48: end 0 in 5", abgangAmEnde(d48, 5, 0), 29},
      {"48: end 0 to 29", lageFuerEnde(d48, 0, 29, 0), 5},
      {"48: -1 is 47", abgangAmEnde(d48, -1, 1), 47},
      {"30: steps 2→28", drehschritte(d30, 2, 28), 4},
      {"30: steps 0→15", drehschritte(d30, 0, 15), 15},
      {"transfer 8: end 0 in 3", abgangAmEnde(s8, 3, 0), 3},
      {"transfer 8: end 1 in 3", abgangAmEnde(s8, 3, 1), 11},
      {"transfer 8: exit 11 by end 1", lageFuerEnde(s8, 1, 11, 0), 3},
      {"transfer 8: exit 8 by end 1", lageFuerEnde(s8, 1, 8, 0), 0},
      {"transfer 8: exit 16 by end 1", lageFuerEnde(s8, 1, 16, 0), -1},
      {"transfer 8: exit 16 by end 0", lageFuerEnde(s8, 0, 16, 0), -1},
      {"segment 6: end 0 in 2", abgangAmEnde(seg6, 2, 0), 6},
      {"segment 6: pivot from 4", lageFuerEnde(seg6, 0, 6, 4), 4},
      {"segment 6: pivot from 9", lageFuerEnde(seg6, 0, 6, 9), 5},
      {"segment 6: 9 counts as 5", abgangAmEnde(seg6, 9, 1), 5},
      {"no positions", abgangAmEnde(scheibe(0), 1, 1), -1},
      {"no steps", drehschritte(scheibe(0), 1, 3), 0},
  };
  for (const Fall& f : faelle) EXPECT_EQ(f.ist, f.soll) << f.was;

  const naechsteLage n = naechsteLageFuer(d24, 13, 0);
  EXPECT_TRUE(n.gefunden);
  EXPECT_EQ(n.lage, 1);
  EXPECT_EQ(n.ende, 0);
  // A tie goes to end 1: exit 6 of 24 from 0 is 6 steps either way (6, or 18 → 6 back).
  EXPECT_EQ(naechsteLageFuer(d24, 6, 0).ende, 1);
  EXPECT_FALSE(naechsteLageFuer(s8, 16, 0).gefunden);
}

TEST(Drehscheibe, HopsOnAndOffTheBridge) {
  FollowerDrehscheibe d = scheibe(24);
  d.Abgaenge["3"] = {{.Block = "A", .ToEnd = 1, .ConnCm = 12}};
  d.Abgaenge["15"] = {{.Block = "B", .ToEnd = 0, .ConnCm = 7}};
  d.Abgaenge["x"] = {{.Block = "X", .ToEnd = 0}};

  // A block listed with end 1 only: found with end 0, but no train leaves it that way.
  const abgangTreffer t = abgangVon(d, "A", 0);
  EXPECT_EQ(t.abgang, 3);
  ASSERT_TRUE(t.verbindung);
  EXPECT_FALSE(drehscheibeHopFuer(&d, 3, "A", 0, "").has_value());
  EXPECT_EQ(abgangVon(d, "X", -1).abgang, -1) << "keys that are no numbers are skipped";

  // Onto the bridge from A in position 3: bridge end 1 meets exit 3.
  std::optional<drehscheibenHop> auf = drehscheibeHopFuer(&d, 3, "A", 1, "");
  ASSERT_TRUE(auf);
  EXPECT_EQ(auf->hop.Block, "BR");
  EXPECT_EQ(auf->hop.ToEnd, 1);
  EXPECT_EQ(auf->hop.ConnCm, 12);
  EXPECT_EQ(auf->ende, 1);
  // In position 15 end 0 meets exit 3.
  ASSERT_TRUE(drehscheibeHopFuer(&d, 15, "A", 1, ""));
  EXPECT_EQ(drehscheibeHopFuer(&d, 15, "A", 1, "")->hop.ToEnd, 0);
  EXPECT_FALSE(drehscheibeHopFuer(&d, 4, "A", 1, "")) << "no end at exit 3";
  EXPECT_FALSE(drehscheibeHopFuer(&d, 3, "A", 1, "B")) << "a target beyond the bridge";

  // Off the bridge in position 3: end 0 meets exit 15 and B.
  std::optional<drehscheibenHop> ab = drehscheibeHopFuer(&d, 3, "BR", 0, "");
  ASSERT_TRUE(ab);
  EXPECT_EQ(ab->hop.Block, "B");
  EXPECT_EQ(ab->ende, 0);
  EXPECT_FALSE(drehscheibeHopFuer(&d, 3, "BR", -1, "B")) << "a turntable needs a known end";
  FollowerDrehscheibe s = scheibe(8, "schiebe");
  s.Abgaenge["11"] = {{.Block = "Z", .ToEnd = 0}};
  std::optional<drehscheibenHop> schiebe = drehscheibeHopFuer(&s, 3, "BR", -1, "Z");
  ASSERT_TRUE(schiebe) << "a transfer table tries both ends";
  EXPECT_EQ(schiebe->ende, 1);
  d.Buehne.clear();
  EXPECT_FALSE(drehscheibeHopFuer(&d, 3, "A", 1, ""));
}

TEST(Drehscheibe, LabelAndKeptRecords) {
  FollowerDrehscheibe s = scheibe(8, "schiebe");
  s.Name = "   ";
  EXPECT_EQ(drehscheibeLabel(&s), "Schiebebühne");
  EXPECT_EQ(drehscheibeLabel(nullptr), "Drehscheibe");
  EXPECT_EQ(drehscheibeLabel(&(s = scheibe(6, "segment"))), "Segmentdrehscheibe");
  s.Name = "Ost";
  EXPECT_EQ(drehscheibeLabel(&s), "Ost");

  FollowerDrehscheibe leer = scheibe(24), null = scheibe(0);
  leer.ID = " ";
  const std::vector<FollowerDrehscheibe> kept =
      drehscheibenBrauchbar({leer, null, scheibe(24, "")});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Raster, 24);
}

}  // namespace
}  // namespace talvor::follower
