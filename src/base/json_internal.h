// Helpers shared by the JSON encoder and decoder, for their .cpp files only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace talvor::json::detail {

// One UTF-8 sequence as Go's utf8.DecodeRune reads it: the rune and its length, or rune -1 with
// length 1 for a byte that starts no valid sequence (overlong forms, surrogates, beyond U+10FFFF,
// truncated sequences). Requires: n > 0.
struct Rune {
  int32_t rune;
  size_t size;
};
Rune decodeRune(const unsigned char* p, size_t n);

// Appends s as a JSON string with the encoder's escapes.
void appendQuoted(std::string& out, std::string_view s);

// Go's strconv.ParseFloat(s, bits) for bits 64 or 32: decimal and hexadecimal forms, "inf",
// "infinity" and "nan" in any case, an optional sign; nullopt for bad syntax and for values
// beyond the range (underflow gives zero).
std::optional<double> parseFloat(std::string_view s, int bits);

// Standard Base64 with padding (Go's base64.StdEncoding); decoding skips CR and LF.
std::string base64Encode(const uint8_t* data, size_t n);
bool base64Decode(std::string_view text, std::string& out);

// Appends a JSON text compacted (white space outside strings dropped); with `escape`, "<", ">",
// "&", U+2028 and U+2029 inside strings become \u escapes. Requires: text is valid JSON.
void appendCompact(std::string& out, std::string_view text, bool escape);

// Nothing when text is exactly one JSON value (white space around it allowed), else the
// parser's cause.
std::optional<std::string> syntaxError(std::string_view text);
// The German message for a broken text: "JSON ungültig in Zeile L, Spalte C: <what>", from the
// parser's or Go's cause (json_texte.cpp).
std::string syntaxMessage(std::string_view cause, std::string_view text);
// That message with the cause attached.
base::Error syntaxFailure(const std::string& cause, std::string_view text);
inline bool validJSON(std::string_view text) { return !syntaxError(text); }

}  // namespace talvor::json::detail
