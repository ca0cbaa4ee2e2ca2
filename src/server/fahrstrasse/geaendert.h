// After every change of a held route: the routes change counter and the routes push.
#pragma once

#include "follower/strasse.h"

namespace talvor::server {

class Server;

void followerRoutesGeaendert(Server& s);

// Debug builds stop on a route whose marks are out of order; release builds check nothing.
void heldMarkenPruefen(const follower::heldRoute* r);

}  // namespace talvor::server
