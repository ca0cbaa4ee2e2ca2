// One message to the engine's inbox, and the message records the engine reads itself.
//
// A sender fills one member (the calibration members carry their companions einmessAck and
// einmessBis) and leaves the rest empty; the engine acts on the first filled member in its
// fixed order and ignores the others. Every reply channel is made by the sender with room for
// one value, so the engine's answer never waits for its reader. Members come with the areas
// that send them, each at its place in the order below.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/chan.h"
#include "base/json.h"
#include "base/time.h"

namespace talvor::follower {

struct followerBelegtQuery {
  std::string Block;
  base::Chan<bool> Reply;
};

// Switches the learning of a train's curve; the reply says whether a curve took the switch.
struct followerEinlernMsg {
  std::string Train;
  bool On = false;
  base::Chan<bool> Reply;
};

struct followerInput {
  // topo, feedback, loco: with the map adoption and the feed pumps.
  std::string reset;
  // place: with the placing.
  std::optional<followerBelegtQuery> belegt;
  // zugStand: with the turntable sequence.
  std::optional<base::Chan<json::Value>> debug;
  // depart ... release: with booking and driving.
  std::optional<std::map<std::string, bool>> locks;
  std::optional<followerEinlernMsg> einlern;
  // fzg ... worldReset, traktionStopp: with their areas.
  std::string remeasure;
  std::optional<base::Chan<base::Unit>> einmessAck;
  base::Time einmessBis;
};

// The inbox's room.
inline constexpr size_t kFollowerInboxPlatz = 64;

}  // namespace talvor::follower
