#include "gleisgeometrie/nahindex.h"

#include <algorithm>
#include <cmath>

namespace talvor::gleisgeometrie {

int64_t NahIndex::zelleVon(double v) const {
  // Far-off coordinates share the outermost cells; the caller's distance test sorts them out.
  double c = std::floor(v / zelle_);
  return static_cast<int64_t>(std::clamp(c, -1e15, 1e15));
}

uint64_t NahIndex::schluessel(int64_t cx, int64_t cy) {
  return static_cast<uint64_t>(cx) * 0x9E3779B97F4A7C15ULL ^ static_cast<uint64_t>(cy);
}

void NahIndex::add(double x, double y, size_t eintrag) {
  if (eintrag < letzter_) aufsteigend_ = false;
  letzter_ = eintrag;
  if (!std::isfinite(x) || !std::isfinite(y)) {
    ausserhalb_.push_back(eintrag);
    return;
  }
  zellen_[schluessel(zelleVon(x), zelleVon(y))].push_back(eintrag);
}

std::vector<size_t> NahIndex::nahe(double x, double y, double radius) const {
  std::vector<size_t> out = ausserhalb_;
  if (std::isfinite(x) && std::isfinite(y)) {
    int64_t x0 = zelleVon(x - radius), x1 = zelleVon(x + radius);
    int64_t y0 = zelleVon(y - radius), y1 = zelleVon(y + radius);
    for (int64_t cx = x0; cx <= x1; ++cx) {
      for (int64_t cy = y0; cy <= y1; ++cy) {
        auto it = zellen_.find(schluessel(cx, cy));
        if (it == zellen_.end()) continue;
        const auto mitte = static_cast<std::ptrdiff_t>(out.size());
        out.insert(out.end(), it->second.begin(), it->second.end());
        // Sorted lists merge in linear time; a plan whose pieces crowd into one cell then
        // costs a copy per query, not a sort.
        if (aufsteigend_) std::inplace_merge(out.begin(), out.begin() + mitte, out.end());
      }
    }
  }
  if (!aufsteigend_) std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace talvor::gleisgeometrie
