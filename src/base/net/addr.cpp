/*
 * Splits, joins and checks address texts and resolves them to numeric addresses. resolve() first
 * splits the text and parses the port, then answers empty and numeric hosts itself, so only other
 * hosts reach getaddrinfo, which may block. Failures come back as error values that quote the text
 * concerned.
 */
#include "base/net/addr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/gcc_restrict.h"

namespace talvor::net {
namespace {

base::Error addrError(std::string_view what, std::string_view addr) {
  return base::Error("address " + std::string(addr) + ": " + std::string(what));
}

bool isV4(std::string_view ip) {
  // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
  // Only the verdict is used, not the parsed bytes.
  in_addr a{};
  return inet_pton(AF_INET, std::string(ip).c_str(), &a) == 1;
}

bool isV6(std::string_view ip) {
  in6_addr a{};
  return inet_pton(AF_INET6, std::string(ip).c_str(), &a) == 1;
}

}  // namespace

std::string Addr::toString() const { return joinHostPort(ip, std::to_string(port)); }

base::Result<std::pair<std::string, std::string>> splitHostPort(std::string_view hp) {
  size_t last = hp.rfind(':');
  if (last == std::string_view::npos) return base::fail(addrError("missing port in address", hp));
  std::string_view host;
  size_t j = 0, k = 0;
  if (!hp.empty() && hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos) return base::fail(addrError("missing ']' in address", hp));
    if (end + 1 == hp.size()) return base::fail(addrError("missing port in address", hp));
    // For "[::1]:7061" end is 4 and last is 5, so host becomes "::1". In "[::1]::80" last is 6 and
    // a second colon follows the bracket; in "[::1]x:80" something else does. The check above
    // keeps hp[end + 1] inside the text.
    if (end + 1 != last) {
      if (hp[end + 1] == ':') return base::fail(addrError("too many colons in address", hp));
      return base::fail(addrError("missing port in address", hp));
    }
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, last);
    if (host.find(':') != std::string_view::npos)
      return base::fail(addrError("too many colons in address", hp));
  }
  // Both searches start behind the bracket already accepted, or at 0 without one, so "[[::1]:80"
  // fails here on its second '['.
  if (hp.find('[', j) != std::string_view::npos)
    return base::fail(addrError("unexpected '[' in address", hp));
  if (hp.find(']', k) != std::string_view::npos)
    return base::fail(addrError("unexpected ']' in address", hp));
  return std::pair{std::string(host), std::string(hp.substr(last + 1))};
}

// -Wrestrict in the Release build: a GCC 12 false positive (GCC bugs 105329, 105651).
TALVOR_GCC_RESTRICT_FEHLALARM_BEGIN
std::string joinHostPort(std::string_view host, std::string_view port) {
  // The host must come without brackets: "[::1]" would get a second pair.
  if (host.find(':') != std::string_view::npos)
    return "[" + std::string(host) + "]:" + std::string(port);
  return std::string(host) + ":" + std::string(port);
}
TALVOR_GCC_RESTRICT_FEHLALARM_END

base::Result<Addr> parseAddr(std::string_view ip, uint16_t port) {
  if (!isV4(ip) && !isV6(ip)) return base::fail("invalid IP address: " + std::string(ip));
  return Addr{std::string(ip), port};
}

base::Result<std::vector<Addr>> resolve(std::string_view network, std::string_view hostport) {
  auto hp = splitHostPort(hostport);
  if (!hp) return base::fail(hp.error());
  auto& [host, portText] = *hp;
  unsigned port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // from_chars stops at the first character that is no digit and takes no sign here, so the
  // comparison with the end rejects "80x".
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size())
    return base::fail("lookup " + std::string(network) + "/" + portText + ": unknown port");
  // Must precede the cast, which would turn 70000 into 4464.
  if (port > 65535) return base::fail(addrError("invalid port", hostport));
  auto p = static_cast<uint16_t>(port);

  if (host.empty()) return std::vector<Addr>{Addr{"", p}};
  if (isV4(host) || isV6(host)) return std::vector<Addr>{Addr{host, p}};

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type, as the resolver may otherwise list an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    std::string why = rc == EAI_NONAME || rc == EAI_NODATA ? "no such host" : gai_strerror(rc);
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    return base::fail("lookup " + host + ": " + why);
  }
  std::vector<Addr> out;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (ai->ai_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, buf, sizeof buf);
    else if (ai->ai_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, buf,
                sizeof buf);
    else
      continue;
    Addr a{buf, p};
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  freeaddrinfo(res);
  std::stable_partition(out.begin(), out.end(), [](const Addr& a) { return !a.isV6(); });
  if (out.empty()) return base::fail("lookup " + host + ": no such host");
  return out;
}

}  // namespace talvor::net
