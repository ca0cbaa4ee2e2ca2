// The hop gate: whether one train may take one hop from a block end into a neighbour block
// right now, and if not, why. Three layers, each calling the next: the outer gate (free on the
// route, the block's static rules, turnouts that must lie already, the way out again), the
// free-on-route check (the core check plus traffic that counts as free), and the core check
// (block, reservations, trains, turnouts, pieces, crossings, shared turnout wires).
//
// Every check is a pure read of the dispatcher, the world and the driving map.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/time.h"
#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/welt.h"
#include "follower/grund.h"
#include "follower/topo.h"

namespace talvor::fahrstrasse {

using follower::torGrund;

// The answer of a gate layer: free, or the refusal.
struct torAntwort {
  bool frei = true;
  torGrund grund;
};

// The static block rules for entering through `entryEnd`: "elektro", "bahnhof", "fahrzeug",
// "fahrzeug-richtung", "gattung", "gattung-richtung", "einbahn"; empty when allowed.
std::string_view blockPassCode(const follower::FollowerBlock& block, int64_t entryEnd,
                               const routeRequest& req);
// The same with the allowed flag.
std::pair<bool, std::string> blockPassWhy(const follower::FollowerBlock& block, int64_t entryEnd,
                                          const routeRequest& req);
// The per-vehicle part of those rules: none when the rules name no rule for the block, else
// (allowed, code) with "fahrzeug" or "fahrzeug-richtung". Shunting knows no direction.
std::optional<std::pair<bool, std::string>> fzgPassWhy(
    const std::map<std::string, std::string>& fzg, const std::string& block, int64_t entryEnd,
    bool rangier);
// A refusal of the block by the vehicle rules, as the gate gives it ("wer" the rule's setter).
std::optional<torGrund> fzgAbsage(const std::map<std::string, std::string>& fzg,
                                  const std::map<std::string, std::string>& fzgWer,
                                  const std::string& block, int64_t entryEnd, bool rangier);

// A refusal by traffic that goes away by itself: trains, bookings, occupied turnouts and
// pieces, turnouts not lying right yet.
bool verkehrsCode(const std::string& code);

// The first turnout of the hop that does not lie as the hop needs (position missing or not
// equal under the world's tables); turnouts without id and spring turnouts passed trailing are
// not asked. Null when all lie right.
const follower::FollowerVia* hopErsteFalscheWeiche(const follower::FollowerHop& hop,
                                                   const dispatchWorld& w);

}  // namespace talvor::fahrstrasse
