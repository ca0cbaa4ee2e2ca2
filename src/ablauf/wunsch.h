// The pure rules behind the server's plan writers: cutting a via list into stages, the trace
// sentence of a queued route, the turnout types and their positions, and the named speeds.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "satz/satz.h"

namespace talvor::ablauf {

// The first stage of a via list: the vias up to the entry that ends it and its target.
struct Etappe {
  std::vector<std::string> ueber;
  std::string ziel;
  bool bahnhof = false;
  friend bool operator==(const Etappe&, const Etappe&) = default;
};

// "@S" ends the stage at station S, a block of a station (`istBahnhofsBlock`) at that block;
// without such an entry the stage runs to the command's own target.
Etappe ablaufEtappe(const std::vector<std::string>& ueber, const std::string& ziel, bool bahnhof,
                    const std::function<bool(const std::string&)>& istBahnhofsBlock);

// The trace sentence of a queued route in the given drive mode.
satz::Satz ablaufFahrModusSatz(const std::string& modus, const std::string& ziel);

struct weichenLage {
  std::string Wert;
  std::string Name;
};

bool istWeichenTyp(std::string_view typ);
// The positions of a turnout type in position-index order.
const std::vector<weichenLage>& weichenLagenFuer(std::string_view typ);
// The index of the position with that value, −1 when the type has none.
int64_t weichenLageIndex(std::string_view typ, std::string_view wert);
// The turnout id of a track-plan instance: a number's whole part, a trimmed text, else empty.
std::string weichenID(const json::Value& inst);

// The layout's named speeds in their order: key and display word.
struct benanntesTempo {
  std::string_view key;
  std::string_view wort;
};
const std::vector<benanntesTempo>& benannteTempi();

}  // namespace talvor::ablauf
