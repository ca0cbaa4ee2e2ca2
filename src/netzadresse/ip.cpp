#include "netzadresse/ip.h"

#include <fmt/core.h>

#include "netzadresse/system.h"

namespace talvor::netzadresse {
namespace {

std::optional<IPv4> dottedQuad(std::string_view s) {
  IPv4 ip;
  for (int teil = 0; teil < 4; ++teil) {
    if (teil > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    size_t n = 0;
    unsigned wert = 0;
    while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9') wert = wert * 10 + (s[n++] - '0');
    // No digits, more than three, a leading zero, or above 255.
    if (n == 0 || n > 3 || (n > 1 && s[0] == '0') || wert > 255) return std::nullopt;
    ip.b[teil] = static_cast<uint8_t>(wert);
    s.remove_prefix(n);
  }
  if (!s.empty()) return std::nullopt;
  return ip;
}

}  // namespace

std::string IPv4::text() const { return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]); }

std::optional<IPv4> alsIPv4(std::span<const uint8_t> bytes) {
  if (bytes.size() == 4) return IPv4{{bytes[0], bytes[1], bytes[2], bytes[3]}};
  if (bytes.size() != 16) return std::nullopt;
  for (size_t i = 0; i < 10; ++i)
    if (bytes[i] != 0) return std::nullopt;
  if (bytes[10] != 0xff || bytes[11] != 0xff) return std::nullopt;
  return IPv4{{bytes[12], bytes[13], bytes[14], bytes[15]}};
}

std::optional<IP> parseIP(std::string_view text) {
  IP ip;
  if (std::optional<IPv4> v4 = dottedQuad(text)) {
    std::copy(v4->b.begin(), v4->b.end(), ip.roh.begin());
    ip.laenge = 4;
    return ip;
  }
  // IPv6 text is at most 45 characters; no zone ("%eth0") is accepted.
  if (text.size() > 45 || text.find(':') == std::string_view::npos) return std::nullopt;
  if (!ipv6Lesen(std::string(text), ip.roh)) return std::nullopt;
  ip.laenge = 16;
  return ip;
}

std::optional<IPv4> parseIPv4(std::string_view text) {
  std::optional<IP> ip = parseIP(text);
  if (!ip) return std::nullopt;
  return alsIPv4(ip->bytes());
}

bool istLoopback(const IPv4& ip) { return ip.b[0] == 127; }
bool istUnbestimmt(const IPv4& ip) { return ip == IPv4{}; }
bool istRundruf(const IPv4& ip) { return ip == IPv4{{255, 255, 255, 255}}; }
bool istLinkLokal(const IPv4& ip) { return ip.b[0] == 169 && ip.b[1] == 254; }
bool istMulticast(const IPv4& ip) { return (ip.b[0] & 0xf0) == 224; }
bool istPrivat(const IPv4& ip) {
  return ip.b[0] == 10 || (ip.b[0] == 172 && (ip.b[1] & 0xf0) == 16) ||
         (ip.b[0] == 192 && ip.b[1] == 168);
}

bool Brauchbar(const IPv4& ip) {
  return !istLoopback(ip) && !istUnbestimmt(ip) && !istLinkLokal(ip) && !istMulticast(ip) &&
         !istRundruf(ip);
}

bool Brauchbar(std::span<const uint8_t> ip) {
  std::optional<IPv4> v4 = alsIPv4(ip);
  return v4 && Brauchbar(*v4);
}

std::optional<HostPort> splitHostPort(std::string_view s) {
  size_t i = s.rfind(':');
  if (i == std::string_view::npos) return std::nullopt;
  std::string_view host;
  size_t j = 0, k = 0;
  if (!s.empty() && s.front() == '[') {
    size_t ende = s.find(']');
    if (ende == std::string_view::npos || ende + 1 != i) return std::nullopt;
    host = s.substr(1, ende - 1);
    j = 1;
    k = ende + 1;
  } else {
    host = s.substr(0, i);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (s.substr(j).find('[') != std::string_view::npos) return std::nullopt;
  if (s.substr(k).find(']') != std::string_view::npos) return std::nullopt;
  return HostPort{std::string(host), std::string(s.substr(i + 1))};
}

}  // namespace talvor::netzadresse
