// Base64 in the two alphabets the system uses.
//
// Standard (RFC 4648 section 4) with "=" padding, as JSON writes byte strings, and URL-safe
// (section 5) without padding, as tokens and ids are written. Encoding takes bytes as text or
// as a byte span; decoding returns the bytes as a std::string and fails on any character outside
// the alphabet, on a wrong length, on wrong or missing padding (standard) or on padding at all
// (URL-safe), and on non-zero bits in the last character, like Go's strict decoders of
// base64.StdEncoding and base64.RawURLEncoding (which also skip "\r" and "\n").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace talvor::base {

std::string base64Std(std::string_view data);
std::string base64Std(std::span<const uint8_t> data);
Result<std::string> base64StdDecode(std::string_view text);

std::string base64URL(std::string_view data);
std::string base64URL(std::span<const uint8_t> data);
Result<std::string> base64URLDecode(std::string_view text);

}  // namespace talvor::base
