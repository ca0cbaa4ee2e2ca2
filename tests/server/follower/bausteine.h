// Pieces the follower's tests build their maps and pictures from.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "follower/topo.h"
#include "server/melder/zustaende.h"

namespace talvor::server {

// A block of one sensor section on interface "z" over its whole length, with both ends empty.
inline follower::FollowerBlock block(const std::string& id, double cm, const std::string& melder) {
  follower::FollowerBlock b;
  b.ID = id;
  b.CmLen = cm;
  b.Melders = {follower::FollowerMelder{"z", melder, cm, ""}};
  b.Ends = {json::List<follower::FollowerHop>{}, json::List<follower::FollowerHop>{}};
  return b;
}

// A picture of one interface: the sensors given as "module.channel" with their states.
inline std::shared_ptr<const FeedbackState> melderBild(
    const std::string& itf, const std::vector<std::pair<std::string, bool>>& kanaele) {
  auto st = std::make_shared<FeedbackState>();
  st->InterfaceID = itf;
  for (const auto& [k, belegt] : kanaele) {
    FeedbackChannel c;
    c.Module = std::stoll(k.substr(0, k.find('.')));
    c.Channel = std::stoll(k.substr(k.find('.') + 1));
    c.Occupied = belegt;
    st->Channels.push_back(c);
  }
  return st;
}

}  // namespace talvor::server
