// Arbitrary telegrams through the CV answer predicates: a taken answer always has the bytes the
// driver reads from it, and a broadcast is never taken as a result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sirdal/drivers/lenz/cv.h"

using namespace talvor::sirdal::drivers::lenz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  Telegramm t{data[0], Bytes(data + 3, data + size), (data[1] & 1) != 0};
  const int64_t cv = ((data[1] >> 1) % 4) * 256 + data[2] + 1;
  const bool kurz = t.Daten.size() == 1;
  if (istProgStart(t) && !kurz) std::abort();
  if (istProgAntwort(t) && (t.Ungefragt || !(kurz || (t.Kopf == 0x63 && t.Daten.size() == 3))))
    std::abort();
  if (!antwortPasstZurCV(t, cv) && (t.Kopf != 0x63 || t.Daten.size() != 3)) std::abort();
  if (istPomQuittung(t) && !kurz) std::abort();
  if (istPomErgebnis(t) && (t.Ungefragt || !(kurz || (t.Kopf == 0x64 && t.Daten.size() == 4))))
    std::abort();
  (void)cvBlock(cv);
  (void)pomCVTeile(cv);
  return 0;
}
