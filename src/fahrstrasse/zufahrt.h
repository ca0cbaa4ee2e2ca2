// What the no-route explanation asks of the map alone: from where the target can be reached at
// all, which turnouts of a route lie wrong, and the words for a block the train may not pass.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/welt.h"
#include "follower/strasse.h"
#include "follower/topo.h"

namespace talvor::fahrstrasse {

// The blocks (sorted, each once) from which the request's train could reach the target,
// ignoring occupancy, reservations and turnout positions; a train never reverses in a block.
std::vector<std::string> zielQuellen(const follower::FahrKarte& karte, const routeRequest& req);

// "W1 (liegt 0, gebraucht 1)" for every turnout of the hops whose known position is not the
// needed one; unique and sorted.
std::vector<std::string> weichenZuStellen(const std::vector<follower::routeHop>& hops,
                                          const dispatchWorld& w);

// Why the train may not enter the block through `ende`, in words.
std::string passDenyWords(const follower::FollowerBlock& block, int64_t ende,
                          const routeRequest& req);

// The world as if the layout were empty: only the asking train in its block, no occupancy,
// bodies, positions or other situation; the turnout tables and the map stay.
dispatchWorld entspannteWelt(const dispatchWorld& w, const std::string& train);

// Where the way to the target is blocked: the route the train would take on an empty layout,
// walked against the real world up to the first hop the gate refuses. Not found (and an empty
// refusal) without a dispatcher, without such a route, or when the whole route passes.
std::pair<bool, follower::torGrund> routeEngpass(const dispatcher* d,
                                                 const follower::FahrKarte& karte,
                                                 const dispatchWorld& w, const routeRequest& req);

bool containsInt(const std::vector<int64_t>& liste, int64_t n);

}  // namespace talvor::fahrstrasse
