// What the no-progress watchdog remembers of a train's forced stops: where and why it stopped,
// the sentence for its warning sign, how often in that block, and whether it is stopped for good.
#pragma once

#include <cstdint>
#include <string>

#include "satz/satz.h"

namespace talvor::follower {

struct wachhundHalt {
  std::string Block;
  // "strom", "luecke", "sonst", "weiche" or "dunkel".
  std::string Art;
  satz::Satz Satz;
  int64_t Halte = 0;
  bool Aus = false;
};

}  // namespace talvor::follower
