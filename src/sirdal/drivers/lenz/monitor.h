// Names of XpressNet frames for the protocol monitor and the trace. They read frames only and
// never fail: what cannot be named gets "?" or its header in hexadecimal.
#pragma once

#include <string>
#include <string_view>

#include "sirdal/drivers/lenz/telegramm.h"

namespace talvor::sirdal::drivers::lenz {

struct RahmenDeutung {
  int code = 0;          // the header; -1 when the frame has no lead-in
  std::string name{};    // "?" when the frame is cut short
  std::string detail{};  // "FF FE", "FF FD broadcast", " · checksum bad" appended
};

RahmenDeutung RahmenDeuten(ByteView rahmen);
inline RahmenDeutung RahmenDeuten(std::string_view rahmen) {
  return RahmenDeuten(alsBytes(rahmen));
}

std::string telegrammName(const Telegramm& t);
// Requests to (21) and messages of (61) the station; empty for every other pair.
std::string_view zentraleName(uint8_t kopf, int erstes);

}  // namespace talvor::sirdal::drivers::lenz
