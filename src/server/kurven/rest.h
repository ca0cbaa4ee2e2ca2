// Links learning from the rest of a block and the lower-step ladder's logbook lines into the
// follower's measuring hooks and its tick (both run with the central lock held).
#pragma once

#include "server/server.h"

namespace talvor::server {

void restLernenAnschliessen(Server& s);

}  // namespace talvor::server
