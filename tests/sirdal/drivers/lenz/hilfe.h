// Hexadecimal bytes for the XpressNet tests.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_xpressnet.h"
#include "sirdal/drivers/lenz/telegramm.h"

namespace talvor::sirdal::drivers::lenz::test {

// "FF FE 21 24 05" as bytes.
inline Bytes hx(std::string_view s) {
  Bytes b;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    b.push_back(
        static_cast<uint8_t>(std::strtoul(std::string(s.substr(i, 2)).c_str(), nullptr, 16)));
    i += 2;
  }
  return b;
}

inline Telegramm tg(uint8_t kopf, Bytes daten, bool ungefragt = false) {
  return Telegramm{kopf, std::move(daten), ungefragt};
}

// The telegrams (header and data) the fake received from index `ab` on, without the
// keep-alive's, as text.
inline std::vector<std::string> empfangenOhneTakt(fakes::FakeXpressNet& fake, size_t ab = 0) {
  std::vector<std::string> r;
  auto alle = fake.empfangen();
  for (size_t i = ab; i < alle.size(); ++i)
    if (alle[i][0] != 0xF1) r.push_back(hex(alle[i]));
  return r;
}

}  // namespace talvor::sirdal::drivers::lenz::test
