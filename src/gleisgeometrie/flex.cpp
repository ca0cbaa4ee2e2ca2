/*
 * Computes the sampled line of a flexible track between two ends. Without intermediate points,
 * FlexProben joins two arcs that share a tangent where they meet, and if a minimum radius is asked
 * for and the even split is too tight, it searches for another split of the tangent lengths. With
 * points, flexDurchPunkte lays a smooth curve through them instead. Angles are in degrees outside
 * and radians inside, and the angle of each end points into the new track. All functions are pure
 * and pass their values as parameters.
 */
#include "gleisgeometrie/flex.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "gleisgeometrie/konstanten.h"

namespace talvor::gleisgeometrie {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;
constexpr double kInf = std::numeric_limits<double>::infinity();

Vek operator+(Vek a, Vek b) { return {a.x + b.x, a.y + b.y}; }
Vek operator-(Vek a, Vek b) { return {a.x - b.x, a.y - b.y}; }
Vek operator*(double k, Vek a) { return {k * a.x, k * a.y}; }
double dot(Vek a, Vek b) { return a.x * b.x + a.y * b.y; }
double len(Vek a) { return std::hypot(a.x, a.y); }
Vek richtung(double deg) { return {std::cos(deg * kRad), std::sin(deg * kRad)}; }
double grad(Vek a) { return std::atan2(a.y, a.x) / kRad; }
Vek vek(const Punkt& p) { return {p.X, p.Y}; }

Punkt probe(Vek p, double heading) { return Punkt{p.x, p.y, heading, 0}; }

}  // namespace

// Samples the one arc that leaves S in direction T and ends at E; the heading at E follows from
// that. T may have any length, as it is normalised here. The result holds at least one sample,
// which the joining of two arcs in FlexProben relies on.
std::vector<Punkt> BogenProben(Vek S, Vek T, Vek E, double step) {
  if (step <= 0) step = konst::kFlexSchrittPx;
  Vek c = E - S;
  double L = len(c);
  double tl = len(T);
  Vek t = tl > 0 ? (1 / tl) * T : T;
  if (L < konst::kFlexEps) return {probe(S, grad(t))};
  Vek n{-t.y, t.x};
  // The signed distance of E from the tangent line through S. Near 0 there is no finite radius to
  // work with, so the samples follow the straight chord.
  double cn = dot(c, n);
  std::vector<Punkt> out;
  if (std::abs(cn) < konst::kFlexEps) {
    int m = teileZahl(naechste(L / step), 1);
    double h = grad(c);
    for (int i = 0; i <= m; ++i) out.push_back(probe(S + (static_cast<double>(i) / m) * c, h));
    return out;
  }
  // Follows from the centre being equally far from S and E. For S = (0, 0), T = (1, 0) and E =
  // (10, 10), L * L is 200 and cn is 10, so r is 10 and the centre is (0, 10). The sign of r tells
  // on which side the centre lies.
  double r = L * L / (2 * cn);
  Vek C = S + r * n;
  double R = std::abs(r);
  double a0 = std::atan2(S.y - C.y, S.x - C.x);
  double sigma = std::atan2(E.y - C.y, E.x - C.x) - a0;
  constexpr double k2Pi = 2 * std::numbers::pi;
  // The sweep must have the sign of r, otherwise the arc would leave S against T. In the example
  // above the angle goes from -90 to 0 degrees, a sweep of +90.
  if (r > 0) {
    while (sigma < 0) sigma += k2Pi;
    while (sigma > k2Pi) sigma -= k2Pi;
  } else {
    while (sigma > 0) sigma -= k2Pi;
    while (sigma < -k2Pi) sigma += k2Pi;
  }
  int m = teileZahl(naechste(R * std::abs(sigma) / step), 2);
  // The heading is at right angles to the radius, on the side given by the sweep: -90 + 90 gives 0
  // at the start, the direction of T.
  double quer = sigma >= 0 ? 90 : -90;
  for (int i = 0; i <= m; ++i) {
    double phi = a0 + sigma * i / m;
    out.push_back(probe(C + R * Vek{std::cos(phi), std::sin(phi)}, phi / kRad + quer));
  }
  return out;
}

