// The Z21 locomotive mirror: what one subscription has seen of every locomotive, and the events
// a locomotive-information record makes of it. Pure, so tests and the bench drive it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "base/chan.h"
#include "base/time.h"
#include "sirdal/driver/records.h"
#include "sirdal/drivers/z21/nachrichten.h"
#include "sirdal/drivers/z21/rahmen.h"

namespace talvor::sirdal::drivers::z21 {

// The broadcasts the mirror asks for: driving and turnouts, all locomotive information, system
// state and R-Bus.
inline constexpr uint32_t kLokStromFlags = 0x00010111;
inline constexpr size_t kLokSatzKap = 512;

struct lokStand {
  int64_t stufe = 0;
  int64_t stufen = 0;
  bool vorwaerts = false;
  bool nothalt = false;
  uint32_t funktionen = 0;
  int64_t funktionenBis = -1;
};
using lokSpiegel = std::unordered_map<int64_t, lokStand>;

// The step count an event reports: 128 as 126, 14 and 28 as they are.
int64_t ereignisStufen(int64_t stufen);

// The events of one record ("speed" first, then "function" by rising number); updates the map.
std::vector<driver::LocoEvent> lokEreignisse(lokSpiegel& spiegel, const LokInfo& info,
                                             base::Time um);

// A subscriber callback that offers every record to `q` without waiting (dropped when full).
std::function<void(const Datensatz&)> empfaenger(const base::Chan<Datensatz>& q);

}  // namespace talvor::sirdal::drivers::z21
