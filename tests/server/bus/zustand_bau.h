// Bus states for the booster tests: booster modules with their two outputs.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sirdal/dravobus/records.h"

namespace talvor::server::bus::testing {

inline sirdal::dravobus::Module booster(int64_t addr, int64_t typ, int64_t a, int64_t b) {
  return sirdal::dravobus::Module{
      .Address = addr,
      .Type = typ,
      .Booster = sirdal::dravobus::BoosterData{.ChannelA = a, .ChannelB = b}};
}

inline sirdal::dravobus::State zustand(std::vector<sirdal::dravobus::Module> module) {
  sirdal::dravobus::State st{.InterfaceID = "ost"};
  for (sirdal::dravobus::Module& m : module) st.Modules.push_back(std::move(m));
  return st;
}

}  // namespace talvor::server::bus::testing
