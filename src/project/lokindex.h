// The locomotives of a project by id, for a pass that looks many of them up: one sort instead of
// a walk over all locomotives per lookup. Valid while the locomotive list is unchanged.
#pragma once

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "project/vehicles.h"

namespace talvor::project {

class LokIndex {
 public:
  LokIndex() = default;
  explicit LokIndex(const std::vector<Loco>& locos) { neu(locos); }

  // Indexes `locos` anew, keeping the storage of the last index: a pass that runs every tick
  // allocates nothing once it has seen the list. A list still made of the same elements whose
  // ids still stand in the kept order is not sorted again: that order is the one a sort makes.
  void neu(const std::vector<Loco>& locos) {
    if (giltFuer(locos)) return;
    loks_.clear();
    loks_.reserve(locos.size());
    for (const Loco& l : locos) loks_.push_back(&l);
    std::sort(loks_.begin(), loks_.end(), vor);
    ids_.resize(loks_.size());
    for (size_t i = 0; i < loks_.size(); ++i) ids_[i] = loks_[i]->ID;
  }

  // The first locomotive with this id; null when none has it. The search reads the kept ids
  // side by side, not the locomotives.
  const Loco* mit(std::string_view id) const {
    auto it = std::lower_bound(ids_.begin(), ids_.end(), id,
                               [](const std::string& l, std::string_view i) { return l < i; });
    return it != ids_.end() && *it == id ? loks_[static_cast<size_t>(it - ids_.begin())] : nullptr;
  }
  // The last one with this id.
  const Loco* letzteMit(std::string_view id) const {
    auto it = std::upper_bound(ids_.begin(), ids_.end(), id,
                               [](std::string_view i, const std::string& l) { return i < l; });
    return it != ids_.begin() && *std::prev(it) == id
               ? loks_[static_cast<size_t>(std::prev(it) - ids_.begin())]
               : nullptr;
  }

 private:
  // Of equal ids the first in the list is found, as a walk would find it: the pointers keep
  // the list's order, so they break ties without the buffer of a stable sort.
  static bool vor(const Loco* a, const Loco* b) {
    const int c = a->ID.compare(b->ID);
    return c < 0 || (c == 0 && a < b);
  }

  // The kept pointers are exactly the list's elements (same storage, same length: the index
  // holds each element once), each still has its kept id, and those are still strictly ordered.
  bool giltFuer(const std::vector<Loco>& locos) const {
    if (loks_.empty() || loks_.size() != locos.size()) return false;
    const std::less<const Loco*> kleiner;
    const Loco* anfang = locos.data();
    const Loco* ende = anfang + locos.size();
    for (size_t i = 0; i < loks_.size(); ++i) {
      if (kleiner(loks_[i], anfang) || !kleiner(loks_[i], ende)) return false;
      if (loks_[i]->ID != ids_[i]) return false;
      if (i > 0) {
        const int c = ids_[i - 1].compare(ids_[i]);
        if (!(c < 0 || (c == 0 && loks_[i - 1] < loks_[i]))) return false;
      }
    }
    return true;
  }

  std::vector<const Loco*> loks_;
  // The ids of `loks_`, in its order.
  std::vector<std::string> ids_;
};

}  // namespace talvor::project
