// The frames of the LocoInfo probes (0xC9 to the Prograv, big-endian) and of the SID↔UID
// binding (0xCC, little-endian as the station's own numbers), and how a LocoInfo ACK is read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"

namespace talvor::sirdal::drivers::ostrel {

inline constexpr base::ErrorKind kGeraetBusy{"Gerät meldet BUSY"};
// "Gerät meldet BUSY": what the BUSY message of a probe wraps.
const base::Error& errGeraetBusy();

// Module address (outside 1..63: 62), protocol, address, sub-operation, the extra bytes.
std::vector<uint8_t> buildLocoInfo(int64_t adresse, int64_t protokoll, int64_t lok, int64_t sub,
                                   const std::vector<uint8_t>& extra);
// 0x03, SID, UID.
std::vector<uint8_t> buildLocoID(uint16_t sid, uint32_t uid);

struct locoInfoAck {
  int64_t addr = 0;
  std::vector<uint8_t> data;
};
// An ACK of at least 5 bytes whose byte 4 is the sub-operation (or 0, for 0x01 and 0x20).
std::optional<locoInfoAck> locoInfoAckDaten(std::span<const uint8_t> payload, int64_t sub);

}  // namespace talvor::sirdal::drivers::ostrel
