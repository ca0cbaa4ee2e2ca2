// Projection of a point onto polylines and block runs.
#include "gleisgeometrie/projektion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvor::gleisgeometrie {

// Converts between points and positions along polylines: ProjektionAuf turns a point into its
// nearest foot and the share of length before it, ProbeBeiAnteil turns a share back into a point
// with a heading, and ProjRunS projects onto each piece of a run and scales the nearest one's
// share to run px. The functions keep no state, and a share is meaningful only for the polyline it
// was taken from.
Projektion ProjektionAuf(const std::vector<Punkt>& p, double x, double y) {
  if (p.empty()) return {};
  if (p.size() == 1) return {0, p[0].X, p[0].Y, 0};
  double gesamt = 0, vorher = 0, bestVorher = 0, bestT = 0, bestLen = 0;
  double bestD = INFINITY, fx = p[0].X, fy = p[0].Y;
  for (size_t i = 1; i < p.size(); ++i) {
    double dx = p[i].X - p[i - 1].X, dy = p[i].Y - p[i - 1].Y;
    double q = dx * dx + dy * dy;
    double len = std::sqrt(q);
    // Where both points coincide the numerator is 0 as well, so t becomes 0 instead of NaN.
    if (q == 0) q = 1e-6;
    double t = std::clamp(((x - p[i - 1].X) * dx + (y - p[i - 1].Y) * dy) / q, 0.0, 1.0);
    double ax = p[i - 1].X + t * dx, ay = p[i - 1].Y + t * dy;
    double d = abstand(ax, ay, x, y);
    if (d < bestD) {
      bestD = d;
      bestVorher = vorher;
      bestT = t;
      bestLen = len;
      fx = ax;
      fy = ay;
    }
    vorher += len;
  }
  gesamt = vorher;
  double anteil = gesamt > 0 ? (bestVorher + bestT * bestLen) / gesamt : 0;
  return {anteil, fx, fy, bestD};
}

Punkt ProbeBeiAnteil(const std::vector<Punkt>& p, double anteil) {
  if (p.empty()) return {};
  if (p.size() == 1) return {p[0].X, p[0].Y, 0, 0};
  // Cumulative lengths; a zero-length segment counts as a tiny one so the search can pass it.
  std::vector<double> bis(p.size(), 0);
  double gesamt = 0;
  for (size_t i = 1; i < p.size(); ++i) {
    double len = abstand(p[i - 1], p[i]);
    gesamt += len;
    bis[i] = bis[i - 1] + (len == 0 ? 1e-6 : len);
  }
  double ziel = gesamt * std::clamp(anteil, 0.0, 1.0);
  auto winkel = [&](size_t i) {
    return std::atan2(p[i].Y - p[i - 1].Y, p[i].X - p[i - 1].X) * 180 / std::numbers::pi;
  };
  if (ziel > bis.back()) return {p.back().X, p.back().Y, winkel(p.size() - 1), 0};
  // The first segment whose cumulative length reaches the target.
  size_t i = static_cast<size_t>(std::lower_bound(bis.begin() + 1, bis.end(), ziel) - bis.begin());
  // Points at x = 0, 10 and 30 with share 0.5 give target 15, i = 2 and f = 5 / 20 = 0.25, hence x
  // = 15.
  double seg = bis[i] - bis[i - 1];
  double f = seg > 0 ? (ziel - bis[i - 1]) / seg : 0;
  return {p[i - 1].X + f * (p[i].X - p[i - 1].X), p[i - 1].Y + f * (p[i].Y - p[i - 1].Y),
          winkel(i), 0};
}

std::optional<double> ProjRunS(const std::vector<Laufstueck>& lauf, const Punkt& p) {
  if (lauf.empty()) return std::nullopt;
  const Laufstueck* best = nullptr;
  Projektion bestP;
  for (const Laufstueck& l : lauf) {
    Projektion pr = ProjektionAuf(l.Proben, p.X, p.Y);
    if (best == nullptr || pr.Abstand < bestP.Abstand) {
      best = &l;
      bestP = pr;
    }
  }
  // A piece run against its samples counts from the other side: S0 = 100, Len = 50 and share 0.2
  // give 110 forwards and 140 backwards.
  return best->Dir > 0 ? best->S0 + bestP.Anteil * best->Len
                       : best->S0 + (1 - bestP.Anteil) * best->Len;
}

}  // namespace talvor::gleisgeometrie
