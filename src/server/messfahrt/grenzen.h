// The speed limits a measuring run keeps: the cap of the train's position on its route (the
// layout speed, a shunting route, the turnouts ahead and those the train still stands over)
// and why a rung cannot be measured on the planned measuring hop.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "follower/lauf.h"
#include "follower/strasse.h"
#include "follower/topo.h"
#include "project/vehicles.h"

namespace talvor::server {

// The cap in cm/s while a run is active, 0 for none. The layout speed of `speed` counts; the
// pin passes the settings with it cleared.
double messfahrtCapPhysik(const follower::BlockKarte& blocks, const follower::heldRoute* route,
                          const follower::messfahrtState* run, const project::Train* train,
                          const follower::followerTrainState* st,
                          const follower::FollowerSpeed* speed);

// Why the rung announced at `annCmS` cannot be measured on the measuring hop `messIdx` and the
// one after it; empty when nothing stands in the way. Speeds in cm/s, the texts in the scale's km/h
// (or mph).
std::string messfahrtMesswegGrund(int64_t messIdx, double annCmS, const follower::heldRoute* route,
                                  const follower::FollowerSpeed* speed, double leine, double nenner,
                                  double anlage);

}  // namespace talvor::server
