// Generated maps of the route benchmarks: blocks B0 … B<n-1> of 120 cm, and the double-track
// line of 2 × 250 blocks with crossovers every fifth block.
#pragma once

#include <string>

#include "fahrstrasse/suche.h"

namespace talvor::fahrstrasse::bankkarten {

inline void hin(FahrKarte& k, const std::string& a, int64_t ea, const std::string& b, int64_t eb,
         bool abzweig) {
  follower::FollowerHop h;
  h.Block = b;
  h.ToEnd = eb;
  h.ConnCm = 10;
  follower::FollowerVia v;
  v.ID = "w" + a + b;
  v.Itf = "z21";
  v.Addr = 1;
  v.Diverging = abzweig;
  h.Via.push_back(v);
  k[a].Ends[static_cast<size_t>(ea)].push_back(h);
}

inline FahrKarte leer(int n) {
  FahrKarte k;
  for (int i = 0; i < n; ++i) {
    follower::FollowerBlock& b = k["B" + std::to_string(i)];
    b.ID = "B" + std::to_string(i);
    b.CmLen = 120;
    b.Ends.resize(2);
  }
  return k;
}

// Two tracks of 250 blocks, each way along them, with crossovers every fifth block.
inline FahrKarte zweigleisig() {
  FahrKarte k = leer(500);
  const auto id = [](int gleis, int i) { return "B" + std::to_string(gleis * 250 + i); };
  for (int g = 0; g < 2; ++g)
    for (int i = 0; i + 1 < 250; ++i) {
      hin(k, id(g, i), 1, id(g, i + 1), 0, false);
      hin(k, id(g, i + 1), 0, id(g, i), 1, false);
      if (i % 5 == 0) {
        hin(k, id(g, i), 1, id(1 - g, i + 1), 0, true);
        hin(k, id(1 - g, i + 1), 0, id(g, i), 1, true);
      }
    }
  return k;
}

}  // namespace talvor::fahrstrasse::bankkarten
