// Network addresses in Go's text forms.
//
// An Addr is a numeric IP (v4 or v6) with a port; toString() gives "127.0.0.1:7061" or
// "[::1]:7061". splitHostPort and joinHostPort follow Go's net.SplitHostPort / JoinHostPort,
// error texts included. resolve() turns "host:port" into addresses, numeric hosts first and
// names through the system resolver (which blocks; callers that must not block resolve first).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace talvor::net {

struct Addr {
  std::string ip;  // numeric, without brackets; empty means "any"
  uint16_t port = 0;

  bool isV6() const { return ip.find(':') != std::string::npos; }
  std::string toString() const;
  friend bool operator==(const Addr&, const Addr&) = default;
};

// "host:port", "[v6]:port", ":port" -> host (brackets removed) and port text.
base::Result<std::pair<std::string, std::string>> splitHostPort(std::string_view hostport);
// Puts brackets around a host that contains a colon.
std::string joinHostPort(std::string_view host, std::string_view port);

// Parses a numeric IP; no names. Returns nullopt-like failure as an error "invalid IP".
base::Result<Addr> parseAddr(std::string_view ip, uint16_t port);

// For dial and listen: "host:port" with a numeric port (0 allowed) and a numeric host, a
// name, or an empty host (any address). `network` ("tcp" or "udp") only names the error.
// Every address found is returned, IPv4 first.
base::Result<std::vector<Addr>> resolve(std::string_view network, std::string_view hostport);

}  // namespace talvor::net
