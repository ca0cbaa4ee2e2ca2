// Feeds arbitrary bytes to the background step of station pictures. What it does not take
// comes back unchanged; what it takes is a PNG of the same size.
#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "server/fahrzeugimport/bilder.h"

namespace {

bool groesse(std::string_view b, png_uint_32& w, png_uint_32& h) {
  png_image bild;
  std::memset(&bild, 0, sizeof bild);
  bild.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&bild, b.data(), b.size()) == 0) return false;
  w = bild.width;
  h = bild.height;
  png_image_free(&bild);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string aus = talvor::server::pngHintergrundDurchsichtig(bytes);
  if (aus == bytes) return 0;
  png_uint_32 w = 0, h = 0, w2 = 0, h2 = 0;
  if (!groesse(bytes, w, h) || !groesse(aus, w2, h2) || w != w2 || h != h2) std::abort();
  return 0;
}
