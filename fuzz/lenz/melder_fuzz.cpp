// Arbitrary telegrams through the feedback decoder and the answer predicates: one entry per pair
// of a feedback telegram, none of anything else, and never a read past the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sirdal/drivers/lenz/melder.h"

using namespace talvor::sirdal::drivers::lenz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Telegramm t{data[0], Bytes(data + 2, data + size), (data[1] & 1) != 0};
  const std::vector<melderStelle> s = melderStellen(t);
  const bool feedback =
      (t.Kopf & 0xF0) == 0x40 && t.Kopf != 0x43 && t.Daten.size() >= 2 && t.Daten.size() % 2 == 0;
  if (s.size() != (feedback ? t.Daten.size() / 2 : 0)) std::abort();
  if (istMelderRundruf(t) && (!t.Ungefragt || !feedback)) std::abort();
  for (const melderStelle& e : s) {
    if (e.Bits > 0x0F || e.Art > 3 || e.Adresse > 255) std::abort();
    const uint8_t b = anwenden(data[1], e);
    if ((e.Oben ? b & 0x0F : b & 0xF0) != (e.Oben ? data[1] & 0x0F : data[1] & 0xF0)) std::abort();
  }
  const int adresse = data[1] & 0x7F;
  if (istMelderAntwort(t, adresse, (data[1] & 0x80) != 0) &&
      (t.Ungefragt || t.Kopf != 0x42 || t.Daten.size() != 2 || t.Daten[0] != adresse))
    std::abort();
  return 0;
}
