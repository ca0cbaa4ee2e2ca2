/*
 * Turns bytes into Base64 text and back in two variants: the standard alphabet with "=" padding,
 * and the URL alphabet without it. The public functions only choose alphabet, table and padding;
 * one encoder and one strict decoder do the work for both. The decoder reports malformed text as a
 * failed Result with a position, and empty input gives empty output both ways.
 */
#include "base/base64.h"

#include <array>

namespace talvor::base {

namespace {

constexpr std::string_view kStdAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURLAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int8_t, 256> decodeTable(std::string_view alphabet) {
  std::array<int8_t, 256> t{};
  // 0 is the value of "A", so characters outside the alphabet need a negative mark.
  for (auto& v : t) v = -1;
  for (size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr auto kStdDecode = decodeTable(kStdAlphabet);
constexpr auto kURLDecode = decodeTable(kURLAlphabet);

std::string encode(std::string_view data, std::string_view alphabet, bool padding) {
  std::string out;
  // Rounds up to whole groups of four: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  // The step through uint8_t keeps a negative char from sign-extending into the neighbouring bytes
  // of the group.
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(data[i])); };
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(alphabet[v >> 18 & 0x3F]);
    out.push_back(alphabet[v >> 12 & 0x3F]);
    out.push_back(alphabet[v >> 6 & 0x3F]);
    out.push_back(alphabet[v & 0x3F]);
  }
  const size_t rest = data.size() - i;
  if (rest == 0) return out;
  uint32_t v = byte(i) << 16;
  if (rest == 2) v |= byte(i + 1) << 8;
  out.push_back(alphabet[v >> 18 & 0x3F]);
  out.push_back(alphabet[v >> 12 & 0x3F]);
  if (rest == 2) {
    out.push_back(alphabet[v >> 6 & 0x3F]);
    if (padding) out.push_back('=');
  } else if (padding) {
    out += "==";
  }
  return out;
}

// Copies nothing, so the view is valid only as long as the caller's bytes.
std::string_view asText(std::span<const uint8_t> data) {
  return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

Result<std::string> decode(std::string_view text, const std::array<int8_t, 256>& table,
                           bool padding) {
  // Line breaks are skipped, as Go's decoders do; everything else must belong to the alphabet.
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') clean.push_back(c);
  // Positions count from 0 in the text without its line breaks.
  const auto bad = [&](size_t at) {
    return fail("ungültiges Base64 bei Byte " + std::to_string(at));
  };
  size_t n = clean.size();
  if (padding) {
    if (n % 4 != 0) return bad(n - n % 4);
    size_t pads = 0;
    // At most two "=" are taken off; a third stays in the text and fails the table lookup, as in
    // "Q===".
    while (pads < 2 && n > 0 && clean[n - 1] == '=') {
      --n;
      ++pads;
    }
    if (pads > 0 && n % 4 + pads != 4) return bad(n);
  }
  // A lone last character carries 6 bits, too few for a byte.
  if (n % 4 == 1) return bad(n - 1);
  std::string out;
  out.reserve(n / 4 * 3 + 2);
  // Old bits shift out at the top; only the low `bits` bits are still pending. "QQ" gives 16 and
  // 16: after 12 bits the byte 65 leaves and four zero bits remain, while "QR" would leave 0001
  // and be refused.
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    const int8_t v = table[static_cast<uint8_t>(clean[i])];
    if (v < 0) return bad(i);
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits & 0xFF));
    }
  }
  // Bits left over in the last character must be zero, so every text has one decoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return bad(n - 1);
  return out;
}

}  // namespace

std::string base64Std(std::string_view data) { return encode(data, kStdAlphabet, true); }
std::string base64Std(std::span<const uint8_t> data) { return base64Std(asText(data)); }
Result<std::string> base64StdDecode(std::string_view text) {
  return decode(text, kStdDecode, true);
}

std::string base64URL(std::string_view data) { return encode(data, kURLAlphabet, false); }
std::string base64URL(std::span<const uint8_t> data) { return base64URL(asText(data)); }
Result<std::string> base64URLDecode(std::string_view text) {
  return decode(text, kURLDecode, false);
}

}  // namespace talvor::base
