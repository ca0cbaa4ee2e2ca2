// The position model of one train: where in its block the head is between two sensor events.
//
// Every tick the head moves by the time since the last update times the speed the train's
// learned curve gives at the step the locomotive is assumed to run at. A head that reaches the
// block end before the next block reports runs on into the connection ("carry"), but only as far
// as the connection to the next block the train may enter. Also the carry caps, the length of a
// route's final approach and the approach length inside a block. Pure functions of what they are
// given; the tick calls them under the central lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "follower/ereignis.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "follower/topo.h"
#include "follower/zeugen.h"
#include "project/vehicles.h"

namespace talvor::verfolgung {

using follower::FahrKarte;
using follower::FollowerBlock;
using follower::followerTrainState;
using follower::heldRoute;
using follower::WeichenLagen;

// The effective step after `dt` s: up to the commanded step at once, down along the ramp (ms per
// step); without ramp or time at once.
double followerEffStepRamp(double effStep, int64_t commanded, int64_t rampMs, double dt);

using follower::blkFuer;
using follower::brakeTargetCm;
using follower::approachInBlockCm;

// The carry cap on a booked route: the connection to the next confirmed hop, and at the last hop
// also the approach into its block.
double carryCapCm(const FahrKarte& topo, const heldRoute* route, const std::string& block);
// The carry cap without a route: the connection of the one hop of the end whose turnouts all lie
// for it; 0 when none or more than one does.
double carryCapFreeCm(const FahrKarte& topo, const std::string& block, int64_t end,
                      const WeichenLagen& lagen, const follower::LageGleich* gleich);
// The same for the block already looked up.
double carryCapFreeCm(const follower::FollowerBlock& block, int64_t end, const WeichenLagen& lagen,
                      const follower::LageGleich* gleich);
// Whether that cap reads no turnout position: no hop of the end names a turnout. Such a cap
// stays what it is while the block does.
bool carryCapOhneWeichen(const follower::FollowerBlock& block, int64_t end);
// The last hop's connection plus the approach into its block; 0 without a usable last hop.
double finalApproachCm(const FahrKarte& topo, const heldRoute* route);
// The same with `letzter` as the last hop: for a route read as if cut after it.
double finalApproachBeiCm(const FahrKarte& topo, const heldRoute& route,
                          const follower::routeHop& letzter);
// The same with the last hop's block already looked up (null: the map has none).
double finalApproachBeiCm(const follower::FollowerBlock* block, const heldRoute& route,
                          const follower::routeHop& letzter);

// What one advance is given besides the tracking state.
struct vorschubEingang {
  // Seconds since the last update.
  double dt = 0;
  // Deceleration ramp of the first locomotive in ms per step; 0 when unknown.
  int64_t rampeMs = 0;
  // The live state of the first locomotive.
  follower::followerLoco lok;
  // Hardware online, track power and the block's power not known off.
  bool strom = true;
  const project::TrainLearnedCurve* kurve = nullptr;
  double blockCm = 0;
  // The block of the held route's next confirmed hop; empty without route or hop.
  std::string hopZiel;
  // The blind length ahead, when the extent is known.
  std::optional<double> blindVornCm;
  base::Time now;
};

enum class vorschubArt {
  // Nothing to report this tick.
  nichts,
  // The train has just stopped: its position goes into the placement once, with its event.
  steht,
  // The train moved: its position goes into the placement, with its event.
  faehrt,
};

struct vorschubErgebnis {
  vorschubArt art = vorschubArt::nichts;
  // The distance and time for the locomotive counters.
  double zaehlCm = 0;
  double zaehlS = 0;
};

// The advance of one train from its power test on. The carry caps must be set for this tick.
vorschubErgebnis followerVorschub(followerTrainState& st, const std::string& block,
                                  const vorschubEingang& e);

// The position event of an advance: a moving train's or one that just stopped.
follower::FollowerEvent posEreignis(const std::string& train, const followerTrainState& st,
                                    double cmLen, int64_t tsMs, const follower::followerLoco& lok,
                                    bool faehrt);

}  // namespace talvor::verfolgung