// The same radius as in BogenProben, without its sign. T must have length 1 here. The limit grows
// with the chord, so it tests the angle between T and the chord and not a distance; a straight or
// empty chord gives infinity.
double bogenRadius(Vek S, Vek T, Vek E) {
  Vek c = E - S;
  double cl = dot(c, c);
  double cn = std::abs(T.x * c.y - T.y * c.x);
  return cn > konst::kBogenRadiusEps * std::sqrt(cl) ? cl / (2 * cn) : kInf;
}

double biarcRadius(Vek P1, Vek T1, Vek P2, Vek T2, double d1, double d2) {
  Vek Q1 = P1 + d1 * T1, Q2 = P2 - d2 * T2;
  // J divides the line from Q1 to Q2 in the ratio d1 to d2. When that line is d1 + d2 long, J lies
  // d1 from Q1 and d2 from Q2, and both arcs have the line as their tangent at J.
  Vek J = (1 / (d1 + d2)) * (d2 * Q1 + d1 * Q2);
  double l = len(Q2 - Q1);
  if (!(l != 0) || std::isnan(l)) l = 1;
  Vek Tm = (1 / l) * (Q2 - Q1);
  return std::min(bogenRadius(P1, T1, J), bogenRadius(J, Tm, P2));
}

// Splits the tangent lengths as d1 = lam * s and d2 = (1 - lam) * s. The condition that Q1 and Q2
// are s apart is a quadratic equation in s, solved here in the form that also works for parallel
// tangents (k = 0). With T1 = T2 = (1, 0), v = (10, 10) and lam = 0.5, vu is 10, the denominator
// 20 and s = 200 / 20 = 10, so both lengths are 5. No value when the denominator is not clearly
// positive.
std::optional<biarcGlied> biarcGliedBei(Vek P1, Vek T1, Vek P2, Vek T2, Vek v, double vv,
                                        double lam) {
  double k = 1 - dot(T1, T2);
  Vek u = lam * T1 + (1 - lam) * T2;
  double vu = dot(v, u);
  double nenner = vu + std::sqrt(std::max(0.0, vu * vu + 2 * lam * (1 - lam) * k * vv));
  if (!(nenner > konst::kBiarcNennerEps)) return std::nullopt;
  double s = vv / nenner;
  if (!std::isfinite(s)) return std::nullopt;
  biarcGlied g{lam, lam * s, (1 - lam) * s, 0};
  g.r = biarcRadius(P1, T1, P2, T2, g.d1, g.d2);
  return g;
}

bool biarcBesser(const std::optional<biarcGlied>& g, const std::optional<biarcGlied>& best) {
  // The relative margin keeps the earlier candidate when radii are almost equal, so the order of
  // the tries matters.
  return g && (!best || g->r > best->r * (1 + konst::kBiarcBesserRel));
}

std::optional<biarcGlied> biarcRundester(Vek P1, Vek T1, Vek P2, Vek T2, Vek v, double vv) {
  constexpr int kN = konst::kBiarcRaster;
  auto bei = [&](double lam) { return biarcGliedBei(P1, T1, P2, T2, v, vv, lam); };
  std::optional<biarcGlied> best;
  int bIdx = -1;
  auto probiere = [&](int i) {
    auto g = bei(static_cast<double>(i) / kN);
    if (biarcBesser(g, best)) {
      best = g;
      bIdx = i;
    }
  };
  // Starts at the even split and moves outward, so that among nearly equal radii the more even
  // split wins.
  probiere(kN / 2);
  for (int k = 1; k < kN / 2; ++k) {
    probiere(kN / 2 - k);
    probiere(kN / 2 + k);
  }
  if (!best || std::isinf(best->r)) return best;

  const double g = konst::kGoldenerSchnitt;
  // The search interval reaches to the raster neighbours of the best split. At the edges it stops
  // short of 0 and 1, where one of the two tangent lengths would vanish.
  double lo = bIdx < 2 ? konst::kBiarcRand : static_cast<double>(bIdx - 1) / kN;
  double hi = bIdx > kN - 2 ? 1 - konst::kBiarcRand : static_cast<double>(bIdx + 1) / kN;
  double c = hi - g * (hi - lo), d = lo + g * (hi - lo);
  auto gc = bei(c), gd = bei(d);
  auto biete = [&](const std::optional<biarcGlied>& x) {
    if (biarcBesser(x, best)) best = x;
  };
  // Golden section search: each round keeps one of the two inner candidates and computes only one
  // new one. A split without a solution counts as -1, so the interval shrinks away from it. As
  // best is kept apart from the interval, the result is never worse than the raster's.
  for (int i = 0; i < konst::kBiarcRunden; ++i) {
    biete(gc);
    biete(gd);
    double rc = gc ? gc->r : -1, rd = gd ? gd->r : -1;
    if (rc >= rd) {
      hi = d;
      d = c;
      gd = gc;
      c = hi - g * (hi - lo);
      gc = bei(c);
    } else {
      lo = c;
      c = d;
      gc = gd;
      d = lo + g * (hi - lo);
      gd = bei(d);
    }
  }
  // The candidates computed in the last round have not been offered yet.
  biete(gc);
  biete(gd);
  return best;
}

