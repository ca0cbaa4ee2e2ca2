// Block runs and lengths: a block's pieces ordered from one block end to the other and trimmed
// to its spans (measured in drawing px), and the block lengths in cm of the driving map.
//
// A run piece's samples run in run direction when Dir is +1; after trimming every piece has
// Dir +1. A block's length in cm comes from its sensors ("len"); a block that carries only the
// standard length gets an estimate from its drawn run (SchaetzCm) through the graph's drawing
// scale, and its sensor lengths and stop positions are scaled by the same factor. Lengths of
// the map are rounded half away from zero to 0.1 cm. Nothing here fails.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "gleisgeometrie/plan.h"
#include "gleisgeometrie/spans.h"

namespace talvor::gleisgeometrie {

struct Laufstueck {
  double ID = 0;
  int Dir = 1;
  double S0 = 0;
  double Len = 0;
  std::vector<Punkt> Proben;
};

// Sum of the straight distances between consecutive points.
double PolyLen(const std::vector<Punkt>& punkte);
double LaufLaengePx(const std::vector<Laufstueck>& lauf);
std::vector<Laufstueck> AufSpannenKuerzen(const std::vector<Laufstueck>& lauf,
                                          const std::vector<Spanne>& spans);

// One sensor of a block as the driving map lists it.
struct MelderEintrag {
  std::string Itf;
  std::string Addr;
  double LenCm = 0;
  std::string Rolle;
};
TALVOR_JSON_DECLARE(MelderEintrag);

double standardBlockLaenge(const Plan& plan);
double blockSummeCm(const Block& block);
double BlockCmLenRoh(const Block& block);
double BlockCmLen(const Block& block);
double BlockLenFaktor(const Block& block);
double haltSkaliert(double cm, const Block& block);
std::vector<MelderEintrag> melderListeMit(const std::string& itf, const Block& block);
std::string MelderQuelle(const Melder& melder);
std::string BlockLenQuelle(const Block& block);
bool blockIstStandard(const Plan& plan, const Block& block);

// The standard straight piece in cm for a gauge name, 0 for an unknown name.
double geradeCmJeSpur(const std::string& spur);

// x rounded half away from zero to 0.1.
double aufZehntel(double x);

}  // namespace talvor::gleisgeometrie
