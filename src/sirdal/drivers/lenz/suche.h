// Asking one XpressNet LAN interface who it is: the interface's version and the station's
// version and identity, over a short-lived connection of its own to port 5550, apart from the
// driver's held connections.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/net/network.h"
#include "base/time.h"
#include "dravo/identity.h"

namespace talvor::sirdal::drivers::lenz {

inline constexpr base::Duration kProbeFrist = std::chrono::milliseconds(1200);

struct Found {
  std::string IP{};
  uint8_t InterfaceVersion = 0;  // high nibble major, low nibble minor
  uint8_t ZentraleVersion = 0;
  uint8_t ZentraleKennung = 0;
  bool ZentraleGeantwortet = false;

  std::string Name() const;
  std::string VersionText() const;
  // The device search's record: port 5550, type 108, transport "tcp".
  dravo::Device Device() const;
};

base::Result<Found> befragen(const std::string& host, base::Duration frist, net::Network& netz);
// Port 0 or 5550; anything else is refused without a connection.
base::Result<dravo::Device> Probe(std::string_view host, int64_t port,
                                  net::Network& netz = net::realNetwork());

}  // namespace talvor::sirdal::drivers::lenz
