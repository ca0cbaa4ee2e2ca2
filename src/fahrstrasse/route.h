// The route search as the dispatcher runs it: the gate, the follow-up cost, the signal locks and
// the other trains' planned blocks taken from the dispatcher and the world of this moment.
#pragma once

#include <cstdint>
#include <vector>

#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/suche.h"

namespace talvor::fahrstrasse {

// The cheapest route for the request; empty when there is none.
std::vector<routeHop> findRoute(const dispatcher& d, const FahrKarte& karte,
                                const dispatchWorld& w, const routeRequest& req,
                                suchZaehler* zaehler = nullptr);

// 3 when traffic that will clear soon stands in the hop (follow-up requests, and single-track
// blocks outside chains), else 0.
int64_t folgeKosten(const dispatcher& d, const FollowerBlock& block, double cm,
                    const routeRequest& req, const FollowerHop& hop, const dispatchWorld& w);

// The start window cut before traffic, asked of the free-on-route gate.
int64_t fensterBisVerkehr(const dispatcher& d, const std::vector<routeHop>& hops,
                          const FahrKarte& karte, int64_t fenster, const routeRequest& req,
                          const dispatchWorld& w);

}  // namespace talvor::fahrstrasse
