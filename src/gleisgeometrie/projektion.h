// The point of a polyline nearest to a given point, and the arc-length position of a point on
// a block run.
#pragma once

#include <optional>
#include <vector>

#include "gleisgeometrie/grundlagen.h"
#include "gleisgeometrie/laengen.h"

namespace talvor::gleisgeometrie {

struct Projektion {
  double Anteil = 0;  // share of the polyline's length before the foot
  double FX = 0;
  double FY = 0;
  double Abstand = 0;
};

// The segment nearest to (x, y) wins, the earlier one on ties. One point gives share 0 at that
// point and distance 0; no point gives all zeros.
Projektion ProjektionAuf(const std::vector<Punkt>& punkte, double x, double y);

// The point at a share of the polyline's length and the heading there (degrees): no point gives
// all zeros, one point that point with heading 0, a share beyond the end the last point.
Punkt ProbeBeiAnteil(const std::vector<Punkt>& punkte, double anteil);

// The position along the run (px from its start) of the foot nearest to p; none for an empty
// run.
std::optional<double> ProjRunS(const std::vector<Laufstueck>& lauf, const Punkt& p);

}  // namespace talvor::gleisgeometrie
