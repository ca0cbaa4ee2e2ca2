// The replies of the S88 module bootloader's firmware session, on arbitrary datagrams: the
// first two bytes are the request's command and packet number, the rest is a run of datagrams,
// each behind one length byte. The session takes the first datagram that is not another
// request's answer as its outcome: success only for an ACK of this command and number; a late
// answer to another request is skipped; nothing of at most two bytes ever counts as an ACK.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>

#include "dravo/packet.h"
#include "sirdal/drivers/s88/s88.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor::sirdal::drivers::s88;
  if (size < 2) return 0;
  const uint8_t cmd = data[0], pno = data[1];
  size_t pos = 2;
  while (pos < size) {
    const size_t n = data[pos++];
    const std::string_view raw(reinterpret_cast<const char*>(data) + pos,
                               std::min(n, size - pos));
    pos += raw.size();
    std::optional<talvor::base::Result<void>> u = fwAntwortDeuten(raw, cmd, pno);
    const bool dieses = raw.size() > 2 && static_cast<uint8_t>(raw[1]) == cmd &&
                        static_cast<uint8_t>(raw[2]) == pno;
    if (raw.size() <= 2) {
      if (!u || *u) std::abort();
    } else if (!dieses) {
      if (u) std::abort();
      continue;
    } else {
      if (!u) std::abort();
      if (u->has_value() != (static_cast<uint8_t>(raw[0]) == talvor::dravo::kACK)) std::abort();
      if (!*u && u->error().message().empty()) std::abort();
    }
    const std::span<const uint8_t> info(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    if (meldetBootloader(info) != (raw.size() >= 4 && raw[0] == 6)) std::abort();
    if (u) break;  // the request's outcome: later datagrams are not read
  }
  return 0;
}
