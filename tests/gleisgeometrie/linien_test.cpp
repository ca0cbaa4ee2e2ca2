/*
 * Checks the lines and ports that pieces have in plan coordinates, from rigid turnouts to docked,
 * flexible and movable ones. Instances are built in memory and not parsed, so each test sets just
 * the fields it needs. Bauteillinien and WeltPortsFuer take the plan as well as the instance,
 * because a docked port is resolved through its partner. Expected values come from local geometry,
 * rotated and then shifted to the position of the instance. Y grows downwards, so positive angles
 * turn clockwise on the drawing.
 */
#include "gleisgeometrie/linien.h"

#include <gtest/gtest.h>

#include <cmath>

#include "gleisgeometrie/drehscheibe.h"

namespace talvor::gleisgeometrie {
namespace {

Instanz stueck(double id, const char* art, double px = 0, double py = 0, double rot = 0) {
  Instanz i;
  i.ID = id;
  i.Art = art;
  i.PX = px;
  i.PY = py;
  i.Rot = rot;
  return i;
}

// The shapes are built from the plan's parameters, so the standard set is filled in here, the same
// one the tests pass to Bauen for comparison.
Plan planMit(std::vector<Instanz> insts) {
  Plan p;
  p.Instanzen = std::move(insts);
  p.Parameter = StandardParameter();
  return p;
}

// With a rotation of 90 degrees a local point (x, y) lands at (100 - y, 50 + x). The branch end,
// locally about (110, 29.47), thus comes to (70.53, 160), and its heading of 30 becomes 120.
TEST(Bauteillinien, RotatedTurnout) {
  Plan plan = planMit({stueck(1, "turnout_right", 100, 50, 90)});
  auto linien = Bauteillinien(plan, plan.Instanzen[0]);
  ASSERT_EQ(linien.size(), 2u);
  EXPECT_EQ(linien[0].Rolle, "stamm");
  EXPECT_NEAR(linien[0].Pts.front().X, 100, 1e-9);
  EXPECT_NEAR(linien[0].Pts.back().X, 100, 1e-9);
  EXPECT_NEAR(linien[0].Pts.back().Y, 170, 1e-9);
  EXPECT_EQ(linien[0].Pts.back().A, 90);
  EXPECT_NEAR(linien[1].Pts.back().X, 70.53, 0.01);
  EXPECT_NEAR(linien[1].Pts.back().Y, 160, 1e-9);
  EXPECT_EQ(linien[1].Pts.back().A, 120);

  auto ports = WeltPortsFuer(plan, plan.Instanzen[0]);
  ASSERT_EQ(ports.size(), 3u);
  const struct {
    const char* id;
    // Port angles point out of the piece: A looks backwards, 180 + 90 = 270, while B and C
    // continue their lines.
    double x, y, w;
  } want[] = {{"A", 100, 50, 270}, {"B", 100, 170, 90}, {"C", 70.53, 160, 120}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ports[i].ID, want[i].id);
    EXPECT_NEAR(ports[i].X, want[i].x, 0.01);
    EXPECT_NEAR(ports[i].Y, want[i].y, 0.01);
    EXPECT_NEAR(ports[i].Winkel, want[i].w, 1e-9);
  }
}

// The route that is not set is drawn faded. If the state is absent or no text, neither route
// counts as set and both are faded.
TEST(Bauteillinien, FadedFlag) {
  struct {
    json::Value lage;
    bool stamm, abzweig;
  } faelle[] = {
      {"abzweig", true, false}, {"stamm", false, true}, {nullptr, true, true}, {1.0, true, true}};
  for (const auto& f : faelle) {
    Instanz w = stueck(1, "turnout_left");
    // For null the key stays out entirely, so this case covers a turnout that has no stored
    // position.
    if (!f.lage.isNull()) w.Rohes["state"] = f.lage;
    Plan plan = planMit({w});
    auto l = Bauteillinien(plan, plan.Instanzen[0]);
    EXPECT_EQ(l[0].Blass, f.stamm);
    EXPECT_EQ(l[1].Blass, f.abzweig);
  }
  // Pieces other than simple turnouts must not fade just because they have no stored state.
  Plan slip = planMit({stueck(1, "dkw"), stueck(2, "straight")});
  for (const auto& i : slip.Instanzen)
    for (const Linie& l : Bauteillinien(slip, i)) EXPECT_FALSE(l.Blass);
}

// InWelt only adds the rotation, so 30 + 350 stays 380 and headings along a curve do not jump at
// 360. Weltproben brings the same end heading to 20. Code that compares headings must know which
// of the two supplied them.
TEST(InWelt, HeadingsRotateWithoutNormalising) {
  auto s = InWelt({Punkt{10, 0, 30, 4}}, 1, 2, 350);
  EXPECT_EQ(s[0].A, 380);
  // The segment number of the sample, 4 before, is reset to 0.
  EXPECT_EQ(s[0].Seg, 0);
  Instanz c = stueck(1, "curve", 0, 0, 350);
  c.Opts.Deg = 30;
  auto w = Weltproben(c, StandardParameter());
  EXPECT_NEAR(w.back().A, 20, 1e-9);
  EXPECT_NEAR(
      InWelt(Bauen("curve", StandardParameter(), c.Opts).Pfade[0].Proben, 0, 0, 350).back().A, 380,
      1e-9);
}

// A right turnout at the origin whose port C is docked to port A of a straight near its end.
Plan angedockt(double dx, double dy, const char* partnerPort = "A", double partnerId = 2) {
  Instanz w = stueck(1, "turnout_right");
  Port c = Bauen("turnout_right", StandardParameter(), {}).Ports[2];
  // Rotated by 30 degrees, the straight carries on in the direction of the branch; dx and dy set
  // how far its port A lies from the rigid port C.
  Instanz g = stueck(2, "straight", c.X + dx, c.Y + dy, 30);
  // Only the turnout records the docking; the straight has no entry pointing back.
  w.Dock = std::map<std::string, Andockung>{{"C", Andockung{partnerId, partnerPort}}};
  return planMit({w, g});
}

// Docked in this sense means that the piece can deform and has a partner id other than 0. A
// straight with the same entry does not count, as it keeps its shape.
TEST(Angedockt, CaptureDistanceAndDeformable) {
  Instanz w = stueck(1, "turnout_right");
  w.Dock = std::map<std::string, Andockung>{{"C", Andockung{0, ""}}};
  EXPECT_FALSE(Angedockt(w));
  w.Dock->at("C").ID = 2;
  EXPECT_TRUE(Angedockt(w));
  Instanz g = stueck(1, "straight");
  g.Dock = w.Dock;
  EXPECT_FALSE(Angedockt(g));

  // Port B sits at (120, 0), so a straight at 120 + d lies exactly d away.
  struct {
    // The limit of 50 px is inclusive: at 50.0 the port still follows, at 50.1 it stays at x =
    // 120.
    double abstand;
    bool folgt;
  } faelle[] = {{50.0, true}, {50.1, false}, {0.3, true}};
  for (auto f : faelle) {
    Instanz w = stueck(1, "turnout_right");
    w.Dock = std::map<std::string, Andockung>{{"B", Andockung{2, "A"}}};
    Plan plan = planMit({w, stueck(2, "straight", 120 + f.abstand, 0, 0)});
    auto ports = WeltPortsFuer(plan, plan.Instanzen[0]);
    EXPECT_EQ(ports[1].ID, "B");
    EXPECT_EQ(ports[1].X, f.folgt ? 120 + f.abstand : 120) << f.abstand;
    // A following port takes over the partner's angle along with its position, here 180 from port
    // A of the straight instead of its own 0.
    EXPECT_EQ(ports[1].Winkel, f.folgt ? 180 : 0) << f.abstand;
  }
  // A partner that does not exist, or a port id it lacks, leaves the port rigid.
  for (Plan plan : {angedockt(1, 0, "A", 9), angedockt(1, 0, "Z")}) {
    auto ports = WeltPortsFuer(plan, plan.Instanzen[0]);
    EXPECT_NEAR(ports[2].X, 110, 0.01);
  }
}

// The port follows its partner even over a tiny distance, but the line is rebuilt only when the
// shift is large enough: 0.3 px keeps the rigid samples, 0.6 px bends the branch. Routes whose
// ports did not move keep their samples in both cases.
TEST(Angedockt, BendsOnlyMovedPaths) {
  Plan nah = angedockt(0.3, 0);
  auto starr = Bauteillinien(nah, nah.Instanzen[0]);
  Bauform rigid = Bauen("turnout_right", StandardParameter(), {});
  ASSERT_EQ(starr.size(), 2u);
  EXPECT_EQ(starr[1].Pts.size(), rigid.Pfade[1].Proben.size());
  EXPECT_EQ(starr[1].Pts.back().X, rigid.Pfade[1].Proben.back().X);

  Plan weit = angedockt(0.6, 0);
  auto gebogen = Bauteillinien(weit, weit.Instanzen[0]);
  Port c = WeltPortsFuer(weit, weit.Instanzen[0])[2];
  EXPECT_NEAR(gebogen[1].Pts.back().X, c.X, 1e-9);
  EXPECT_NEAR(gebogen[1].Pts.back().Y, c.Y, 1e-9);
  EXPECT_NE(gebogen[1].Pts.size(), rigid.Pfade[1].Proben.size());  // a biarc at 6 px steps
  EXPECT_EQ(gebogen[0].Pts.size(), rigid.Pfade[0].Proben.size());  // stamm did not move
  EXPECT_EQ(gebogen[1].Rolle, "abzweig");

  // Bending changes the paths, not the nature of the piece: sleeper mode and both positions are
  // kept. The frog is checked to 1 px only.
  Bauform welt = WeltBauformAngedockt(weit, weit.Instanzen[0]);
  EXPECT_EQ(welt.SchwellenModus, "perRoute");
  EXPECT_EQ(welt.Hand, "");
  EXPECT_EQ(welt.Zustaende.size(), 2u);
  ASSERT_EQ(welt.Frog.size(), 1u);
  EXPECT_NEAR(welt.Frog[0].X, 98.38, 1);
}

TEST(Flex, LinesAndPorts) {
  Instanz f = stueck(1, "flex");
  // A flex piece without stored ends has no geometry; lines, ports and samples are then empty, so
  // callers must not take a first element unasked.
  Plan ohne = planMit({f});
  EXPECT_TRUE(Bauteillinien(ohne, ohne.Instanzen[0]).empty());
  EXPECT_TRUE(WeltPortsFuer(ohne, ohne.Instanzen[0]).empty());
  EXPECT_TRUE(Weltproben(f, StandardParameter()).empty());

  // The stored headings, 0 at the left end and 180 at the right, point into the track. Ports point
  // outwards, hence 180 and 0.
  f.Flex = Flexgleis{Ende{0, 0, 0}, Ende{100, 0, 180}, {}};
  Plan plan = planMit({f});
  auto l = Bauteillinien(plan, plan.Instanzen[0]);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].Pts.size(), 17u);
  auto ports = WeltPortsFuer(plan, plan.Instanzen[0]);
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].Winkel, 180);
  EXPECT_EQ(ports[1].Winkel, 0);

  // Ends at the same place leave one sample and a chord of length 0. The midpoint is then placed
  // as if the chord were 1 px long along x: 5 + 0.5 and 5 + 3.
  f.Flex = Flexgleis{Ende{5, 5, 0}, Ende{5, 5, 90}, {}};
  Plan gleich = planMit({f});
  EXPECT_EQ(Bauteillinien(gleich, gleich.Instanzen[0])[0].Pts.size(), 1u);
  auto mids = FlexMidsWelt({UV{0.5, 3}}, f.Flex->A, f.Flex->B);
  EXPECT_EQ(mids[0].X, 5.5);
  EXPECT_EQ(mids[0].Y, 8);
  // U is a fraction of the chord, V a distance in pixels: 0.5 of 100 gives x = 50, while V = 10 is
  // used as it is.
  auto quer = FlexMidsWelt({UV{0.5, 10}}, Ende{0, 0, 0}, Ende{100, 0, 0});
  EXPECT_EQ(quer[0].X, 50);
  EXPECT_EQ(quer[0].Y, 10);  // V lies to the right of the chord
}

