// The per-tick driving decision of a drive order: the checks that end or hold an order, the safe
// window ahead, the top and allowed speed, the step with its holds, and the command.
//
// Pure: it sends nothing and takes no lock (the follower tick holds the central lock); it writes
// only the order's and the tracking state's own decision fields.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "follower/halten.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "server/follower/takt.h"

namespace talvor::server {

// How far the confirmed window ahead of the head may be driven: the last safe hop index, the
// block that stops it (empty: none), whether that block is locked, and a code ("stromlos",
// "ohne-auskunft", "weiche-ohne-auskunft" or empty).
struct fensterSicher {
  int64_t safe = -1;
  std::string block;
  bool gesperrt = false;
  std::string code;
};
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

// The braking lead: the highest speed from which the train, rolling on for `vorhaltS` seconds
// and then braking at `a`, stops within `restCm`; at least `creepCmS`. 0 when `a` is not positive.
double bremsVorhaltCmS(double vorhaltS, double restCm, double a, double creepCmS);

// The decision for one train in this tick (inputs in `z`; `z.ft` must be set).
goEntscheid followerGoDecide(const zugZug& z, follower::heldRoute* route, follower::goOrder& order);

}  // namespace talvor::server
