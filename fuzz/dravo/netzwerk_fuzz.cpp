// Feeds arbitrary bytes to the decoder of a device's network settings, as a device or a foreign
// sender could answer: at least 22 bytes decode, with a name only when all its bytes are there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "dravo/netzwerk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor::dravo;
  auto n = parseNetworkInfo(std::span<const uint8_t>(data, size));
  if (!n) {
    if (size >= 22) std::abort();
    return 0;
  }
  if (size < 22 || n->MAC.size() != 17 || n->Name.size() > data[21]) std::abort();
  if (n->Port != (data[18] << 8 | data[19])) std::abort();
  return 0;
}
