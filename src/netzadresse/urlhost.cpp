#include "netzadresse/urlhost.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>

#include "netzadresse/ip.h"
#include "netzadresse/system.h"

namespace talvor::netzadresse {

namespace {

bool nameGueltig(std::string_view n) {
  if (n.empty() || n.size() > 253) return false;
  size_t label = 0;
  for (char c : n) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    if (++label > 63) return false;
  }
  return label > 0;
}

}  // namespace

bool hostFuerURL(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (host.starts_with('[')) {
    const size_t zu = host.find(']');
    if (zu == std::string_view::npos) return false;
    std::array<uint8_t, 16> roh{};
    if (!ipv6Lesen(std::string(host.substr(1, zu - 1)), roh)) return false;
    std::string_view rest = host.substr(zu + 1);
    if (rest.empty()) return true;
    if (rest[0] != ':') return false;
    port = rest.substr(1);
  } else {
    const size_t dp = host.find(':');
    if (dp != std::string_view::npos) {
      name = host.substr(0, dp);
      port = host.substr(dp + 1);
      if (port.empty()) return false;
    }
    if (!nameGueltig(name)) return false;
    if (dp == std::string_view::npos) return true;
  }
  if (port.empty() || port.size() > 5) return false;
  int p = 0;
  auto [ende, fehler] = std::from_chars(port.data(), port.data() + port.size(), p);
  return fehler == std::errc() && ende == port.data() + port.size() && p >= 1 && p <= 65535;
}

bool geraeteHost(std::string_view host, bool mitPort) {
  // A bare IPv6 literal has colons of its own and never a port.
  if (!host.starts_with('[') && host.find(':') != host.rfind(':')) return parseIP(host).has_value();
  if (!hostFuerURL(host)) return false;
  const bool klammer = host.starts_with('[');
  const bool port = klammer ? host.find("]:") != std::string_view::npos
                            : host.find(':') != std::string_view::npos;
  if (port && !mitPort) return false;
  if (klammer) return true;
  // Labels of digits only are an address, and then a whole one.
  std::string_view name = host.substr(0, host.find(':'));
  if (name.find_first_not_of("0123456789.") != std::string_view::npos) return true;
  return parseIP(name).has_value();
}

}  // namespace talvor::netzadresse
