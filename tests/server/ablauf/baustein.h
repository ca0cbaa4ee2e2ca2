// The blocks the automation host's tests build their plans from.
#pragma once

#include <string>
#include <utility>

#include "ablauf/plan.h"

namespace talvor::server::testing {

// A block of the kind `art` on `objekt`, with its detail.
inline ablauf::Baustein baustein(std::string id, std::string art, std::string objekt = "",
                                 std::string detail = "") {
  ablauf::Baustein b;
  b.ID = std::move(id);
  b.Art = std::move(art);
  b.Objekt = std::move(objekt);
  b.Detail = std::move(detail);
  return b;
}

}  // namespace talvor::server::testing
