#include "gleisgeometrie/nahindex.h"

#include <algorithm>
#include <cmath>

namespace talvor::gleisgeometrie {

int64_t NahIndex::zelleVon(double v) const {
  // Far-off coordinates share the outermost cells; the caller's distance test sorts them out.
  double c = std::floor(v / zelle_);
  return static_cast<int64_t>(std::clamp(c, -1e15, 1e15));
}

size_t NahIndex::zellHash::operator()(const zelle& z) const {
  return static_cast<size_t>(static_cast<uint64_t>(z.first) * 0x9E3779B97F4A7C15ULL ^
                             static_cast<uint64_t>(z.second));
}

void NahIndex::add(double x, double y, size_t eintrag) {
  if (eintrag < letzter_) aufsteigend_ = false;
  letzter_ = eintrag;
  if (!std::isfinite(x) || !std::isfinite(y)) {
    ausserhalb_.push_back(eintrag);
    return;
  }
  zellen_[{zelleVon(x), zelleVon(y)}].push_back(eintrag);
}

std::vector<size_t> NahIndex::nahe(double x, double y, double radius) const {
  std::vector<size_t> out = ausserhalb_;
  if (std::isfinite(x) && std::isfinite(y)) {
    int64_t x0 = zelleVon(x - radius), x1 = zelleVon(x + radius);
    int64_t y0 = zelleVon(y - radius), y1 = zelleVon(y + radius);
    auto nimm = [&](const std::vector<size_t>& eintraege) {
      const auto mitte = static_cast<std::ptrdiff_t>(out.size());
      out.insert(out.end(), eintraege.begin(), eintraege.end());
      // Sorted lists merge in linear time; a plan whose pieces crowd into one cell then
      // costs a copy per query, not a sort.
      if (aufsteigend_) std::inplace_merge(out.begin(), out.begin() + mitte, out.end());
    };
    // Counted in floating point: the span of the outermost cells overflows 64 bits.
    const double flaeche = (static_cast<double>(x1) - static_cast<double>(x0) + 1) *
                           (static_cast<double>(y1) - static_cast<double>(y0) + 1);
    if (flaeche > static_cast<double>(zellen_.size())) {
      for (const auto& [z, eintraege] : zellen_)
        if (z.first >= x0 && z.first <= x1 && z.second >= y0 && z.second <= y1) nimm(eintraege);
    } else {
      for (int64_t cx = x0; cx <= x1; ++cx) {
        for (int64_t cy = y0; cy <= y1; ++cy) {
          auto it = zellen_.find({cx, cy});
          if (it != zellen_.end()) nimm(it->second);
        }
      }
    }
  }
  if (!aufsteigend_) std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace talvor::gleisgeometrie
