// Giving a route back: whole, all but the hops a new booking keeps, or, on the operator's
// release, only the way ahead of the train while what lies under it stays booked. Engine task.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/time.h"
#include "fahrstrasse/dispatcher.h"
#include "follower/lauf.h"
#include "follower/strasse.h"

namespace talvor::server {

class Server;

// The route's reservations and its record; false when the train held none.
bool releaseHeld(fahrstrasse::dispatcher& d, const std::string& train, base::Time now);
// Gives back everything of the route except what the kept hops need; the record goes.
bool releaseHeldAusser(fahrstrasse::dispatcher& d, const std::string& train,
                       const std::vector<follower::routeHop>& behalten, base::Time now);
// One entry per hop with only what the kept hops do not need (a kept block becomes "").
std::vector<follower::routeHop> ohneBehaltene(const std::vector<follower::routeHop>& hops,
                                              const std::vector<follower::routeHop>& behalten);

// The last hop under the train; -1 for none.
int64_t unterDemZugBis(const follower::heldRoute* r, const follower::followerTrainState* st);
// Cuts the list of hops to n, every mark with it.
void hintenKuerzen(follower::heldRoute* r, int64_t n);
// Cuts the route to its first n hops and gives the rest back; n ≤ 0 gives back all.
void heldKuerzenAuf(fahrstrasse::dispatcher& d, const std::string& train, int64_t n,
                    base::Time now);
// Keeps what lies under the train: (something held, unreleased hops that stay).
std::pair<bool, int64_t> buchungZuruecknehmen(fahrstrasse::dispatcher& d, const std::string& train,
                                              const follower::followerTrainState* st,
                                              base::Time now);

// Whether the train stands: no drive order, no effective step, its lead locomotive at step 0.
bool stehtFuerFreigabe(Server& s, const std::string& train, const follower::followerLauf* lauf);
bool zugImProjekt(Server& s, const std::string& train);
// The release answer without `Ganz`: true when a route was released or cut back.
bool buchungFreigebenVoraus(Server& s, fahrstrasse::dispatcher& d, const std::string& train,
                            const follower::followerLauf* lauf, bool bediener);

}  // namespace talvor::server
