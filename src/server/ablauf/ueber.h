// The via planning of a booking with intermediate targets: leg by leg from the train's block
// through every via, the last leg to the target block or station. Runs in the follower engine
// task inside the booking answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "automatik/zielbahnhof.h"
#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/welt.h"
#include "follower/eingang.h"
#include "server/server.h"

namespace talvor::server {

struct ueberErgebnis {
  // Empty: no route; `fehler` says why (may be empty).
  std::vector<follower::routeHop> hops;
  std::optional<automatik::zielbahnhofPlan> plan;
  std::string fehler;
};

ueberErgebnis ueberPlanen(Server& s, const fahrstrasse::dispatcher& d,
                          const follower::followerBookMsg& m, const follower::FahrKarte& karte,
                          const fahrstrasse::dispatchWorld& welt,
                          const fahrstrasse::routeRequest& req) TALVOR_EXCLUDES(s.mu);

// A plan's route to a block where another train stands (its placement or its body, or an
// occupied sensor without a train) is refused in words naming it; empty when it may be booked.
// A train that holds a route out of the block clears it and is followed.
std::string folgeZielBesetzt(Server& s, const fahrstrasse::dispatcher& d,
                             const follower::followerBookMsg& m,
                             const fahrstrasse::dispatchWorld& welt, const std::string& von)
    TALVOR_EXCLUDES(s.mu);

}  // namespace talvor::server
