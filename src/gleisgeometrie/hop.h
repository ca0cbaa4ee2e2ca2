// Hop geometry and hop distance: the way from one block's end through the turnouts passed and
// the plain track between them to the next block, laid out as one polyline and measured in cm.
//
// Measured lengths (a turnout's "lenStraight"/"lenDiverge" or the plan's "turnoutLen", a plain
// piece's "lenCm") replace the drawn length of their part; the rest counts by the drawing
// scale. Jumps across handover pairs count as no track; a gap no track closes counts with its
// straight length. Nothing fails; lengths are not rounded here.
#pragma once

#include <string>
#include <vector>

#include "gleisgeometrie/grundlagen.h"

namespace talvor::gleisgeometrie {

// A plain piece found in a gap; Teil: the way begins or ends inside it.
struct Fuellstueck {
  double ID = 0;
  double Px = 0;
  bool Teil = false;
};

// One section of a joined chain: "seg" (polyline I of the chain), "fill" or "naht".
struct Kettenabschnitt {
  std::string Art;
  int I = 0;
  double ID = 0;
  double Px = 0;
  bool Teil = false;
};

struct Kette {
  std::vector<Punkt> Linie;
  std::vector<Fuellstueck> Fuellung;
  std::vector<Kettenabschnitt> Abschnitte;
  double NahtPx = 0;
};

struct Fuellung {
  std::vector<std::vector<Punkt>> Linien;
  std::vector<Fuellstueck> Stuecke;
  bool Erreicht = false;
};

// One part of the way between two blocks, in travel order.
struct HopTeil {
  std::string Art;  // "gleis" or "weiche"
  std::string ID;
  double LenCm = 0;
  bool Gemessen = false;
};

struct HopDistanz {
  double WegCm = 0;  // length of block A plus the hop
  double HopCm = 0;
  std::vector<HopTeil> Teile;
  std::vector<Fuellstueck> Fuellung;
};

}  // namespace talvor::gleisgeometrie
