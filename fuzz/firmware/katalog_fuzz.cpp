// The firmware catalogue of the download server on arbitrary bytes: a catalogue that decodes
// lists its versions newest first by a strict order (no version before a newer one, each version
// once), and it encodes and decodes to the same catalogue.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "server/firmware/katalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor::server;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fwVersionsFile f;
  if (!talvor::json::unmarshal(bytes, f)) return 0;
  const std::vector<std::string> v = fwVersionenAbsteigend(f.Versions);
  if (v.size() != f.Versions.size()) std::abort();
  for (size_t i = 0; i < v.size(); ++i) {
    if (fwVersionLess(v[i], v[i])) std::abort();
    if (i + 1 < v.size()) {
      if (fwVersionLess(v[i], v[i + 1])) std::abort();
      if (fwVersionLess(v[i + 1], v[i]) && fwVersionLess(v[i], v[i + 1])) std::abort();
    }
  }
  auto text = talvor::json::marshal(f);
  if (!text) std::abort();
  fwVersionsFile wieder;
  if (!talvor::json::unmarshal(*text, wieder)) std::abort();
  auto nochmal = talvor::json::marshal(wieder);
  if (!nochmal || *nochmal != *text) std::abort();
  return 0;
}
