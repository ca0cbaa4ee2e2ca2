/*
 * Decodes, checks and encodes UTF-8 and builds case folding and small text helpers on top.
 * decodeRune is the base of the walks: for non-empty input it consumes at least one byte, so loops
 * that advance by its size end on broken text too. Case mapping beyond ASCII comes from the tables
 * of utf8proc, and no function here keeps state.
 */
#include "base/strings.h"

#include <cstdint>
#include <cstring>

#include <utf8proc.h>

namespace talvor::base {

DecodedRune decodeRune(std::string_view s) {
  // Size 0 marks the end of the text, size 1 with the same rune an invalid byte.
  if (s.empty()) return {kRuneError, 0};
  const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  // The allowed range of the second byte depends on the first, which rules out overlong
  // forms, surrogates and values above U+10FFFF in one step.
  size_t n;
  uint8_t lo = 0x80, hi = 0xBF;
  char32_t r;
  // 0xC0 and 0xC1 are left out: they could only start overlong forms of ASCII.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2;
    r = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3;
    r = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4;
    r = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return {kRuneError, 1};
  }
  // A cut-off or broken sequence consumes one byte only, so decoding resumes at the very next one.
  if (s.size() < n) return {kRuneError, 1};
  if (b(1) < lo || b(1) > hi) return {kRuneError, 1};
  // Each further byte adds six bits: E2 82 AC starts with 0x2, becomes 0x82 and then 0x20AC.
  r = (r << 6) | (b(1) & 0x3F);
  for (size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return {kRuneError, 1};
    r = (r << 6) | (b(i) & 0x3F);
  }
  return {r, n};
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    i += decodeRune(s.substr(i)).size;
  }
  return n;
}

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const DecodedRune r = decodeRune(s.substr(i));
    // The size tells a broken byte from a U+FFFD that stands properly encoded in the text, which
    // takes three bytes.
    if (r.rune == kRuneError && r.size == 1) return false;
    i += r.size;
  }
  return true;
}

void appendRune(std::string& out, char32_t r) {
  // Surrogates and values past the Unicode range have no UTF-8 form and are replaced.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

namespace {

unsigned char asciiKlein(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiKlein(static_cast<unsigned char>(a[i])) !=
        asciiKlein(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

char32_t kleinRune(char32_t r) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

// An invalid byte comes out as U+FFFD, so the result can be longer than the input and outgrow the
// reserved size.
std::string klein(std::string_view s) {
  std::string aus;
  aus.reserve(s.size());
  while (!s.empty()) {
    const DecodedRune r = decodeRune(s);
    appendRune(aus, kleinRune(r.rune));
    s.remove_prefix(r.size);
  }
  return aus;
}

bool istZiffer(char32_t r) {
  // Below 0x100 only 0 to 9 are decimal digits; a superscript two is in another category, so the
  // shortcut agrees with the table.
  if (r < 0x100) return r >= '0' && r <= '9';
  return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_ND;
}

bool equalFold(std::string_view a, std::string_view b) {
  auto klein = [](char32_t r) {
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
  };
  auto gross = [](char32_t r) {
    return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
  };
  // Byte lengths are not compared first, because equal letters may differ in size: the Kelvin sign
  // takes three bytes, "k" one.
  while (!a.empty() && !b.empty()) {
    // Two ASCII letters fold into each other only by ASCII case; no table needed.
    const auto ca = static_cast<unsigned char>(a.front()),
               cb = static_cast<unsigned char>(b.front());
    if (ca < 0x80 && cb < 0x80) {
      if (asciiKlein(ca) != asciiKlein(cb)) return false;
      a.remove_prefix(1);
      b.remove_prefix(1);
      continue;
    }
    const DecodedRune x = decodeRune(a), y = decodeRune(b);
    a.remove_prefix(x.size);
    b.remove_prefix(y.size);
    // Both directions are needed: the two small sigmas of Greek meet only in upper case, the
    // Kelvin sign and "k" only in lower case.
    if (x.rune != y.rune && klein(x.rune) != klein(y.rune) && gross(x.rune) != gross(y.rune))
      return false;
  }
  return a.empty() && b.empty();
}

bool hatSteuerzeichen(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune r = decodeRune(s);
    // An invalid byte decodes to U+FFFD and so is no control character.
    if (istSteuerzeichen(r.rune)) return true;
    s.remove_prefix(r.size);
  }
  return false;
}

// Undoes split for the same non-empty separator; an empty list gives an empty text.
std::string join(const std::vector<std::string>& teile, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < teile.size(); ++i) {
    if (i > 0) out += sep;
    out += teile[i];
  }
  return out;
}

std::string errnoText(int err) {
  // Gives the untranslated description, or null for an unknown number, which then reads like
  // "errno 9999".
  const char* d = strerrordesc_np(err);
  std::string s = d != nullptr ? d : "errno " + std::to_string(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace talvor::base
