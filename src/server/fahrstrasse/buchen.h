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
bool followerAnswerRelease(Server& s, fahrstrasse::dispatcher* d, follower::followerLauf& lauf,
                           const follower::followerReleaseMsg& m);

}  // namespace talvor::server
