// Geometric checks of the drawn plan for the server's track plan check: piece ends that nearly
// meet or overlap without being joined (and the block ends cut off there), plain track laid
// twice between the same ends, and separators that divide nothing.
//
// Two ports count as joined below 8 px, the distance by which the track graph's walk passes
// from piece to piece; facing ports with a gap below 32 px, or overlapping by less than either
// piece reaches behind its port, are a near miss. The functions read the plan and change
// nothing in it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gleisgeometrie/grundlagen.h"
#include "gleisgeometrie/plan.h"

namespace talvor::gleisgeometrie {

struct KnappesPaar {
  Instanz A;
  Instanz B;
  std::string PortA;
  std::string PortB;
  Punkt LageA;
  Punkt LageB;
  double Abstand = 0;
  bool Ueberlapp = false;
};

struct AbgeschnittenesEnde {
  std::string BlockID;
  int Ende = 0;
};

struct DoppelPaar {
  Instanz Bleibt;
  Instanz Doppelt;
};

struct TrennstelleOhneWirkung {
  Trennstelle Stelle;
  std::string Grund;  // "gleisende", "an-weiche", "auf-weiche", "auf-bauteil"
  Instanz Bauteil;
  std::optional<Instanz> Nachbar;
};

// Sorted by distance, ascending; pairs of equal distance in the order found. The candidates
// come from a nearness index; the result equals comparing every pair of ports.
// `abbruch`, when given, is asked between ports; once it says so, the list is cut short.
std::vector<KnappesPaar> KnappeAnschluesse(const Plan& plan,
                                           const std::function<bool()>& abbruch = nullptr);
// The same by comparing every pair of ports, for checking the index against.
std::vector<KnappesPaar> knappeAnschluesseAllePaare(const Plan& plan);
// Per pair, at its index: the block ends whose neighbour walk reaches the spot.
std::vector<std::vector<AbgeschnittenesEnde>> KnappFolgen(const Plan& plan,
                                                          const std::vector<KnappesPaar>& paare);
// Sorted by the id of the duplicate; uses the same test as the block runs.
std::vector<DoppelPaar> DoppeltGelegte(const Plan& plan);
// In the plan's order of separators.
std::vector<TrennstelleOhneWirkung> TrennstellenOhneWirkung(const Plan* plan);

}  // namespace talvor::gleisgeometrie
