// Geometric vocabulary of the track geometry: points, ports, flex ends and the pure functions
// that sample paths, offset rails, intersect polylines, find frogs and place local ports.
//
// Units: drawing px, x to the right, y downward; angles in degrees from +x toward +y (clockwise
// on screen). "Left" of a direction of travel is the side a negative turn goes to. Every function
// is pure and total: degenerate input gives the documented fall-backs, never an error.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvor::gleisgeometrie {

// One sample of a line. A is the heading in the direction the samples run; Seg is only set in
// flex tracks drawn through control points (index of the input point the spline part starts at).
struct Punkt {
  double X = 0;
  double Y = 0;
  double A = 0;
  int Seg = 0;
};

// A connection point of a piece; Winkel points away from the piece.
struct Port {
  std::string ID;
  double X = 0;
  double Y = 0;
  double Winkel = 0;
};

// One end of a flex track; Winkel points from the end into the track.
struct Ende {
  double X = 0;
  double Y = 0;
  double Winkel = 0;
};

// A flex control point: U along the chord A→B as a share of its length, V px to its right.
struct UV {
  double U = 0;
  double V = 0;
};

// One part of a path before sampling.
struct Pfadteil {
  bool Bogen = false;
  double Len = 0;
  double R = 0;
  double Deg = 0;
  double Dir = 0;  // -1 turns left, +1 right; 0 counts as +1
};

Pfadteil gerade(double len);
Pfadteil bogen(double r, double deg, double dir);

// Straight distance of two places.
double abstand(double x1, double y1, double x2, double y2);
inline double abstand(const Punkt& a, const Punkt& b) { return abstand(a.X, a.Y, b.X, b.Y); }
inline double abstand(const Port& a, const Port& b) { return abstand(a.X, a.Y, b.X, b.Y); }

// The integer nearest to v, halves away from zero.
double naechste(double v);

// A count of parts from a computed value: at least min, at most konst::kMaxTeile, min for NaN.
int teileZahl(double v, int min);

// The shortest decimal text of x that reads back exactly, never in exponent form, with a
// leading "-" for negative values (12 → "12", 1.5 → "1.5", 1e21 → 22 digits).
std::string zahlText(double x);

// a modulo 360 in [0, 360).
double Norm360(double a);

// Samples of a path from (x0, y0) with heading a0; step <= 0 means 2 px. Headings are not
// normalised; consecutive parts share no duplicate sample.
std::vector<Punkt> SamplePath(const std::vector<Pfadteil>& parts, double x0, double y0, double a0,
                              double step = 0);

// The point d px to the right of p's heading (left for negative d); heading 0.
Punkt Offset(const Punkt& p, double d);

// Left and right rail, each gauge/2 beside the centre line.
std::pair<std::vector<Punkt>, std::vector<Punkt>> SchienenPunkte(const std::vector<Punkt>& samples,
                                                                 double gauge);

// Intersection of the segments p1–p2 and p3–p4, ends included; parallel segments never meet.
std::optional<Punkt> SegSchnitt(const Punkt& p1, const Punkt& p2, const Punkt& p3, const Punkt& p4);

// The intersection of two polylines with the smallest x (the first found on equal x).
std::optional<Punkt> SchienenSchnitt(const std::vector<Punkt>& a, const std::vector<Punkt>& b);

// Heading interpolated at abscissa x on the first segment whose x range holds it.
std::optional<double> winkelBeiX(const std::vector<Punkt>& samples, double x);

// The frog of a turnout with main path stock and diverging path branch, both starting at the
// common point. Requires: both paths non-empty.
Punkt Herzstueck(const std::vector<Punkt>& stock, const std::vector<Punkt>& branch, double gauge);

// n + 1 samples of a cubic Bézier curve (n < 1 means 24); headings 0.
std::vector<Punkt> Bezier(const Punkt& p0, const Punkt& c1, const Punkt& c2, const Punkt& p3,
                          int n);

// Rotation about the origin by deg.
std::pair<double, double> Drehen(double x, double y, double deg);

// A local port of a piece placed at (px, py) with rotation rot.
Port PortNachWelt(const Port& port, double px, double py, double rot);

struct Bauform;
// All ports of a shape in its order, placed like PortNachWelt.
std::vector<Port> WeltPorts(double px, double py, double rot, const Bauform& shape);

}  // namespace talvor::gleisgeometrie
