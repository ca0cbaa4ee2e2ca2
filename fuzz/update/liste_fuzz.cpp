// The signed version list of the self-update on arbitrary bytes: the list up to the first zero
// byte, the signature text behind it. The signature check accepts exactly the list's own
// signature (made here with a fixed test key, never kept elsewhere), in any surrounding white
// space, and nothing for a changed list; a list that decodes gives a result whose newest version
// is the highest one with a file for this platform, available only when newer than the
// installed one, and installable only when signed and with a checksum.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/json.h"
#include "base/text_trim.h"
#include "server/firmware/katalog.h"
#include "server/update/update.h"

namespace {

struct Schluessel {
  EVP_PKEY* k = nullptr;
  std::string oeffentlich;
  Schluessel() {
    unsigned char geheim[32];
    for (int i = 0; i < 32; ++i) geheim[i] = static_cast<unsigned char>(i * 7 + 1);
    k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, geheim, sizeof geheim);
    unsigned char pub[32];
    size_t n = sizeof pub;
    if (!k || EVP_PKEY_get_raw_public_key(k, pub, &n) != 1) std::abort();
    oeffentlich = talvor::base::base64Std(std::string_view(reinterpret_cast<char*>(pub), n));
  }
  std::string signieren(std::string_view m) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> c(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char sig[64];
    size_t n = sizeof sig;
    if (!c || EVP_DigestSignInit(c.get(), nullptr, nullptr, nullptr, k) != 1 ||
        EVP_DigestSign(c.get(), sig, &n, reinterpret_cast<const unsigned char*>(m.data()),
                       m.size()) != 1)
      std::abort();
    return talvor::base::base64Std(std::string_view(reinterpret_cast<char*>(sig), n));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor::server;
  static const Schluessel schluessel;
  const std::string_view alles(reinterpret_cast<const char*>(data), size);
  const size_t null = alles.find('\0');
  const std::string_view liste = alles.substr(0, null);
  const std::string_view sigText = null == std::string_view::npos ? "" : alles.substr(null + 1);

  const std::string echt = schluessel.signieren(liste);
  if (appUpdateSignaturGueltig(liste, sigText, schluessel.oeffentlich)) {
    auto a = talvor::base::base64StdDecode(talvor::base::trimSpace(sigText));
    auto b = talvor::base::base64StdDecode(echt);
    if (!a || !b || *a != *b) std::abort();  // another signature than the list's own
  }
  if (!appUpdateSignaturGueltig(liste, echt, schluessel.oeffentlich)) std::abort();
  if (!appUpdateSignaturGueltig(liste, " " + echt + "\r\n", schluessel.oeffentlich)) std::abort();
  if (appUpdateSignaturGueltig(liste, echt, "")) std::abort();
  if (appUpdateSignaturGueltig(std::string(liste) + "x", echt, schluessel.oeffentlich))
    std::abort();

  appUpdateManifest m;
  if (!talvor::json::unmarshal(liste, m)) return 0;
  for (const char* kanal : {"kunde", "beta", "dev"}) {
    AppUpdateStand st;
    st.Installiert = "1.2.3";
    st.Signiert = size % 2 == 0;
    appUpdateAuswerten(st, m, "https://basis/", kanal);
    if (st.Verfuegbar && (st.Neuste.empty() || !fwVersionLess(st.Installiert, st.Neuste)))
      std::abort();
    if (!st.Neuste.empty() && st.URL.empty()) std::abort();
    if (st.Installierbar && (!st.Verfuegbar || !st.Signiert ||
                             talvor::base::trimSpace(st.Sha256).empty()))
      std::abort();
    if (st.Installierbar == !st.InstallGrund.empty() && st.Verfuegbar) std::abort();
    for (const auto& [version, eintrag] : m.Versions)
      if (appUpdatePassendeDatei(eintrag.AppFileRepo.Resources) &&
          fwVersionLess(st.Neuste, version))
        std::abort();  // a newer version with a file was passed over
  }
  return 0;
}