// Looks for a split close to the even one that still reaches the radius ziel. If even the roundest
// split found does not exceed ziel, that one is returned. The bisection expects the even split to
// be too tight, which FlexProben checks before the call; hit always holds a split that reaches
// ziel.
std::optional<biarcGlied> biarcNachGrenze(Vek P1, Vek T1, Vek P2, Vek T2, Vek v, double vv,
                                          double ziel) {
  auto best = biarcRundester(P1, T1, P2, T2, v, vv);
  if (!best || best->r <= ziel) return best;
  double inner = 0.5, outer = best->lam;
  auto hit = best;
  for (int i = 0; i < konst::kBiarcRunden; ++i) {
    double m = (inner + outer) / 2;
    auto g = biarcGliedBei(P1, T1, P2, T2, v, vv, m);
    if (g && g->r >= ziel) {
      outer = m;
      hit = g;
    } else {
      inner = m;
    }
  }
  return hit;
}

std::vector<Punkt> FlexProben(const std::vector<Punkt>& points, const Ende& a, const Ende& b,
                              double step, double rMin) {
  // With intermediate points the minimum radius is not applied.
  if (!points.empty()) return flexDurchPunkte(points, a, b, step);
  Vek P1{a.X, a.Y}, P2{b.X, b.Y};
  // T2 is the direction of travel on arrival at b, hence the reversed sign: a straight track along
  // x has angle 0 at a and 180 at b.
  Vek T1 = richtung(a.Winkel), T2 = -1 * richtung(b.Winkel);
  Vek v = P2 - P1;
  double vv = dot(v, v);
  if (vv < konst::kFlexEndenEps) return {probe(P1, a.Winkel)};

  double c = dot(T1, T2), denom = 2 * (1 - c), vt = dot(v, T1 + T2);
  double d;
  if (denom < konst::kFlexEps) {
    // For nearly parallel tangents the quadratic term vanishes and a linear equation remains. With
    // T2 = (1, 0) and v = (10, 10) it gives d = 200 / 40 = 5.
    double vT2 = dot(v, T2);
    d = std::abs(vT2) > konst::kFlexEps ? vv / (4 * vT2) : len(v) / 2;
  } else {
    d = (-vt + std::sqrt(std::max(0.0, vt * vt + denom * vv))) / denom;
  }
  // A zero, negative or non-finite length, as when b lies behind a, is replaced by a third of the
  // distance.
  if (!(d > konst::kFlexEps) || !std::isfinite(d)) d = len(v) / 3;

  Vek J, Tm;
  bool fertig = false;
  if (rMin > 0) {
    double ziel = rMin + konst::kRadiusZugabePx;
    if (biarcRadius(P1, T1, P2, T2, d, d) < ziel) {
      if (auto g = biarcNachGrenze(P1, T1, P2, T2, v, vv, ziel)) {
        Vek Q1 = P1 + g->d1 * T1, Q2 = P2 - g->d2 * T2;
        J = (1 / (g->d1 + g->d2)) * (g->d2 * Q1 + g->d1 * Q2);
        Tm = Q2 - Q1;
        fertig = true;
      }
    }
  }
  if (!fertig) {
    Vek Q1 = P1 + d * T1, Q2 = P2 - d * T2;
    J = 0.5 * (Q1 + Q2);
    Tm = Q2 - Q1;
  }
  std::vector<Punkt> out = BogenProben(P1, T1, J, step);
  std::vector<Punkt> zwei = BogenProben(J, Tm, P2, step);
  // The second arc starts with J, which the first one has already delivered, so its first sample
  // is skipped.
  out.insert(out.end(), zwei.begin() + 1, zwei.end());
  return out;
}

