// Arbitrary payloads through every S88 feedback decoder on one state. The input is copied to a
// buffer of exactly its length, so the sanitizer catches any read past a record; every pair a
// decoder returns names a channel the module can have (0 for the module itself, RailCom
// channel bytes up to 255 as they stand).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sirdal/drivers/s88/dekoder.h"

using namespace talvor::sirdal::drivers::s88;

namespace {

void pruefen(const Paare& p) {
  for (const auto& [m, k] : p)
    if (m < 0 || m > 255 || k < 0 || k > 255) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t welcher = data[0];
  const std::vector<uint8_t> p(data + 1, data + size);
  feedbackState st("f");
  st.typen = {{1, 0x31}, {2, 0x32}, {3, 0x34}, {4, 0}, {5, 0x77}};
  st.hwVersionen = {{1, 2}};
  const int64_t jetzt = 1'000'000 + welcher;
  pruefen(st.applyMelderSnapshot(p));
  pruefen(st.applyMelderEvent(p, jetzt));
  pruefen(st.applyRawEvent(p, jetzt));
  pruefen(st.applyCurrents(welcher % 6, p, jetzt));
  pruefen(st.applyLokEvent(p, jetzt));
  pruefen(st.applyAddressSnapshot(welcher % 6, p, jetzt));
  pruefen(st.decayStale(jetzt + 5000));
  for (const auto& e : st.allEvents({}))
    if (e.TrackQuality < 0 || e.TrackQuality > 100 || e.RailCom.size() != e.RailComDirs.size())
      std::abort();
  return 0;
}
