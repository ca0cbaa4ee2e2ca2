/*
 * Turns a piece kind into its drawable shape: sampled centre lines, ports, frogs, and the states
 * and drive positions of switchable pieces. Bauen picks a builder by the kind string, and the
 * builder works in local coordinates from the plan's parameters and, for some kinds, the piece's
 * options. The builders here sample the paths first and read end ports and frogs from those
 * samples. The samples are then moved into the Bauform, so anything derived from a local sample
 * vector has to be computed before that move. Bridge kinds are handed on to the def… functions.
 */
#include "gleisgeometrie/bauformen.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "gleisgeometrie/buehne.h"
#include "gleisgeometrie/konstanten.h"

namespace talvor::gleisgeometrie {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;

// An option of 0 counts as not set, so an explicit 0 cannot be told from a missing value; stummel
// uses an optional where that difference matters.
double oder(double option, double standard) { return option != 0 ? option : standard; }

Zustand stammZustand() { return {"stamm", "Stamm"}; }
Zustand abzweigZustand() { return {"abzweig", "Abzweig"}; }

// The port at the end of a path, pointing along its end heading.
Port endPort(std::string id, const std::vector<Punkt>& samples) {
  // Needs at least one sample, since back() on an empty vector is undefined.
  const Punkt& e = samples.back();
  return Port{std::move(id), e.X, e.Y, Norm360(e.A)};
}

Port portBei(std::string id, double x, double y, double winkel) {
  return Port{std::move(id), x, y, winkel};
}

// A path from the origin along +x.
std::vector<Punkt> lokal(const Pfadteil& teil) { return SamplePath({teil}, 0, 0, 0); }

Bauform weichenForm(std::string name, std::string hand) {
  Bauform b;
  b.Name = std::move(name);
  b.Art = "turnout";
  b.Hand = std::move(hand);
  b.SchwellenModus = "perRoute";
  return b;
}

Bauform gerade(std::string name, double len) {
  Bauform b;
  b.Name = std::move(name);
  b.Pfade.push_back({lokal(gleisgeometrie::gerade(len)), ""});
  b.Ports = {portBei("A", 0, 0, 180), portBei("B", len, 0, 0)};
  return b;
}

// The direction sign carries the hand: -1 bends left and 1 right, the same signs that dreiweg and
// yWeiche use for "up" (Links) and "down" (Rechts).
Bauform weiche(bool links, const Parameter& p) {
  Bauform b = weichenForm(links ? "Weiche links" : "Weiche rechts", links ? "left" : "right");
  auto stamm = lokal(gleisgeometrie::gerade(p.StraightLen));
  auto abzweig = lokal(bogen(p.TurnoutR, p.TurnoutDeg, links ? -1 : 1));
  b.Ports = {portBei("A", 0, 0, 180), portBei("B", p.StraightLen, 0, 0), endPort("C", abzweig)};
  b.Frog = {Herzstueck(stamm, abzweig, p.Gauge)};
  // Moving empties both sample vectors, so the ports and the frog above must already have been
  // taken from them.
  b.Pfade = {{std::move(stamm), "stamm"}, {std::move(abzweig), "abzweig"}};
  b.Zustaende = {stammZustand(), abzweigZustand()};
  return b;
}

// A missing stub gets the standard angle, while an explicit 0 is kept and means no stub. Other
// values are limited to 0 … kStubMaxDeg.
double stummel(const std::optional<double>& opt) {
  if (!opt) return konst::kStubStandardDeg;
  return std::clamp(*opt, 0.0, konst::kStubMaxDeg);
}

// Both routes bend the same way, with radius CurveR for the through route and CurveR2 for the
// branch. Each stub angle is added to CurveDeg, which lengthens that arc and turns its end port
// further.
Bauform bogenweiche(bool links, const Parameter& p, const Optionen& o) {
  Bauform b =
      weichenForm(links ? "Bogenweiche links" : "Bogenweiche rechts", links ? "left" : "right");
  double dir = links ? -1 : 1;
  auto stamm = lokal(bogen(p.CurveR, p.CurveDeg + stummel(o.StubB), dir));
  auto abzweig = lokal(bogen(p.CurveR2, p.CurveDeg + stummel(o.StubC), dir));
  b.Ports = {portBei("A", 0, 0, 180), endPort("B", stamm), endPort("C", abzweig)};
  b.Frog = {Herzstueck(stamm, abzweig, p.Gauge)};
  b.Pfade = {{std::move(stamm), "stamm"}, {std::move(abzweig), "abzweig"}};
  b.Zustaende = {stammZustand(), abzweigZustand()};
  return b;
}

Bauform dreiweg(const Parameter& p) {
  Bauform b = weichenForm("Dreiwegweiche", "");
  auto stamm = lokal(gleisgeometrie::gerade(p.StraightLen));
  auto up = lokal(bogen(p.TurnoutR, p.TurnoutDeg, -1));
  auto down = lokal(bogen(p.TurnoutR, p.TurnoutDeg, 1));
  b.Ports = {portBei("A", 0, 0, 180), portBei("B", p.StraightLen, 0, 0), endPort("C", up),
             endPort("D", down)};
  b.Frog = {Herzstueck(stamm, up, p.Gauge), Herzstueck(stamm, down, p.Gauge)};
  b.Pfade = {{std::move(stamm), "stamm"}, {std::move(up), "up"}, {std::move(down), "down"}};
  // The states run from left to right (up, stamm, down), while the paths start with stamm. A path
  // must therefore be matched to a state by Rolle and Wert, not by index.
  b.Zustaende = {{"up", "Links"}, stammZustand(), {"down", "Rechts"}};
  return b;
}

// There is no through path here: B and C end the two mirrored arcs, and Frog stays empty.
Bauform yWeiche(const Parameter& p) {
  Bauform b = weichenForm("Y-Weiche", "");
  auto up = lokal(bogen(p.TurnoutR, p.TurnoutDeg, -1));
  auto down = lokal(bogen(p.TurnoutR, p.TurnoutDeg, 1));
  b.Ports = {portBei("A", 0, 0, 180), endPort("B", up), endPort("C", down)};
  b.Pfade = {{std::move(up), "up"}, {std::move(down), "down"}};
  b.Zustaende = {{"up", "Links"}, {"down", "Rechts"}};
  return b;
}

// At exactly 90° the two lines lie on the axes. At other angles they are placed symmetrically
// about the x axis, each tilted by half the crossing angle. Both forms cross at the origin,
// halfway along each line.
Bauform kreuzung(const Parameter& p, const Optionen& o) {
  Bauform b;
  b.Art = "crossing";
  b.SchwellenModus = "crossing";
  double d = oder(o.CrossDeg, p.CrossDeg);
  double L = p.StraightLen, h = L / 2;
  if (d == 90) {
    b.Name = "Kreuzung 90°";
    b.Pfade = {{SamplePath({gleisgeometrie::gerade(L)}, -h, 0, 0), ""},
               {SamplePath({gleisgeometrie::gerade(L)}, 0, -h, 90), ""}};
    b.Ports = {portBei("A", -h, 0, 180), portBei("B", h, 0, 0), portBei("C", 0, -h, 270),
               portBei("D", 0, h, 90)};
  } else {
    b.Name = "Kreuzung " + gradText(d) + "°";
    double m = d / 2;
    // Start points half a length back from the origin. With d = 30 and L = 200, m is 15 and h is
    // 100, so p1 starts at about (-96.6, -25.9) and heads 15° through the origin.
    double cx = -h * std::cos(m * kRad), sy = h * std::sin(m * kRad);
    auto p1 = SamplePath({gleisgeometrie::gerade(L)}, cx, -sy, m);
    auto p2 = SamplePath({gleisgeometrie::gerade(L)}, cx, sy, -m);
    b.Ports = {portBei("A", p1.front().X, p1.front().Y, Norm360(m + 180)),
               portBei("B", p1.back().X, p1.back().Y, Norm360(m)),
               portBei("C", p2.front().X, p2.front().Y, Norm360(180 - m)),
               portBei("D", p2.back().X, p2.back().Y, Norm360(-m))};
    // The ports above read the first and last samples, so the paths may be moved only now.
    b.Pfade = {{std::move(p1), ""}, {std::move(p2), ""}};
  }
  b.Frog = {Punkt{}};
  return b;
}

// Steps k from the port along the given heading. For the slip curves the heading points into the
// piece, unlike the outward angle stored in the port.
Punkt entlang(const Port& p, double k, double winkel) {
  return Punkt{p.X + k * std::cos(winkel * kRad), p.Y + k * std::sin(winkel * kRad), 0, 0};
}

Punkt alsPunkt(const Port& p) { return Punkt{p.X, p.Y, 0, 0}; }

// Builds a slip from two straight diagonals (AD, BC) and two curves (AC, BD), which join the ports
// lying at the same y. The tables Routen, Zustaende and Lagen refer to one another through these
// two-letter keys, so a renamed key must change in all of them.
Bauform kreuzungsweiche(bool doppelt, const Parameter& p, const Optionen& o) {
  Bauform b;
  b.Art = "slip";
  b.SchwellenModus = "crossing";
  double half = p.CrossDeg / 2;
  double W, off, D;
  // Geo 2 takes the size from the turnout arc, whose tangent length is t; otherwise StraightLen
  // sets the width. Either way D equals the distance between opposite corners (W wide, 2·off
  // high), so a straight of length D from A at angle half ends exactly on port D.
  if (o.Geo == 2) {
    double t = p.TurnoutR * std::tan(p.TurnoutDeg / 2 * kRad);
    W = 2 * t * std::cos(half * kRad);
    off = t * std::sin(half * kRad);
    D = 2 * t;
  } else {
    W = p.StraightLen;
    off = W / 2 * std::tan(half * kRad);
    D = W / std::cos(half * kRad);
  }
  const auto& w = konst::kKreuzungsweichePortWinkel;
  Port A = portBei("A", -W / 2, -off, w[0]), B = portBei("B", -W / 2, off, w[1]);
  Port C = portBei("C", W / 2, -off, w[2]), Dp = portBei("D", W / 2, off, w[3]);
  b.Ports = {A, B, C, Dp};
  auto ad = SamplePath({gleisgeometrie::gerade(D)}, A.X, A.Y, half);
  auto bc = SamplePath({gleisgeometrie::gerade(D)}, B.X, B.Y, -half);
  double k = konst::kKreuzungsweicheBezierK * W;
  // Routen takes copies because the same samples are moved into Pfade further down.
  b.Routen["AD"] = ad;
  b.Routen["BC"] = bc;
  b.Routen["AC"] =
      Bezier(alsPunkt(A), entlang(A, k, 15), entlang(C, k, 165), alsPunkt(C), konst::kBezierTeile);
  b.Routen["BD"] = Bezier(alsPunkt(B), entlang(B, k, 345), entlang(Dp, k, 195), alsPunkt(Dp),
                          konst::kBezierTeile);
  b.Pfade = {{std::move(ad), ""}, {std::move(bc), ""}};
  b.Frog = {Punkt{}};
  const char* werte[] = {"AD", "BC", "AC", "BD"};
  // A single slip stops after three entries, so BD is not one of its states although Routen still
  // holds that curve. The label is built from the key's two letters: "AD" becomes "A–D".
  for (int i = 0; i < (doppelt ? 4 : 3); ++i) {
    std::string v = werte[i];
    b.Zustaende.push_back({v, std::string(1, v[0]) + "\u2013" + std::string(1, v[1])});
  }
  // With one drive on a double slip, a position sets two states at once and there are two
  // positions for four states. Otherwise each state gets its own position under its own label.
  bool einAntrieb = doppelt && o.Antriebe == 1;
  if (einAntrieb) {
    b.Lagen = {{"beide gerade", {"AD", "BC"}}, {"beide Bogen", {"AC", "BD"}}};
  } else {
    for (const Zustand& z : b.Zustaende) b.Lagen.push_back({z.Label, {z.Wert}});
  }
  b.Name = !doppelt ? "EKW" : einAntrieb ? "DKW (ein Antrieb)" : "DKW";
  return b;
}

// Port A is the sole connection; the far end gets no port. The two BboxExtra points widen the
// bounding box to cover the decoration, which reaches past the end of the centre line and to both
// sides of it.
Bauform prellbock(bool uebergabe, const Parameter& p) {
  Bauform b;
  b.Name = uebergabe ? "Übergabepunkt" : "Prellbock";
  b.Pfade.push_back({lokal(gleisgeometrie::gerade(p.BufferLen)), ""});
  b.Ports = {portBei("A", 0, 0, 180)};
  b.Zierrat = Zierrat{uebergabe ? "uebergabe" : "buffer", p.BufferLen};
  double ex = uebergabe ? konst::kUebergabeExtraX : konst::kPrellbockExtraX;
  double ey = p.Gauge / 2 + (uebergabe ? konst::kUebergabeExtraY : konst::kPrellbockExtraY);
  b.BboxExtra = {Punkt{p.BufferLen + ex, ey, 0, 0}, Punkt{p.BufferLen + ex, -ey, 0, 0}};
  return b;
}

}  // namespace

