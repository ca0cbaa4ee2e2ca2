// Arbitrary line sequences through the block reader: never a crash, and a completed block is
// always followed by a reader with nothing open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sirdal/drivers/ecos/protokoll.h"

using namespace talvor::sirdal::drivers::ecos;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  BlockLeser leser;
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    const std::string_view zeile = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    auto r = leser.Zeile(zeile);
    if (r && *r && leser.offen()) std::abort();
  }
  return 0;
}
