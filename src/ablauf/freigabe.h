// Which departing trains wait for a plan's release: a switched-on plan whose departure sensor
// for the train's block (and its train and class filters) is wired, along any path, to a
// release actor. Reads only the compiled nets and keeps no state.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ablauf/uebersetzen.h"

namespace talvor::ablauf {

// `block` is "block:" + id (empty for a train without a block), `zug` the bare train id.
bool brauchtFreigabe(const std::vector<Netz>& netze, const std::string& block,
                     const std::string& zug, const std::string& gattung);
// Whether a "freigabe" block lies behind node `i` along wires of any input, feedback included.
bool erreichtFreigabe(const Netz& netz, size_t i);

}  // namespace talvor::ablauf
