// Detour rules of a waiting held route: which new continuation really avoids the obstacle and
// keeps off what the route still holds and which detour mode a train runs with. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fahrstrasse/regeln.h"
#include "follower/grund.h"
#include "follower/lauf.h"
#include "follower/strasse.h"

namespace talvor::fahrstrasse {

class dispatcher;

// Same block, entry end and turnouts (key, ID and position, in order).
bool gleicherHop(const follower::routeHop& a, const follower::routeHop& b);
// The held route after hop k has exactly the new hops' blocks in order.
bool rerouteSamePlan(const follower::heldRoute& r, int64_t k,
                     const std::vector<follower::routeHop>& neu);
// A new hop's block is still kept by the route: its start block while it holds it, or a block
// of hops releasedTo+1 … k.
bool rerouteCrossesKept(const follower::heldRoute& r, int64_t k,
                        const std::vector<follower::routeHop>& neu);
// The new hops run as the held route does up to the obstacle: the detour bypasses nothing.
bool umwegUmgehtNichts(const follower::heldRoute& r, int64_t k,
                       const std::vector<follower::routeHop>& neu);

// "instant", "standing" or "" (off) from the operating option, the train's "reroute" option
// and whether the train roams without a given target.
std::string rerouteModeForTrain(const std::string& betrieb, const std::string& zugOption,
                                bool roamer);
// An automatic train that roams without a given target (no home run, no waypoint plan).
bool roamerOhneVorgegebenesZiel(const follower::autoState* a);
// A wait for a sensor at the start of a yellow run: never a detour.
bool gelbOhneUmweg(const follower::torGrund& g);

}  // namespace talvor::fahrstrasse
