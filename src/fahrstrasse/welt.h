// The dispatch world: one consistent picture of occupancy, bodies, turnout positions and tables,
// unpowered blocks, heads and manual signal locks that every search, gate and booking rule reads
// and none changes. Callers copy it by value when a check needs to alter occupancy for a moment.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/time.h"
#include "follower/halten.h"
#include "follower/kontakte.h"
#include "follower/topo.h"

namespace talvor::follower {
// The sensor-information map and its let-through; they come with the sensor information.
struct auskunftKarte;
struct auskunftDurchlass;
}  // namespace talvor::follower

namespace talvor::fahrstrasse {

// Turnout id → per position the commands it sends.
using WeichenTabellen =
    std::map<std::string, std::vector<std::vector<follower::FollowerWeichenBefehl>>>;
// Turnout id → the switching-node aspect of each position.
using PvTabellen = std::map<std::string, std::vector<int64_t>>;

// A turnout sharing a decoder wire, with the value each of its positions puts there.
struct drahtPartnerEintrag {
  follower::FollowerVia via;
  std::map<int64_t, int64_t> werte;
};
using DrahtPartnerKarte = std::map<std::string, std::vector<drahtPartnerEintrag>>;

// A train's head: its block and the end it leaves through driving forward.
struct nasenStand {
  std::string block;
  int64_t forwardEnd = -1;
};

// A block end closed by a manually set signal; its members come with the signals.
struct signalSperre {
  std::string Name;
  bool NurZug = false;
};
using BlockEnde = std::pair<std::string, int64_t>;

// The heads of a world's `trainBlock` by block, for the gates' question which other train's
// head stands in a block, asked for every hop. Made by the builder of a world whose callers
// change none of its maps by train id, for that world's map alone: a copy of the world, which
// may change its own, starts without one.
class kopfIndex {
 public:
  kopfIndex() = default;
  kopfIndex(const kopfIndex&) {}
  kopfIndex& operator=(const kopfIndex&) {
    vergessen();
    return *this;
  }
  // Made anew from `karte`, which it then serves while none of its entries comes, goes or
  // changes.
  void machen(const std::map<std::string, std::string>& karte);
  void vergessen() {
    fuer_ = nullptr;
    koepfe_.clear();
  }
  // For a builder that starts its kept world afresh and keeps the index with the map.
  void tauschen(kopfIndex& o) noexcept {
    std::swap(fuer_, o.fuer_);
    koepfe_.swap(o.koepfe_);
  }
  bool fuer(const std::map<std::string, std::string>& karte) const { return fuer_ == &karte; }
  // The first train but `train`, in id order, whose head stands in `block`, as the walk over
  // the map finds it; null when none does.
  const std::string* andererIn(const std::string& block, const std::string& train) const;

 private:
  // An entry of the map, ordered by its block's hash, then by its place in the map: sorting
  // and searching compare numbers, not the names in the map's nodes.
  struct kopf {
    size_t schluessel = 0;
    size_t platz = 0;
    const std::string* block = nullptr;
    const std::string* zug = nullptr;
  };
  const std::map<std::string, std::string>* fuer_ = nullptr;
  std::vector<kopf> koepfe_;
};

struct dispatchWorld {
  double safeDistCm = 0;
  std::map<std::string, bool> blockOccupied;
  std::shared_ptr<const PvTabellen> weichenPvTab;
  std::map<std::string, bool> turnoutOccupied;
  std::map<std::string, bool> pieceOccupied;
  std::map<std::string, std::string> melderKontakte;
  std::map<std::string, std::string> turnoutRcSelf;
  std::map<std::string, std::string> trainBlock;
  std::map<std::string, std::string> blockKoerper;
  // Absent (null) when the caller gives no clears-soon set.
  std::shared_ptr<const std::map<std::string, bool>> raeumtBald;
  std::map<std::string, bool> geduldAus;
  std::map<std::string, int64_t> turnoutPos;
  std::map<std::string, std::string> turnoutKoerper;
  std::map<std::string, bool> turnoutOhneBild;
  std::shared_ptr<const WeichenTabellen> weichenTab;
  std::shared_ptr<const DrahtPartnerKarte> drahtPartner;
  std::map<std::string, std::string> stromlos;
  std::map<std::string, std::string> eigenesHeck;
  // The engine's driving map; it only changes between decisions, so the world points at it
  // instead of copying 500 blocks per tick.
  const follower::FahrKarte* karte = nullptr;
  std::map<std::string, nasenStand> nasen;
  std::map<std::string, bool> wendezug;
  std::map<BlockEnde, signalSperre> signalHalt;
  const follower::auskunftKarte* auskunft = nullptr;
  const follower::auskunftDurchlass* auskunftDurchlass = nullptr;
  // When the world was built: the "now" of the lingering-occupancy rules, so a decision reads
  // one moment throughout.
  base::Time jetzt;
  // Where the builder keeps one: the heads of `trainBlock` by block.
  kopfIndex koepfe;

  // The block of the map, or null.
  const follower::FollowerBlock* block(const std::string& id) const;
};

// Whether positions a and b of a turnout put the same thing on the wire under the world's
// tables: the same index, the same switching-node aspect, or the same commands in any order.
bool lagenGleich(const dispatchWorld& w, const std::string& turnoutId, int64_t a, int64_t b);

// The turnouts reported occupied by their own sensors, by turnout key. A turnout that names its
// sensor interface is occupied only by that interface's report, one without by any.
// The map's contact list `kontakte` (may be null) spares the walk over every block.
std::map<std::string, bool> turnoutOccFromTopo(const follower::FahrKarte& karte,
                                               const follower::MelderBelegung& melder,
                                               const follower::KartenKontakte* kontakte = nullptr);

// The same for track pieces outside blocks, by piece id.
std::map<std::string, bool> pieceOccFromTopo(const follower::FahrKarte& karte,
                                             const follower::MelderBelegung& melder,
                                             const follower::KartenKontakte* kontakte = nullptr);

// A sensor with an address reported occupied: under its interface, or under any without one.
bool melderGemeldet(const follower::MelderBelegung& melder, const std::string& itf,
                    const std::string& addr);

}  // namespace talvor::fahrstrasse
