// Generated maps of the route benchmarks: blocks B0 … B<n-1> of 120 cm, the double-track
// line of 2 × 250 blocks with crossovers every fifth block, and trains each on a line of its
// own with its route held, either from the start or with the head ten hops in and the tail
// behind it.
#pragma once

#include <map>
#include <memory>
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

// Trains Z0 … Z<n-1>, each on its own line Z<z>-B0 … Z<z>-B30 of 150 cm blocks with two
// fed-back turnouts in every hop (tail distances 10 and 30 cm), their routes booked to hop 29,
// released to hop 8 and entered hop by hop up to the head, 40 cm into hop 10's block.
inline void heckStrecken(FahrKarte& karte, dispatcher& d, follower::ZugStaende& st, int zuege,
                         base::Time jetzt) {
  for (int z = 0; z < zuege; ++z) {
    const std::string zug = "Z" + std::to_string(z);
    auto r = std::make_shared<follower::heldRoute>();
    r->trainID = zug;
    r->from = zug + "-B0";
    for (int i = 0; i <= 30; ++i) {
      follower::FollowerBlock b;
      b.ID = zug + "-B" + std::to_string(i);
      b.CmLen = 150;
      b.Ends.resize(2);
      karte[b.ID] = b;
      if (i == 0) continue;
      follower::routeHop h{.Block = b.ID, .ToEnd = 0, .ConnCm = 20};
      for (int w = 0; w < 2; ++w) {
        follower::FollowerVia v;
        v.ID = b.ID + "-W" + std::to_string(w);
        v.Name = v.ID;
        v.Itf = "s";
        v.Addr = z * 100 + i * 2 + w;
        v.Proto = "dcc";
        v.HeckAbstandCm = 10 + 20 * w;
        v.FbAddr = std::to_string(v.Addr);
        h.Via.push_back(v);
        d.resTurnout[follower::turnoutKey(v)] = {zug, 1};
      }
      d.resBlock[b.ID] = {zug, -1};
      r->hops.push_back(h);
    }
    r->bookedTo = r->confirmedTo = 29;
    r->releasedTo = 8;
    r->headHop = 10;
    for (int64_t i = 0; i <= 10; ++i) r->enteredAt[i] = jetzt.add(-std::chrono::seconds(30 - i));
    d.held[zug] = r;
    follower::followerTrainState& s = st[zug];
    s.BlockID = r->hops[10].Block;
    s.ForwardEnd = 1;
    s.PosCm = 40;
  }
}

}  // namespace talvor::fahrstrasse::bankkarten
