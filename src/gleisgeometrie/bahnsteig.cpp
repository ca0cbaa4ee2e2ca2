// Platforms and per-category stop positions of a block, against its length in the map.
#include <algorithm>
#include <cmath>

#include "gleisgeometrie/fahrkarte.h"

namespace talvor::gleisgeometrie {

// Sorts the scaled ends, so "von" and "bis" may come in either order, then clamps them to the
// block. With a factor of 1 and cmLen 100, von 120 and bis 80 give {80, 100}. A missing or
// non-finite end means no platform.
std::optional<json::List<double>> bahnsteigAusPlan(double cmLen, const Block& block) {
  const json::Value* b = feld(block.Rohes, "bahnsteig");
  if (b == nullptr || !b->isObject()) return std::nullopt;
  std::optional<double> von = zahlWennGesetzt(b->find("von"));
  std::optional<double> bis = zahlWennGesetzt(b->find("bis"));
  if (!von || !bis || !std::isfinite(*von) || !std::isfinite(*bis)) return std::nullopt;
  double f = BlockLenFaktor(block);
  double a = *von * f, z = *bis * f;
  double lo = std::min(a, z), hi = std::max(a, z);
  auto klemmen = [&](double x) { return aufZehntel(std::clamp(x, 0.0, std::max(0.0, cmLen))); };
  lo = klemmen(lo);
  hi = klemmen(hi);
  // Checked after clamping: a platform wholly past the block's end has shrunk to zero length by
  // now and is dropped here, like one under 0.5 cm.
  if (!std::isfinite(lo) || !std::isfinite(hi) || hi - lo < 0.5) return std::nullopt;
  return json::List<double>{lo, hi};
}

json::Map<std::string, HaltPaar> haltGattAusPlan(const Block& block) {
  json::Map<std::string, HaltPaar> out;
  const json::Value* g = feld(block.Rohes, "brakeGatt");
  if (g == nullptr || !g->isObject()) return out;
  auto skaliert = [&](const json::Value* v) -> std::optional<double> {
    std::optional<double> x = zahlWennGesetzt(v);
    if (!x) return std::nullopt;
    double s = haltSkaliert(*x, block);
    if (!std::isfinite(s)) return std::nullopt;
    return s;
  };
  for (const auto& [key, wert] : g->asObject()) {
    HaltPaar p{skaliert(wert.find("brakeCm")), skaliert(wert.find("brakeCmRev"))};
    // One usable direction is enough to keep an entry; the other stays empty, so readers must test
    // each side.
    if (key.empty() || (!p.BrakeCm && !p.BrakeCmRev)) continue;
    out[key] = p;
  }
  return out;
}

}  // namespace talvor::gleisgeometrie
