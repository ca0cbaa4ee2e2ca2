// The wire form of packets, shared by the one-shot request, the held streams and discovery.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/net/addr.h"
#include "base/net/conn.h"
#include "dravo/packet.h"

namespace talvor::dravo::wire {

// A port of 0 or less is the device-protocol port.
int portOder(int port);
// "host:port", an IPv6 literal in brackets.
std::string dialAdresse(std::string_view host, int port);

// Type, command, number and payload as bytes.
std::string paket(uint8_t type, uint8_t cmd, uint8_t pno, std::span<const uint8_t> payload);
// The packet behind its 2-byte big-endian length; a packet the length cannot count fails.
base::Result<std::string> mitLaenge(std::string_view paket);
// The packet of at least 3 raw bytes.
Packet lesen(std::string_view raw);
// The bytes of one length-prefixed packet: the length must lie in 3..max, else
// "ungültige TCP-Paketlänge %d". Read errors (the deadline, the peer's end) pass through.
base::Result<std::string> tcpPaketLesen(net::Conn& c, int max);

// The destination of a UDP exchange: the host must be an IP literal, because only datagrams
// whose sender is exactly that host are taken; a name is refused with a German error.
base::Result<net::Addr> udpZiel(std::string_view host, int port);

// A packet number drawn from 0 to n - 1.
uint8_t zufallsPno(unsigned n);

// Closes a socket on every way out of a scope.
template <class Socket>
struct Schliesser {
  Socket& s;
  ~Schliesser() { (void)s.close(); }
};

inline std::string_view bytesText(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace talvor::dravo::wire
