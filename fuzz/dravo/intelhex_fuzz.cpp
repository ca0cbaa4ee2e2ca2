// The three Intel HEX readers on the same arbitrary text: the device's sized form, the window
// form of the bus modules and the S88 module CPUs' reader. Whatever one accepts is an image of
// the size asked for with data in it; the window form at base 0 and the S88 reader read the same
// records alike (both refuse data outside the image and follow the same extended addresses), and
// where the window form reads a file the sized form gives the same image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dravo/firmware.h"
#include "sirdal/drivers/s88/s88.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (int groesse : {0x1A00, 0x3800, dravo::kHexAbbildGroesse}) {
    auto sized = dravo::ParseIntelHexImageSized(text, groesse);
    auto fenster = dravo::ParseIntelHexImageWindow(text, 0, groesse);
    auto s88 = sirdal::drivers::s88::parseIntelHex(text, groesse);
    for (const auto* r : {&sized, &fenster}) {
      if (!*r) {
        if ((*r).error().message().empty()) std::abort();
        continue;
      }
      if (static_cast<int>((*r)->bild.size()) != groesse || (*r)->datenBytes <= 0) std::abort();
    }
    if (fenster && (!sized || sized->bild != fenster->bild)) std::abort();
    if (s88.has_value() != fenster.has_value()) std::abort();
    if (s88) {
      if (s88->data != fenster->bild || s88->blocks != groesse / 128) std::abort();
      if (s88->crc != dravo::crc16Xmodem(s88->data)) std::abort();
    }
  }
  // A window above 64 KiB, where only extended addresses lead.
  auto hoch = dravo::ParseIntelHexImageWindow(text, 0x3E000, 0x2000);
  if (hoch && (hoch->bild.size() != 0x2000 || hoch->datenBytes <= 0)) std::abort();
  return 0;
}
