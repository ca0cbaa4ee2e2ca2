// Arbitrary byte streams: every whole block becomes a frame of at most 8 data bytes, and the
// rest is what did not fill a block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sirdal/drivers/cs3/rahmen.h"

using namespace talvor::sirdal::drivers::cs3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Zerlegt z = ParseFrames(ByteView(data, size));
  if (z.frames.size() != size / kRahmenLaenge || z.rest.size() != size % kRahmenLaenge)
    std::abort();
  for (const Frame& f : z.frames)
    if (f.Data.size() > 8) std::abort();
  return 0;
}
