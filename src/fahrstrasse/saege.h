// Zig-zag trips: a shunting route that reverses inside blocks is cut into stages, each ending
// in a block where the train stops and turns; only the first stage is booked, the rest goes to
// automatic operation as a shunting waypoint plan.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fahrstrasse/suche.h"
#include "follower/grund.h"

namespace talvor::fahrstrasse {

// The blocks in which the train turns, in travel order, ending with the target; empty when the
// route never reverses. A reversal marked on the first hop adds no stage.
std::vector<std::string> saegeEtappenStopps(const std::vector<routeHop>& hops);

// Whether the train could have turned right at the start: the first hop of the start block's
// rear end that the gate (`frei`, asked with cm 0) refuses, with the words for its code.
// Both empty when every rear hop is free or the forward end is not 0 or 1.
std::pair<std::string, std::string> wendeAbgelehnt(
    const FollowerBlock* start, int64_t forwardEnd, const FahrKarte& topo,
    const std::function<follower::torGrund(const FollowerBlock&, const FollowerHop&)>& frei,
    const std::function<std::string(const follower::torGrund&)>& worte);

// The logbook sentences of a zig-zag trip and of a refused turn at the start.
std::string saegeGemeldetSatz(const std::string& zielLabel, const std::vector<std::string>& stopps,
                              const std::string& ersteLabel);
std::string saegeWendeSatz(const std::string& startLabel, const std::string& blockLabel,
                           const std::string& worte, const std::string& stattLabel);

// Joins with " → ".
std::string pfeilKette(const std::vector<std::string>& teile);

}  // namespace talvor::fahrstrasse
