// Entering a reversing loop in time: the latest moment a train in the loop must book its way
// out through the entrance turnout (`auswegBis`), how long an entering train needs to be clear
// of that turnout, and the wait of an entering train that would be too late.
//
// Engine task, central lock held (the window step's); nothing here takes it.
#pragma once

#include <string>

#include "base/time.h"
#include "fahrstrasse/dispatcher.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "server/fahrstrasse/fenster.h"

namespace talvor::server {

// The running time in s for d cm from speed e with acceleration a up to v; 10⁹ s for v ≤ 0.
double fahrzeitS(double d, double e, double a, double v);

// Sets the route's `auswegBis` (zero unless its way-out mark is the next hop to book, lies at
// the chain's entrance and v > 0).
void auswegBisPflegen(const fensterZug& train, const follower::followerTrainState& st,
                      follower::heldRoute* route, const follower::FahrKarte& karte,
                      const follower::FollowerSafety* safety, base::Time now, double v);
// Seconds the train needs until it is clear of hop i's turnouts: 1.5 · running time + 3 s.
double schleifeRaeumtIn(const fensterZug& train, const follower::followerTrainState& st,
                        const follower::heldRoute& route, int64_t i,
                        const follower::FahrKarte& karte, double v);

struct schleifeSpaet {
  double sekunden = 0;
  bool zuSpaet = false;
  follower::torGrund grund;
};
// Whether the train entering a chain through a turnout that another train in a loop needs for
// its way out would be too late.
schleifeSpaet schleifeZuSpaet(const fahrstrasse::dispatcher* d, const fensterZug& train,
                              const follower::followerTrainState& st,
                              const follower::heldRoute& route, const follower::FahrKarte& karte,
                              base::Time now, double v);
// The same, recording the wait on the route and logging it once per reason.
bool schleifeEinfahrtWartet(const fahrstrasse::dispatcher* d, const fensterNachbarn& n,
                            const fensterZug& train, const follower::followerTrainState& st,
                            follower::heldRoute& route, const follower::FahrKarte& karte,
                            base::Time now, double v);
// The too-late answer at `now` with the order's top speed, without recording or logging.
bool schleifeNochZuFrueh(const fahrstrasse::dispatcher* d, const fensterZug& train,
                         const follower::followerTrainState& st, const follower::heldRoute& route,
                         const follower::goOrder* order, const follower::FahrKarte& karte,
                         base::Time now);

}  // namespace talvor::server
