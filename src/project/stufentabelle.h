// A curve's table by speed step (decimal text, "1" upward), with a stand number that proves it
// unchanged.
//
// The table is private: every access that can change it draws a fresh number from one counter
// of the program, every const access leaves the number as it is. Two equal numbers are therefore
// the same table in the same state, and a reader that kept a result together with the number can
// reuse it without walking the table. A writer that forgot to renew the number cannot be
// written: there is no way to the table that does not renew it.
//
// Mutable iterators renew the number when they are taken, not when they are written through:
// they must not outlive the locked stretch they were taken in (the central lock, for a curve of
// the project), and no reader may keep a number across a stretch that holds one.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/standkarte.h"

namespace talvor::json {
class Encoder;
class Decoder;
class Node;
}  // namespace talvor::json

namespace talvor::project {

// The number and its rules are those of base::StandKarte; unlike it, the table also hands out
// mutable iterators (renewing the number when taken), as the curve's writers walk it that way.
template <class T>
class StufenTabelle {
 public:
  using Karte = json::Map<std::string, T>;
  using key_type = typename Karte::key_type;
  using mapped_type = typename Karte::mapped_type;
  using value_type = typename Karte::value_type;
  using size_type = typename Karte::size_type;
  using iterator = typename Karte::iterator;
  using const_iterator = typename Karte::const_iterator;

  StufenTabelle() = default;
  StufenTabelle(const Karte& k) : k_(k) {}  // NOLINT: a plain table is taken as it is
  StufenTabelle(Karte&& k) : k_(std::move(k)) {}  // NOLINT
  StufenTabelle(std::initializer_list<value_type> l) : k_(Karte(l)) {}
  // An empty table that is written "{}".
  static StufenTabelle makeEmpty() { return StufenTabelle(Karte::makeEmpty()); }

  uint64_t stand() const { return k_.stand(); }
  // The entries `setzen` wrote since stand `seit`, as base::StandKarte keeps them.
  bool gesetztSeit(uint64_t seit, std::vector<const_iterator>& aus) const {
    return k_.gesetztSeit(seit, aus);
  }

  // --- Reading: the number stays ---
  const Karte& karte() const { return k_.basis(); }
  const_iterator begin() const { return karte().begin(); }
  const_iterator end() const { return karte().end(); }
  const_iterator cbegin() const { return karte().cbegin(); }
  const_iterator cend() const { return karte().cend(); }
  auto rbegin() const { return karte().rbegin(); }
  auto rend() const { return karte().rend(); }
  const_iterator find(const std::string& k) const { return karte().find(k); }
  const_iterator lower_bound(const std::string& k) const { return karte().lower_bound(k); }
  const_iterator upper_bound(const std::string& k) const { return karte().upper_bound(k); }
  const T& at(const std::string& k) const { return karte().at(k); }
  size_type size() const { return karte().size(); }
  bool empty() const { return karte().empty(); }
  bool isNull() const { return karte().isNull(); }
  bool contains(const std::string& k) const { return karte().contains(k); }
  size_type count(const std::string& k) const { return karte().count(k); }
  // Content and null flag as json::Map compares them; the numbers do not count.
  friend bool operator==(const StufenTabelle& a, const StufenTabelle& b) {
    return a.karte() == b.karte();
  }

  // --- Changing: each renews the number ---
  // For the codec and writers that need the whole map.
  Karte& aendern() { return k_.aendern(); }
  T& operator[](const std::string& k) { return aendern()[k]; }
  T& operator[](std::string&& k) { return aendern()[std::move(k)]; }
  iterator begin() { return aendern().begin(); }
  iterator end() { return aendern().end(); }
  auto rbegin() { return aendern().rbegin(); }
  auto rend() { return aendern().rend(); }
  iterator find(const std::string& k) { return aendern().find(k); }
  iterator lower_bound(const std::string& k) { return aendern().lower_bound(k); }
  iterator upper_bound(const std::string& k) { return aendern().upper_bound(k); }
  T& at(const std::string& k) { return aendern().at(k); }
  template <class... A>
  auto emplace(A&&... a) {
    return aendern().emplace(std::forward<A>(a)...);
  }
  template <class... A>
  auto try_emplace(A&&... a) {
    return aendern().try_emplace(std::forward<A>(a)...);
  }
  auto insert(const value_type& v) { return aendern().insert(v); }
  auto insert(value_type&& v) { return aendern().insert(std::move(v)); }
  template <class... A>
  auto insert(A&&... a) {
    return aendern().insert(std::forward<A>(a)...);
  }
  template <class... A>
  auto insert_or_assign(A&&... a) {
    return aendern().insert_or_assign(std::forward<A>(a)...);
  }
  size_type erase(const std::string& k) { return aendern().erase(k); }
  iterator erase(iterator it) { return aendern().erase(it); }
  iterator erase(const_iterator it) { return aendern().erase(it); }
  // The value of an entry found by a lookup: a reader of the table sees which entry changed.
  template <class W>
  void setzen(const_iterator it, W&& w) {
    k_.setzen(it, std::forward<W>(w));
  }
  template <class F>
  void setzenMit(const_iterator it, F&& f) {
    k_.setzenMit(it, std::forward<F>(f));
  }
  void clear() { aendern().clear(); }
  void setNull() { aendern().setNull(); }
  void setNotNull() { aendern().setNotNull(); }
  // The same, drawing a number only when the table was null: a reader of the entries written
  // by `setzen` then still sees all that changed.
  void nichtNull() { k_.nichtNull(); }

 private:
  base::StandKarte<Karte> k_;
};

// The codec is that of the map; decoding renews the number.
template <class T>
void encodeValue(json::Encoder& e, const StufenTabelle<T>& t) {
  encodeValue(e, t.karte());
}
template <class T>
void decodeValue(json::Decoder& d, const json::Node& n, StufenTabelle<T>& t) {
  decodeValue(d, n, t.aendern());
}

}  // namespace talvor::project

namespace talvor::json::detail {
// The decoder shapes the table's values like those of the map it holds.
template <class T>
struct IsMap;
template <class T>
struct IsMap<project::StufenTabelle<T>> : std::true_type {
  using Inner = T;
};
}  // namespace talvor::json::detail
