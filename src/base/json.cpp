// Free JSON values, numbers held as text, UTF-8 reading and Base64.
#include "base/json.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "base/json_internal.h"
#include "base/strings.h"

namespace talvor::json {

// Returns nullptr both for a missing key and for a value that is no object. Otherwise the pointer
// refers to the member itself, not to a copy.
const Value* Value::find(std::string_view key) const {
  if (!isObject()) return nullptr;
  const Object& o = asObject();
  // The object's map takes only whole strings: a key past the short-string room would cost an
  // allocation per lookup, so the thread keeps one.
  thread_local std::string schluessel;
  schluessel.assign(key);
  auto it = o.find(schluessel);
  return it == o.end() ? nullptr : &it->second;
}

Value& Value::operator[](const std::string& key) {
  // A null value turns into an empty object on first use, so nested members can be assigned
  // without creating their parents.
  if (isNull()) v_ = Object{};
  return asObject()[key];
}

// Strings go through parseFloat, so "1.5" counts as a number, and "inf" or "nan" can bring back a
// value that is not finite.
std::optional<double> numericValue(const Value& v) {
  if (v.isNumber()) return v.asNumber();
  if (v.isString()) return detail::parseFloat(v.asString(), 64);
  return std::nullopt;
}

namespace detail {

// Reads one code point and the number of bytes it takes; n must be at least 1, since p[0] is read
// unchecked. The bytes E2 82 AC give 0x2000 | 0x80 | 0x2C = 0x20AC with length 3.
Rune decodeRune(const unsigned char* p, size_t n) {
  // Malformed input uses up one byte, so a caller that advances by the length always moves on and
  // can pick up again at the next byte.
  constexpr Rune kBad{-1, 1};
  unsigned char b = p[0];
  if (b < 0x80) return {b, 1};
  // Tests the index against n before it reads, so a sequence cut off by the end of the input
  // counts as malformed.
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (b >= 0xC2 && b <= 0xDF) {
    if (!cont(1)) return kBad;
    return {static_cast<int32_t>((b & 0x1F) << 6 | (p[1] & 0x3F)), 2};
  }
  if (b >= 0xE0 && b <= 0xEF) {
    // E0 excludes overlong forms, ED the surrogates.
    unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = b == 0xED ? 0x9F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2)) return kBad;
    return {static_cast<int32_t>((b & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)), 3};
  }
  if (b >= 0xF0 && b <= 0xF4) {
    // F0 excludes overlong forms, F4 everything beyond U+10FFFF.
    unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return kBad;
    return {static_cast<int32_t>((b & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 |
                                 (p[3] & 0x3F)),
            4};
  }
  return kBad;
}

namespace {

using base::equalFoldASCII;

// Whether a decimal text that from_chars found out of range lies below the smallest value (it
// then reads as zero, as Go reads it) rather than beyond the largest.
bool underflows(std::string_view s) {
  // Estimates where the first nonzero digit stands relative to the decimal point. This is
  // meaningful only for text from_chars has already accepted in full and found out of range; for
  // ordinary numbers such as 0.5 the answer says nothing.
  size_t i = 0;
  int64_t intDigits = 0;
  int64_t leadingFracZeros = 0;
  bool nonzeroInt = false;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    if (s[i] != '0') nonzeroInt = true;
    if (nonzeroInt) ++intDigits;
    ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!nonzeroInt)
      while (i < s.size() && s[i] == '0') {
        ++leadingFracZeros;
        ++i;
      }
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  }
  int64_t exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    // The cap keeps an exponent of any length from overflowing. The loop takes every remaining
    // character for a digit, which holds because the syntax was checked before.
    for (; i < s.size(); ++i) exp = std::min<int64_t>(exp * 10 + (s[i] - '0'), 1'000'000'000);
    if (neg) exp = -exp;
  }
  // "1e-400" gives 1 - 400 = -399 and underflows; "0.0001e400" gives 400 - 3 = 397 and does not.
  int64_t magnitude = nonzeroInt ? intDigits + exp : exp - leadingFracZeros;
  return magnitude <= 0;
}

