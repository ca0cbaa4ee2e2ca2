// A feedback picture for the follower's tests: one interface, the sensors given as
// "module.channel" with their states.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/melder/zustaende.h"

namespace talvor::server {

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
