#include "base/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <climits>

namespace talvor::base {

namespace {

std::span<const uint8_t> asBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

Sha256Digest sha256(std::span<const uint8_t> data) {
  Sha256Digest d;
  SHA256(data.data(), data.size(), d.data());
  return d;
}
Sha256Digest sha256(std::string_view data) { return sha256(asBytes(data)); }

std::string sha256Hex(std::span<const uint8_t> data) { return hexLower(sha256(data)); }
std::string sha256Hex(std::string_view data) { return sha256Hex(asBytes(data)); }

Sha1Digest sha1(std::span<const uint8_t> data) {
  Sha1Digest d;
  SHA1(data.data(), data.size(), d.data());
  return d;
}
Sha1Digest sha1(std::string_view data) { return sha1(asBytes(data)); }

std::string hexLower(std::span<const uint8_t> data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  // RAND_bytes takes an int count; large requests go in pieces.
  for (size_t done = 0; done < n;) {
    const size_t chunk = std::min<size_t>(n - done, INT_MAX);
    if (RAND_bytes(p + done, static_cast<int>(chunk)) != 1)
      return fail("Zufallsquelle nicht verfügbar");
    done += chunk;
  }
  return out;
}

}  // namespace talvor::base