// Parses the text in the precision of F and widens it afterwards, so with float the result is
// rounded as a float and 1e39 is out of range. The sign has been removed by the caller and is put
// back at the end, also on a zero.
template <class F>
std::optional<double> parseAs(std::string_view body, bool negative) {
  F v{};
  bool hex = body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  if (hex) {
    // Go's hexadecimal form needs the binary exponent ("0x1p-2").
    std::string_view h = body.substr(2);
    if (h.find_first_of("pP") == std::string_view::npos) return std::nullopt;
    if (h.empty() || !(std::isxdigit(static_cast<unsigned char>(h[0])) || h[0] == '.'))
      return std::nullopt;
    // from_chars does not take the "0x" prefix, which is why h starts after it.
    auto r = std::from_chars(h.data(), h.data() + h.size(), v, std::chars_format::hex);
    // The whole text must be used up; trailing characters or an exponent without digits make it no
    // number.
    if (r.ptr != h.data() + h.size()) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) {
      // Out of range, the exponent's sign decides: "0x1p-2000" reads as zero, "0x1p2000" as no
      // number.
      size_t p = h.find_first_of("pP");
      if (p + 1 < h.size() && h[p + 1] == '-') return negative ? -0.0 : 0.0;
      return std::nullopt;
    }
    if (r.ec != std::errc()) return std::nullopt;
  } else {
    // from_chars would itself accept a minus sign, "inf" and "nan". Asking for a digit or a point
    // first refuses a second sign, as in "--1".
    if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body[0])) || body[0] == '.'))
      return std::nullopt;
    auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (r.ptr != body.data() + body.size()) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) {
      if (!underflows(body)) return std::nullopt;
      return negative ? -0.0 : 0.0;
    }
    if (r.ec != std::errc()) return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  double d = static_cast<double>(v);
  return negative ? -d : d;
}

}  // namespace

std::optional<double> parseFloat(std::string_view s, int bits) {
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // The words are matched here because parseAs accepts only finite numbers.
  if (equalFoldASCII(body, "inf") || equalFoldASCII(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  if (equalFoldASCII(body, "nan")) {
    if (s.size() != body.size()) return std::nullopt;  // Go takes no sign on NaN
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (bits == 32) return parseAs<float>(body, negative);
  return parseAs<double>(body, negative);
}

namespace {
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64Encode(const uint8_t* data, size_t n) {
  std::string out;
  // Every started group of three bytes takes four characters: n = 4 gives 6 / 3 * 4 = 8.
  out.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    // v holds 24 bits, so the top six need no mask. "Man" is 0x4D616E, which splits into 19, 22, 5
    // and 46, or "TWFu".
    out.push_back(kBase64[v >> 18]);
    out.push_back(kBase64[v >> 12 & 63]);
    out.push_back(kBase64[v >> 6 & 63]);
    out.push_back(kBase64[v & 63]);
  }
  if (n - i == 1) {
    // A lone byte fills two digits, the missing bits being zero: "M" becomes "TQ==".
    uint32_t v = uint32_t{data[i]} << 16;
    out.push_back(kBase64[v >> 18]);
    out.push_back(kBase64[v >> 12 & 63]);
    out.append("==");
  } else if (n - i == 2) {
    uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8;
    out.push_back(kBase64[v >> 18]);
    out.push_back(kBase64[v >> 12 & 63]);
    out.push_back(kBase64[v >> 6 & 63]);
    out.push_back('=');
  }
  return out;
}

bool base64Decode(std::string_view text, std::string& out) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') clean.push_back(c);
  // Text without its padding is refused here, with out still untouched. A bad character found
  // later leaves the groups decoded so far in out.
  if (clean.size() % 4 != 0) return false;
  out.clear();
  out.reserve(clean.size() / 4 * 3);
  for (size_t i = 0; i < clean.size(); i += 4) {
    bool last = i + 4 == clean.size();
    int pad = 0;
    // Padding counts only in the last group; a "=" anywhere else reaches base64Digit and fails the
    // decoding.
    if (last && clean[i + 3] == '=') pad = clean[i + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (size_t j = 0; j < 4; ++j) {
      int d = 0;
      if (j < 4 - static_cast<size_t>(pad)) {
        d = base64Digit(clean[i + j]);
        if (d < 0) return false;
      }
      // Padded places shift in zeros, so the bytes keep their positions: "TQ==" gives 0x4D0000, of
      // which only the top byte is written.
      v = v << 6 | static_cast<uint32_t>(d);
    }
    out.push_back(static_cast<char>(v >> 16));
    if (pad < 2) out.push_back(static_cast<char>(v >> 8 & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(v & 0xFF));
  }
  return true;
}

}  // namespace detail

}  // namespace talvor::json
