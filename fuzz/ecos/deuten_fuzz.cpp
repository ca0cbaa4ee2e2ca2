// Arbitrary tapped lines: the summary never holds more than 48 characters and the ellipsis.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/strings.h"
#include "sirdal/drivers/ecos/protokoll.h"

using namespace talvor::sirdal::drivers::ecos;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Deutung d = ZeileDeuten(std::string_view(reinterpret_cast<const char*>(data), size));
  if (talvor::base::runeCount(d.summary) > 49) std::abort();
  if (d.detail.empty() == d.summary.ends_with("…") && !d.detail.empty()) std::abort();
  return 0;
}
