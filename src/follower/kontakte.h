// The feedback contacts of a map's hops, gathered once per map: the turnouts and pieces that
// report through a sensor, in the order a walk over every block, end and hop meets them. The
// per-tick views of the contacts read this list instead of walking the whole map.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

// Whether `k` was made for `karte` as it stands.
inline bool kontakteFuer(const KartenKontakte* k, const BlockKarte& karte) {
  return k && k->karte == &karte && k->bloecke == karte.size();
}

// A value worked out from a map and kept for it: the contact list is made anew by every load of
// the map, so while the map has the same list and the same entries, the value holds.
template <class T>
class kartenMerk {
 public:
  // The value for `karte`, made by `machen()` when the kept one is not for it; null when `k`
  // was not made for `karte`, which then has to be read itself.
  template <class Machen>
  const T* fuer(const BlockKarte& karte, const std::shared_ptr<const KartenKontakte>& k,
                Machen&& machen) {
    if (!kontakteFuer(k.get(), karte)) return nullptr;
    if (!wert_ || kontakte_ != k || gefuege_ != karte.gefuegeStand()) {
      wert_.emplace(std::forward<Machen>(machen)());
      kontakte_ = k;
      gefuege_ = karte.gefuegeStand();
    }
    return &*wert_;
  }

 private:
  std::shared_ptr<const KartenKontakte> kontakte_;
  uint64_t gefuege_ = 0;
  std::optional<T> wert_;
};

// Calls `turnout(via)` for every turnout and `stueck(piece)` for every piece of the map's hops
// that has a contact address, in walk order: from `k` when it was made for this map, else by
// walking the map.
template <class Weiche, class Stueck>
void jederKontakt(const BlockKarte& karte, const KartenKontakte* k, Weiche turnout, Stueck stueck) {
  if (kontakteFuer(k, karte)) {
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