std::string gradText(double deg) { return zahlText(deg); }

Bauform Bauen(std::string_view kind, const Parameter& p, const Optionen& o) {
  if (kind == "straight") return gerade("Gerade", oder(o.Len, p.StraightLen));
  if (kind == "curve") {
    Bauform b;
    b.Name = o.Label.empty() ? "Kurve" : o.Label;
    b.Pfade.push_back(
        {SamplePath({bogen(oder(o.R, p.CurveR), oder(o.Deg, p.CurveDeg), oder(o.Dir, 1))}, 0, 0, 0),
         ""});
    // Reads the samples back from Pfade[0], so the path must have been pushed first.
    b.Ports = {portBei("A", 0, 0, 180), endPort("B", b.Pfade[0].Proben)};
    return b;
  }
  if (kind == "turnout_left" || kind == "turnout_right") return weiche(kind == "turnout_left", p);
  if (kind == "bogen_left" || kind == "bogen_right") {
    return bogenweiche(kind == "bogen_left", p, o);
  }
  if (kind == "dreiweg") return dreiweg(p);
  if (kind == "y") return yWeiche(p);
  if (kind == "crossing") return kreuzung(p, o);
  if (kind == "dkw" || kind == "ekw") return kreuzungsweiche(kind == "dkw", p, o);
  if (kind == "buffer" || kind == "uebergabe") return prellbock(kind == "uebergabe", p);
  if (kind == "uncoupler") {
    // The length option is ignored for this kind, which keeps the decoration at StraightLen / 2 in
    // the middle of the track.
    Bauform b = gerade("Entkupplungsgleis", p.StraightLen);
    b.Zierrat = Zierrat{"uncoupler", p.StraightLen / 2};
    return b;
  }
  if (kind == "turntable") return defDrehscheibe(p, o);
  if (kind == "segmentscheibe") return defSegmentscheibe(p, o);
  if (kind == "schiebebuehne") return defSchiebebuehne(p, o);
  return gerade("Gerade", p.StraightLen);
}

}  // namespace talvor::gleisgeometrie
