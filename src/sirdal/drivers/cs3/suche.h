// Finding stations and checking single hosts, without the driver's shared connections: each
// check opens a short connection of its own to port 15731, sends one Ping and collects the
// member answers. A port inside the host text is not recognised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/net/network.h"
#include "base/time.h"
#include "dravo/identity.h"
#include "netzadresse/adapter.h"
#include "sirdal/drivers/cs3/rahmen.h"

namespace talvor::sirdal::drivers::cs3 {

inline constexpr base::Duration kPingStille = std::chrono::milliseconds(300);
inline constexpr base::Duration kProbeFrist = std::chrono::seconds(2);
inline constexpr base::Duration kScanPingFrist = std::chrono::seconds(1);
inline constexpr size_t kScanGleichzeitig = 64;

// The station itself: device type 0xFFFF or 0x0050, or a UID beginning with 0x6373.
bool IsCS3(const Member& m);

struct Found {
  std::string IP{};
  std::vector<Member> Members{};

  // "major.minor" of the first member of type 0xFFFF, else of the first member; empty without.
  std::string Version() const;
  // The found-device record of the device search (port 15731, type 99, transport "tcp").
  dravo::Device Device() const;
};

// The members answering one Ping within `frist`; the exchange ends early once the station and
// one more member answered, and after 300 ms without data.
base::Result<std::vector<Member>> Ping(std::string_view host, base::Duration frist,
                                       net::Network& netz = net::realNetwork());
// Ping with 2 s; the port is not used.
base::Result<dravo::Device> Probe(std::string_view host, int64_t port,
                                  net::Network& netz = net::realNetwork());
// Hosts .1 to .254 of the /24 network of every adapter address (whatever its real prefix),
// each network once, without the adapter's own address; in adapter order.
std::vector<std::string> localSubnetHosts(const std::vector<netzadresse::Adapter>& adapter);
// The machine's adapters; none when they cannot be read.
std::vector<netzadresse::Adapter> maschinenAdapter();
// Pings every local host (at most 64 at once, none started after `frist`) and returns the
// stations in order of completion, once every started ping has ended.
std::vector<Found> ScanSubnets(
    base::Duration frist, const std::vector<netzadresse::Adapter>& adapter = maschinenAdapter(),
    net::Network& netz = net::realNetwork());

}  // namespace talvor::sirdal::drivers::cs3
