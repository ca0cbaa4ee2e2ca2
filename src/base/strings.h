// UTF-8 building blocks with Go's rules.
//
// Invalid UTF-8 (a bad lead or continuation byte, an overlong form, a surrogate, a value above
// U+10FFFF) counts as one character per byte and decodes to U+FFFD, as Go's range loop and
// utf8.DecodeRuneInString do.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talvor::base {

inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;
  size_t size;  // bytes taken, at least 1 for non-empty input, 0 for empty input
};

// The first character of s (U+FFFD with size 1 for an invalid byte).
DecodedRune decodeRune(std::string_view s);

// The number of characters (code points) of s.
size_t runeCount(std::string_view s);

// Go's utf8.ValidString.
bool validUTF8(std::string_view s);

// Appends r as UTF-8; a surrogate or a value above U+10FFFF is written as U+FFFD.
void appendRune(std::string& out, char32_t r);

// a and b equal when ASCII letters are compared without case (header names, member names).
bool equalFoldASCII(std::string_view a, std::string_view b);

// a and b equal when characters are compared under Unicode simple case mapping (Go's
// EqualFold for the usual letters: "Über" and "üBER" are equal, "ß" and "SS" are not).
bool equalFold(std::string_view a, std::string_view b);

// The simple Unicode lower-case mapping of one character.
char32_t kleinRune(char32_t r);
// Go's strings.ToLower: every character through its simple lower-case mapping.
std::string klein(std::string_view s);
// A Unicode decimal digit (among the first 256 code points only "0" to "9").
bool istZiffer(char32_t r);

// A control character: C0 (below U+0020), DEL or C1 (U+0080 to U+009F).
inline bool istSteuerzeichen(char32_t r) { return r < 0x20 || (r >= 0x7F && r <= 0x9F); }
// Whether s holds a control character (a NUL byte included); invalid bytes are none.
bool hatSteuerzeichen(std::string_view s);

// Go's words for a system error number: the C library's locale-independent English text with a
// lower-case first letter ("connection refused", "permission denied").
std::string errnoText(int err);

// Go's strings.Join.
std::string join(const std::vector<std::string>& teile, std::string_view sep);

}  // namespace talvor::base
