// The elements of a project list by id (locomotives, trains), for a pass that looks many of them
// up: one sort instead of a walk over the whole list per lookup. Valid while the list is
// unchanged.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "project/vehicles.h"

namespace talvor::project {

template <class T>
class IdIndex {
 public:
  IdIndex() = default;
  explicit IdIndex(const std::vector<T>& liste) { neu(liste); }

  // Indexes `liste` anew, keeping the storage of the last index: a pass that runs every tick
  // allocates nothing once it has seen the list. A list still made of the same elements whose
  // ids still stand in the kept order is not sorted again: that order is the one a sort makes.
  void neu(const std::vector<T>& liste) {
    if (giltFuer(liste)) return;
    ++stand_;
    elemente_.clear();
    elemente_.reserve(liste.size());
    for (const T& e : liste) elemente_.push_back(&e);
    std::sort(elemente_.begin(), elemente_.end(), vor);
    ids_.resize(elemente_.size());
    for (size_t i = 0; i < elemente_.size(); ++i) ids_[i] = elemente_[i]->ID;
  }

  // Counts the times the index was made anew: while it holds, `mit` of an id answers as it did.
  uint64_t stand() const { return stand_; }

  // The first element with this id; null when none has it. The search reads the kept ids side
  // by side, not the elements.
  const T* mit(std::string_view id) const {
    auto it = std::lower_bound(ids_.begin(), ids_.end(), id,
                               [](const std::string& l, std::string_view i) { return l < i; });
    return it != ids_.end() && *it == id ? elemente_[static_cast<size_t>(it - ids_.begin())]
                                         : nullptr;
  }
  // The last one with this id.
  const T* letzteMit(std::string_view id) const {
    auto it = std::upper_bound(ids_.begin(), ids_.end(), id,
                               [](std::string_view i, const std::string& l) { return i < l; });
    return it != ids_.begin() && *std::prev(it) == id
               ? elemente_[static_cast<size_t>(std::prev(it) - ids_.begin())]
               : nullptr;
  }

 private:
  // Of equal ids the first in the list is found, as a walk would find it: the pointers keep
  // the list's order, so they break ties without the buffer of a stable sort.
  static bool vor(const T* a, const T* b) {
    const int c = a->ID.compare(b->ID);
    return c < 0 || (c == 0 && a < b);
  }

  // The kept pointers are exactly the list's elements (same storage, same length: the index
  // holds each element once) and each still has its kept id. The kept ids and pointers are the
  // index's own, put in order when it was made, so they are still in order.
  bool giltFuer(const std::vector<T>& liste) const {
    if (elemente_.empty() || elemente_.size() != liste.size()) return false;
    const std::less<const T*> kleiner;
    const T* anfang = liste.data();
    const T* ende = anfang + liste.size();
    for (size_t i = 0; i < elemente_.size(); ++i) {
      if (kleiner(elemente_[i], anfang) || !kleiner(elemente_[i], ende)) return false;
      if (elemente_[i]->ID != ids_[i]) return false;
    }
    assert(std::is_sorted(elemente_.begin(), elemente_.end(), vor));
    return true;
  }

  std::vector<const T*> elemente_;
  // The ids of `elemente_`, in its order.
  std::vector<std::string> ids_;
  uint64_t stand_ = 0;
};

// One element looked up in an index and kept: asked every tick for the same id, it is searched
// again only when the index was made anew or another id is asked.
template <class T>
class IdGemerkt {
 public:
  const T* mit(const IdIndex<T>& index, const std::string& id) {
    if (stand_ != index.stand() || id_ != id) {
      element_ = index.mit(id);
      stand_ = index.stand();
      id_ = id;
    }
    assert(element_ == index.mit(id));
    return element_;
  }
  // The element kept by the last `mit`, for a hint to load it early.
  const T* gemerkt() const { return element_; }
  // The id the last `mit` was asked for: while the index holds, the kept element's id.
  const std::string& gefragt() const { return id_; }

 private:
  uint64_t stand_ = 0;
  std::string id_;
  const T* element_ = nullptr;
};

// Classes of their own, so that headers can declare them ahead.
class LokIndex : public IdIndex<Loco> {
 public:
  using IdIndex<Loco>::IdIndex;
};
class ZugIndex : public IdIndex<Train> {
 public:
  using IdIndex<Train>::IdIndex;
};

}  // namespace talvor::project
