// Flex tracks: a freely bent track between two ends, sampled either as a biarc (two tangent
// circular arcs, kept to a minimum radius where that is possible) or, with control points, as a
// centripetal Hermite spline through them.
//
// End a's heading points from a into the track; end b's heading points from b back into the
// track. Nothing here fails: coincident ends give one sample, degenerate tangents fall back to a
// third of the chord, an unreachable minimum radius gives the roundest biarc.
#pragma once

#include <optional>
#include <vector>

#include "gleisgeometrie/grundlagen.h"

namespace talvor::gleisgeometrie {

struct Vek {
  double x = 0;
  double y = 0;
};

// One candidate biarc: split share, tangent lengths at both ends and the smaller arc radius
// (+inf for a straight).
struct biarcGlied {
  double lam = 0;
  double d1 = 0;
  double d2 = 0;
  double r = 0;
};

// Samples from end a to end b; step <= 0 means 6 px; rMin <= 0 means no minimum radius (it is
// ignored for the spline).
std::vector<Punkt> FlexProben(const std::vector<Punkt>& points, const Ende& a, const Ende& b,
                              double step, double rMin);

std::vector<Punkt> flexDurchPunkte(const std::vector<Punkt>& points, const Ende& a, const Ende& b,
                                   double step);

// The circular arc from S with tangent T to E; a straight when E lies on the tangent.
std::vector<Punkt> BogenProben(Vek S, Vek T, Vek E, double step);
double bogenRadius(Vek S, Vek T, Vek E);

double biarcRadius(Vek P1, Vek T1, Vek P2, Vek T2, double d1, double d2);
std::optional<biarcGlied> biarcGliedBei(Vek P1, Vek T1, Vek P2, Vek T2, Vek v, double vv,
                                        double lam);
bool biarcBesser(const std::optional<biarcGlied>& g, const std::optional<biarcGlied>& best);
std::optional<biarcGlied> biarcRundester(Vek P1, Vek T1, Vek P2, Vek T2, Vek v, double vv);
std::optional<biarcGlied> biarcNachGrenze(Vek P1, Vek T1, Vek P2, Vek T2, Vek v, double vv,
                                          double ziel);

}  // namespace talvor::gleisgeometrie
