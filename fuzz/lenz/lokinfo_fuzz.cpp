// Arbitrary answers through the loco-information and function decoders: a decoded state stays
// in the ranges of its mode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sirdal/drivers/lenz/fahren.h"

using namespace talvor::sirdal::drivers::lenz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Telegramm t{data[0], Bytes(data + 1, data + size), false};
  (void)istLokInfo(t);
  (void)istF13F28OderAbsage(t);
  (void)funktionenAusLokInfo(t);
  (void)funktionenAusF13F28(t);
  if (auto s = lokStandAus(t)) {
    if (s->Stufen != 14 && s->Stufen != 27 && s->Stufen != 28 && s->Stufen != 126) std::abort();
    if (s->Stufe < 0 || s->Stufe > s->Stufen) std::abort();
    if (s->Funktionen >> 13) std::abort();
  }
  return 0;
}
