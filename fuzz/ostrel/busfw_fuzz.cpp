// The bus-module firmware image on arbitrary Intel HEX text: the first two bytes choose the form
// (the booster's sized image from address 0, or the Prograv's window at 0x3000) and the image
// size in blocks. An accepted image is as large as asked, a whole number of blocks, its CRC is
// over all of it, it sends at least one block and no more than it has, and every block's payload
// carries the guard, the address and the block's 128 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dravo/firmware.h"
#include "dravo/packet.h"
#include "sirdal/drivers/ostrel/busfw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor::sirdal::drivers::ostrel;
  if (size < 2) return 0;
  const int64_t basis = (data[0] & 1) ? kProgravBasis : 0;
  // 0 asks for the standard size; otherwise up to 0x3C800 (the Prograv's whole window).
  const int64_t groesse = (data[1] % 64) * 0xF20 / kBusFwBlock * kBusFwBlock;
  const std::string_view hex(reinterpret_cast<const char*>(data) + 2, size - 2);
  auto img = ParseBusModuleImageAt(hex, basis, groesse);
  if (!img) {
    if (img.error().message().empty()) std::abort();
    return 0;
  }
  const int64_t erwartet = groesse < 1 ? kBusFwStandardGroesse : groesse;
  if (img->PadSize != erwartet || static_cast<int64_t>(img->Data.size()) != erwartet) std::abort();
  if (img->Blocks * kBusFwBlock != erwartet || img->Base != basis || img->Bytes <= 0) std::abort();
  if (img->SendBlocks < 1 || img->SendBlocks > img->Blocks) std::abort();
  if (img->CRC != talvor::dravo::crc16Xmodem(img->Data)) std::abort();
  (void)progravFensterPruefen(*img);
  const size_t kopf = talvor::dravo::kWriteGuard.size() + 2;
  for (int64_t i = 0; i < img->SendBlocks; i += 1 + img->SendBlocks / 8) {
    const auto p = busFwBlockNutzlast(5, *img, i);
    const size_t adresse = img->Base + i * kBusFwBlock > 0xFFFF ? 3 : 2;
    if (p.size() != kopf + adresse + kBusFwBlock) std::abort();
  }
  return 0;
}
