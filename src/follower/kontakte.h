// The feedback contacts of a map's hops, gathered once per map: the turnouts and pieces that
// report through a sensor, in the order a walk over every block, end and hop meets them. The
// per-tick views of the contacts read this list instead of walking the whole map.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "follower/topo.h"

namespace talvor::follower {

struct KartenKontakt {
  bool stueck = false;
  FollowerVia via;      // when not a piece
  FollowerPiece piece;  // when a piece
};

struct KartenKontakte {
  // The map it was made from and its number of blocks; a list made for another map is not used.
  const void* karte = nullptr;
  size_t bloecke = 0;
  std::vector<KartenKontakt> kontakte;
};

std::shared_ptr<const KartenKontakte> kartenKontakteAus(const BlockKarte& karte);

// Calls `turnout(via)` for every turnout and `stueck(piece)` for every piece of the map's hops
// that has a contact address, in walk order: from `k` when it was made for this map, else by
// walking the map.
template <class Weiche, class Stueck>
void jederKontakt(const BlockKarte& karte, const KartenKontakte* k, Weiche turnout, Stueck stueck) {
  if (k && k->karte == &karte && k->bloecke == karte.size()) {
    for (const KartenKontakt& e : k->kontakte) e.stueck ? stueck(e.piece) : turnout(e.via);
    return;
  }
  for (const auto& [id, b] : karte)
    for (const auto& ende : b.Ends)
      for (const FollowerHop& hop : ende) {
        for (const FollowerVia& v : hop.Via)
          if (!v.FbAddr.empty()) turnout(v);
        for (const FollowerPiece& p : hop.Pieces)
          if (!p.FbAddr.empty()) stueck(p);
      }
}

}  // namespace talvor::follower
