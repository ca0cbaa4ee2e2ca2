// The parts of a request target that handlers use, and the query parser, after Go's net/url.
//
// parseRequestTarget accepts the origin form "/path?query", the absolute form
// "http://host/path?query" (its host is returned too) and "*". The path is percent-decoded
// ("+" stays "+"); a malformed escape is an error. The raw query stays as sent; parseQuery
// splits it into Values the way url.ParseQuery does ("+" is a blank, pairs with a bad escape
// or a ";" are skipped).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace talvor::http {

struct URL {
  std::string path;      // decoded
  std::string rawQuery;  // without "?"
  std::string host;      // only from an absolute-form target
};

base::Result<URL> parseRequestTarget(std::string_view target);

class Values {
 public:
  // The first value, or "" when there is none.
  std::string get(std::string_view key) const;
  bool has(std::string_view key) const;
  const std::vector<std::string>& values(std::string_view key) const;
  void add(std::string key, std::string value);
  void set(std::string key, std::string value);
  bool empty() const { return m_.empty(); }
  auto begin() const { return m_.begin(); }
  auto end() const { return m_.end(); }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> m_;
};

Values parseQuery(std::string_view rawQuery);

// Percent-decoding: in a query "+" is a blank, in a path it is itself.
base::Result<std::string> queryUnescape(std::string_view s);
base::Result<std::string> pathUnescape(std::string_view s);

// Percent-encodes what may not stand in a URL path as it is ("/" stays).
std::string pathEscape(std::string_view s);
// Go's QueryEscape: a query component, a blank as "+", all but letters, digits and "-._~"
// percent-encoded.
std::string queryEscape(std::string_view s);

// The canonical form of a path, as the multiplexer redirects to it: one leading "/", no "."
// or ".." elements, no doubled "/", a trailing "/" kept.
std::string cleanPath(std::string_view p);

}  // namespace talvor::http
