// The update server as the self-update tests need it: an Ed25519 key pair made at run time (no
// key is kept in the source tree) that signs version lists, and the local HTTPS server that
// serves a list, its ".sig" and the setup file below "/talvor/".
#pragma once

#include <string>
#include <string_view>

#include "fakes/firmware_server.h"

namespace talvor::fakes {

class TestSignaturSchluessel {
 public:
  TestSignaturSchluessel();
  ~TestSignaturSchluessel();
  TestSignaturSchluessel(const TestSignaturSchluessel&) = delete;
  TestSignaturSchluessel& operator=(const TestSignaturSchluessel&) = delete;

  // The public key as standard Base64 of its 32 bytes.
  std::string oeffentlich() const;
  // The signature of `nachricht` as standard Base64 of its 64 bytes.
  std::string signieren(std::string_view nachricht) const;

 private:
  void* schluessel_ = nullptr;  // EVP_PKEY
};

// Puts "versions.json.<kanal>" with `liste` on the server and, when `signiert`, its ".sig"
// (signed by `k`); without it the ".sig" answers 404.
void updateListeSetzen(FakeFirmwareServer& srv, const TestSignaturSchluessel& k,
                       const std::string& kanal, const std::string& liste, bool signiert = true);

// The base address the program is pointed at ("https://127.0.0.1:<port>/talvor/").
std::string updateBasis(const FakeFirmwareServer& srv);

}  // namespace talvor::fakes
