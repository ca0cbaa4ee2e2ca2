// The route preview and the route setting by hand: the engine finds the route the dispatcher
// would take from a train's block to a target (or says why there is none) without booking
// anything; the setting switches that route's turnouts in the request's task through the
// automatic switching path and reserves nothing.
#pragma once

#include <string>
#include <utility>

#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "fahrstrasse/dispatcher.h"
#include "follower/eingang.h"
#include "follower/lauf.h"
#include "server/server.h"

namespace talvor::server {

inline constexpr const char* kNichtGeeicht =
    "Fahrtrichtung nicht geeicht — einmal kurz von Hand fahren (der erste Melder eicht)";

// The engine's answer (engine task); exactly one result goes to the question's reply.
follower::followerRouteResult routeVorschau(Server& s, const fahrstrasse::dispatcher* d,
                                            const follower::followerLauf& lauf,
                                            const follower::followerRouteQuery& q)
    TALVOR_EXCLUDES(s.mu);

// Posts the question (2 s to be taken, 2 s for the answer); false when the engine was silent.
std::pair<bool, follower::followerRouteResult> queryFollowerRoute(
    Server& s, const std::string& train, const std::string& to, bool strict, bool asIs,
    bool rangier) TALVOR_EXCLUDES(s.mu);

// GET /api/follower/route and POST /api/follower/setroute.
void handleFollowerRoute(Server& s, http::ResponseWriter& w, http::Request& r)
    TALVOR_EXCLUDES(s.mu);
void handleFollowerSetRoute(Server& s, http::ResponseWriter& w, http::Request& r)
    TALVOR_EXCLUDES(s.mu);

void vorschauAnschliessen(Server& s);

}  // namespace talvor::server
