// The decoders of the station's events and the chain the stream owner runs every packet through
// that is no answer to its request in flight (Driver::ereignisKette). Only EVT packets are
// taken; the first decoder that takes one ends the chain.
//
//   speed and function (0xC1, 0xC2)  → the event channel, without waiting
//   programming-track CV (0xC8)      → cvHub
//   accessory CV (0xC6)              → accHub, with the stream's host
//   main-track CV (0xC5, reads)      → pomHub, exact
//   RailCom CV reading (0x3B)        → pomHub, CV 0, not exact
//   speed gate (0x9D), boosters (0x90) → the event channel, without waiting
//   LocoInfo (0xC9), LocoID (0xCC)   → the mfx hub
//   accessory (0xC4)                 → the event channel, waiting at most 250 ms
//   anything else                    → counted unknown, and the sniff line
//
// A full channel drops the event (an accessory event is then counted unknown under 0xC4), so
// the owner keeps answering requests while the consumer is slow.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "dravo/packet.h"
#include "sirdal/driver/records.h"

namespace talvor::sirdal::drivers::ostrel {

inline constexpr uint8_t kCmdZubehoer = 0xC4;
inline constexpr uint8_t kCmdPomCV = 0xC5;
inline constexpr uint8_t kCmdZubCV = 0xC6;
inline constexpr uint8_t kCmdProgCV = 0xC8;
inline constexpr uint8_t kCmdRailcomCV = 0x3B;
inline constexpr uint8_t kCmdMessung = 0x9D;
inline constexpr uint8_t kCmdEinstellung = 0x99;

// Where the chain delivers: the subscriber's channel and context, and the run record that
// counts what went in.
struct ereignisZiel {
  base::Chan<driver::LocoEvent> events;
  base::Context ctx;
  driver::StreamLauf* lauf = nullptr;
};

// Speed events (0xC1) and function events (0xC2, one per function of a group), stamped `at`.
std::optional<std::vector<driver::LocoEvent>> decodeLocoEvent(const dravo::Packet& p,
                                                              base::Time at);
std::optional<driver::LocoEvent> decodeTachrinEvent(const dravo::Packet& p, base::Time at);
std::optional<driver::LocoEvent> decodeBoosterStatusEvent(const dravo::Packet& p, base::Time at);
// An accessory switching event; its protocol is decided afterwards (zubehoerProtokoll).
std::optional<driver::LocoEvent> decodeZubehoerEvent(const dravo::Packet& p, base::Time at);

struct zubehoerCVAntwort {
  int64_t draht = 0, cv = 0, wert = 0;
};
std::optional<zubehoerCVAntwort> decodeAccessoryCVEvent(const dravo::Packet& p);

// The steps of a locomotive event's byte 0 (protocol low, step code high); 0 when unknown.
int64_t fahrstufenVon(uint8_t b0);

}  // namespace talvor::sirdal::drivers::ostrel
