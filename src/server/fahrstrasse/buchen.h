// The engine's booking and release answers on the server's dispatcher. Engine task only.
#pragma once

#include <string>

#include "base/time.h"
#include "fahrstrasse/dispatcher.h"
#include "follower/eingang.h"
#include "follower/lauf.h"

namespace talvor::server {

class Server;

follower::followerBookResult followerAnswerBook(Server& s, fahrstrasse::dispatcher* d,
                                                follower::followerLauf& lauf,
                                                follower::followerBookMsg& m);
bool followerAnswerRelease(Server& s, fahrstrasse::dispatcher* d, follower::followerLauf& lauf,
                           const follower::followerReleaseMsg& m);

// Links the follower's reads of booked routes, the release of a train taken off, the distance on
// a route and the switching of a booked window to the server's dispatcher and turnout commands.
void dispatcherAnschliessen(Server& s);

}  // namespace talvor::server
