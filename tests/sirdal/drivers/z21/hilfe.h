// Small helpers of the Z21 tests: bytes from hex text and back.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "base/format.h"
#include "sirdal/drivers/z21/rahmen.h"

namespace talvor::sirdal::drivers::z21::test {

// "0A 00 40" -> bytes.
inline Bytes hx(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string b;
  while (in >> b) out.push_back(static_cast<uint8_t>(std::strtoul(b.c_str(), nullptr, 16)));
  return out;
}

inline std::string hxText(const std::string& text) {
  Bytes b = hx(text);
  return std::string(b.begin(), b.end());
}

inline std::string hexOf(ByteView b) {
  std::string s;
  for (uint8_t v : b) s += (s.empty() ? "" : " ") + base::sprintf("%02X", v);
  return s;
}
inline std::string hexOf(std::string_view s) { return hexOf(alsBytes(s)); }

}  // namespace talvor::sirdal::drivers::z21::test
