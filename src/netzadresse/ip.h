// IPv4 addresses as the adapter choice needs them: literal parsing (an IPv4-mapped IPv6
// literal counts as IPv4), the text form, the address classes, and Go's host:port split.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talvor::netzadresse {

struct IPv4 {
  std::array<uint8_t, 4> b{};

  std::string text() const;  // "192.168.1.10"
  friend auto operator<=>(const IPv4&, const IPv4&) = default;
};

// The IPv4 address in 4 bytes, or in 16 bytes of an IPv4-mapped address; none otherwise.
std::optional<IPv4> alsIPv4(std::span<const uint8_t> bytes);

// An address literal's raw bytes: 4 for dotted IPv4, 16 for IPv6.
struct IP {
  std::array<uint8_t, 16> roh{};
  size_t laenge = 0;
  std::span<const uint8_t> bytes() const { return {roh.data(), laenge}; }
};

// Dotted IPv4 ("10.0.0.5", no leading zeros) or IPv6 ("::ffff:10.0.0.5", no zone); none for
// anything else, names included.
std::optional<IP> parseIP(std::string_view text);
// parseIP restricted to IPv4 and IPv4-mapped literals.
std::optional<IPv4> parseIPv4(std::string_view text);

bool istLoopback(const IPv4& ip);    // 127.0.0.0/8
bool istUnbestimmt(const IPv4& ip);  // 0.0.0.0
bool istRundruf(const IPv4& ip);     // 255.255.255.255
bool istLinkLokal(const IPv4& ip);   // 169.254.0.0/16
bool istMulticast(const IPv4& ip);   // 224.0.0.0/4
bool istPrivat(const IPv4& ip);      // 10/8, 172.16/12, 192.168/16

// A usable address for other computers: IPv4 (4 bytes or IPv4-mapped), not loopback, not
// unspecified, not link-local and global unicast (neither multicast nor broadcast).
bool Brauchbar(std::span<const uint8_t> ip);
bool Brauchbar(const IPv4& ip);

struct HostPort {
  std::string host;
  std::string port;
};
// Go's SplitHostPort: "host:port", "[v6]:port"; none for a missing port, too many colons or
// stray brackets. The port may be empty ("host:").
std::optional<HostPort> splitHostPort(std::string_view text);

}  // namespace talvor::netzadresse
