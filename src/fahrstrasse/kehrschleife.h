// Reversing loops: a single-track chain whose way out passes a turnout that also serves another
// entrance of the same chain, so a train inside needs the entrance turnout once more to get out.
// Which turnouts are a chain's entrances, whether a hop is such a way out, and whether it may be
// booked later. Pure reads of the map, the dispatcher and the world; computed anew each time.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fahrstrasse/welt.h"
#include "follower/strasse.h"
#include "follower/topo.h"

namespace talvor::fahrstrasse {

class dispatcher;

// The key of a chain entrance turnout (unlike the reservations' key, the id comes first): the
// turnout's id, else interface|address|protocol.
std::string eingangsSchluessel(const follower::FollowerVia& v);
// The keys of the turnouts on every hop that leaves the chain containing `block`, except the
// hops at `block`'s `exitEnd`; empty when `block` is not plain single track.
std::set<std::string> kettenEingangsWeichen(const follower::FahrKarte& karte,
                                            const std::string& block, int64_t exitEnd);
// Hop i leaves a single-track chain through one of that chain's entrance turnouts.
bool auswegAmKettenEingang(const follower::FahrKarte& karte,
                           const std::vector<follower::routeHop>& hops, int64_t i);
// Such a way out, and nothing blocks it now.
bool auswegSpaeterHops(const dispatcher* d, const std::string& train,
                       const std::vector<follower::routeHop>& hops, int64_t i,
                       const follower::FahrKarte& karte, const dispatchWorld& w);
// Hop i, the next to book, is a way out at the chain's entrance that may be booked later.
bool auswegSpaeter(const dispatcher* d, const std::string& train, const follower::heldRoute* route,
                   int64_t i, const follower::FahrKarte& karte, const dispatchWorld& w);
// For a hop i into a plain single-track block: the window already holds the way out of the
// chain after hop a, and it lies at the chain's entrance.
bool mitbuchenSchleifeStellt(const follower::FahrKarte& karte, const follower::heldRoute* route,
                             int64_t i, int64_t a);

}  // namespace talvor::fahrstrasse