std::vector<Punkt> flexDurchPunkte(const std::vector<Punkt>& points, const Ende& a, const Ende& b,
                                   double step) {
  if (step <= 0) step = konst::kFlexSchrittPx;
  std::vector<Vek> roh{{a.X, a.Y}};
  for (const Punkt& p : points) roh.push_back(vek(p));
  roh.push_back({b.X, b.Y});

  std::vector<Vek> P;
  std::vector<int> index;
  for (size_t i = 0; i < roh.size(); ++i) {
    // Points too close to the last one kept are dropped, since they would give tiny intervals with
    // erratic tangents. index remembers each kept point's place in the raw list, in which a is 0.
    if (P.empty() || len(roh[i] - P.back()) > konst::kFlexPunktMinPx) {
      P.push_back(roh[i]);
      index.push_back(static_cast<int>(i));
    } else if (i + 1 == roh.size()) {
      P.back() = roh[i];  // the end b wins over a point that crowds it
    }
  }
  if (P.size() < 2) return {probe({a.X, a.Y}, a.Winkel)};

  size_t n = P.size();
  std::vector<double> T(n, 0);
  // The parameter grows with the square root of the distance, which tames loops between unevenly
  // spaced points. The minimum step keeps the divisions below away from 0.
  for (size_t i = 1; i < n; ++i)
    T[i] = T[i - 1] + std::max(konst::kSplineMinParam, std::sqrt(len(P[i] - P[i - 1])));
  std::vector<Vek> V(n);
  V[0] = (len(P[1] - P[0]) / (T[1] - T[0])) * richtung(a.Winkel);
  // Negated because the angle at b points back into the track, while the curve arrives there.
  V[n - 1] = (-len(P[n - 1] - P[n - 2]) / (T[n - 1] - T[n - 2])) * richtung(b.Winkel);
  for (size_t i = 1; i + 1 < n; ++i) {
    // The tangent at an inner point combines the slopes to both neighbours and the slope across
    // them, weighted for uneven parameter steps.
    V[i] = (1 / (T[i] - T[i - 1])) * (P[i] - P[i - 1]) -
           (1 / (T[i + 1] - T[i - 1])) * (P[i + 1] - P[i - 1]) +
           (1 / (T[i + 1] - T[i])) * (P[i + 1] - P[i]);
  }

  std::vector<Punkt> out;
  for (size_t i = 0; i + 1 < n; ++i) {
    double dt = T[i + 1] - T[i];
    // The Hermite form below runs from 0 to 1, so the tangents are scaled by the length of the
    // parameter interval.
    Vek m0 = dt * V[i], m1 = dt * V[i + 1];
    int count = teileZahl(naechste(konst::kHermiteProbenFaktor * len(P[i + 1] - P[i]) / step),
                          konst::kHermiteMinProben);
    // Later sections skip s = 0, which repeats the last sample of the section before; a shared
    // point therefore carries the Seg of the earlier section.
    for (int s = i == 0 ? 0 : 1; s <= count; ++s) {
      double t = static_cast<double>(s) / count, t2 = t * t, t3 = t2 * t;
      Vek pos = (2 * t3 - 3 * t2 + 1) * P[i] + (t3 - 2 * t2 + t) * m0 +
                (-2 * t3 + 3 * t2) * P[i + 1] + (t3 - t2) * m1;
      Vek abl = (6 * t2 - 6 * t) * P[i] + (3 * t2 - 4 * t + 1) * m0 + (-6 * t2 + 6 * t) * P[i + 1] +
                (3 * t2 - 2 * t) * m1;
      Punkt p = probe(pos, grad(abl));
      // Seg counts in the raw list and not in the thinned one: if the first intermediate point was
      // dropped, the section after a has Seg 0 and the next one Seg 2.
      p.Seg = index[i];
      out.push_back(p);
    }
  }
  return out;
}

}  // namespace talvor::gleisgeometrie
