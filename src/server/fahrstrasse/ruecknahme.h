// Taking a booked window back in front of a hop: the room from the train's head to the exit of
// the block before that hop, whether the train can still stop there, and freeing what the
// window held beyond its new end. The signal take-back asks these before it withdraws a
// permission beyond a signal set to halt by hand.
//
// All of it runs in the engine task under the central lock.
#pragma once

#include <cstdint>

#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/distanz.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "follower/topo.h"
#include "project/file.h"
#include "server/fahrstrasse/fenster.h"

namespace talvor::server {

// The learned speed of the train's rounded effective step, cm/s; 0 while it stands.
double zugTempoCmS(const project::TrainLearnedCurve* curve, const follower::followerTrainState& st);

// The room from the head to the exit of the block before hop `k`, along the route.
fahrstrasse::strecke mitbuchenAusfahrtCm(const follower::FahrKarte& karte,
                                         const follower::heldRoute& route,
                                         const follower::followerTrainState& st, int64_t k);
// The train stands and has at least `x` cm of room to hop `k`.
bool mitbuchenSichererStand(const project::TrainLearnedCurve* curve,
                            const follower::followerTrainState& st,
                            const follower::heldRoute& route, const follower::FahrKarte& karte,
                            int64_t k, double x);
// The larger of 20 cm and the safety distance.
double mitbuchenReserveCm(const follower::FollowerSafety* safety);
// The train can still stop before hop `k`: it stands, or its room covers both the roll-out of
// its decoder's braking ramp plus the reserve and the braking need of its speed.
bool mitbuchenKannHalten(const std::string& zuglast, const project::TrainLearnedCurve* curve,
                         const follower::followerTrainState& st, const follower::heldRoute& route,
                         const follower::FahrKarte& karte, int64_t k,
                         const follower::FollowerSafety* safety, int64_t rampMs);

// Frees what hops after `k` hold that no kept hop needs; other trains' turnouts stay.
void mitbuchenFreigeben(fahrstrasse::dispatcher& d, const fensterNachbarn& n,
                        follower::heldRoute& route, int64_t k);
// Ends the window before hop `k`; an unconfirmed part with a turnout that may still be
// switching is dropped whole and the route's generation renewed.
void fensterZuruecknehmen(fahrstrasse::dispatcher& d, const fensterNachbarn& n,
                          follower::heldRoute& route, int64_t k);

}  // namespace talvor::server
