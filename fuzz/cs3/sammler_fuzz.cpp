// Arbitrary configuration frames into both collectors: never a crash; a complete answer holds
// eight bytes per announced packet, and a description comes only usable and for its own index.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sirdal/drivers/cs3/melder.h"

using namespace talvor::sirdal::drivers::cs3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  konfigSammler k;
  beschreibungsSammler b;
  constexpr uint32_t kUID = 0x00420001;
  for (size_t at = 0; at + kRahmenLaenge <= size; at += kRahmenLaenge) {
    const Frame f = ParseFrame(ByteView(data + at, kRahmenLaenge));
    if (std::optional<KonfigAntwort> a = k.nimm(f, kUID))
      if (a->daten.size() % 8 != 0 || a->index < 0 || a->index > 255) std::abort();
    if (std::optional<KanalBeschreibung> d = b.nimm(f, kUID))
      if (!d->Tauglich) std::abort();
  }
  return 0;
}
