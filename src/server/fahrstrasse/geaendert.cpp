#include "server/fahrstrasse/geaendert.h"

#include <cassert>

#include "server/follower/follower.h"
#include "server/server.h"

namespace talvor::server {

void followerRoutesGeaendert(Server& s) {
  s.follower().seq().routes.fetch_add(1);
  s.follower().routesPush().store(1);
}

void heldMarkenPruefen([[maybe_unused]] const follower::heldRoute* r) {
#ifndef NDEBUG
  if (!r) return;
  const int64_t letzter = static_cast<int64_t>(r->hops.size()) - 1;
  const bool imStart = r->releasedTo == -1 && r->headHop == -1;
  assert(r->releasedTo >= -1);
  assert(imStart || r->releasedTo < r->headHop);
  assert(r->headHop <= r->confirmedTo || r->confirmedTo == -1);
  assert(r->confirmedTo <= r->bookedTo);
  assert(r->bookedTo <= letzter);
  assert(r->vorlauf >= 0 && r->vorlauf <= letzter + 1);
#endif
}

}  // namespace talvor::server
