// What the follower tick hands to and asks of the areas that drive, book and signal: the drive
// command, the driving decision's answer, and one slot per call the tick makes into an area that
// brings its own part. An empty slot gives that area's neutral answer: no held route, no
// decision, nothing queued (the command was not handed on), power not known off, no short
// circuit, no calibration run; the steps of signals, crossings, departures and the automation do
// nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/time.h"
#include "follower/ereignis.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "project/file.h"

namespace talvor::server {

struct driveCmd {
  std::string trainID;
  std::string locoID;
  int64_t step = 0;
  int64_t dir = 0;
  std::string reason;
  bool emergency = false;
  bool einzeln = false;
  bool nurMitlaeufer = false;
  std::string ohne;
  uint64_t gen = 0;
};

// The answer of the per-tick driving decision of an order.
struct goEntscheid {
  std::optional<driveCmd> cmd;
  bool ended = false;
  bool arrived = false;
  std::string message;
  bool lokSichtErklaeren = false;
  bool fremdeHand = false;
};

// The route-check world of one pass: built on first use under the central lock and shared by
// every later step of the pass. Members of areas not built yet join it in their order.
struct pruefWelt {
  std::map<std::string, std::string> trainBlock;
  follower::WeichenLagen turnoutPos;
  follower::BlockBelegung blockOccupied;
  std::map<std::string, bool> turnoutOccupied;
  double safeDistCm = 0;
  std::map<std::string, std::pair<std::string, int64_t>> nasen;
  follower::KoerperMarken blockKoerper;
  follower::KoerperMarken turnoutKoerper;
  std::map<std::string, bool> stromlos;
  std::map<std::string, bool> wendezug;
};

// What a step of a train's turn is given.
struct zugZug {
  const project::Train* train = nullptr;
  follower::followerTrainState* st = nullptr;
  const follower::FollowerBlock* block = nullptr;
  base::Time now;
  double dt = 0;
  int64_t rampeMs = 0;
  follower::followerLoco lok;
};

// What the tail release reads of the tick besides the train's turn.
struct heckTakt {
  const follower::followerLauf* lauf = nullptr;
  const follower::BlockBelegung* bloecke = nullptr;
  const follower::MelderBelegung* melder = nullptr;
  const std::function<pruefWelt&()>* welt = nullptr;
};

struct tickNachbarn {
  // The mirror of the automatic trains on their last ride (own mutex of the stop draws).
  std::function<void(const std::map<std::string, follower::autoState>&)> letzteFahrtSpiegeln;
  // The train's held route; none without dispatcher.
  std::function<follower::heldRoute*(const std::string& train)> heldRoute;
  // The distance on the route from the head to its stop point; none when it cannot be told.
  std::function<std::optional<double>(const follower::FahrKarte& topo, const follower::heldRoute& route,
                                      const std::string& block, int64_t forwardEnd, double posCm)>
      remainingOnRouteCm;
  // Booking and dispatch on a held route (order step 7.2 to 7.10), with the route-check world.
  std::function<void(const zugZug& z, follower::heldRoute& route, follower::goOrder& order,
                     const std::function<pruefWelt&()>& welt)>
      buchungSchritte;
  // Release behind the tail: a head pointer beyond the route put back before the booking steps;
  // after them the tail release and the cut-off of released hops; the route's fate at arrival;
  // for a train standing without drive order the head's last roll and the standstill release.
  std::function<void(const zugZug& z, follower::heldRoute& route)> kopfImPlanLocked;
  std::function<void(const zugZug& z, follower::heldRoute& route, const heckTakt& h)>
      heckNachBuchung;
  std::function<void(const zugZug& z, const follower::followerLauf& lauf)> ankunftStrasseLocked;
  std::function<void(const zugZug& z, follower::heldRoute& route, const heckTakt& h)> heckImStand;
  // The booking window: the tick's dispatch snapshot before the central lock, then the window
  // growth and spring push of each held route in the order step.
  std::function<void(follower::followerLauf& lauf)> fensterVorbereiten;
  std::function<void(follower::followerLauf& lauf, const zugZug& z, follower::heldRoute& route,
                     follower::goOrder& order)>
      fensterSchritte;
  // The per-tick driving decision; none gives no command.
  std::function<goEntscheid(const zugZug& z, follower::heldRoute* route, follower::goOrder& order)>
      followerGoDecide;
  // Puts a command into the bounded drive queue without waiting; false when not queued.
  std::function<bool(const driveCmd& cmd)> enqueueDriveCmd;
  // Power of the track and of the block's boosters, and a short circuit anywhere.
  std::function<bool()> trackPowerKnownOffLocked;
  std::function<bool(const follower::FahrKarte& topo, const std::string& block)>
      blockPowerKnownOffLocked;
  std::function<bool()> kurzschlussAmWerkLocked;
  // The fixed step and speed of a running calibration tour; (0, 0) when none.
  std::function<std::pair<int64_t, double>(const std::string& train)> eichFixed;
  // The locomotive counters (distance and time driven).
  std::function<void(const project::Train& train, double cm, double s)> lokZaehlenLocked;
  // The steps of signals and level crossings inside the lock, and their sending after it.
  std::function<void(follower::followerLauf& lauf, const follower::BlockBelegung& bloecke,
                     const follower::MelderBelegung& melder, base::Time now)>
      signaleUndBueLocked;
  std::function<void()> signaleUndBueSenden;
  // The departure pass after the lock, and the sequence automation's cycle.
  std::function<void(follower::followerLauf& lauf, const follower::BlockBelegung& bloecke,
                     const follower::MelderBelegung& melder)>
      abfahrtTakt;
  std::function<void(const std::vector<follower::FollowerEvent>& events,
                     const follower::BlockBelegung& bloecke,
                     const follower::MelderBelegung& melder, base::Time now,
                     follower::followerLauf* lauf)>
      ablaufTick;
  // The routes push when one is due (the routes payload comes with booking).
  std::function<void(const std::map<std::string, follower::autoState>& autoSt,
                     const std::map<std::string, follower::goOrder>& orders)>
      routesPushWennFaellig;
};

}  // namespace talvor::server
