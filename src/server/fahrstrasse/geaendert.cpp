/*
 * Counts a held-route change and raises a flag, sending nothing itself.
 */
#include "server/fahrstrasse/geaendert.h"

#include "server/follower/follower.h"
#include "server/server.h"

namespace talvor::server {

void followerRoutesGeaendert(Server& s) {
  s.follower().seq().routes.fetch_add(1);
  // Repeated calls leave this at 1; the counter grows each time.
  s.follower().routesPush().store(1);
}

}  // namespace talvor::server
