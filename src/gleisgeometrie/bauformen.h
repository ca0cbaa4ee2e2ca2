// The piece shape catalogue: the shape (Bauform) of every piece kind in the piece's own
// coordinates, built from the plan's parameters and the piece's options.
//
// A piece starts at the origin with port "A" pointing back along -x and runs toward +x unless its
// kind says otherwise. Callers rely on the port ids per kind, the roles of turnout paths, the
// state values and their order (entry i of every per-turnout table belongs to state i), the order
// of the positions (Lagen; a shape without them has one position per state) and the route keys
// of slips. Bauen never fails: an unknown kind gives the standard straight.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gleisgeometrie/grundlagen.h"
#include "gleisgeometrie/parameter.h"

namespace talvor::gleisgeometrie {

// One sampled centre line; Rolle is "stamm", "abzweig", "up" or "down" for turnout paths.
struct Pfad {
  std::vector<Punkt> Proben;
  std::string Rolle;
};

// A state a turnout can take: the position name and its German label.
struct Zustand {
  std::string Wert;
  std::string Label;
};

// A drive setting of a slip and the state values it sets together.
struct Lage {
  std::string Label;
  std::vector<std::string> Wege;
};

// A drawn decoration: its type and its position along the piece.
struct Zierrat {
  std::string Art;
  double X = 0;
};

struct Bauform {
  std::string Name;
  std::string Art = "plain";  // "plain", "turnout", "crossing" or "slip"
  std::string Hand;           // "left" or "right" for two-way turnouts
  std::string SchwellenModus = "along";
  std::vector<Pfad> Pfade;
  std::vector<Port> Ports;
  std::vector<Punkt> Frog;
  std::vector<Zustand> Zustaende;
  std::vector<Lage> Lagen;
  std::map<std::string, std::vector<Punkt>> Routen;
  std::optional<::talvor::gleisgeometrie::Zierrat> Zierrat;
  std::vector<Punkt> BboxExtra;
};

Bauform Bauen(std::string_view kind, const Parameter& parameter, const Optionen& optionen);

// The shortest decimal text of x that reads back exactly, never in exponent form.
std::string gradText(double deg);

}  // namespace talvor::gleisgeometrie
