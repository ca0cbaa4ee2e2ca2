// The routes payload: every held route, the automatic states, the train-body display, and the
// displays of later areas once they exist. Built in the engine task from the dispatcher and
// the run state, without the central lock.
#pragma once

#include <map>
#include <string>

#include "base/json.h"
#include "follower/lauf.h"

namespace talvor::server {

class Server;

// Fills "routes" (an empty list without dispatcher), "auto" and "koerper" into the map.
void followerFillRoutes(Server& s, json::Value::Object& payload,
                        const std::map<std::string, follower::autoState>& autoSt,
                        const std::map<std::string, follower::goOrder>& orders);
json::Value::Object followerRoutesPayload(Server& s,
                                          const std::map<std::string, follower::autoState>& autoSt,
                                          const std::map<std::string, follower::goOrder>& orders);

// The payload with "kind": "routes" as its value's text, written without the value: the push
// sends it at every change of the held routes.
base::Result<std::string> followerRoutesText(
    Server& s, const std::map<std::string, follower::autoState>& autoSt,
    const std::map<std::string, follower::goOrder>& orders);

// Links the tick's routes push and the engine's answer to a routes message.
void routesAnschliessen(Server& s);

}  // namespace talvor::server
