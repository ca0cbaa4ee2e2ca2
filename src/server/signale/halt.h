// A signal set to halt by hand on a booked route: each tick, before the window grows, a train
// that holds permission beyond such a signal loses it as long as it can still stop before it;
// one standing right before it keeps its booking, one too near drives through.
#pragma once

#include <cstdint>

#include "fahrstrasse/welt.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "project/file.h"
#include "server/fahrstrasse/fenster.h"
#include "server/server.h"

namespace talvor::server {

// The train and what the take-back reads of it.
struct ruecknahmeZug {
  const project::Train* train = nullptr;
  const follower::followerTrainState* st = nullptr;
  const project::TrainLearnedCurve* kurve = nullptr;
  int64_t rampeMs = 0;
};

void signalRuecknahmeLocked(Server& s, const fensterNachbarn& n, const ruecknahmeZug& z,
                            follower::heldRoute& route, const follower::FahrKarte& karte,
                            const follower::FollowerSafety* safety,
                            const fahrstrasse::dispatchWorld& world);

}  // namespace talvor::server
