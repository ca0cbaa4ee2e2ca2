// A map from names to values, ordered by name like std::map, whose lookup by name goes through a
// hash index kept beside the tree. The tick looks blocks up by name thousands of times; a tree
// walk over a thousand long-lived nodes costs a cache miss per level, the index one probe.
//
// It also carries a stand number of its set of entries (base::neuerStand): drawn anew whenever an
// entry is added or removed and whenever the whole map is replaced, not when a value is written
// in place. An equal number thus proves that every entry found before is still the map's node for
// its name, so pointers to the values may be kept between lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/standkarte.h"
#include "base/vorladen.h"

namespace talvor::base {

template <class V>
class SuchKarte {
 public:
  using Basis = std::map<std::string, V>;
  using key_type = std::string;
  using mapped_type = V;
  using value_type = typename Basis::value_type;
  using size_type = typename Basis::size_type;
  using iterator = typename Basis::iterator;
  using const_iterator = typename Basis::const_iterator;
  using reference = value_type&;
  using const_reference = const value_type&;

  SuchKarte() = default;
  SuchKarte(std::initializer_list<value_type> l) : m_(l) { neuAufbauen(); }
  // The index points into the tree's nodes: a copy indexes its own.
  SuchKarte(const SuchKarte& o) : m_(o.m_) { neuAufbauen(); }
  // A moved tree keeps its nodes, so the index moves with it.
  SuchKarte(SuchKarte&& o) noexcept
      : m_(std::move(o.m_)), fach_(std::move(o.fach_)), belegt_(o.belegt_) {
    o.m_.clear();
    o.fach_.clear();
    o.belegt_ = 0;
    o.gefuege_ = neuerStand();
  }
  SuchKarte& operator=(const SuchKarte& o) {
    if (this != &o) {
      m_ = o.m_;
      neuAufbauen();
    }
    return *this;
  }
  SuchKarte& operator=(SuchKarte&& o) noexcept {
    if (this != &o) {
      m_ = std::move(o.m_);
      fach_ = std::move(o.fach_);
      belegt_ = o.belegt_;
      gefuege_ = neuerStand();
      o.m_.clear();
      o.fach_.clear();
      o.belegt_ = 0;
      o.gefuege_ = neuerStand();
    }
    return *this;
  }

  // The stand number of the set of entries (see above).
  uint64_t gefuegeStand() const { return gefuege_; }

  // Read-only view for code that takes the plain map.
  const Basis& basis() const { return m_; }
  operator const Basis&() const { return m_; }  // NOLINT: read-only, keeps the index valid

  iterator begin() { return m_.begin(); }
  iterator end() { return m_.end(); }
  const_iterator begin() const { return m_.begin(); }
  const_iterator end() const { return m_.end(); }
  const_iterator cbegin() const { return m_.cbegin(); }
  const_iterator cend() const { return m_.cend(); }
  size_type size() const { return m_.size(); }
  bool empty() const { return m_.empty(); }

  iterator find(std::string_view k) {
    const Fach* f = suchen(k);
    return f ? f->it : m_.end();
  }
  const_iterator find(std::string_view k) const {
    const Fach* f = suchen(k);
    return f ? const_iterator(f->it) : m_.end();
  }
  bool contains(std::string_view k) const { return suchen(k) != nullptr; }
  size_type count(std::string_view k) const { return contains(k) ? 1 : 0; }
  V& at(std::string_view k) {
    const Fach* f = suchen(k);
    if (!f) throw std::out_of_range("SuchKarte::at");
    return f->it->second;
  }
  const V& at(std::string_view k) const {
    const Fach* f = suchen(k);
    if (!f) throw std::out_of_range("SuchKarte::at");
    return f->it->second;
  }

  V& operator[](const std::string& k) { return try_emplace(k).first->second; }
  V& operator[](std::string&& k) { return try_emplace(std::move(k)).first->second; }

