// Learning from the rest of a block: when a step change spoiled the whole-block measurement, the
// piece from the last sensor-section edge to the exit (plus the connection) is measured instead,
// if the step held since that edge. And the logbook lines of the lower-step ladder.
//
// Both run in the follower engine's task with the central lock held by the caller; they write
// the curve through the hooks of messUmgebung.
#pragma once

#include <string>
#include <utility>

#include "follower/lauf.h"
#include "follower/topo.h"
#include "project/file.h"
#include "verfolgung/messung.h"

namespace talvor::verfolgung {

// The shortest rest piece plus connection that still tells a speed.
inline constexpr double kRestMinCm = 15;

// (handled, reason): handled when a sample came out of it (taken or rejected, in the curve
// log); otherwise the reason it did not apply.
std::pair<bool, std::string> learnRestWindow(const messUmgebung& u, project::File& file,
                                             const project::Train& train,
                                             follower::followerTrainState& st,
                                             const follower::FollowerBlock& left, int64_t fromEnd,
                                             const std::string& entered,
                                             const follower::FollowerHop* hop, int64_t step,
                                             int64_t dir, base::Time now);

// Once per tick for a train with a drive order, right after its decision.
void sprossenLogbuch(const messUmgebung& u, const project::File& file, const project::Train& train,
                     follower::followerTrainState& st, const follower::goOrder* order);

}  // namespace talvor::verfolgung
