// The start block of a route that returns to where it began (a round, e.g. around a reversing
// loop): fixed once per route, and each tick whether the occupancy of that block is still the
// train's own tail. Engine task only; writes nothing but the route's `runde`.
#pragma once

#include <string>
#include <utility>

#include "follower/lauf.h"
#include "follower/strasse.h"
#include "follower/topo.h"

namespace talvor::fahrstrasse {

class dispatcher;

// The round's start block: the block where the round begins, while the head is still in the
// leading hops and that block is also the end block; empty otherwise.
std::string rundeStartBlock(const follower::heldRoute& route);
// Updates `runde` from the head block and the occupancy of the route's end block; the state may
// be null. A non-positive safety distance counts as 20 cm.
void rundeStartTakt(follower::heldRoute* route, const follower::FahrKarte& karte,
                    const std::string& headBlock, bool endOccupied,
                    const follower::followerTrainState* st, double lenCm, double sicherCm);
// The length along the route from the start block's far side to the head: (found, cm).
std::pair<bool, double> rundeKopfWeg(const follower::heldRoute& route,
                                     const follower::FahrKarte& karte, const std::string& headBlock,
                                     const std::string& startBlock,
                                     const follower::followerTrainState* st);
// The train's held route has `block` as its round start and its occupancy counts as own.
bool rundeStartEigen(const dispatcher* d, const std::string& train, const std::string& block);

}  // namespace talvor::fahrstrasse
