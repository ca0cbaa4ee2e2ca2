// Is there an ECoS at this address, and what is it: a ping asks one host for its identity and
// a probe turns the answer into the device search's record. Each opens a connection of its own
// to port 15471 (not the long-lived one) and closes it before it returns.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/net/network.h"
#include "dravo/identity.h"
#include "netzadresse/adapter.h"
#include "sirdal/drivers/ecos/protokoll.h"

namespace talvor::sirdal::drivers::ecos {

inline constexpr base::Duration kProbeFrist = std::chrono::seconds(2);
inline constexpr size_t kPingZeileMax = 64 * 1024;
inline constexpr base::Duration kScanPingFrist = std::chrono::seconds(1);
inline constexpr size_t kScanGleichzeitig = 64;

struct Found {
  std::string IP{};
  ecos::Info Info{};
  dravo::Device Device() const;
};

// The station's identity; one deadline for the whole exchange. A port in the host is not
// recognised: the station is always asked on 15471.
base::Result<ecos::Info> Ping(std::string_view host, base::Duration frist,
                              net::Network& netz = net::realNetwork());
// Ping with 2 s; the port is not used.
base::Result<dravo::Device> Probe(std::string_view host, int64_t port,
                                  net::Network& netz = net::realNetwork());

// Hosts .1 to .254 of the /24 network of every adapter address with a prefix of at most 24
// bits (whatever its real prefix), each network once, without the adapter's own address.
std::vector<std::string> localSubnetHosts(const std::vector<netzadresse::Adapter>& adapter);
// Pings every local host (at most 64 at once, none started after `frist`) and returns the
// stations that answered as an ECoS, in the order they answered.
std::vector<Found> ScanSubnets(base::Duration frist,
                               const std::vector<netzadresse::Adapter>& adapter,
                               net::Network& netz = net::realNetwork());

}  // namespace talvor::sirdal::drivers::ecos
