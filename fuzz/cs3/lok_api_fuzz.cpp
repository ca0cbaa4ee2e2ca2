// Arbitrary JSON interface answers: never a crash; a kept function always has a symbol and a
// momentary symbol is folded below 128.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sirdal/drivers/cs3/lokliste.h"

using namespace talvor::sirdal::drivers::cs3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = ParseLokFunktionenAPI(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!r) return 0;
  for (const auto& [uid, fns] : *r) {
    if (uid == 0) std::abort();
    for (const LokFn& f : fns)
      if ((f.Typ <= 0 && f.Typ2 <= 0 && !f.Moment) || (f.Typ >= 128 && f.Typ <= 255)) std::abort();
  }
  return 0;
}
