// Injected network adapters for the LAN-access tests: Ethernet 192.168.1.10/24 and WLAN
// 10.0.0.5/8, no route towards the internet; the package sources come back at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netzadresse/adapter.h"

namespace talvor::server {

// Builds adapters from plain text and swaps them in for the machine's own while a TestAdapter
// lives. The address must parse and bits must lie between 1 and 32: 24 shifts by 8 and gives the
// mask 255.255.255.0.
inline netzadresse::Adapter testAdapter(std::string name, std::string_view adresse, int bits) {
  netzadresse::IPv4 ip = *netzadresse::parseIPv4(adresse);
  uint32_t m = ~uint32_t{0} << (32 - bits);
  std::vector<uint8_t> maske = {uint8_t(m >> 24), uint8_t(m >> 16), uint8_t(m >> 8), uint8_t(m)};
  return {name, name, ip, netzadresse::netz4(ip, maske)};
}

// setQuellen hands back the sources it replaces, and the destructor reinstalls them; a copy would
// do that twice, so copying is off. WLAN is listed first on purpose of order: a test that sees
// Ethernet first sees a ranking, not the input order.
class TestAdapter {
 public:
  TestAdapter()
      : alt_(netzadresse::setQuellen({[] {
                                        return base::Result<std::vector<netzadresse::Adapter>>(
                                            std::vector{
                                                testAdapter("WLAN", "10.0.0.5", 8),
                                                testAdapter("Ethernet", "192.168.1.10", 24)});
                                      },
                                      [] { return std::optional<netzadresse::IPv4>(); }})) {}
  ~TestAdapter() { netzadresse::setQuellen(std::move(alt_)); }
  TestAdapter(const TestAdapter&) = delete;
  TestAdapter& operator=(const TestAdapter&) = delete;

 private:
  netzadresse::Quellen alt_;
};

}  // namespace talvor::server
