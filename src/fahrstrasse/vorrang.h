// Look-ahead priority: wishes of standing trains for blocks and turnouts another train holds
// only through its look-ahead, which of the holder's hops may be given back, and when the
// window must not book a further look-ahead hop. Pure over the dispatcher; engine task only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/time.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/ketten.h"
#include "fahrstrasse/ursache.h"
#include "follower/strasse.h"

namespace talvor::fahrstrasse {

// How long a wish from a failed target search lives, and how old a route's collected wishes
// may be before they no longer hold its look-ahead back.
inline constexpr base::Duration kVorrangZielLebt = std::chrono::seconds(9);
inline constexpr base::Duration kVorrangFrisch = std::chrono::seconds(1);

// Records the wishes a failed target search of `wer` found against other trains.
void vorrangAusZielwahl(dispatcher* d, const std::string& wer,
                        const std::vector<zielVerworfen>* liste, base::Time now);

// Whether hop i of the route may be given back: not the target, no station block, no block of
// a single-track chain, a passing loop only on the strand that takes the train.
bool vorrangEntbehrlich(const follower::FahrKarte& karte, const follower::heldRoute& route,
                        int64_t i, const gleicheStation& sameStation);
// The wish names the hop: its block, or one of its turnouts.
bool vorrangNennt(const vorrangWunsch& w, const follower::routeHop& hop);
// A fresh wish names the next hop to be booked, which may be given back.
bool vorrangSperrt(const follower::heldRoute& route, const follower::FahrKarte& karte,
                   const gleicheStation& sameStation, base::Time now);
// The window must not book a further look-ahead hop now.
bool vorausblickWartet(const dispatcher* d, const std::string& train,
                       const follower::heldRoute* route, int64_t h0, bool durchfahrtOffen,
                       const follower::FahrKarte& karte, const dispatchWorld& w,
                       const gleicheStation& sameStation, base::Time now);

}  // namespace talvor::fahrstrasse