  template <class K, class... A>
  std::pair<iterator, bool> try_emplace(K&& k, A&&... a) {
    if (const Fach* f = suchen(k)) return {f->it, false};
    auto r = m_.try_emplace(std::forward<K>(k), std::forward<A>(a)...);
    eintragen(r.first);
    return r;
  }
  template <class... A>
  std::pair<iterator, bool> emplace(A&&... a) {
    auto r = m_.emplace(std::forward<A>(a)...);
    if (r.second) eintragen(r.first);
    return r;
  }
  std::pair<iterator, bool> insert(const value_type& v) { return emplace(v); }
  std::pair<iterator, bool> insert(value_type&& v) { return emplace(std::move(v)); }
  template <class M>
  std::pair<iterator, bool> insert_or_assign(const std::string& k, M&& v) {
    auto r = m_.insert_or_assign(k, std::forward<M>(v));
    if (r.second) eintragen(r.first);
    return r;
  }

  size_type erase(std::string_view k) {
    auto it = find(k);
    if (it == m_.end()) return 0;
    erase(it);
    return 1;
  }
  iterator erase(const_iterator it) {
    austragen(it);
    return m_.erase(it);
  }
  iterator erase(iterator it) { return erase(const_iterator(it)); }
  void clear() {
    m_.clear();
    fach_.clear();
    belegt_ = 0;
    gefuege_ = neuerStand();
  }

  friend bool operator==(const SuchKarte& a, const SuchKarte& b) { return a.m_ == b.m_; }

  // Starts loading the index into the second-level cache, for a round of many lookups in a map
  // that is cold by then: its probes then find their slots in. Only a hint.
  void indexVorladen() const {
    bereichInL2Vorladen(fach_.data(), fach_.size() * sizeof(Fach));
  }

 private:
  // The lowest bit of a kept hash is set, so 0 marks an empty slot.
  struct Fach {
    size_t hash = 0;
    iterator it{};
    bool belegt() const { return hash != 0; }
  };

  static size_t hashVon(std::string_view k) { return std::hash<std::string_view>{}(k) | 1; }

  const Fach* suchen(std::string_view k) const {
    if (fach_.empty()) return nullptr;
    const size_t h = hashVon(k), maske = fach_.size() - 1;
    for (size_t i = h & maske;; i = (i + 1) & maske) {
      const Fach& f = fach_[i];
      if (!f.belegt()) return nullptr;
      if (f.hash == h && f.it->first == k) return &f;
    }
  }

  void setzen(size_t h, iterator it) {
    const size_t maske = fach_.size() - 1;
    size_t i = h & maske;
    while (fach_[i].belegt()) i = (i + 1) & maske;
    fach_[i] = Fach{h, it};
  }

  void eintragen(iterator it) {
    // At most half full, so a miss ends after a short run.
    if (2 * (belegt_ + 1) > fach_.size()) {
      size_t n = fach_.empty() ? 16 : fach_.size();
      while (2 * (belegt_ + 1) > n) n *= 2;
      std::vector<Fach> alt(n);
      alt.swap(fach_);
      for (const Fach& f : alt)
        if (f.belegt()) setzen(f.hash, f.it);
    }
    setzen(hashVon(it->first), it);
    ++belegt_;
    gefuege_ = neuerStand();
  }

  // Linear probing without tombstones: the entries after the hole move back where their run
  // allows, so every lookup still ends at the first free slot.
  void austragen(const_iterator it) {
    const size_t maske = fach_.size() - 1;
    size_t i = hashVon(it->first) & maske;
    while (!(fach_[i].belegt() && const_iterator(fach_[i].it) == it)) i = (i + 1) & maske;
    fach_[i] = Fach{};
    --belegt_;
    gefuege_ = neuerStand();
    for (size_t j = (i + 1) & maske; fach_[j].belegt(); j = (j + 1) & maske) {
      const size_t heim = fach_[j].hash & maske;
      // Slot j may move to the hole i when its home is not within (i, j] (cyclically).
      const bool zwischen = i <= j ? (heim > i && heim <= j) : (heim > i || heim <= j);
      if (zwischen) continue;
      fach_[i] = fach_[j];
      fach_[j] = Fach{};
      i = j;
    }
  }

  void neuAufbauen() {
    fach_.clear();
    belegt_ = 0;
    gefuege_ = neuerStand();
    for (auto it = m_.begin(); it != m_.end(); ++it) eintragen(it);
  }

  Basis m_;
  std::vector<Fach> fach_;
  size_t belegt_ = 0;
  uint64_t gefuege_ = neuerStand();
};

}  // namespace talvor::base
