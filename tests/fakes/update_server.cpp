/*
 * Signs update lists with an Ed25519 key made at run time and puts them on the fake HTTPS server.
 * A test creates the key object, takes the matching public key from oeffentlich(), and
 * updateListeSetzen serves a list with its signature beside it.
 */
#include "fakes/update_server.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace talvor::fakes {

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters, with = in place of missing ones: the single byte 4D gives
// TQ==.
std::string base64(const unsigned char* p, size_t n) {
  std::string aus;
  for (size_t i = 0; i < n; i += 3) {
    const uint32_t v = (p[i] << 16) | (i + 1 < n ? p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
    aus += kB64[(v >> 18) & 63];
    aus += kB64[(v >> 12) & 63];
    aus += i + 1 < n ? kB64[(v >> 6) & 63] : '=';
    aus += i + 2 < n ? kB64[v & 63] : '=';
  }
  return aus;
}

EVP_PKEY* k(void* p) { return static_cast<EVP_PKEY*>(p); }

}  // namespace

TestSignaturSchluessel::TestSignaturSchluessel() {
  schluessel_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!schluessel_) throw std::runtime_error("Ed25519-Schlüssel nicht erzeugt");
}

TestSignaturSchluessel::~TestSignaturSchluessel() { EVP_PKEY_free(k(schluessel_)); }

std::string TestSignaturSchluessel::oeffentlich() const {
  unsigned char roh[32];
  // Holds the buffer's capacity before the call and the written length after it; 32 raw bytes
  // encode to 44 characters.
  size_t n = sizeof roh;
  EVP_PKEY_get_raw_public_key(k(schluessel_), roh, &n);
  return base64(roh, n);
}

std::string TestSignaturSchluessel::signieren(std::string_view nachricht) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> c(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  size_t n = sizeof sig;
  // The digest stays null because Ed25519 does its own hashing and signs the whole message in one
  // call.
  if (!c || EVP_DigestSignInit(c.get(), nullptr, nullptr, nullptr, k(schluessel_)) != 1 ||
      EVP_DigestSign(c.get(), sig, &n, reinterpret_cast<const unsigned char*>(nachricht.data()),
                     nachricht.size()) != 1)
    throw std::runtime_error("Signieren fehlgeschlagen");
  return base64(sig, n);
}

void updateListeSetzen(FakeFirmwareServer& srv, const TestSignaturSchluessel& k,
                       const std::string& kanal, const std::string& liste, bool signiert) {
  // For channel "beta" the list is at /talvor/versions.json.beta and its signature at the same
  // path plus .sig.
  const std::string pfad = "/talvor/versions.json." + kanal;
  srv.setzen(pfad, {.body = liste});
  if (signiert)
    srv.setzen(pfad + ".sig", {.body = k.signieren(liste)});
  else
    srv.setzen(pfad + ".sig", {.status = 404});
}

// Must name the same directory as the path in updateListeSetzen.
std::string updateBasis(const FakeFirmwareServer& srv) { return srv.basis() + "/talvor/"; }

}  // namespace talvor::fakes
