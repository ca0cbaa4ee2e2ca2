// The slow aspects set by hand in the driving decision: the caps of the layout and the route
// ahead merged with the hand-slow cap of the train, with their reasons, its plan speed and its
// limit record; the lower cap wins, the ordinary one on a tie. Its cap is also the one the
// no-progress watchdog reckons with.
//
// Pure over what the engine task hands in under the central lock.
#pragma once

#include "server/fahren/tempo.h"
#include "signale/hand.h"

namespace talvor::server {

// `hopB`, when given, holds the blocks of `route` looked up in `blocks`.
tempoDeckel followerSpeedCapGrenzeSignal(const blockKarte& blocks, const heldRoute* route,
                                         const followerTrainState* st, const Train* train,
                                         const FollowerSpeed* speed, const stationMap* stations,
                                         const signale::LangsamKarte* langsam,
                                         const fahrstrasse::hopBloecke* hopB = nullptr);
// The same with its texts and records made only when read (tempoDeckelWahl).
tempoDeckelWahl followerSpeedCapWahlSignal(const blockKarte& blocks, const heldRoute* route,
                                           const followerTrainState* st, const Train* train,
                                           const FollowerSpeed* speed, const stationMap* stations,
                                           const signale::LangsamKarte* langsam,
                                           const fahrstrasse::hopBloecke* hopB = nullptr);

}  // namespace talvor::server
