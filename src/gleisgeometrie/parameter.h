// Geometry parameters of the piece catalogue and the per-piece options that refine them.
//
// Parameter holds the plan-wide dimensions (px and degrees); StandardParameter() gives the values
// every caller in the system passes. Optionen are one piece's "opts" as the plan reader typed
// them; a 0 in a number option means "take the parameter" where the catalogue says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvor::gleisgeometrie {

struct Parameter {
  double Gauge = 0;
  double SleeperLen = 0;
  double SleeperSpacing = 0;
  double SleeperWidth = 0;
  double StraightLen = 0;
  double CurveR = 0;
  double CurveR2 = 0;
  double CurveDeg = 0;
  double TurnoutR = 0;
  double TurnoutDeg = 0;
  double BogenMainR = 0;
  double BogenBranchR = 0;
  double BogenDeg = 0;
  double CrossDeg = 0;
  double BufferLen = 0;
  double Pad = 0;
};

Parameter StandardParameter();

struct Optionen {
  double Len = 0;  // the piece's own "length"
  double Deg = 0;
  double Dir = 0;
  double R = 0;
  std::string Label;
  std::optional<double> StubB;
  std::optional<double> StubC;
  int64_t Antriebe = 0;
  int64_t Geo = 0;
  double CrossDeg = 0;
  int64_t Raster = 0;
  std::vector<int64_t> Abgaenge;
  double Positionen = 0;
  double Schritt = 0;
  double Laenge = 0;
  double Abstand = 0;
};

}  // namespace talvor::gleisgeometrie
