// The locomotives of a project by id, for a pass that looks many of them up: one sort instead of
// a walk over all locomotives per lookup. Valid while the locomotive list is unchanged.
#pragma once

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

#include "project/vehicles.h"

namespace talvor::project {

class LokIndex {
 public:
  LokIndex() = default;
  explicit LokIndex(const std::vector<Loco>& locos) { neu(locos); }

  // Indexes `locos` anew, keeping the storage of the last index: a pass that runs every tick
  // allocates nothing once it has seen the list.
  void neu(const std::vector<Loco>& locos) {
    loks_.clear();
    loks_.reserve(locos.size());
    for (const Loco& l : locos) loks_.push_back(&l);
    // Of equal ids the first in the list is found, as a walk would find it: the pointers keep
    // the list's order, so they break ties without the buffer of a stable sort.
    std::sort(loks_.begin(), loks_.end(), [](const Loco* a, const Loco* b) {
      const int c = a->ID.compare(b->ID);
      return c < 0 || (c == 0 && a < b);
    });
  }

  // The first locomotive with this id; null when none has it.
  const Loco* mit(std::string_view id) const {
    auto it = std::lower_bound(loks_.begin(), loks_.end(), id,
                               [](const Loco* l, std::string_view i) { return l->ID < i; });
    return it != loks_.end() && (*it)->ID == id ? *it : nullptr;
  }
  // The last one with this id.
  const Loco* letzteMit(std::string_view id) const {
    auto it = std::upper_bound(loks_.begin(), loks_.end(), id,
                               [](std::string_view i, const Loco* l) { return i < l->ID; });
    return it != loks_.begin() && (*std::prev(it))->ID == id ? *std::prev(it) : nullptr;
  }

 private:
  std::vector<const Loco*> loks_;
};

}  // namespace talvor::project
