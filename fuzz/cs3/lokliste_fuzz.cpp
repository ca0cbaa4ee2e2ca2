// Arbitrary list files: never a crash, and never more locomotives than "lokomotive" lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sirdal/drivers/cs3/lokliste.h"

using namespace talvor::sirdal::drivers::cs3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t zeilen = 0;
  for (size_t p = text.find("lokomotive"); p != std::string_view::npos;
       p = text.find("lokomotive", p + 1))
    ++zeilen;
  if (ParseLokliste(text).size() > zeilen) std::abort();
  return 0;
}
