// The map pieces the tracking tests build their maps from.
#pragma once

#include <string>

#include "follower/topo.h"

namespace talvor::verfolgung::testing {

// A block with both ends and no hops yet.
inline follower::FollowerBlock block(const std::string& id, double len) {
  follower::FollowerBlock b;
  b.ID = id;
  b.CmLen = len;
  b.Ends.resize(2);
  return b;
}

}  // namespace talvor::verfolgung::testing
