// Arbitrary datagrams through the Z21 splitter, with and without the X-Bus check: what splits
// must cover the datagram exactly, record by record, and every checked X-Bus record must XOR
// to 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sirdal/drivers/z21/rahmen.h"

using namespace talvor::sirdal::drivers::z21;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView dg(data, size);
  for (bool pruefen : {false, true}) {
    auto r = ZerlegeDatagramm(dg, pruefen);
    if (!r) continue;
    if (r->empty() || size > kMaxDatagramm) std::abort();
    const uint8_t* pos = data;
    for (const Datensatz& s : *r) {
      if (s.Daten.data() != pos + 4 || le16(ByteView(pos, 4), 0) != s.Daten.size() + 4) std::abort();
      if (le16(ByteView(pos, 4), 2) != s.Header) std::abort();
      if (pruefen && s.Header == kHeaderX && xorAller(s.Daten) != 0) std::abort();
      pos += s.Daten.size() + 4;
    }
    if (pos != data + size) std::abort();
    // Built again from its records, the datagram comes out byte for byte.
    Bytes wieder;
    for (const Datensatz& s : *r) {
      Bytes b = BaueDatensatz(s.Header, s.Daten);
      wieder.insert(wieder.end(), b.begin(), b.end());
    }
    if (wieder != Bytes(data, data + size)) std::abort();
  }
  return 0;
}
