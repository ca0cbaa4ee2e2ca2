#include "base/text_trim.h"

#include <array>
#include <charconv>

namespace talvor::base {
namespace {

// The Unicode white space beyond ASCII, as UTF-8 sequences.
constexpr std::array<std::string_view, 19> kUnicodeSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

bool asciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Length of the white space at the front (or, with back, at the end) of s; 0 when none.
size_t spaceAt(std::string_view s, bool back) {
  if (s.empty()) return 0;
  const char c = back ? s.back() : s.front();
  if (asciiSpace(c)) return 1;
  // Every other space is a multi-byte sequence, whose bytes all lie above 0x7F.
  if (static_cast<unsigned char>(c) < 0x80) return 0;
  for (std::string_view u : kUnicodeSpaces) {
    if (back ? s.ends_with(u) : s.starts_with(u)) return u.size();
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (size_t n = spaceAt(s, false)) s.remove_prefix(n);
  while (size_t n = spaceAt(s, true)) s.remove_suffix(n);
  return s;
}

std::optional<int64_t> parseDecimal(std::string_view s) {
  bool negativ = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kGrenze = uint64_t{1} << 63;  // |INT64_MIN|
  if (v > (negativ ? kGrenze : kGrenze - 1)) return std::nullopt;
  return negativ ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

}  // namespace talvor::base
