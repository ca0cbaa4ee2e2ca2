// The two lines of a roaming train whose booking was extended past its target without a stop:
// the log line of each extension, and the one logbook line once the booking reaches a block
// where the train could have stopped. Pure; the caller hands in the log, logbook and label.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "follower/auskunft.h"
#include "follower/strasse.h"

namespace talvor::automatik {

using zeileFn = std::function<void(const std::string& zeile)>;
using logbuchFn = std::function<void(const std::string& kind, const std::string& name,
                                     const std::string& msg, int sev)>;
using labelFn = std::function<std::string(const std::string& block)>;

// After `n` roaming hops were appended; the first extension of a run keeps its record. `label`
// names the block in the log line; empty: its id.
void verlaengerungMelden(const std::string& name, follower::heldRoute& r, int64_t n,
                         const zeileFn& log, const labelFn& label = {});
// At the end of every booking step of the route.
void verlaengerungGebucht(const std::string& name, follower::heldRoute* r,
                          const follower::FahrKarte& karte, const logbuchFn& logbuch,
                          const labelFn& label);

}  // namespace talvor::automatik
