// The locomotives of a project by id, for a pass that looks many of them up: one sort instead of
// a walk over all locomotives per lookup. Valid while the locomotive list is unchanged.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

#include "project/vehicles.h"

namespace talvor::project {

class LokIndex {
 public:
  explicit LokIndex(const std::vector<Loco>& locos) {
    loks_.reserve(locos.size());
    for (const Loco& l : locos) loks_.push_back(&l);
    // Stable: of equal ids the first in the list is found, as a walk would find it.
    std::stable_sort(loks_.begin(), loks_.end(),
                     [](const Loco* a, const Loco* b) { return a->ID < b->ID; });
  }

  // The first locomotive with this id; null when none has it.
  const Loco* mit(std::string_view id) const {
    auto it = std::lower_bound(loks_.begin(), loks_.end(), id,
                               [](const Loco* l, std::string_view i) { return l->ID < i; });
    return it != loks_.end() && (*it)->ID == id ? *it : nullptr;
  }

 private:
  std::vector<const Loco*> loks_;
};

}  // namespace talvor::project
