// Arbitrary configuration answers: a description is usable only with a rising range, and then
// converts its ends to Start and Ende; an unusable one converts everything to 0.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sirdal/drivers/cs3/melder.h"

using namespace talvor::sirdal::drivers::cs3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [k, ok] = ParseKanalBeschreibung(ByteView(data, size));
  if (ok != k.Tauglich) std::abort();
  if (!ok) {
    if (k.Wert(12345) != 0) std::abort();
    return 0;
  }
  if (!(k.Null < k.RohEnde) || !(k.Start < k.Ende)) std::abort();
  if (std::isfinite(k.Ende - k.Start) && k.Wert(k.Null) != k.Start) std::abort();
  return 0;
}
