// Generated driving maps for the automatic-operation benchmarks.
#pragma once

#include <string>

#include "base/json.h"
#include "follower/topo.h"

namespace talvor::automatik::bank {

// Joins end `ea` of block a with end `eb` of block b, both ways; blocks are made on demand,
// 150 cm long with one addressed sensor each.
inline void verbinde(follower::FahrKarte& k, const std::string& a, int64_t ea, const std::string& b,
                     int64_t eb) {
  for (const std::string& id : {a, b})
    if (!k.contains(id)) {
      follower::FollowerBlock bl;
      bl.ID = id;
      bl.CmLen = 150;
      bl.Ends = {json::List<follower::FollowerHop>{}, json::List<follower::FollowerHop>{}};
      bl.Melders.push_back({"s88", std::to_string(k.size() + 1), 0, ""});
      k[id] = bl;
    }
  follower::FollowerHop hin;
  hin.Block = b;
  hin.ToEnd = eb;
  k[a].Ends[static_cast<size_t>(ea)].push_back(hin);
  follower::FollowerHop her;
  her.Block = a;
  her.ToEnd = ea;
  k[b].Ends[static_cast<size_t>(eb)].push_back(her);
}

}  // namespace talvor::automatik::bank
