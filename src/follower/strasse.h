// A booked route as the tracking reads it: its start block, its hops, how far it is booked,
// confirmed and released, and where the train's head is on it. The booking keeps the rest of
// its members beside these when it comes.
#pragma once

#include <cstdint>
#include <map>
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
};

// The stop point of the route's train category.
struct gattungHalt {
  std::string gattung;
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
  double saegeHalt = 0;
  bool zielBenannt = false;
  gattungHalt gh;
};

// The index of the block among the route's hops (unreleased first, then the start block as -1,
// then the released ones); -2 when it is not on the route or there is no route.
int64_t hopIndex(const heldRoute* route, const std::string& block);
// The hop after the one the head is in, when it is confirmed; -1 otherwise.
int64_t nextConfirmedHopIdx(const heldRoute* route, const std::string& block);
// That hop's connection length, 0 when negative or when there is none.
double connCmToNextConfirmedCm(const heldRoute* route, const std::string& block);

}  // namespace talvor::follower
