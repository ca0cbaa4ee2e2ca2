// HTTP header fields with case-insensitive names, shaped like Go's http.Header.
//
// Names are stored in canonical form (canonicalKey: "content-type" -> "Content-Type",
// "x-dravo-sirdal-admin" -> "X-Dravo-Sirdal-Admin"); a name with a byte that may not stand in
// a field name is kept as given, like Go does. A name may carry several values in order.
// Iteration runs in ascending order of the canonical names, which is the order the server
// writes them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace talvor::http {

std::string canonicalKey(std::string_view name);

// True when every byte is a token character of RFC 7230 (what a field name may hold).
bool validFieldName(std::string_view name);

class Header {
 public:
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;

  // Replaces all values of the name.
  void set(std::string_view name, std::string value);
  void add(std::string_view name, std::string value);
  void del(std::string_view name);
  // The first value, or "" when there is none.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  // All values; empty when there are none.
  const std::vector<std::string>& values(std::string_view name) const;

  bool empty() const { return m_.empty(); }
  Map::const_iterator begin() const { return m_.begin(); }
  Map::const_iterator end() const { return m_.end(); }

  friend bool operator==(const Header&, const Header&) = default;

 private:
  // The values of the name, made empty when it has none yet.
  std::vector<std::string>& slot(std::string_view name);

  Map m_;
};

}  // namespace talvor::http
