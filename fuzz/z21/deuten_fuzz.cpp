// Arbitrary datagrams through the protocol monitor's frame names: never a read past the frame,
// and a frame that does not split is always "?" with its length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/format.h"
#include "sirdal/drivers/z21/monitor.h"

using namespace talvor::sirdal::drivers::z21;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> kopie(data, data + size);
  const RahmenDeutung d = RahmenDeuten(ByteView(kopie));
  const bool zerlegbar = ZerlegeDatagramm(ByteView(kopie), false).has_value();
  if (!zerlegbar && (d.code != -1 || d.name != "?" ||
                     d.detail != talvor::base::sprintf("%d bytes", size)))
    std::abort();
  if (zerlegbar && (d.code < 0 || d.name.empty())) std::abort();
  return 0;
}
