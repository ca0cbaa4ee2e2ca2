// Arbitrary answers through the module list, identity, name, channel name, configuration and
// threshold decoders: no read past the answer, and what they give stays in its ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sirdal/drivers/s88/bus.h"
#include "sirdal/drivers/s88/einstellung.h"

using namespace talvor::sirdal::drivers::s88;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> p(data, data + size);
  for (const auto& m : parseModules(p)) {
    if (m.Channels != 8 && m.Channels != 16) std::abort();
    if (m.Address < 0 || m.Address > 255) std::abort();
  }
  for (int64_t typ : {0x31, 0x32, 0x34, 0x00}) {
    auto m = smartModule(1, typ);
    applyModuleIdentity(m, typ, p);
  }
  const std::vector<std::string> namen = parseChannelNames(p, 16);
  if (!namen.empty() && namen.size() != 16) std::abort();
  if (cleanModuleName(p).size() > p.size()) std::abort();
  if (auto c = parseDeviceConfig(p)) (void)encodeDeviceConfig(*c);
  (void)parseThresholds(p);
  return 0;
}
