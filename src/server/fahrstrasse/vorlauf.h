// A train that books anew while its tail still stands on its old route: the hops under the tail
// carry over into the new route as its lead-in, turnouts under the train that the new route
// does not cover refuse the booking, and turnouts of the own tail that the new route would
// have to switch explain a route search that found nothing. Engine task.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/route.h"
#include "fahrstrasse/welt.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "follower/strasse.h"

namespace talvor::server {

class Server;

// The safety distance in cm; 20 when none is set.
double reserveAus(double safeDistCm);

// The old route's hops under the tail that stay booked for the new route; empty for none.
std::vector<follower::routeHop> heckVorlauf(const follower::heldRoute* alt, const std::string& start,
                                            const follower::followerTrainState* st,
                                            const follower::FahrKarte& topo,
                                            const follower::routeHop& ersterHop, double zugCm,
                                            double safeDistCm);
void vorlaufUebernehmen(follower::heldRoute* neu, const follower::heldRoute* alt, int64_t anzahl);
std::string vorlaufStart(const follower::heldRoute* alt, const std::string& start, int64_t anzahl);
// The refusal when the train still stands on turnouts of its old route that neither the
// lead-in nor the new window covers; empty when the booking may go on.
std::string altWeichenUnterDemZug(const fahrstrasse::dispatcher& d, const std::string& train,
                                  const follower::heldRoute* alt,
                                  const std::vector<follower::routeHop>& vorlauf,
                                  const follower::followerTrainState* st,
                                  const follower::FahrKarte& topo,
                                  const std::vector<follower::routeHop>& fenster,
                                  const fahrstrasse::dispatchWorld& welt, double zugCm);
bool nochNichtAngetreten(const follower::heldRoute* r, const std::string& block);
bool aktiv(const follower::heldRoute* r);

// When a search found nothing because of the own tail: the refusal, with `grund` filled.
std::string heckWendeAbsage(Server& s, fahrstrasse::dispatcher& d, const std::string& train,
                            const follower::FahrKarte& topo, const fahrstrasse::dispatchWorld& welt,
                            const fahrstrasse::routeRequest& req, follower::torGrund& grund);

}  // namespace talvor::server
