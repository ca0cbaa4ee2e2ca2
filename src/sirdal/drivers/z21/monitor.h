// Names of Z21 frames for the protocol monitor: a code, a one-line name and, for a datagram of
// several records, the names of them all. Reads frames only; a received X-Bus record is named by
// what it reports, a sent one by what it asks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sirdal/drivers/z21/rahmen.h"

namespace talvor::sirdal::drivers::z21 {

struct RahmenDeutung {
  int code = 0;          // the first record's Header; -1 when the datagram does not split
  std::string name{};    // "?" when it does not split
  std::string detail{};  // "%d bytes" when it does not split; all names for several records
};

RahmenDeutung RahmenDeuten(ByteView datagramm);
inline RahmenDeutung RahmenDeuten(std::string_view datagramm) {
  return RahmenDeuten(alsBytes(datagramm));
}

std::string datensatzName(uint16_t header, ByteView daten);
// The name of an X-Bus request, or empty.
std::string_view xBefehlName(uint8_t xHeader, ByteView xDaten);

}  // namespace talvor::sirdal::drivers::z21
