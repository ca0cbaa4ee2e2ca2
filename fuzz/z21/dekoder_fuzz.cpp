// Arbitrary payloads through every Z21 decoder and the status folder. The input is copied to a
// buffer of exactly its length, so the sanitizer catches any read past a record; a decoded
// record must also make sense (addresses and steps in their ranges).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sirdal/drivers/z21/nachrichten.h"

using namespace talvor::sirdal::drivers::z21;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t header = static_cast<uint16_t>(data[0] | (data[1] << 8));
  const std::vector<uint8_t> kopie(data + 2, data + size);
  const ByteView d(kopie);

  (void)LiesHWInfo(d);
  (void)LiesSystemState(d);
  (void)LiesRMBus(d);
  (void)LiesCANMelder(d);
  (void)LiesFirmware(d);
  (void)LiesStatus(d);
  uint32_t sn = 0;
  (void)LiesSeriennummer(d, sn);
  if (auto l = LiesLokInfo(d)) {
    if (l->Adresse < 1 || l->Adresse > 0x3FFF) std::abort();
    if (l->Stufen != 14 && l->Stufen != 28 && l->Stufen != 128) std::abort();
    if (l->Stufe < 0 || l->Stufe > 126) std::abort();
  }
  const XTeile x = XInhalt(d);
  if (x.ok) {
    if (x.daten.size() + 2 != d.size()) std::abort();
    (void)DeuteX(x.header, x.daten);
  }
  if (!d.empty()) (void)DeuteX(d[0], d.subspan(1));
  zentraleFalter f;
  (void)f.falte(header, d);
  (void)f.falte(kHeaderX, d);
  (void)f.falte(kHeaderSystemState, d);
  return 0;
}
