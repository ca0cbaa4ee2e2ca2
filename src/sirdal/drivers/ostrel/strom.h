// The held packet stream of a station: what the owner needs of it, and the plain UDP stream of
// the device protocol behind that interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "dravo/packet.h"
#include "dravo/stream.h"

namespace talvor::sirdal::drivers::ostrel {

inline constexpr size_t kPaketKap = 256;
inline constexpr base::Duration kDialFrist = std::chrono::milliseconds(2500);
inline constexpr base::Duration kWiederTakt = std::chrono::milliseconds(250);
inline constexpr base::Duration kHaltTakt = std::chrono::seconds(1);
inline constexpr uint8_t kCmdAbo = 0x9A;
inline constexpr uint8_t kCmdMfx = 0xC9;

class packetStream {
 public:
  virtual ~packetStream() = default;
  // The stream chooses the packet number.
  virtual base::Result<void> Send(uint8_t cmd, std::span<const uint8_t> payload) = 0;
  virtual base::Result<dravo::Packet> Read() = 0;
  virtual base::Result<dravo::Packet> Request(uint8_t cmd, std::span<const uint8_t> payload,
                                              base::Duration timeout) = 0;
  virtual base::Result<void> Close() = 0;
};

// A stream that also sends with a given packet number.
class pnoSender {
 public:
  virtual ~pnoSender() = default;
  virtual base::Result<void> SendPno(uint8_t cmd, uint8_t pno,
                                     std::span<const uint8_t> payload) = 0;
};

using StreamDialer = std::function<base::Result<std::shared_ptr<packetStream>>(
    const std::string& host, int port, base::Duration timeout)>;

// The device protocol's UDP stream as a packetStream with SendPno.
class udpStrom final : public packetStream, public pnoSender {
 public:
  explicit udpStrom(dravo::UDPStream s) : s_(std::move(s)) {}
  base::Result<void> Send(uint8_t cmd, std::span<const uint8_t> payload) override {
    return s_.Send(cmd, payload);
  }
  base::Result<void> SendPno(uint8_t cmd, uint8_t pno, std::span<const uint8_t> payload) override {
    return s_.SendPno(cmd, pno, payload);
  }
  base::Result<dravo::Packet> Read() override { return s_.Read(); }
  base::Result<dravo::Packet> Request(uint8_t cmd, std::span<const uint8_t> payload,
                                      base::Duration timeout) override {
    return s_.Request(cmd, payload, timeout);
  }
  base::Result<void> Close() override { return s_.Close(); }

 private:
  dravo::UDPStream s_;
};

}  // namespace talvor::sirdal::drivers::ostrel
