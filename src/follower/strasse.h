// A booked route as the tracking reads it: its start block, its hops, how far it is booked,
// confirmed and released, and where the train's head is on it. The booking keeps the rest of
// its members beside these when it comes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "follower/topo.h"

namespace talvor::follower {

struct routeHop {
  std::string Block;
  int64_t ToEnd = 0;
  double ConnCm = 0;
  std::vector<FollowerVia> Via;
  std::vector<FollowerPiece> Pieces;
  // The end by which the previous block is left (turntable bridges); absent otherwise.
  std::optional<int64_t> VonEnde;
};

// The stop point of the route's train category.
struct gattungHalt {
  std::string gattung;
  std::string block;
  int64_t toEnd = 0;
  double cm = 0;
};

struct heldRoute {
  std::string from;
  std::vector<routeHop> hops;
  int64_t bookedTo = -1;
  int64_t confirmedTo = -1;
  int64_t releasedTo = -1;
  // The hop the head is in; -1 for the start block.
  int64_t headHop = -1;
  std::map<int64_t, base::Time> enteredAt;
  // Why the window does not grow now; empty while not waiting.
  std::string waitWhy;
  // The entry turnouts of that hop were released behind the tail while its block is held.
  std::map<int64_t, bool> einfahrtFrei;
  // Stop distances from the entry of the last hop's block; 0 when unset.
  double saegeHalt = 0;
  double bahnsteigHalt = 0;
  double buehneHalt = 0;
  gattungHalt gh;
  bool zielBenannt = false;
  // Hops at the front taken over from the previous booking (still under the train).
  int64_t vorlauf = 0;
  // Hops cut off the front since the booking.
  int64_t trimmed = 0;
};

// The index of the block among the route's hops (unreleased first, then the start block as -1,
// then the released ones); -2 when it is not on the route or there is no route.
int64_t hopIndex(const heldRoute* route, const std::string& block);
// The hop after the one the head is in, when it is confirmed; -1 otherwise.
int64_t nextConfirmedHopIdx(const heldRoute* route, const std::string& block);
// That hop's connection length, 0 when negative or when there is none.
double connCmToNextConfirmedCm(const heldRoute* route, const std::string& block);

}  // namespace talvor::follower
