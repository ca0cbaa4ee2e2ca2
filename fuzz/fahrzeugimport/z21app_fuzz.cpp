// The Z21-app export's checks on arbitrary bytes: the entry count from the end record, the
// reading of the whole export (an error or vehicles), and the length text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/fahrzeugimport/z21app.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor::server;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const int64_t n = zipEintraege(bytes);
  if (n < -1) std::abort();
  if (n > kZipEintraegeHoechstens && !zuVieleEintraege(bytes)) std::abort();
  auto d = z21AppLesen(bytes);
  if (d && d->Fahrzeuge.empty()) std::abort();
  const double cm = z21AppLaengeCm(std::string(bytes.substr(0, 64)));
  if (!(cm == 0 || (cm >= 2 && cm <= 1000))) std::abort();
  return 0;
}
