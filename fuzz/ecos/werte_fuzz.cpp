// Arbitrary option values of the feedback, CV and function-icon answers: an occupancy reads
// only as hexadecimal, a CV answer names a CV above 0, and a function icon is never 0 or 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sirdal/drivers/ecos/cv.h"
#include "sirdal/drivers/ecos/lokliste.h"
#include "sirdal/drivers/ecos/melder.h"

using namespace talvor::sirdal::drivers::ecos;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string wert(reinterpret_cast<const char*>(data), size);
  if (std::optional<uint32_t> m = rmMaskeLesen(wert);
      m && wert.find_first_of("ghijklmnopqrstuvwyz") != std::string::npos)
    std::abort();
  Zeile z{.ObjektID = 5, .Optionen = {{"cv", wert}}};
  if (std::optional<cvZeile> c = cvZeileLesen(z); c && c->cv <= 0) std::abort();
  Block b;
  b.Zeilen.push_back({.ObjektID = 1005, .Optionen = {{"funcicon", wert}}});
  for (const LokFn& f : ParseFuncIcons(b))
    if (f.Icon <= 1 || f.Nr < 0) std::abort();
  return 0;
}
