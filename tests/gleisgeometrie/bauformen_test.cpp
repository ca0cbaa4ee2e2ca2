/*
 * Builds track pieces by kind with Bauen and compares the resulting Bauform with fixed numbers.
 * The catalogue test runs one table of kinds with default options. The later tests pass an
 * Optionen to change single measures, or look closer at frogs, slips and decorations. The helpers
 * reduce a Bauform to ports, path roles and state values, and these are compared in order, so
 * reordering ports, paths or states breaks the tests even when the geometry is unchanged.
 */
#include "gleisgeometrie/bauformen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvor::gleisgeometrie {
namespace {

// The expected coordinates below hold for this parameter set only. For example, the 30° curve ends
// at (110, 29.474), which is radius 220: 220·sin 30° and 220·(1 − cos 30°).
const Parameter kP = StandardParameter();

struct PortErwartung {
  const char* id;
  double x, y, winkel;
};

// The size check must stay an ASSERT, because it leaves this helper before the loop can index past
// the end of b.Ports. The default tolerance fits expected values rounded to two or three decimals.
// Angles are compared as plain numbers, so 0 and 360 would not match; the tables use values from 0
// up to 360.
void ports(const Bauform& b, const std::vector<PortErwartung>& want, double tol = 0.01) {
  ASSERT_EQ(b.Ports.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(b.Ports[i].ID, want[i].id);
    EXPECT_NEAR(b.Ports[i].X, want[i].x, tol);
    EXPECT_NEAR(b.Ports[i].Y, want[i].y, tol);
    EXPECT_NEAR(b.Ports[i].Winkel, want[i].winkel, tol);
  }
}

std::vector<std::string> rollen(const Bauform& b) {
  std::vector<std::string> r;
  for (const Pfad& p : b.Pfade) r.push_back(p.Rolle);
  return r;
}

std::vector<std::string> werte(const Bauform& b) {
  std::vector<std::string> r;
  for (const Zustand& z : b.Zustaende) r.push_back(z.Wert);
  return r;
}

struct KatalogFall {
  const char* kind;
  const char* name;
  const char* art;
  const char* hand;
  const char* schwellen;
  // Roles follow the order of Pfade and states the order of Zustaende. The two can differ: dreiweg
  // has its paths as stamm, up, down but its states as up, stamm, down.
  std::vector<std::string> rollen;
  std::vector<std::string> zustaende;
  size_t frogs;
  std::vector<PortErwartung> ports;
};

TEST(Bauen, Catalogue) {
  // Right-hand branches have positive Y, and left-hand ones mirror them: 30° becomes 330°. The
  // bogen ports lie on two arcs of 38°, B with radius 220 (220·sin 38° = 135.45) and C with radius
  // 279 (279·sin 38° = 171.77). The last two rows, an empty and an unknown kind, must give the
  // plain straight instead of failing.
  const KatalogFall faelle[] = {
      {"straight",
       "Gerade",
       "plain",
       "",
       "along",
       {""},
       {},
       0,
       {{"A", 0, 0, 180}, {"B", 120, 0, 0}}},
      {"curve",
       "Kurve",
       "plain",
       "",
       "along",
       {""},
       {},
       0,
       {{"A", 0, 0, 180}, {"B", 110, 29.474, 30}}},
      {"turnout_right",
       "Weiche rechts",
       "turnout",
       "right",
       "perRoute",
       {"stamm", "abzweig"},
       {"stamm", "abzweig"},
       1,
       {{"A", 0, 0, 180}, {"B", 120, 0, 0}, {"C", 110, 29.474, 30}}},
      {"turnout_left",
       "Weiche links",
       "turnout",
       "left",
       "perRoute",
       {"stamm", "abzweig"},
       {"stamm", "abzweig"},
       1,
       {{"A", 0, 0, 180}, {"B", 120, 0, 0}, {"C", 110, -29.474, 330}}},
      {"bogen_right",
       "Bogenweiche rechts",
       "turnout",
       "right",
       "perRoute",
       {"stamm", "abzweig"},
       {"stamm", "abzweig"},
       1,
       {{"A", 0, 0, 180}, {"B", 135.45, 46.64, 38}, {"C", 171.77, 59.14, 38}}},
      {"bogen_left",
       "Bogenweiche links",
       "turnout",
       "left",
       "perRoute",
       {"stamm", "abzweig"},
       {"stamm", "abzweig"},
       1,
       {{"A", 0, 0, 180}, {"B", 135.45, -46.64, 322}, {"C", 171.77, -59.14, 322}}},
      {"dreiweg",
       "Dreiwegweiche",
       "turnout",
       "",
       "perRoute",
       {"stamm", "up", "down"},
       {"up", "stamm", "down"},
       2,
       {{"A", 0, 0, 180}, {"B", 120, 0, 0}, {"C", 110, -29.474, 330}, {"D", 110, 29.474, 30}}},
      {"y",
       "Y-Weiche",
       "turnout",
       "",
       "perRoute",
       {"up", "down"},
       {"up", "down"},
       0,
       {{"A", 0, 0, 180}, {"B", 110, -29.474, 330}, {"C", 110, 29.474, 30}}},
      {"crossing",
       "Kreuzung 30°",
       "crossing",
       "",
       "crossing",
       {"", ""},
       {},
       1,
       {{"A", -57.96, -15.53, 195},
        {"B", 57.96, 15.53, 15},
        {"C", -57.96, 15.53, 165},
        {"D", 57.96, -15.53, 345}}},
      {"dkw",
       "DKW",
       "slip",
       "",
       "crossing",
       {"", ""},
       {"AD", "BC", "AC", "BD"},
       1,
       {{"A", -60, -16.08, 195},
        {"B", -60, 16.08, 165},
        {"C", 60, -16.08, 345},
        {"D", 60, 16.08, 15}}},
      {"ekw",
       "EKW",
       "slip",
       "",
       "crossing",
       {"", ""},
       {"AD", "BC", "AC"},
       1,
       {{"A", -60, -16.08, 195},
        {"B", -60, 16.08, 165},
        {"C", 60, -16.08, 345},
        {"D", 60, 16.08, 15}}},
      {"buffer", "Prellbock", "plain", "", "along", {""}, {}, 0, {{"A", 0, 0, 180}}},
      {"uebergabe", "Übergabepunkt", "plain", "", "along", {""}, {}, 0, {{"A", 0, 0, 180}}},
      {"uncoupler",
       "Entkupplungsgleis",
       "plain",
       "",
       "along",
       {""},
       {},
       0,
       {{"A", 0, 0, 180}, {"B", 120, 0, 0}}},
      {"flex", "Gerade", "plain", "", "along", {""}, {}, 0, {{"A", 0, 0, 180}, {"B", 120, 0, 0}}},
      {"", "Gerade", "plain", "", "along", {""}, {}, 0, {{"A", 0, 0, 180}, {"B", 120, 0, 0}}},
      {"gibtsnicht",
       "Gerade",
       "plain",
       "",
       "along",
       {""},
       {},
       0,
       {{"A", 0, 0, 180}, {"B", 120, 0, 0}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.kind);
    Bauform b = Bauen(f.kind, kP, Optionen{});
    EXPECT_EQ(b.Name, f.name);
    EXPECT_EQ(b.Art, f.art);
    EXPECT_EQ(b.Hand, f.hand);
    EXPECT_EQ(b.SchwellenModus, f.schwellen);
    EXPECT_EQ(rollen(b), f.rollen);
    EXPECT_EQ(werte(b), f.zustaende);
    EXPECT_EQ(b.Frog.size(), f.frogs);
    ports(b, f.ports);
    // One-port pieces such as the buffer need a path of at least two samples too.
    for (const Pfad& p : b.Pfade) EXPECT_GE(p.Proben.size(), 2u);
  }
}

TEST(Bauen, TurnoutFrogsAndBogenFallback) {
  Bauform l = Bauen("turnout_left", kP, {});
  // The frog is where the outer rail of the branch, radius 220 + 11, meets the straight rail at Y
  // = -11: sqrt(231² − 209²) = 98.39, within the tolerance.
  EXPECT_NEAR(l.Frog[0].X, 98.38, 0.01);
  EXPECT_NEAR(l.Frog[0].Y, -11, 1e-9);
  // The curved turnout's rails cross only at the points; the frog comes from sample distance.
  Bauform b = Bauen("bogen_right", kP, {});
  const Pfad& ab = b.Pfade[1];
  bool aufZweig = false;
  // The exact comparison of doubles is intended: the frog has to be one of the branch's own
  // samples, taken over unchanged. An interpolated point would fail here.
  for (const Punkt& p : ab.Proben)
    if (p.X == b.Frog[0].X && p.Y == b.Frog[0].Y && p.A == b.Frog[0].A) aufZweig = true;
  EXPECT_TRUE(aufZweig);
  const Punkt& d = b.Frog.front();
  // Rules out the common start of both branches at port A, where X is 0.
  EXPECT_GT(d.X, 0);
}

TEST(Bauen, OptionsOverrideAndLimits) {
  Optionen kurve;
  kurve.Label = "R2";
  kurve.Dir = -1;
  kurve.R = 279;
  kurve.Deg = 15;
  Bauform c = Bauen("curve", kP, kurve);
  EXPECT_EQ(c.Name, "R2");
  EXPECT_LT(c.Ports[1].Y, 0);
  // Dir -1 turns the 15° into -15°, and the port angle is brought back into the circle as 345.
  EXPECT_NEAR(c.Ports[1].Winkel, 345, 1e-9);

  Optionen lang;
  lang.Len = 60;
  EXPECT_NEAR(Bauen("straight", kP, lang).Ports[1].X, 60, 1e-12);
  EXPECT_NEAR(Bauen("uncoupler", kP, lang).Ports[1].X, 120, 1e-12);  // takes no length

  // The sweep is 30° plus the stub: 12 gives 42, and an unset stub gives 38, so it counts as 8. A
  // negative stub counts as 0, and 100 ends at a sweep of 100 instead of 130.
  struct {
    std::optional<double> stub;
    double sweep;
  } stubs[] = {{std::nullopt, 38}, {-5, 30}, {100, 100}, {12, 42}};
  for (auto s : stubs) {
    Optionen o;
    o.StubB = s.stub;
    o.StubC = s.stub;
    Bauform b = Bauen("bogen_left", kP, o);
    // Sample angles keep their sign and are not wrapped, unlike the port angles: the left-hand
    // default ends at -38 here, while its port reads 322.
    EXPECT_NEAR(b.Pfade[0].Proben.back().A, -s.sweep, 1e-9);
    EXPECT_NEAR(b.Pfade[1].Proben.back().A, -s.sweep, 1e-9);
  }
}

TEST(Bauen, CrossingAngles) {
  // An angle of 0 means unset and gives the default of 30°.
  struct {
    double opt;
    const char* name;
  } faelle[] = {{0, "Kreuzung 30°"}, {22.5, "Kreuzung 22.5°"}, {90, "Kreuzung 90°"}};
  for (auto f : faelle) {
    Optionen o;
    o.CrossDeg = f.opt;
    EXPECT_EQ(Bauen("crossing", kP, o).Name, f.name);
  }
  Optionen recht;
  recht.CrossDeg = 90;
  // At 90° one track lies along the X axis and the other along Y. The default 30° crossing is
  // instead split evenly around the X axis, at ±15°.
  ports(Bauen("crossing", kP, recht),
        {{"A", -60, 0, 180}, {"B", 60, 0, 0}, {"C", 0, -60, 270}, {"D", 0, 60, 90}});
  Bauform k = Bauen("crossing", kP, {});
  ASSERT_EQ(k.Frog.size(), 1u);
  EXPECT_EQ(k.Frog[0].X, 0);
}

TEST(Bauen, Slips) {
  Optionen geo2;
  geo2.Geo = 2;
  Bauform g = Bauen("dkw", kP, geo2);
  // With Geo 2 the slip is 2·220·sin 15° = 113.88 wide, the chord of a 30° arc of radius 220. The
  // default keeps a width of 120, so its diagonal is 120 / cos 15° = 124.23.
  EXPECT_NEAR(g.Ports[2].X * 2, 113.88, 0.01);
  EXPECT_NEAR(g.Ports[2].Y, -15.26, 0.01);
  auto diagonale = [](const Bauform& b) {
    const auto& s = b.Pfade[0].Proben;
    return std::hypot(s.back().X - s.front().X, s.back().Y - s.front().Y);
  };
  EXPECT_NEAR(diagonale(g), 117.90, 0.01);
  Bauform s = Bauen("dkw", kP, {});
  EXPECT_NEAR(diagonale(s), 124.23, 0.01);
  // Path AD ends at port D, path BC at port C.
  EXPECT_NEAR(s.Pfade[0].Proben.back().X, s.Ports[3].X, 1e-9);
  EXPECT_NEAR(s.Pfade[0].Proben.back().Y, s.Ports[3].Y, 1e-9);
  EXPECT_NEAR(s.Pfade[1].Proben.back().Y, s.Ports[2].Y, 1e-9);

  ASSERT_EQ(s.Routen.size(), 4u);
  const auto& ac = s.Routen.at("AC");
  ASSERT_EQ(ac.size(), 25u);
  EXPECT_NEAR(ac.back().X, s.Ports[2].X, 1e-9);
  EXPECT_NEAR(ac.back().Y, s.Ports[2].Y, 1e-9);
  EXPECT_EQ(s.Zustaende[0].Label, "A\u2013D");

  struct {
    const char* kind;
    int64_t antriebe;
    const char* name;
    size_t zustaende, lagen;
  } faelle[] = {{"ekw", 0, "EKW", 3, 3},
                {"ekw", 1, "EKW", 3, 3},
                {"dkw", 2, "DKW", 4, 4},
                {"dkw", 1, "DKW (ein Antrieb)", 4, 2}};
  for (auto f : faelle) {
    Optionen o;
    o.Antriebe = f.antriebe;
    Bauform b = Bauen(f.kind, kP, o);
    EXPECT_EQ(b.Name, f.name);
    EXPECT_EQ(b.Zustaende.size(), f.zustaende);
    EXPECT_EQ(b.Lagen.size(), f.lagen);
    EXPECT_EQ(b.Routen.size(), 4u);
  }
  Optionen ein;
  ein.Antriebe = 1;
  Bauform e = Bauen("dkw", kP, ein);
  EXPECT_EQ(e.Lagen[0].Label, "beide gerade");
  // One position of the single drive serves two routes at once, so Wege is a list.
  EXPECT_EQ(e.Lagen[1].Wege, (std::vector<std::string>{"AC", "BD"}));
  EXPECT_EQ(Bauen("ekw", kP, {}).Lagen[2].Wege, std::vector<std::string>{"AC"});
}

TEST(Bauen, Decorations) {
  Bauform p = Bauen("buffer", kP, {});
  ASSERT_TRUE(p.Zierrat);
  EXPECT_EQ(p.Zierrat->Art, "buffer");
  EXPECT_EQ(p.Zierrat->X, 46);
  ASSERT_EQ(p.BboxExtra.size(), 2u);
  EXPECT_EQ(p.BboxExtra[0].X, 52);
  // Only the distance from the axis is checked, so the two extra box points may come in either
  // order of sign.
  EXPECT_EQ(std::abs(p.BboxExtra[0].Y), 17);
  Bauform u = Bauen("uebergabe", kP, {});
  EXPECT_EQ(u.BboxExtra[1].X, 54);
  EXPECT_EQ(std::abs(u.BboxExtra[1].Y), 20);
  Bauform e = Bauen("uncoupler", kP, {});
  EXPECT_EQ(e.Zierrat->X, 60);
  EXPECT_FALSE(Bauen("straight", kP, {}).Zierrat);
}

TEST(GradText, ShortestForm) {
  EXPECT_EQ(gradText(30), "30");
  EXPECT_EQ(gradText(22.5), "22.5");
}

}  // namespace
}  // namespace talvor::gleisgeometrie
