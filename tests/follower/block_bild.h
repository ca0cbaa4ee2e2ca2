// A block's value from a feedback picture, written as the engine writes it, for the tests of
// the engine's kept block decision and of those who read it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "follower/melder_sicht.h"

namespace talvor::follower::testing {

// The value of block `id` from a picture at `t`, written in place; a change is told to `sicht`.
inline void blockBild(followerLauf& lauf, BloeckeSicht& sicht, const std::string& id, bool belegt,
                      base::Time t) {
  auto it = lauf.blockOcc.find(id);
  ASSERT_NE(it, lauf.blockOcc.end()) << id;
  const bool war = it->second;
  lauf.blockOcc.setzen(it, belegt);
  if (belegt) lauf.blockLastOcc[id] = t;
  if (belegt != war) sicht.wert(*it);
}

}  // namespace talvor::follower::testing
