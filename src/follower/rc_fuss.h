// What is known about one RailCom number across feedback states: the one block it is read in,
// the direction reported with it, for how many states in a row and since when, and the memory
// of the notices given about it. The run state keeps one per number (`rcFoot`).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "base/time.h"

namespace talvor::follower {

struct rcFootprint {
  std::string block;
  int64_t dir = -1;
  int64_t count = 0;
  base::Time since;
  bool misLogged = false;
  bool ausLogged = false;
  base::Time turnAt;
  base::Time umgesetztAt;
  std::set<std::string> umsetzHinweise;
  std::string umsetzLetzterGrund;
  base::Time heimFreiSeit;
  std::string heimFreiBlock;
  std::string itf;
};

using RcFuesse = std::map<int64_t, rcFootprint>;

}  // namespace talvor::follower
