// The ESP32 image checks of the network editions on arbitrary bytes. The first byte chooses
// the product asked for and whether the rest is filled up to the smallest image size (so a
// small seed reaches the checks behind the size). An image the whole check accepts passes both
// single checks, names the product asked for and a version, and reads the same descriptor.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "base/text_trim.h"
#include "dravo/firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor::dravo;
  if (size < 1) return 0;
  constexpr std::string_view kProdukte[] = {"", "S88VortellNV", "PravikVortellNV", "x"};
  const std::string_view produkt = kProdukte[data[0] & 3];
  std::string bild(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 4) && bild.size() < static_cast<size_t>(kEspMin)) bild.resize(kEspMin, '\xFF');

  auto ganz = PruefeEspAbbildFuer(bild, produkt);
  auto groesse = PruefeEspAbbild(bild);
  auto info = LiesEspAppInfo(bild);
  if (!groesse && groesse.error().message().empty()) std::abort();
  if (!info && info.error().message().empty()) std::abort();
  if (ganz) {
    if (!groesse || !info) std::abort();
    if (ganz->projekt != info->projekt || ganz->version != info->version) std::abort();
    if (!produkt.empty() && !talvor::base::equalFold(ganz->projekt, produkt)) std::abort();
    if (talvor::base::trimSpace(ganz->version).empty()) std::abort();
  } else if (ganz.error().message().empty()) {
    std::abort();
  }
  // The version comparison the update's success is judged by: symmetric, and a version equal
  // to another is equal to itself.
  if (info) {
    const std::string& a = info->version;
    const std::string& b = info->idf;
    if (versionenGleich(a, b) != versionenGleich(b, a)) std::abort();
    if (versionenGleich(a, b) && !versionenGleich(a, a)) std::abort();
  }
  return 0;
}
