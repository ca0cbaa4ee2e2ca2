// An in-memory, synchronous, full-duplex connection pair, like Go's net.Pipe.
//
// A write on one end blocks until the other end has read every byte (in as many reads as it
// takes); there is no buffering. All waits are channel waits and the deadlines are timers of
// the given clock, so driver logic runs on a SimClock without real time passing.
//
// Errors as Go words them: a passed deadline "read pipe: i/o timeout" (kTimeout), a call on an
// end closed here "io: read/write on closed pipe" (kClosed), reading after the peer closed or
// ended its writing "EOF" (kEOF); writing after the peer closed gives the closed-pipe error.
// Both addresses read "pipe".
#pragma once

#include <utility>

#include "base/net/conn.h"

namespace talvor::net {

std::pair<ConnPtr, ConnPtr> pipe(base::Clock& clock);

}  // namespace talvor::net
