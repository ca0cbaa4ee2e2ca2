// Intel HEX records for the firmware tests, each with its checksum.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"

namespace talvor::fakes {

inline std::string hexRecord(int typ, int adresse, const std::vector<uint8_t>& daten,
                             std::string_view zeilenende = "\n") {
  std::vector<uint8_t> b{static_cast<uint8_t>(daten.size()), static_cast<uint8_t>(adresse >> 8),
                         static_cast<uint8_t>(adresse & 0xFF), static_cast<uint8_t>(typ)};
  b.insert(b.end(), daten.begin(), daten.end());
  unsigned summe = 0;
  for (uint8_t x : b) summe += x;
  b.push_back(static_cast<uint8_t>(-summe & 0xFF));
  std::string s = ":";
  for (uint8_t x : b) s += base::sprintf("%02X", int{x});
  return s + std::string(zeilenende);
}

}  // namespace talvor::fakes
