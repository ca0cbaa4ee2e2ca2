/*
 * Stores header fields under canonical names, so lookups ignore case. Each access by name goes
 * through withCanonical, which forms the key and passes it to a lambda working on the map. slot
 * finds or creates an entry for set and add, drawing first on the emptied map nodes that recycle
 * put into spare_.
 */
#include "base/http/header.h"

#include <algorithm>
#include <array>
#include <span>

namespace talvor::http {
namespace {

// Built at compile time and indexed by unsigned byte; bytes from 128 up stay false.
constexpr std::array<bool, 256> kTokenTable = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

}  // namespace

bool validFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!kTokenTable[static_cast<unsigned char>(c)]) return false;
  return true;
}

namespace {

// Canonical case in place, for a name that is a valid field name.
void canonicalise(std::span<char> s) {
  // A letter is raised at the start and after each "-", and lowered elsewhere: "x-fOO" becomes
  // "X-Foo".
  bool upper = true;
  for (char& c : s) {
    if (upper && c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
}

// Runs f on the canonical form of the name; names as long as any in use are formed on the
// stack, so a lookup allocates nothing.
template <class F>
decltype(auto) withCanonical(std::string_view name, F&& f) {
  // The key handed to f lives only for this call, so f must not keep it. decltype(auto) passes a
  // reference result through uncopied.
  std::array<char, 64> buf;
  if (name.size() > buf.size() || !validFieldName(name)) {
    const std::string key = canonicalKey(name);
    return f(std::string_view(key));
  }
  std::copy(name.begin(), name.end(), buf.begin());
  std::span<char> s(buf.data(), name.size());
  canonicalise(s);
  return f(std::string_view(s.data(), s.size()));
}

}  // namespace

std::string canonicalKey(std::string_view name) {
  std::string s(name);
  if (validFieldName(name)) canonicalise(s);
  return s;
}

// The returned reference points into the map node and holds until that entry is removed.
HeaderValues& Header::slot(std::string_view name) {
  return withCanonical(name, [this](std::string_view key) -> HeaderValues& {
    auto it = m_.find(key);
    if (it != m_.end()) return it->second;
    if (spare_.empty()) return m_.emplace(std::string(key), HeaderValues()).first->second;
    Map::node_type n = std::move(spare_.back());
    spare_.pop_back();
    // A key may be changed only while its node is outside the map. The node still carries old
    // values, so they are cleared here. The insert cannot meet a duplicate, since find has just
    // failed.
    n.key().assign(key);
    n.mapped().clear();
    return m_.insert(std::move(n)).position->second;
  });
}

void Header::recycle() {
  // As many as an answer of this server sets; beyond that they go.
  constexpr size_t kKept = 16;
  // extract unhooks the node without freeing it; nodes beyond the cap are freed as n goes out of
  // scope.
  while (!m_.empty()) {
    Map::node_type n = m_.extract(m_.begin());
    if (spare_.size() < kKept) spare_.push_back(std::move(n));
  }
}

void Header::set(std::string_view name, std::string value) {
  // value is the function's own string, so clearing the slot cannot destroy it, even if it was
  // copied from this very entry.
  HeaderValues& v = slot(name);
  v.clear();
  v.push_back(std::move(value));
}

void Header::add(std::string_view name, std::string value) {
  slot(name).push_back(std::move(value));
}

void Header::del(std::string_view name) {
  withCanonical(name, [this](std::string_view key) {
    // The node is freed here, not kept in spare_.
    if (auto it = m_.find(key); it != m_.end()) m_.erase(it);
  });
}

// An absent name and an empty first value both give ""; has() tells them apart.
std::string Header::get(std::string_view name) const {
  const HeaderValues& v = values(name);
  return v.empty() ? std::string() : v.front();
}

bool Header::has(std::string_view name) const {
  return withCanonical(name, [this](std::string_view key) { return m_.contains(key); });
}

const HeaderValues& Header::values(std::string_view name) const {
  // Static, so the reference returned for an absent name stays valid.
  static const HeaderValues kNone;
  // Without the explicit return type the lambda would return a copy, and the caller's reference
  // would dangle.
  return withCanonical(name, [this](std::string_view key) -> const HeaderValues& {
    auto it = m_.find(key);
    return it == m_.end() ? kNone : it->second;
  });
}

}  // namespace talvor::http
