// Signals on the plan and in the driving map: which block a docked signal stands in, which block
// end it faces, its kind, and its decoder binding with the aspect number of each state.
//
// A signal without dock is left out of the map silently; one that covers no block or whose
// direction of view cannot be told is left out with a finding. A value of the binding that the
// train logic could not read (an address or aspect that is no whole number, basic commands of
// another shape) is left out of the record with a finding, and the signal stays.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gleisgeometrie/graph.h"
#include "gleisgeometrie/karte.h"
#include "gleisgeometrie/signalsystem.h"

namespace talvor::gleisgeometrie {

// "haupt", "vor", "kombi" or "sperr": the signal's own kind, else its type's, else its "base".
std::string SignalArt(const Signal& signal);

// The user's aspects keyed by the signal's states; image keys are turned into the states that
// show the image.
std::map<std::string, json::Value> umgeschluesselt(const SigTyp& typ,
                                                   const json::Value::Object& aspekte,
                                                   const Signal& signal);

}  // namespace talvor::gleisgeometrie
