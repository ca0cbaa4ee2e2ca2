// Hashes and the cryptographic random source.
//
// SHA-256 and SHA-1 of bytes (taken as text or as a byte span), as raw digests or lower-case
// hexadecimal; randomBytes(n) draws n bytes from the operating system's cryptographic source.
// The random source can fail; callers decide what that means (never fall back to the clock).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace talvor::base {

using Sha256Digest = std::array<uint8_t, 32>;
using Sha1Digest = std::array<uint8_t, 20>;

Sha256Digest sha256(std::string_view data);
Sha256Digest sha256(std::span<const uint8_t> data);
// 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);
std::string sha256Hex(std::span<const uint8_t> data);

Sha1Digest sha1(std::string_view data);
Sha1Digest sha1(std::span<const uint8_t> data);

// SHA-256 fed piece by piece (a download written as it arrives).
class Sha256Strom {
 public:
  Sha256Strom();
  ~Sha256Strom();
  Sha256Strom(const Sha256Strom&) = delete;
  Sha256Strom& operator=(const Sha256Strom&) = delete;
  void dazu(std::string_view stueck);
  // 64 lower-case hexadecimal digits of everything fed so far; feeding may go on after it.
  std::string hex() const;

 private:
  void* ctx_;  // EVP_MD_CTX
};

// Whether `signatur` (64 bytes) is a plain Ed25519 signature of `nachricht` by the public key
// `schluessel` (32 bytes): no pre-hashing, no context string. Wrong lengths never verify.
bool ed25519Gueltig(std::string_view nachricht, std::string_view signatur,
                    std::string_view schluessel);

// Lower-case hexadecimal of bytes ("00ff").
std::string hexLower(std::span<const uint8_t> data);

// n bytes from the cryptographic random source, or the error "Zufallsquelle nicht verfügbar".
Result<std::string> randomBytes(size_t n);

}  // namespace talvor::base
