// The calibration tour's booking rules that automatic dispatch applies to its train.
#pragma once

#include <string>

#include "fahrstrasse/dispatcher.h"
#include "follower/strasse.h"
#include "follower/topo.h"

namespace talvor::server {

// Where the tour's train stops to measure its target: a timing only ends at the next block's
// entry, and a stop in the target would clear it.
struct eichDurchfahrt {
  // The block just beyond the target through which the route to it passes the target in one
  // piece, entering it as the route to the target does and leaving it at its far end; empty
  // when there is none (no route, no neighbour with a sensor, or every way beyond takes another
  // path). A stub beyond is only a place to stop, entered with the careful stub entry.
  std::string hinter;
  // The target itself is a stub: it is only visited, never passed.
  bool sackgasse = false;
};
eichDurchfahrt eichTourDurchfahrt(const fahrstrasse::dispatcher& d,
                                  const follower::FahrKarte& karte,
                                  const fahrstrasse::dispatchWorld& welt,
                                  fahrstrasse::routeRequest req, const std::string& ziel);

// Whether the train's block belongs to its route (its start block or one of its hops).
bool aufDerStrasse(const follower::heldRoute& r, const std::string& block);

}  // namespace talvor::server
