#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/strings.h"
#include "netzadresse/system.h"

namespace talvor::netzadresse {
namespace {

std::optional<std::vector<uint8_t>> bytesVon(const sockaddr* sa) {
  if (!sa) return std::nullopt;
  if (sa->sa_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(sa);
    const auto* p = reinterpret_cast<const uint8_t*>(&a->sin_addr);
    return std::vector<uint8_t>(p, p + 4);
  }
  if (sa->sa_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(sa);
    const auto* p = reinterpret_cast<const uint8_t*>(&a->sin6_addr);
    return std::vector<uint8_t>(p, p + 16);
  }
  return std::nullopt;
}

// A public DNS resolver; any routable public address serves, as nothing is sent to it.
constexpr uint8_t kOeffentlich[4] = {8, 8, 8, 8};

}  // namespace

base::Result<std::vector<Schnittstelle>> schnittstellenAufzaehlen() {
  ifaddrs* liste = nullptr;
  if (::getifaddrs(&liste) != 0) {
    return base::fail("route ip+net: " + base::errnoText(errno));
  }
  std::vector<Schnittstelle> ergebnis;
  for (ifaddrs* e = liste; e; e = e->ifa_next) {
    if (!e->ifa_name) continue;
    auto it = std::find_if(ergebnis.begin(), ergebnis.end(),
                           [&](const Schnittstelle& s) { return s.name == e->ifa_name; });
    if (it == ergebnis.end()) {
      ergebnis.push_back(Schnittstelle{e->ifa_name, false, false, true, {}});
      it = ergebnis.end() - 1;
    }
    it->oben = it->oben || (e->ifa_flags & IFF_UP);
    it->loopback = it->loopback || (e->ifa_flags & IFF_LOOPBACK);
    std::optional<std::vector<uint8_t>> ip = bytesVon(e->ifa_addr);
    if (!ip) continue;
    RohAdresse a{*ip, bytesVon(e->ifa_netmask)};
    it->adressen.push_back(std::move(a));
  }
  ::freeifaddrs(liste);
  // The system's own order of adapters is their index.
  std::stable_sort(ergebnis.begin(), ergebnis.end(),
                   [](const Schnittstelle& a, const Schnittstelle& b) {
                     return ::if_nametoindex(a.name.c_str()) < ::if_nametoindex(b.name.c_str());
                   });
  return ergebnis;
}

std::optional<IPv4> systemInternet() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in ziel{};
  ziel.sin_family = AF_INET;
  ziel.sin_port = htons(53);
  std::memcpy(&ziel.sin_addr, kOeffentlich, 4);
  std::optional<IPv4> ergebnis;
  // Connecting a UDP socket only picks the route; it neither blocks nor sends.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&ziel), sizeof ziel) == 0) {
    sockaddr_storage lokal{};
    socklen_t laenge = sizeof lokal;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&lokal), &laenge) == 0) {
      if (std::optional<std::vector<uint8_t>> b = bytesVon(reinterpret_cast<sockaddr*>(&lokal)))
        ergebnis = alsIPv4(*b);
    }
  }
  ::close(fd);
  return ergebnis;
}

bool ipv6Lesen(const std::string& text, std::array<uint8_t, 16>& roh) {
  return ::inet_pton(AF_INET6, text.c_str(), roh.data()) == 1;
}

}  // namespace talvor::netzadresse
