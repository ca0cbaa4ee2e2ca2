/*
 * Wraps OpenSSL for hashing, Ed25519 signature checks and random bytes. The text overloads view
 * their input as bytes and pass it to the span versions, and the hexadecimal forms run the raw
 * digest through hexLower(). Failures show in the result: an empty string from the streaming hash,
 * false from the signature check, an Error from the random source.
 */
#include "base/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace talvor::base {

namespace {

// A view without a copy, so it is valid only as long as the text behind s.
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

// If the context cannot be allocated, ctx_ stays null; dazu() then does nothing and hex() returns
// "".
Sha256Strom::Sha256Strom() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_) EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}
Sha256Strom::~Sha256Strom() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Strom::dazu(std::string_view stueck) {
  if (ctx_) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), stueck.data(), stueck.size());
}

std::string Sha256Strom::hex() const {
  Sha256Digest d{};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> kopie(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned int n = 0;
  // Finished on a copy: the stream itself may take more.
  if (!ctx_ || !kopie || EVP_MD_CTX_copy_ex(kopie.get(), static_cast<EVP_MD_CTX*>(ctx_)) != 1 ||
      EVP_DigestFinal_ex(kopie.get(), d.data(), &n) != 1)
    return "";
  return hexLower(d);
}

bool ed25519Gueltig(std::string_view nachricht, std::string_view signatur,
                    std::string_view schluessel) {
  // OpenSSL gets bare pointers with the fixed lengths 64 and 32 below, so a shorter view would be
  // read past its end.
  if (signatur.size() != 64 || schluessel.size() != 32) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> k(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(schluessel.data()), 32),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> c(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 hashes internally, so no digest is named and the whole message goes through the
  // one-shot EVP_DigestVerify.
  if (!k || !c || EVP_DigestVerifyInit(c.get(), nullptr, nullptr, nullptr, k.get()) != 1)
    return false;
  return EVP_DigestVerify(c.get(), reinterpret_cast<const unsigned char*>(signatur.data()), 64,
                          reinterpret_cast<const unsigned char*>(nachricht.data()),
                          nachricht.size()) == 1;
}

std::string hexLower(std::span<const uint8_t> data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  // Two digits per byte, high half first, so 0x0A gives "0a" and leading zeros are kept.
  for (uint8_t b : data) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  // For n = 0 the loop does not run and the result is an empty string, not an error.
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
