// Distances and exits on a held route: how far the head still has to the stop point at the
// route's end (all of it, or the part inside the booked window), how far the head is past the
// end of an earlier block, which hop comes next, by which end the route leaves a block, and how
// many hops a first booking must hold for the train's length.
//
// Pure functions of the route and the driving map's blocks; lengths in cm, positions inside a
// block counted from its end 0. A hop index of -1 is the route's start block, -2 not on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "follower/halten.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "follower/topo.h"

namespace talvor::fahrstrasse {

using follower::FahrKarte;
using follower::heldRoute;
using follower::routeHop;
using follower::connCmToNextConfirmedCm;
using follower::hopIndex;
using follower::nextConfirmedHopIdx;

// A distance, or none when route or map cannot tell.
struct strecke {
  bool ok = false;
  double cm = 0;
};

// The map's block of hop i of `hops`, looked up when asked (null: the map has none); for walks
// that take the block lookup as a parameter.
struct hopBlockIn {
  const FahrKarte& karte;
  const std::vector<routeHop>& hops;
  const follower::FollowerBlock* operator()(int64_t i) const {
    auto it = karte.find(hops[static_cast<size_t>(i)].Block);
    return it != karte.end() ? &it->second : nullptr;
  }
};

// The map's blocks of a route's start block and hops, each looked up once, when first read, for
// the several walks of one decision (null for a block the map does not have). It points into
// the map: it holds while neither the map nor the route's hops change.
class hopBloecke {
 public:
  void fuellen(const FahrKarte& bloecke, const heldRoute& route);
  // fuellen that keeps the blocks already looked up while the map's set of entries is what it
  // was: an entry serves again when its hop still names the block it was looked up for, which
  // is asked when the entry is first read, so a fill costs nothing for the hops no walk reads.
  // One kept per train saves the lookups of every tick.
  void fuellenGemerkt(const FahrKarte& bloecke, const heldRoute& route);
  // Looks up the blocks of hop `ab` (-1: the start block) to the route's end at once and starts
  // loading the fields the walks read.
  void vorladen(int64_t ab) const;
  // The same for hops `ab` to `bis` only (clipped to the route), and their chain marks too.
  void vorladen(int64_t ab, int64_t bis) const;
  // Starts loading what the lookups of hops `ab` to `bis` after the next fill read first: their
  // entries and the names they were looked up for. Looks nothing up and changes nothing, so it
  // may come before the fill, while other work runs.
  void eintraegeVorladen(int64_t ab, int64_t bis) const;
  // Whether the last fill was for this map and this route, whose hops still number as then:
  // `hop` then answers for them.
  bool fuer(const FahrKarte& bloecke, const heldRoute& route) const {
    return karte_ == &bloecke && route_ == &route && b_.size() == route.hops.size() + 1;
  }
  // Hop `i`'s block; -1 is the start block.
  const follower::FollowerBlock* hop(int64_t i) const {
    const eintrag& e = b_[static_cast<size_t>(i + 1)];
    if (e.fuellung != fuellung_) nachschlagen(i);
#ifndef NDEBUG
    pruefen(i);
#endif
    return e.block;
  }

 private:
  struct eintrag {
    const follower::FollowerBlock* block = nullptr;
    // Whether `block` is what the map gave for the entry's name in `namen_` (for a fill that
    // keeps nothing: for the hop's name in that fill).
    bool gesucht = false;
    // The fill that read the entry last; it holds for the route of that fill.
    uint64_t fuellung = 0;
  };
  // Checks the entry against the hop's name, looking the block up when the name differs.
  void nachschlagen(int64_t i) const;
  void laden(int64_t ab, int64_t bis, bool kettenMarken) const;
  // Asserts that hop `i`'s block is what the map gives for the route now (debug builds).
  void pruefen(int64_t i) const;

