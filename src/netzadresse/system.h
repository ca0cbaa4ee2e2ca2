// The platform side of the adapter list: enumerating the network adapters, the local address
// of the route towards the internet, and IPv6 literal parsing. One implementation file per
// platform (system_posix.cpp). Tests never call systemInternet or the enumeration; they hand
// lists of Schnittstelle to adapterAus and swap the package sources (adapter.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "netzadresse/ip.h"

namespace talvor::netzadresse {

// One address of an adapter as the system reports it: 4 or 16 bytes, with its mask when the
// address has a network.
struct RohAdresse {
  std::vector<uint8_t> ip;
  std::optional<std::vector<uint8_t>> maske{};
};

// One adapter of the system, in enumeration order.
struct Schnittstelle {
  std::string name;
  bool oben = false;  // up
  bool loopback = false;
  bool adressenLesbar = true;
  std::vector<RohAdresse> adressen{};
};

base::Result<std::vector<Schnittstelle>> schnittstellenAufzaehlen();

// The local IPv4 address the system picks for a route to a public address (a UDP socket is
// connected, no datagram is sent); none on any failure.
std::optional<IPv4> systemInternet();

// Reads an IPv6 literal (no zone) into 16 bytes.
bool ipv6Lesen(const std::string& text, std::array<uint8_t, 16>& roh);

}  // namespace talvor::netzadresse
