// Arbitrary data lines: a line that parses never has more options than "[" plus one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sirdal/drivers/ecos/protokoll.h"

using namespace talvor::sirdal::drivers::ecos;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view zeile(reinterpret_cast<const char*>(data), size);
  auto z = ParseZeile(zeile);
  if (z && z->Optionen.size() > static_cast<size_t>(std::ranges::count(zeile, '[')) + 1)
    std::abort();
  return 0;
}
