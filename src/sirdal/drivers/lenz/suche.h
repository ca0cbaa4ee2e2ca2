// Asking one XpressNet LAN interface who it is: the interface's version and the station's
// version and identity, over a short-lived connection of its own to port 5550, apart from the
// driver's held connections; and the search of the /24 networks around this computer's own
// addresses for such interfaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/net/network.h"
#include "base/time.h"
#include "dravo/identity.h"
#include "netzadresse/system.h"

namespace talvor::sirdal::drivers::lenz {

inline constexpr base::Duration kProbeFrist = std::chrono::milliseconds(1200);
inline constexpr base::Duration kScanFrageFrist = std::chrono::milliseconds(1500);
inline constexpr size_t kScanGleichzeitig = 64;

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

// Each question within `frist`, and none past `ende` when one is given.
base::Result<Found> befragen(const std::string& host, base::Duration frist, net::Network& netz,
                             std::optional<base::Time> ende = std::nullopt);
// Port 0 or 5550; anything else is refused without a connection.
base::Result<dravo::Device> Probe(std::string_view host, int64_t port,
                                  net::Network& netz = net::realNetwork());

// The hosts .1 to .254 of the /24 around every IPv4 address with a mask of the adapters that are
// up and not loopback (a prefix above 30 gives none), without the own addresses, each once; in
// the order of adapters, addresses and hosts.
std::vector<std::string> localSubnetHosts(const std::vector<netzadresse::Schnittstelle>& adapter);
// The connect time-out of a scan: a quarter of the budget, 120 to 400 ms.
base::Duration scanVerbindungsFrist(base::Duration budget);
// Asks every local host on port 5550, 64 workers over the host list, none starting a host after
// the budget; returns the interfaces in order of their answers once every worker has ended.
std::vector<Found> ScanSubnets(base::Duration budget,
                               const std::vector<netzadresse::Schnittstelle>& adapter,
                               net::Network& netz = net::realNetwork());

}  // namespace talvor::sirdal::drivers::lenz
