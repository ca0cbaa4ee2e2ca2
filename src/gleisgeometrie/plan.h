// The typed track plan: the drawn pieces with their options, flex data and docking, and the
// geometry parameters they are built with.
//
// A Plan is a plain value owned by the caller and not changed while geometry runs on it. Pieces
// keep the order of the model; ids may repeat, and every lookup by id finds the first piece.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gleisgeometrie/grundlagen.h"
#include "gleisgeometrie/parameter.h"

namespace talvor::gleisgeometrie {

// A flex track's two ends and its control points relative to the chord.
struct Flexgleis {
  Ende A;
  Ende B;
  std::vector<UV> Mids;
};

// The port of another piece that one of this piece's ports is docked to.
struct Andockung {
  double ID = 0;
  std::string Port;
};

// The stored position of a turnout or bridge ("state"): a number, a text, or neither.
using GespeicherteLage = std::variant<std::monostate, double, std::string>;

struct Instanz {
  double ID = 0;
  std::string Art;
  double PX = 0;
  double PY = 0;
  double Rot = 0;
  double Len = 0;
  Optionen Opts;
  std::string RKey;
  std::optional<Flexgleis> Flex;
  std::optional<std::map<std::string, Andockung>> Dock;
  std::string Name;
  GespeicherteLage Lage;
};

struct Plan {
  std::vector<Instanz> Instanzen;
  ::talvor::gleisgeometrie::Parameter Parameter;

  // The first piece whose id equals id exactly, or null.
  const Instanz* nachInstanz(double id) const;
};

}  // namespace talvor::gleisgeometrie
