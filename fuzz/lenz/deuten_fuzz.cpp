// Arbitrary frames through the protocol monitor's names: never a read past the frame, and a
// frame without a lead-in is always "?" with its length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/format.h"
#include "sirdal/drivers/lenz/monitor.h"

using namespace talvor::sirdal::drivers::lenz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> kopie(data, data + size);
  RahmenDeutung d = RahmenDeuten(ByteView(kopie));
  if (d.name.empty()) std::abort();
  if (d.code == -1 && (d.name != "?" || d.detail != talvor::base::sprintf("%d bytes", size)))
    std::abort();
  return 0;
}
