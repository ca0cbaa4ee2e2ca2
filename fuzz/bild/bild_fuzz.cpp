// Feeds arbitrary bytes to the logo picture pipeline, as a browser upload would. Whatever is
// accepted must be a PNG of at most 800 pixels per side that the pipeline reads back at the
// same size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/gleisplan/bild_aufbereiten.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor::server;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  talvor::base::Result<AufbereitetesBild> bild = projektBildAufbereiten(bytes);
  if (!bild) return 0;
  if (bild->breite < 1 || bild->hoehe < 1 || bild->breite > kBildLaengsteSeite ||
      bild->hoehe > kBildLaengsteSeite)
    std::abort();
  talvor::base::Result<AufbereitetesBild> wieder = projektBildAufbereiten(bild->png);
  if (!wieder || wieder->breite != bild->breite || wieder->hoehe != bild->hoehe) std::abort();
  return 0;
}
