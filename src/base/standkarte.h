// A map that carries a stand number: every access that can write draws a fresh number from one
// counter of the process, and so do construction, copy and assignment. Two equal numbers thus
// prove the same content without comparing it, and a writer cannot forget to say that it wrote:
// the map is private, and every way to change it goes through a call that draws.
//
// Lookups and walks hand out const iterators only, also on a map that is not const: a reader
// does not spoil the number. `setzen` writes a value through such an iterator.
//
// The map also keeps which entries `setzen` wrote since the last other write (up to kBuch of
// them): a reader that saw an earlier stand then looks at those entries alone instead of walking
// the whole map again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

namespace talvor::base {

// A stand number never handed out before in this process; the first is 1.
inline uint64_t neuerStand() {
  static std::atomic<uint64_t> zaehler{0};
  return zaehler.fetch_add(1, std::memory_order_relaxed) + 1;
}

template <class M>
class StandKarte {
 public:
  using Basis = M;
  using key_type = typename M::key_type;
  using mapped_type = typename M::mapped_type;
  using value_type = typename M::value_type;
  using size_type = typename M::size_type;
  using const_iterator = typename M::const_iterator;
  using iterator = const_iterator;

  StandKarte() = default;
  StandKarte(std::initializer_list<value_type> l) : m_(l) {}
  StandKarte(const M& m) : m_(m) {}  // NOLINT: a plain map is taken as it is
  StandKarte(M&& m) : m_(std::move(m)) {}  // NOLINT
  StandKarte(const StandKarte& o) : m_(o.m_) {}
  StandKarte(StandKarte&& o) noexcept : m_(std::move(o.m_)) { o.ziehen(); }
  StandKarte& operator=(const StandKarte& o) {
    ziehen();
    m_ = o.m_;
    return *this;
  }
  StandKarte& operator=(StandKarte&& o) noexcept {
    ziehen();
    o.ziehen();
    m_ = std::move(o.m_);
    return *this;
  }
  StandKarte& operator=(std::initializer_list<value_type> l) {
    ziehen();
    m_ = l;
    return *this;
  }

  static constexpr size_t kBuch = 64;

  // The number of the content; equal numbers, equal content.
  uint64_t stand() const { return stand_; }

  // Appends to `aus` the entries whose values `setzen` wrote since the map had stand `seit`,
  // oldest first (an entry may come more than once; each holds its value of now). False when
  // that is not known: the map never had that stand, or wrote otherwise since, or wrote more
  // entries since than it keeps. Nothing is appended then.
  bool gesetztSeit(uint64_t seit, std::vector<const_iterator>& aus) const {
    if (seit == stand_) return true;
    // The numbers before the writes rise along the record.
    for (size_t i = buch_.size(); i-- > 0;) {
      if (buch_[i].vor < seit) return false;
      if (buch_[i].vor != seit) continue;
      for (size_t j = i; j < buch_.size(); ++j) aus.push_back(buch_[j].it);
      return true;
    }
    return false;
  }

  const M& basis() const { return m_; }
  operator const M&() const { return m_; }  // NOLINT: read-only, keeps the number true

  const_iterator begin() const { return m_.begin(); }
  const_iterator end() const { return m_.end(); }
  const_iterator cbegin() const { return m_.cbegin(); }
  const_iterator cend() const { return m_.cend(); }
  size_type size() const { return m_.size(); }
  bool empty() const { return m_.empty(); }
  template <class K>
  const_iterator find(const K& k) const {
    return m_.find(k);
  }
  template <class K>
  bool contains(const K& k) const {
    return m_.find(k) != m_.end();
  }
  template <class K>
  size_type count(const K& k) const {
    return m_.count(k);
  }
  template <class K>
  const_iterator lower_bound(const K& k) const {
    return m_.lower_bound(k);
  }
  template <class K>
  const_iterator upper_bound(const K& k) const {
    return m_.upper_bound(k);
  }
  auto rbegin() const { return m_.rbegin(); }
  auto rend() const { return m_.rend(); }
  const mapped_type& at(const key_type& k) const { return m_.at(k); }
  auto key_comp() const { return m_.key_comp(); }

  // Writing. A reference handed out must not be kept past the stretch it was taken in: a write
  // through it later would not draw.
  mapped_type& operator[](const key_type& k) {
    ziehen();
    return m_[k];
  }
  mapped_type& operator[](key_type&& k) {
    ziehen();
    return m_[std::move(k)];
  }
  // The value of an entry found by a lookup.
  template <class W>
  void setzen(const_iterator it, W&& w) {
    wertZumSetzen(it) = std::forward<W>(w);
  }
  // The same, the value changed in place by `f`.
  template <class F>
  void setzenMit(const_iterator it, F&& f) {
    std::forward<F>(f)(wertZumSetzen(it));
  }
  template <class... A>
  auto emplace(A&&... a) {
    ziehen();
    return m_.emplace(std::forward<A>(a)...);
  }
  template <class... A>
  auto try_emplace(A&&... a) {
    ziehen();
    return m_.try_emplace(std::forward<A>(a)...);
  }
  template <class... A>
  auto insert_or_assign(A&&... a) {
    ziehen();
    return m_.insert_or_assign(std::forward<A>(a)...);
  }
  template <class K>
  size_type erase(const K& k) {
    ziehen();
    return m_.erase(k);
  }
  const_iterator erase(const_iterator it) {
    ziehen();
    return m_.erase(it);
  }
  void clear() {
    ziehen();
    m_.clear();
  }
  void swap(M& m) {
    ziehen();
    m_.swap(m);
  }
  // The null flag of a map that has one (json::Map): an empty map is written "null" or "{}".
  bool isNull() const requires requires(const M& m) { m.isNull(); }
  { return m_.isNull(); }
  void setNull() requires requires(M& m) { m.setNull(); }
  {
    ziehen();
    m_.setNull();
  }
  // Clears the null flag (for a map that has one) and draws only where that shows: the flag
  // counts on an empty map alone, and every write that can empty one draws.
  void nichtNull() {
    if (m_.isNull()) ziehen();
    m_.setNotNull();
  }
  // The map itself, for a writer that needs all of it; the number is drawn at the call.
  M& aendern() {
    ziehen();
    return m_;
  }

  friend bool operator==(const StandKarte& a, const StandKarte& b) { return a.m_ == b.m_; }
  friend bool operator==(const StandKarte& a, const M& b) { return a.m_ == b; }

 private:
  mapped_type& wertZumSetzen(const_iterator it) {
    // The record follows on from the stand before, so it stays: no entry comes or goes.
    if (buch_.size() == kBuch) buch_.erase(buch_.begin(), buch_.begin() + kBuch / 2);
    if (buch_.capacity() < kBuch) buch_.reserve(kBuch);
    buch_.push_back({stand_, it});
    stand_ = neuerStand();
    // Erasing the empty range at `it` is how a map hands out its own iterator for a const one.
    return m_.erase(it, it)->second;
  }

  // One write by `setzen`: the stand before it and the entry.
  struct gesetzt {
    uint64_t vor;
    const_iterator it;
  };

  void ziehen() {
    stand_ = neuerStand();
    buch_.clear();
  }

  M m_;
  uint64_t stand_ = neuerStand();
  // Not copied: its iterators point into this map's nodes.
  std::vector<gesetzt> buch_;
};

}  // namespace talvor::base