  mutable std::vector<eintrag> b_;
  const FahrKarte* karte_ = nullptr;
  const heldRoute* route_ = nullptr;
  uint64_t fuellung_ = 0;
  // For fuellenGemerkt: the map's stand of entries (0: nothing kept) and per entry the name it
  // was looked up for.
  uint64_t gefuege_ = 0;
  mutable std::vector<std::string> namen_;
  // The route's count of cut-off hops at the last fill.
  int64_t gekuerzt_ = 0;
};

// Whether the route still holds its start block: nothing trimmed or released, and the entry of
// hop 0 not already freed by a taken-over front.
bool startBehalten(const heldRoute& route);

// The rest to a zig-zag, platform, bridge or category stop in the route's last block, for a head
// at `posCm` heading to end `ende`; none when the route sets no such stop.
std::optional<double> saegeRestCm(const heldRoute& route, const follower::FollowerBlock* block,
                                  int64_t ende, double posCm);

// Whether the route stops at the very exit end of its last block (no stop mark short of it, no
// stop of its own) while the map's track goes on beyond that end.
bool endetAmOffenenBlockende(const FahrKarte& bloecke, const heldRoute& route);
// The same with the route's blocks already looked up (`hopB` filled for `bloecke` and `route`).
bool endetAmOffenenBlockende(const hopBloecke& hopB, const FahrKarte& bloecke,
                             const heldRoute& route);

// From the head to the stop point at the route's end.
strecke remainingOnRouteCm(const FahrKarte& bloecke, const heldRoute* route,
                           const std::string& kopfBlock, int64_t forwardEnd, double posCm);
// The same from the train's state, less what it has carried past its block's end (never
// negative). Callers pass the route cut at the booked or safe index for the rest inside it.
strecke restImFensterCm(const FahrKarte& bloecke, const heldRoute* route,
                        const follower::followerTrainState& st);
// The same on the route cut after hop `bis` (no hops for a negative `bis`), without a copy.
strecke remainingOnRouteBisCm(const FahrKarte& bloecke, const heldRoute* route, int64_t bis,
                              const std::string& kopfBlock, int64_t forwardEnd, double posCm);
strecke restImFensterBisCm(const FahrKarte& bloecke, const heldRoute* route, int64_t bis,
                           const follower::followerTrainState& st);
// The same with the route's blocks already looked up (`bloecke` filled for `route`).
strecke remainingOnRouteCm(const hopBloecke& bloecke, const heldRoute* route,
                           const std::string& kopfBlock, int64_t forwardEnd, double posCm);
strecke remainingOnRouteBisCm(const hopBloecke& bloecke, const heldRoute* route, int64_t bis,
                              const std::string& kopfBlock, int64_t forwardEnd, double posCm);
strecke restImFensterBisCm(const hopBloecke& bloecke, const heldRoute* route, int64_t bis,
                           const follower::followerTrainState& st);
// The final approach (verfolgung::finalApproachCm) of the route cut after hop `bis`, without a
// copy: the last kept hop's connection and the approach into its block.
double finalApproachBisCm(const FahrKarte& bloecke, const heldRoute& route, int64_t bis);
// The same with the route's blocks already looked up (`bloecke` filled for `route`).
double finalApproachBisCm(const hopBloecke& bloecke, const heldRoute& route, int64_t bis);
// restImFensterCm from a remainingOnRouteCm of the same route and state already at hand.
strecke restImFensterAus(strecke ganz, const follower::followerTrainState& st);
// From the leaving end of hop `frueher`'s block to the head in hop `kopf`'s block.
strecke distHeadToBlockEndCm(const FahrKarte& bloecke, const heldRoute* route, int64_t frueher,
                             int64_t kopf, int64_t forwardEnd, double posCm);
// The same with the route's blocks already looked up (`bloecke` filled for `route`).
strecke distHeadToBlockEndCm(const hopBloecke& bloecke, const heldRoute* route, int64_t frueher,
                             int64_t kopf, int64_t forwardEnd, double posCm);

// The hop the train enters next from that block; ok when it is a hop of the route.
struct hopWahl {
  int64_t index = 0;
  bool ok = false;
};
hopWahl routeNextHopIdx(const heldRoute* route, const std::string& block);
// The end of that block through which the route leaves it.
struct endeWahl {
  int64_t ende = 0;
  bool ok = false;
};
endeWahl routeExitEnd(const FahrKarte& bloecke, const heldRoute* route, const std::string& block);
// "id=pos" per turnout (the id "itf/addr/proto" without one), sorted, joined by "|".
std::string viaSignature(const std::vector<follower::FollowerVia>& via);

// The hop count of a first booking window: at least as many of the first three hops as the
// train and its safety distance (20 cm when none) need, never more than the route has.
int64_t fensterFuerZuglaenge(const FahrKarte& bloecke, const std::vector<routeHop>& hops,
                             int64_t n, double zugCm, double sicherCm);

}  // namespace talvor::fahrstrasse