// Numbers are rounded first and then fitted in. A turntable wraps at the top, 31.6 to 32 to 2 of
// 30, but a negative value becomes 0; a schiebebuehne stops at its last position, 9 to 3 of 4.
// Text must be a whole number, where blanks and a plus sign are accepted, and anything else gives
// 0. With no positions the result is 0 too, so no remainder by zero is taken.
TEST(Buehne, PositionFromStoredState) {
  struct {
    const char* art;
    json::Value lage;
    int n, want;
  } faelle[] = {
      {"turntable", "2", 30, 2},    {"turntable", 2.4, 30, 2},     {"turntable", 31.6, 30, 2},
      {"turntable", -1.0, 30, 0},   {"turntable", " 7 ", 30, 7},   {"turntable", "2.5", 30, 0},
      {"turntable", "+3", 30, 3},   {"turntable", nullptr, 30, 0}, {"turntable", true, 30, 0},
      {"schiebebuehne", 9.0, 4, 3}, {"segmentscheibe", 2.0, 5, 2}, {"turntable", 5.0, 0, 0},
  };
  for (const auto& f : faelle) {
    Instanz i = stueck(1, f.art);
    i.Rohes["state"] = f.lage;
    EXPECT_EQ(BuehneLage(f.n, i), f.want) << f.art << " " << f.n;
  }
}

