// Which departing trains wait for a plan's release: a departure sensor for the train's block
// (whose train and class filters take the train) from which a release actor can be reached along
// the wires. Only the wiring counts, not the current signals.
#pragma once

#include <cstddef>
#include <string>

#include "ablauf/plan.h"
#include "ablauf/uebersetzen.h"

namespace talvor::ablauf {

// Whether a "freigabe" block lies behind node `i` along wires of any input, feedback included.
bool erreichtFreigabe(const Netz& netz, size_t i);
// Whether the "abfahrt" block stands for this train: `block` is "block:" + id (empty for a
// train without a block), compared as stored; `zug` is the bare train id.
bool abfahrtFuer(const Baustein& b, const std::string& block, const std::string& zug,
                 const std::string& gattung);

}  // namespace talvor::ablauf
