// The Dravo device protocol: packets, their two carriages and the one-shot request.
//
// A packet is type, command, packet number and payload (at least 3 bytes). Over UDP one
// datagram carries one packet; over TCP each packet is preceded by its length as 2 bytes,
// big-endian, not counting themselves. An answer repeats its request's command and number.
//
// Request opens a socket through the given Network (the machine's by default), sends one
// request, waits for its answer and closes the socket; every read and write of it runs against
// one deadline (now plus the time-out) on the network's clock. BUSY answers repeat the request
// after 40 ms with the same number until the deadline; a NACK returns an error that wraps
// ErrNACK() and carries the NACK packet as its detail (err.as<Packet>()). Every frame sent or
// taken passes the frame tap (frame_tap.h).
//
// Over UDP only answers from exactly the host asked are taken, so the host must be an IP
// literal: a name is refused at once (it could never match the sender). TCP resolves names.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/net/network.h"
#include "base/time.h"

namespace talvor::dravo {

using namespace std::chrono_literals;

// Packet types.
inline constexpr uint8_t kREQ = 0x20;
inline constexpr uint8_t kACK = 0x21;
inline constexpr uint8_t kEVT = 0x22;
inline constexpr uint8_t kBUSY = 0x23;
inline constexpr uint8_t kNACK = 0x3F;

// The device-protocol port of every device, and the bootloader and firmware port.
inline constexpr int kProtokollPort = 11092;
inline constexpr int kBootloaderPort = 11090;

inline constexpr uint8_t kCmdGetVersion = 0x0F;

inline constexpr base::Duration kStandardTimeout = 900ms;
inline constexpr base::Duration kBusyPause = 40ms;
// The longest TCP packet a request or a held stream takes.
inline constexpr int kMaxTCPPaket = 4096;

// Stands at the start of the payload of every command that writes firmware, network settings
// or booster settings; the devices refuse such a write without it. The module address
// assignment carries the two bytes the other way round.
inline constexpr std::array<uint8_t, 2> kWriteGuard{0xA7, 0x5C};

struct Packet {
  uint8_t Type = 0;
  uint8_t Cmd = 0;
  uint8_t Pno = 0;
  json::Bytes Payload = json::Bytes::makeEmpty();
  int Port = 0;  // UDP source port of a packet read from a held UDP stream; 0 otherwise
};
TALVOR_JSON_DECLARE(Packet);

// The kind of every refusal; callers test err.is(kNACKAbgelehnt) through any wrapping.
inline constexpr base::ErrorKind kNACKAbgelehnt{"vom Gerät abgelehnt (NACK)"};
// The shared error value "vom Gerät abgelehnt (NACK)".
const base::Error& ErrNACK();
// "NACK für Kommando 0xC5: vom Gerät abgelehnt (NACK)", wrapping ErrNACK(), with the packet.
base::Error nackFehler(const Packet& nack);

// Called for every completed Request with the host as the caller gave it, the command, the
// elapsed time, the time-out used and the error (null on success). Set once before any request
// is sent; empty by default.
using RequestTimingFunc =
    std::function<void(std::string_view host, uint8_t cmd, base::Duration elapsed,
                       base::Duration timeout, const base::Error* err)>;
extern RequestTimingFunc RequestTiming;

// A port of 0 or less means kProtokollPort, a time-out of 0 or less kStandardTimeout;
// transport "tcp" (exactly) goes over TCP, everything else over UDP.
base::Result<Packet> Request(std::string_view host, int port, std::string_view transport,
                             uint8_t cmd, std::span<const uint8_t> payload, base::Duration timeout,
                             net::Network& net = net::realNetwork());
base::Result<Packet> RequestTCP(std::string_view host, int port, uint8_t cmd,
                                std::span<const uint8_t> payload, base::Duration timeout,
                                net::Network& net = net::realNetwork());
base::Result<Packet> RequestUDP(std::string_view host, int port, uint8_t cmd,
                                std::span<const uint8_t> payload, base::Duration timeout,
                                net::Network& net = net::realNetwork());

}  // namespace talvor::dravo
