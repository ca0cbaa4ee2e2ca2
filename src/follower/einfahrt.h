// The pure parts of a block entry: the placed trains as candidates, the hop from a train's block
// into the block that just turned occupied, and the test for another train already standing in
// (or reaching with its body into) that block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "follower/halten.h"
#include "follower/topo.h"
#include "follower/zeugen.h"

namespace talvor::follower {

// One placed train, built fresh for every block entry.
struct followerCandidate {
  std::string trainID;
  std::string block;  // of the saved placement
  int64_t addr = 0;   // drive address of the first locomotive; 0 when it is not in the project
  std::string gattung;
  bool elok = false;
  bool cab = false;
  int64_t fwd = -1;  // saved forward end, -1 when absent or not 0 or 1
  double posCm = 0;
  bool hasCm = false;
  double lenCm = 0;
};

struct hopTreffer {
  const FollowerHop* hop = nullptr;  // points into the block handed in
  int64_t ende = 0;                  // the end of that block the hop leaves from
};

// The hop from the block to the target: through the forward end alone when it is 0 or 1, else
// end 0 first and then end 1. Among hops to the target the first whose turnouts do not lie
// against it wins; when all do, the first of them (the caller reports the contradiction).
std::optional<hopTreffer> followerMatchHopLage(const FollowerBlock& block, int64_t forwardEnd,
                                               const std::string& ziel, const WeichenLagen& lagen,
                                               const LageGleich& gleich);

// Another train standing in the block by its tracking state or placement, "*" when more than
// one other train covers it with its body, or empty.
std::string fremderZugIn(const std::string& block, const std::string& train,
                         const std::vector<followerCandidate>& kandidaten,
                         const ZugStaende& trainSt, const FahrKarte& topo,
                         const WeichenLagen& lagen);

}  // namespace talvor::follower
