// Arbitrary locomotive descriptions: a picture number is never negative and never without
// its kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sirdal/drivers/ecos/lok.h"

using namespace talvor::sirdal::drivers::ecos;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Locodesc d = parseLocodesc(std::string_view(reinterpret_cast<const char*>(data), size));
  if (d.BildNr < 0 || (d.BildNr != 0 && d.BildArt.empty())) std::abort();
  return 0;
}
