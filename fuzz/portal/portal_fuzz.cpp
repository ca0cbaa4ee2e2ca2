// Feeds arbitrary bytes to the portal's decoders: a refusal's body, an upload conflict and an
// account file (with and without a keyring). An account that loads must load again, token and
// all, from the text it is written back as.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "server/portal/client.h"
#include "server/portal/konto.h"
#include "server/portal/versionen.h"

namespace {
class FesterBund : public talvor::server::Schluesselbund {
 public:
  talvor::base::Result<std::string> schluessel() override { return std::string(32, 'f'); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor::server;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const portalFehler f = portalFehlerLesen(409, bytes, true);
  if (f.Rumpf != bytes || f.text().empty()) std::abort();
  PortalKonflikt k;
  if (talvor::json::unmarshal(bytes, k)) (void)k.text();
  FesterBund bund;
  for (Schluesselbund* b : {static_cast<Schluesselbund*>(nullptr), static_cast<Schluesselbund*>(&bund)}) {
    std::optional<portalKonto> konto = portalKontoAusText(bytes, b);
    if (!konto) continue;
    talvor::base::Result<std::string> text = portalKontoText(*konto, b);
    if (!text) continue;
    std::optional<portalKonto> wieder = portalKontoAusText(*text, b);
    if (!wieder || wieder->Token != konto->Token || wieder->Geraet != konto->Geraet) std::abort();
  }
  return 0;
}
