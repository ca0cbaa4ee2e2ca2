// HTTP header fields with case-insensitive names, shaped like Go's http.Header.
//
// Names are stored in canonical form (canonicalKey: "content-type" -> "Content-Type",
// "x-dravo-sirdal-admin" -> "X-Dravo-Sirdal-Admin"); a name with a byte that may not stand in
// a field name is kept as given, like Go does. A name may carry several values in order.
// Iteration runs in ascending order of the canonical names, which is the order the server
// writes them. recycle() empties a header and keeps the room of its entries for the names set
// later, so that a header used for answer after answer costs no allocation of its own; a copy
// takes the fields only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace talvor::http {

std::string canonicalKey(std::string_view name);

// True when every byte is a token character of RFC 7230 (what a field name may hold).
bool validFieldName(std::string_view name);

// The values of one name, in order. The first is held in place: nearly every name has one,
// and then it costs no list of its own.
class HeaderValues {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;

    const_iterator() = default;
    const_iterator(const HeaderValues* v, size_t i) : v_(v), i_(i) {}
    reference operator*() const { return (*v_)[i_]; }
    pointer operator->() const { return &(*v_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator t = *this;
      ++i_;
      return t;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    const HeaderValues* v_ = nullptr;
    size_t i_ = 0;
  };
  using iterator = const_iterator;
  using value_type = std::string;

  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const std::string& front() const { return first_; }
  const std::string& operator[](size_t i) const { return i == 0 ? first_ : more_[i - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, n_}; }

  void push_back(std::string v) {
    if (n_ == 0)
      first_ = std::move(v);
    else
      more_.push_back(std::move(v));
    ++n_;
  }
  void clear() {
    first_.clear();
    more_.clear();
    n_ = 0;
  }

  friend bool operator==(const HeaderValues&, const HeaderValues&) = default;
  friend bool operator==(const HeaderValues& a, const std::vector<std::string>& b) {
    return std::ranges::equal(a, b);
  }

 private:
  std::string first_;
  std::vector<std::string> more_;
  size_t n_ = 0;
};

class Header {
 public:
  using Map = std::map<std::string, HeaderValues, std::less<>>;

  Header() = default;
  Header(const Header& o) : m_(o.m_) {}
  Header& operator=(const Header& o) {
    m_ = o.m_;
    return *this;
  }
  Header(Header&&) = default;
  Header& operator=(Header&&) = default;

  // Replaces all values of the name.
  void set(std::string_view name, std::string value);
  void add(std::string_view name, std::string value);
  void del(std::string_view name);
  // The first value, or "" when there is none.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  // All values; empty when there are none.
  const HeaderValues& values(std::string_view name) const;

  bool empty() const { return m_.empty(); }
  Map::const_iterator begin() const { return m_.begin(); }
  Map::const_iterator end() const { return m_.end(); }

  friend bool operator==(const Header& a, const Header& b) { return a.m_ == b.m_; }

  void recycle();

 private:
  // The values of the name, made empty when it has none yet.
  HeaderValues& slot(std::string_view name);

  Map m_;
  std::vector<Map::node_type> spare_;  // emptied entries, for the next names
};

}  // namespace talvor::http
