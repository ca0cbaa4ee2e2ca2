// Waypoint plans of automatic trains: POST /api/dispatch/plan, the engine's answer to the
// inbox member `plan`, and the take-over of a zig-zag trip's stages into a train's chain.
//
// The answer and the chain setters run in the engine task, which owns the automatic states.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "follower/eingang.h"
#include "follower/lauf.h"
#include "server/server.h"

namespace talvor::server {

inline constexpr size_t kPlanKoerper = 64 * 1024;

// Sets the chain and sends the train off.
void planKetteSetzen(Server& s, const std::string& train, follower::autoState& st,
                     const std::vector<std::string>& stopps, bool loop, bool rangier);
// The stages of a zig-zag trip: spliced in place of the current waypoint they end at, else the
// train's plan as a one-time shunting chain.
void saegeKetteUebernehmen(Server& s, const std::string& train, follower::autoState& st,
                           const std::vector<std::string>& stopps);
// The refusal text; empty when the chain was taken (or cancelled).
std::string followerAnswerPlan(Server& s, follower::followerLauf& lauf,
                               const follower::followerPlanMsg& m);

void handleDispatchPlan(Server& s, http::ResponseWriter& w, http::Request& r);

// Fills the engine's and the dispatch's slots of plans, station starts and shadow stations.
void zugBetriebAnschliessen(Server& s);

}  // namespace talvor::server
