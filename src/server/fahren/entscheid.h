// The per-tick driving decision of a drive order: the checks that end or hold an order, the safe
// window ahead, the top and allowed speed, the step with its holds, and the command.
//
// Pure: it sends nothing and takes no lock (the follower tick holds the central lock); it writes
// only the order's and the tracking state's own decision fields.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "follower/halten.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "server/follower/takt.h"

namespace talvor::server {

// The train's side of the loop-start bookkeeping that runs first when it is given.
struct rundeTakt {
  const follower::followerTrainState* st = nullptr;
  double lenCm = 0;
  double sicherCm = 0;
};
fensterSicher confirmedWindowSafeToH(const follower::FahrKarte& blocks, follower::heldRoute* route,
                                     const std::string& headBlock,
                                     const follower::BlockBelegung& occ,
                                     const std::map<std::string, std::string>* stromlos,
                                     const follower::auskunftKarte* karte = nullptr,
                                     const rundeTakt* runde = nullptr);
// A train's answers of the sensor availability map, by hop of its route: whether the hop's
// block is one with information. A built map is never changed, and the one held here cannot go
// and another take its place: while it is the map asked, an answer holds while its hop names
// the same block. Beside them, whether the block was occupied in the engine's occupancy answer
// (follower::BloeckeSicht), which holds while the block neither came nor went there.
struct auskunftHops {
  follower::auskunftKarteZeiger karte;
  struct eintrag {
    // `block` is the hop's; `mit` holds when `mitGilt`.
    bool gilt = false;
    bool mitGilt = false;
    bool mit = false;
    // Whether the block was occupied in the engine's occupancy answer of stand `belegtStand`
    // (0: not known); `zeichen` is the block name's mark there.
    bool belegt = false;
    std::string block;
    // The block's entry in the block map and the stand of the map's set of entries then (null,
    // 0: none): while the map shows that stand, its entry for a name is the same one.
    const follower::FollowerBlock* bi = nullptr;
    uint64_t gefuege = 0;
    uint64_t belegtStand = 0;
    size_t zeichen = 0;
  };
  std::vector<eintrag> hops;
};

// confirmedWindowSafeToH without the loop-start bookkeeping, kept in `merk` for the decision
// of the same turn (which takes it only while the route's loop start stands as it found it).
// With `hops` holding `karte`, the map's answers are read from and kept there; with
// `bloecke` (filled for `blocks` and `route`), the hops' blocks are read from there.
const fensterSicher& confirmedWindowSafeToHVorab(
    const follower::FahrKarte& blocks, follower::heldRoute* route, const std::string& headBlock,
    const follower::BlockBelegung& occ, const std::map<std::string, std::string>* stromlos,
    const follower::auskunftKarte* karte, std::optional<fensterVorab>& merk,
    auskunftHops* hops = nullptr, const fahrstrasse::hopBloecke* bloecke = nullptr);

// The braking lead: the highest speed from which the train, rolling on for `vorhaltS` seconds
// and then braking at `a`, stops within `restCm`; at least `creepCmS`. 0 when `a` is not positive.
double bremsVorhaltCmS(double vorhaltS, double restCm, double a, double creepCmS);

// The decision for one train in this tick (inputs in `z`; `z.ft` must be set).
goEntscheid followerGoDecide(const zugZug& z, follower::heldRoute* route, follower::goOrder& order);

}  // namespace talvor::server
