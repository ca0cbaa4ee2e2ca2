// Stop room and platform stop position: how much room a train has from a block's entry up to
// its stop mark, counting up to four blocks behind on the same chain or in the same station;
// and where a train with a platform rule stops so that its passenger part stands at the start,
// the middle or the front of the platform. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automatik/bahnhof.h"
#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/ketten.h"
#include "follower/auskunft.h"
#include "follower/strasse.h"
#include "project/vehicles.h"

namespace talvor::automatik {

// Room from the entry at `ende` up to the stop mark, with the room behind.
double haltPlatzCm(const follower::FahrKarte& karte, const follower::FollowerBlock* block,
                   int64_t ende, const fahrstrasse::gleicheStation& same);
// The part of that room in blocks behind the entry.
double platzDahinterCm(const follower::FahrKarte& karte, const follower::FollowerBlock* block,
                       int64_t ende, const fahrstrasse::gleicheStation& same);
// (fits, room); a train of length 0 or a block without room always fits, with room 0.
std::pair<bool, double> zugPasstZumHalt(const follower::FahrKarte& karte,
                                        const follower::FollowerBlock* block, int64_t ende,
                                        const fahrstrasse::gleicheStation& same, double lenCm);
// The same for the class's view of the block (follower::blkFuer), without copying the block;
// the part of the room behind the entry goes to `dahinterCm` when given (0 when none counts).
std::pair<bool, double> zugPasstZumHaltFuer(const follower::FahrKarte& karte,
                                            const follower::FollowerBlock& block,
                                            std::string_view gattung, int64_t ende,
                                            const fahrstrasse::gleicheStation& same, double lenCm,
                                            double* dahinterCm = nullptr);

// Whether the train fits the destination station's track when the station checks lengths there
// (`LaengePruefen`): its room from the route's entry end up to the class's stop mark, with the
// room behind in blocks of the same station.
bool zielbahnhofPlatz(const follower::FahrKarte& karte, const followerStation* st,
                      const stationMap& stationen, const std::string& gleis,
                      const std::vector<follower::routeHop>& hops,
                      const fahrstrasse::routeRequest& req);

struct fahrgastTeil {
  double vorCm = 0;
  double fahrgastCm = 0;
  double nachCm = 0;
};
// The train's passenger part (its wagons and body part) and what stands before and after it;
// the whole train when the order has no passenger part or a vehicle of unknown length around it.
fahrgastTeil fahrgastTeilVon(const project::Train& train, const std::vector<project::Loco>& locos,
                             const std::vector<project::Wagon>& wagons, bool umgekehrt);

// The head's stop position after the entry for the rule "anfang", "mitte" or "vorn"; the
// platform runs from `von` to `bis` measured from end 0.
std::pair<bool, double> bahnsteigHaltCm(const std::string& regel, bool einfahrtEnde0,
                                        double blockCm, double haltCm, double zugCm,
                                        const fahrgastTeil& teil, double von, double bis);

}  // namespace talvor::automatik
