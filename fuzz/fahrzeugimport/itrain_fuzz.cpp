// Feeds arbitrary bytes to the vehicle file reader, once as they are and once as the only entry
// of a zip archive, as an upload would. The same bytes must give the same candidates (a
// selection refers to positions), and a file is either refused with a text or gives vehicles.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "project/zip_archiv.h"
#include "server/fahrzeugimport/itrain.h"

namespace {

void pruefen(std::string_view bytes) {
  using namespace talvor::server;
  auto a = parseITrain(bytes);
  auto b = parseITrain(bytes);
  if (a.has_value() != b.has_value()) std::abort();
  if (!a) {
    if (a.error().message().empty() || a.error().message() != b.error().message()) std::abort();
    return;
  }
  if (a->locos.empty() && a->wagons.empty()) std::abort();
  if (a->locos.size() != b->locos.size() || a->wagons.size() != b->wagons.size()) std::abort();
  for (size_t i = 0; i < a->locos.size(); ++i)
    if (a->locos[i].Name != b->locos[i].Name || a->locos[i].Name.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  pruefen(bytes);
  auto z = talvor::project::ZipSchreiber::neu();
  if (z && z->hinzufuegen("anlage.tcd", bytes, true, true)) {
    auto archiv = z->schliessen();
    if (archiv) pruefen(*archiv);
  }
  return 0;
}
