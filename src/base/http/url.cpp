/*
 * Takes request targets and query strings apart and puts escaped text and canonical paths
 * together. Parsing splits at the delimiters first and percent-decodes the pieces afterwards, so
 * an escaped "?", "&" or "=" is data and never a separator. Path and query variants share one
 * decoder and one encoder, which differ in how they treat a blank and "+". A bad escape fails a
 * whole request target but costs a query only the pair it stands in.
 */
#include "base/http/url.h"

#include <vector>

namespace talvor::http {
namespace {

// Returns 0 to 15, or -1 for a character that is no hex digit; unescape relies on the -1 to reject
// an escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

base::Result<std::string> unescape(std::string_view s, bool plusIsBlank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // The length test comes first, so a cut-off escape such as "%4" at the end is refused before
      // the missing digit would be read.
      if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) {
        std::string bad(s.substr(i, 3));
        return base::fail("invalid URL escape \"" + bad + "\"");
      }
      // "%2F" gives 2 * 16 + 15 = 47, which is "/". The result is a raw byte; whether the bytes
      // form valid UTF-8 is not checked.
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

base::Result<std::string> queryUnescape(std::string_view s) { return unescape(s, true); }
base::Result<std::string> pathUnescape(std::string_view s) { return unescape(s, false); }

base::Result<URL> parseRequestTarget(std::string_view target) {
  URL u;
  if (target.empty()) return base::fail("empty url");
  if (target == "*") {
    u.path = "*";
    return u;
  }
  std::string_view rest = target;
  if (rest[0] != '/') {
    size_t scheme = rest.find("://");
    if (scheme == std::string_view::npos || scheme == 0)
      return base::fail("invalid URI for request");
    rest = rest.substr(scheme + 3);
    size_t slash = rest.find_first_of("/?");
    u.host = std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  std::string_view rawPath = rest;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    rawPath = rest.substr(0, q);
    u.rawQuery = std::string(rest.substr(q + 1));
  }
  if (rawPath.empty()) rawPath = "/";
  auto p = pathUnescape(rawPath);
  if (!p) return base::fail(p.error());
  u.path = std::move(*p);
  return u;
}

std::string Values::get(std::string_view key) const {
  auto it = m_.find(key);
  return it == m_.end() || it->second.empty() ? std::string() : it->second.front();
}

bool Values::has(std::string_view key) const { return m_.find(key) != m_.end(); }

const std::vector<std::string>& Values::values(std::string_view key) const {
  // Callers get a reference, so a missing key needs an empty vector that outlives the call.
  static const std::vector<std::string> kNone;
  auto it = m_.find(key);
  return it == m_.end() ? kNone : it->second;
}

void Values::add(std::string key, std::string value) {
  m_[std::move(key)].push_back(std::move(value));
}

void Values::set(std::string key, std::string value) { m_[std::move(key)] = {std::move(value)}; }

Values parseQuery(std::string_view raw) {
  Values v;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // Empty pairs come from doubled or outer "&", as in "a=1&&b=2".
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    // Only the first "=" separates: "a=b=c" gives key "a" and value "b=c", while "a" alone gets an
    // empty value.
    size_t eq = pair.find('=');
    auto key = queryUnescape(pair.substr(0, eq));
    auto value =
        queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) continue;
    v.add(std::move(*key), std::move(*value));
  }
  return v;
}

namespace {

// Percent-encodes every byte outside the letters, digits and `keep`; a blank becomes "+" when
// `plus` is set.
std::string escapeMit(std::string_view s, std::string_view keep, bool plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    // Where char is signed, bytes from 0x80 up are negative, and shifting one would index before
    // kHex. As unsigned, 0xE9 becomes "%E9".
    auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
        keep.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else if (plus && c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

}  // namespace

std::string pathEscape(std::string_view s) { return escapeMit(s, "-._~!$&'()*+,;=:@/", false); }

std::string queryEscape(std::string_view s) { return escapeMit(s, "-._~", true); }

std::string cleanPath(std::string_view p) {
  if (p.empty()) return "/";
  bool trailing = p.back() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The bound includes p.size() so that i can stand just past a final "/"; that yields one empty
  // element, which is skipped.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view el = p.substr(i, j - i);
    if (el == "..") {
      // A ".." with nothing left to remove is dropped, so the result cannot climb above the root:
      // "/../a/./b/../c/" becomes "/a/c/".
      if (!parts.empty()) parts.pop_back();
    } else if (!el.empty() && el != ".") {
      parts.push_back(el);
    }
    i = j + 1;
  }
  std::string out;
  for (std::string_view el : parts) out.append("/").append(el);
  if (out.empty()) return "/";
  if (trailing) out.push_back('/');
  return out;
}

}  // namespace talvor::http
