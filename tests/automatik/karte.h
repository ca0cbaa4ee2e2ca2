// Small driving maps for the rule tests: blocks joined end to end, and stations from their
// JSON objects as the project stores them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "automatik/bahnhof.h"
#include "base/json.h"
#include "follower/auskunft.h"

namespace talvor::automatik::probe {

inline follower::FollowerBlock block(const std::string& id, double cm = 100) {
  follower::FollowerBlock b;
  b.ID = id;
  b.CmLen = cm;
  b.Ends = {json::List<follower::FollowerHop>{}, json::List<follower::FollowerHop>{}};
  return b;
}

// Joins end `ea` of block a with end `eb` of block b, both ways (blocks are made on demand).
inline void verbinde(follower::FahrKarte& k, const std::string& a, int64_t ea, const std::string& b,
                     int64_t eb) {
  for (const std::string& id : {a, b})
    if (!k.contains(id)) k[id] = block(id);
  follower::FollowerHop hin;
  hin.Block = b;
  hin.ToEnd = eb;
  k[a].Ends[static_cast<size_t>(ea)].push_back(hin);
  follower::FollowerHop her;
  her.Block = a;
  her.ToEnd = ea;
  k[b].Ends[static_cast<size_t>(eb)].push_back(her);
}

inline std::shared_ptr<const followerStation> station(const std::string& objekt) {
  json::Value v;
  EXPECT_TRUE(json::unmarshal("[" + objekt + "]", v)) << objekt;
  auto l = parseFollowerStations(v.asArray());
  EXPECT_EQ(l.size(), 1u) << objekt;
  return l.empty() ? nullptr : l.front();
}

inline stationMap stationen(std::initializer_list<std::string> objekte) {
  std::vector<std::shared_ptr<const followerStation>> l;
  for (const std::string& o : objekte) l.push_back(station(o));
  return stationMapAus(l);
}

}  // namespace talvor::automatik::probe
