// Feeds arbitrary bytes to the decoders of device answers, as a device or a foreign sender on
// the network could send them: the packet split and the version answer. A version answer must
// be a 7-byte ACK of GetVersion with a version text of one of the two forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dravo/identity.h"
#include "dravo/packet.h"
#include "dravo/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor::dravo;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (raw.size() >= 3) {
    Packet p = wire::lesen(raw);
    if (p.Payload.size() != raw.size() - 3) std::abort();
  }
  auto d = parseVersionACK("10.0.0.1", kProtokollPort, raw, "udp");
  if (!d) return 0;
  if (raw.size() < 7 || d->DeviceID != data[3] || d->Capabilities.empty()) std::abort();
  if (d->Bootloader != (d->Major == 255)) std::abort();
  if (!d->Version.starts_with(d->Bootloader ? "Bootloader " : "v")) std::abort();
  return 0;
}
