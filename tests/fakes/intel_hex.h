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

// `n` data bytes of `wert` from address `ab`, in records of 16, with extended linear address
// records where the upper 16 bits change, and the end record.
inline std::string hexDaten(int64_t ab, int64_t n, uint8_t wert = 0x11) {
  std::string s;
  int64_t hoch = -1;
  for (int64_t a = ab; a < ab + n; a += 16) {
    if ((a >> 16) != hoch) {
      hoch = a >> 16;
      s += hexRecord(4, 0, {static_cast<uint8_t>(hoch >> 8), static_cast<uint8_t>(hoch)});
    }
    const auto laenge = static_cast<size_t>(ab + n - a < 16 ? ab + n - a : 16);
    s += hexRecord(0, static_cast<int>(a & 0xFFFF), std::vector<uint8_t>(laenge, wert));
  }
  return s + hexRecord(1, 0, {});
}

}  // namespace talvor::fakes
