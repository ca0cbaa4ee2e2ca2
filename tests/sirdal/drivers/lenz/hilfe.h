// Hexadecimal bytes for the XpressNet tests.
#pragma once

#include <cstdlib>
#include <string_view>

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

}  // namespace talvor::sirdal::drivers::lenz::test
