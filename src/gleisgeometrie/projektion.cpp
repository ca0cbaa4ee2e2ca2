// Projection of a point onto polylines and block runs.
#include "gleisgeometrie/projektion.h"

#include <algorithm>
#include <cmath>

namespace talvor::gleisgeometrie {

Projektion ProjektionAuf(const std::vector<Punkt>& p, double x, double y) {
  if (p.empty()) return {};
  if (p.size() == 1) return {0, p[0].X, p[0].Y, 0};
  double gesamt = 0, vorher = 0, bestVorher = 0, bestT = 0, bestLen = 0;
  double bestD = INFINITY, fx = p[0].X, fy = p[0].Y;
  for (size_t i = 1; i < p.size(); ++i) {
    double dx = p[i].X - p[i - 1].X, dy = p[i].Y - p[i - 1].Y;
    double q = dx * dx + dy * dy;
    double len = std::sqrt(q);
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
  return best->Dir > 0 ? best->S0 + bestP.Anteil * best->Len
                       : best->S0 + (1 - bestP.Anteil) * best->Len;
}

}  // namespace talvor::gleisgeometrie
