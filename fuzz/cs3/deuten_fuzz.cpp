// Arbitrary tapped frames: a description always has a name, and a detail naming the DLC taken
// (never above 8) for a whole frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sirdal/drivers/cs3/rahmen.h"

using namespace talvor::sirdal::drivers::cs3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const RahmenDeutung d = RahmenDeuten(std::string_view(reinterpret_cast<const char*>(data), size));
  if (d.name.empty() || d.detail.empty()) std::abort();
  if ((d.code < 0) != (size < kRahmenLaenge)) std::abort();
  if (d.code > 255) std::abort();
  if (d.code >= 0 && d.detail.find("dlc 9") != std::string::npos) std::abort();
  return 0;
}
