#include "netzadresse/nachbarn.h"

#include <array>
#include <bit>
#include <cstdint>
#include <set>

#include "base/format.h"

namespace talvor::netzadresse {

int praefixLaenge(const Adapter& a) {
  if (!a.Netz) return 0;
  const auto& m = a.Netz->maske.b;
  const uint32_t v = (uint32_t{m[0]} << 24) | (uint32_t{m[1]} << 16) | (uint32_t{m[2]} << 8) | m[3];
  const int n = std::countl_one(v);
  return (n == 32 || (v << n) == 0) ? n : 0;
}

std::vector<std::string> hosts24(const std::vector<Adapter>& adapter, int hoechstPraefix) {
  std::vector<std::string> hosts;
  std::set<std::array<uint8_t, 3>> gesehen;
  for (const Adapter& a : adapter) {
    if (praefixLaenge(a) > hoechstPraefix) continue;
    const auto& b = a.IP.b;
    if (!gesehen.insert({b[0], b[1], b[2]}).second) continue;
    for (int i = 1; i <= 254; ++i) {
      if (i == b[3]) continue;
      hosts.push_back(base::sprintf("%d.%d.%d.%d", b[0], b[1], b[2], i));
    }
  }
  return hosts;
}

}  // namespace talvor::netzadresse
