// The target gate with other trains' turnouts left out: whether a hop refused because another
// train holds a turnout would pass without those turnouts, so that a priority wish for such a
// turnout is worth recording. Pure.
#pragma once

#include <cstdint>
#include <string>

#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/dispatcher.h"
#include "follower/halten.h"
#include "follower/topo.h"

namespace talvor::automatik {

bool zielTorOhneFremdeWeichen(const fahrstrasse::dispatcher& d, const std::string& train,
                              const std::string& from, int64_t exitEnd, const std::string& target,
                              const follower::FahrKarte& karte, double cm,
                              const fahrstrasse::routeRequest& req,
                              const follower::FollowerHop& hop,
                              const fahrstrasse::dispatchWorld& welt);

}  // namespace talvor::automatik