TEST(Buehne, BridgeLinesAndExitLists) {
  const Parameter p = StandardParameter();
  Instanz d = stueck(1, "turntable", 100, 100, 0);
  auto linie = BuehneLinie(d, p);
  ASSERT_EQ(linie.size(), 19u);  // 140 px in 18 parts
  EXPECT_NEAR(linie.front().X, 30, 1e-9);
  EXPECT_NEAR(linie.back().X, 170, 1e-9);
  // 15 of 30 positions are 180 degrees: the bridge covers the same place, but its front is now at
  // x = 170, so the order of samples follows the stored position.
  d.Rohes["state"] = 15.0;  // the bridge turned by half a circle
  EXPECT_NEAR(BuehneLinie(d, p).front().X, 170, 1e-9);
  EXPECT_EQ(BuehneLinie(d, p).front().A, 180);
  EXPECT_EQ(buehneAbgangListe(d, p).BrueckeLaenge, 140);

  Instanz s = stueck(2, "segmentscheibe", 0, 0, 90);
  BuehnenAbgaenge a = buehneAbgangListe(s, p);
  EXPECT_EQ(a.Positionen, 5);
  // Exit numbers run from 0 to 5, one more than the five positions, so a position must not be used
  // as an index into this list.
  EXPECT_EQ(a.Abgaenge, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(a.BrueckeLaenge, 196);
  s.Rohes["state"] = 2.0;  // the middle of the fan, straight along the rotation
  auto sl = BuehneLinie(s, p);
  EXPECT_NEAR(sl.back().X, 0, 1e-9);
  EXPECT_NEAR(sl.back().Y, 196, 1e-9);
  EXPECT_EQ(sl.back().A, 90);

  Instanz t = stueck(3, "schiebebuehne");
  t.Rohes["state"] = 3.0;
  auto tl = BuehneLinie(t, p);
  // The line is centred on the piece, so it starts at half of 196 to the left; position 3 shifts
  // it sideways in y without turning it.
  EXPECT_NEAR(tl.front().X, -98, 1e-9);
  EXPECT_NEAR(tl.front().Y, 88.42, 0.01);
  BuehnenAbgaenge b = buehneAbgangListe(t, p);
  EXPECT_EQ(b.Positionen, 4);
  EXPECT_EQ(b.BrueckeLaenge, 196);

  Plan plan = planMit({t});
  auto l = Bauteillinien(plan, plan.Instanzen[0]);
  ASSERT_EQ(l.size(), 6u);  // bridge line first, then five exit stubs
  EXPECT_EQ(l[0].Pts.size(), tl.size());
  // Weltproben returns the bridge alone, without the exit stubs that Bauteillinien adds.
  EXPECT_EQ(Weltproben(t, p).size(), tl.size());
}

}  // namespace
}  // namespace talvor::gleisgeometrie
