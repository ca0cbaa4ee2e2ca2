// The station's settings as the JSON record of the configuration contract: which track
// protocols it generates, its standard protocol, the CDE mode, the short-circuit switch-off,
// the boosters' start and stop with it and the DCC turnout offset (command 0x99, read without
// payload, written with six bytes), and the standard protocol it actually runs (0xCE). Every
// request goes through the request path with its own 1.8 s, never the caller's context: a
// write the station took is not cut short by a departing browser.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "sirdal/driver/device.h"
#include "sirdal/driver/driver.h"

namespace talvor::sirdal::drivers::ostrel {

inline constexpr uint8_t kCmdLaufendesProtokoll = 0xCE;

struct OstrelConfig {
  int64_t CDE = 0;
  int64_t DefaultProtocol = 0;
  bool DCC = false;
  bool Motorola = false;
  bool MFX = false;
  bool ShortCircuitOff = false;
  bool BoosterStartStop = false;
  bool AccOffset = false;
};
TALVOR_JSON_DECLARE(OstrelConfig);
// The record's keys in the order the driver writes them.
inline constexpr std::array<std::string_view, 8> kOstrelKonfigSchluessel{
    "cde",      "defaultProtocol", "dcc", "motorola", "mfx", "shortCircuitOff", "boosterStartStop",
    "accOffset"};

// The settings answer (six bytes or more; a flag counts only as 1) as the record.
base::Result<OstrelConfig> einstellungenAusAntwort(std::span<const uint8_t> a);
// The six write bytes: the answer's order with the standard protocol before the offset. A CDE
// mode or standard protocol the station does not know is refused.
base::Result<std::vector<uint8_t>> einstellungenNutzlast(const OstrelConfig& c);

// The standard protocol the station runs now (the low four bits of the 0xCE answer).
class laufendesStandardLeser {
 public:
  virtual ~laufendesStandardLeser() = default;
  virtual base::Result<int64_t> LaufendesStandardprotokoll(const driver::Ctx& ctx,
                                                           driver::Device dev) = 0;
};

}  // namespace talvor::sirdal::drivers::ostrel
