// Generated maps of the route benchmarks: blocks B0 … B<n-1> of 120 cm, the double-track
// line of 2 × 250 blocks with crossovers every fifth block, and trains each on a line of its
// own with its route held.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/time.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/suche.h"
#include "follower/lauf.h"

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

// Trains T0 … T<n-1>, each on its own line Z<z>-0 … Z<z>-<hops> of 80 cm blocks with a
// turnout in every hop, their routes held from the line's start with nothing booked, each
// head 40 cm into its start block.
inline void zugStrecken(FahrKarte& karte, dispatcher& d,
                        std::map<std::string, follower::followerTrainState>& st, int zuege,
                        int hops, base::Time now) {
  for (int z = 0; z < zuege; ++z) {
    const std::string p = "Z" + std::to_string(z) + "-";
    std::vector<follower::routeHop> weg;
    for (int i = 0; i <= hops; ++i) {
      follower::FollowerBlock b;
      b.ID = p + std::to_string(i);
      b.CmLen = 80;
      b.Ends.resize(2);
      karte[b.ID] = b;
      if (i == 0) continue;
      follower::routeHop h{.Block = b.ID, .ToEnd = 0, .ConnCm = 5};
      follower::FollowerVia v;
      v.ID = p + "W" + std::to_string(i);
      v.Itf = "z21";
      v.Addr = z * 40 + i;
      v.Proto = "dcc";
      v.Pos = i % 2;
      h.Via.push_back(v);
      weg.push_back(h);
    }
    const std::string id = "T" + std::to_string(z);
    follower::heldRoute& r =
        follower::storeHeld(d.held, d.genSeq, id, p + "0", weg, false, false, now);
    r.bookedTo = -1;
    st[id].BlockID = p + "0";
    st[id].ForwardEnd = 1;
    st[id].PosCm = 40;
  }
}

}  // namespace talvor::fahrstrasse::bankkarten
