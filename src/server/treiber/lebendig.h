// Whether an IPv4 address is taken on the local network: something answers an ICMP echo there
// (the program's own datagram ICMP endpoint, else the system's ping command) or a Dravo device
// answers the network-settings read there. And the search for a free address in a subnet,
// probing at most 64 addresses at once.
//
// A liveness test never fails: every failure ends in alive or not alive. The checks are members
// of Lebendpruefung, so tests replace them and run on a SimClock without traffic.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/net/addr.h"
#include "base/net/conn.h"
#include "base/net/network.h"
#include "base/time.h"

namespace talvor::server {

inline constexpr base::Duration kEchoFrist = std::chrono::milliseconds(500);
inline constexpr base::Duration kGeraetFrist = std::chrono::milliseconds(350);
inline constexpr int kProbenZugleich = 64;

struct EchoErgebnis {
  bool alive = false;
  bool decided = false;
};

// One echo request through `oeffnen`'s endpoint; undecided when the endpoint cannot be had, the
// address is no IPv4 or the read fails otherwise than by its deadline (now plus 500 ms, or the
// context's deadline when earlier).
EchoErgebnis icmpAlive(const base::Context& ctx, std::string_view ip, base::Clock& clock,
                       const std::function<base::Result<net::PacketConnPtr>()>& oeffnen);
bool absenderIst(const net::Addr& absender, std::string_view ziel);
// The system's ping with one echo request, 500 ms at most.
bool systemPingAlive(const base::Context& ctx, std::string_view ip);

struct Lebendpruefung {
  // Empty members: the real ones (the device read through the server's network).
  std::function<EchoErgebnis(const base::Context&, const std::string&)> icmp;
  std::function<bool(const base::Context&, const std::string&)> systemPing;
  std::function<bool(const std::string&)> geraetAntwortet;

  bool pingAlive(const base::Context& ctx, const std::string& ip) const;
  bool ipBusy(const base::Context& ctx, const std::string& ip) const;
};

// The lowest free address of base's /24 from .2 to .254; `own` is taken without a probe. Each
// other candidate is probed with `busy` in a task of its own, at most 64 at once. None when
// every address is taken.
std::optional<std::string> freieAdresseSuchen(
    const base::Context& ctx, const std::array<uint8_t, 4>& basis, std::string_view own,
    const std::function<bool(const base::Context&, const std::string&)>& busy);

}  // namespace talvor::server
