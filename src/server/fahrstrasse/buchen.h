// The engine's booking and release answers on the server's dispatcher. Engine task only.
#pragma once

#include "fahrstrasse/dispatcher.h"
#include "follower/eingang.h"
#include "follower/lauf.h"

namespace talvor::server {

class Server;

follower::followerBookResult followerAnswerBook(Server& s, fahrstrasse::dispatcher* d,
                                                follower::followerLauf& lauf,
                                                follower::followerBookMsg& m);
// Gives a train's route back: its reservations and the record; false when it held none.
bool releaseHeld(fahrstrasse::dispatcher& d, const std::string& train, base::Time now);
bool followerAnswerRelease(Server& s, fahrstrasse::dispatcher* d,
                           const follower::followerReleaseMsg& m);

}  // namespace talvor::server
