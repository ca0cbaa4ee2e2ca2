// An arbitrary byte stream, fed in pieces the first byte chooses, through the stream reader:
// every telegram taken out must frame back to its raw bytes, and nothing may stay stuck.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sirdal/drivers/lenz/telegramm.h"

using namespace talvor::sirdal::drivers::lenz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t stueck = (data[0] % 16) + 1;
  Leser l;
  size_t gelesen = 0;
  for (size_t i = 1; i < size; i += stueck) {
    const std::vector<uint8_t> teil(data + i, data + std::min(size, i + stueck));
    l.Fuettern(teil);
    for (;;) {
      size_t ueber = 0;
      auto t = l.Naechstes(ueber);
      if (!t && t.error().is(kUnvollstaendig)) {
        if (!l.Roh().empty()) std::abort();
        break;
      }
      if (l.Roh().size() < 4 || l.Roh()[0] != 0xFF) std::abort();
      if (t) {
        if (t->Daten.size() != laengeAusKopf(t->Kopf)) std::abort();
        auto b = t->Bytes();
        if (b && !t->Ungefragt && *b != Bytes(l.Roh().begin(), l.Roh().end())) std::abort();
      } else if (!t.error().is(kPruefsumme)) {
        std::abort();
      }
      gelesen += l.Roh().size();
    }
  }
  if (gelesen > size) std::abort();
  return 0;
}
