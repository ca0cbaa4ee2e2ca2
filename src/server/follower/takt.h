// What the follower tick hands to and asks of the areas that drive, book and signal: the drive
// command, the driving decision's answer, and one slot per call the tick makes into an area that
// brings its own part. An empty slot gives that area's neutral answer: no held route, no
// decision, nothing queued (the command was not handed on), power not known off, no short
// circuit, no calibration run; the steps of signals, crossings, departures and the automation do
// nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "automatik/bahnhof.h"
#include "base/slot.h"
#include "base/time.h"
#include "fahrstrasse/welt.h"
#include "follower/ereignis.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "project/file.h"
#include "project/lokindex.h"
#include "signale/hand.h"

namespace talvor::follower {
struct auskunftKarte;
}  // namespace talvor::follower

namespace talvor::fahrstrasse {
struct dispatchWorld;
class hopBloecke;
}  // namespace talvor::fahrstrasse

namespace talvor::kennlinie {
struct einmessStand;
class einmessBild;
}

namespace talvor::server {

using automatik::followerStation;
using automatik::stationMap;

struct driveCmd {
  std::string trainID;
  std::string locoID{};
  int64_t step = 0;
  int64_t dir = 0;
  std::string reason{};
  bool emergency = false;
  bool einzeln = false;
  bool nurMitlaeufer = false;
  std::string ohne{};
  uint64_t gen = 0;
};

// How the decision found its speed; shown by the trip recorder.
struct tempoSpur {
  double RestCm = 0;
  double AuslaufCm = 0;
  std::string FensterBis;
  bool FensterVoll = false;
  double MaxCmS = 0;
  std::string MaxGrund;
  double ErlaubtCmS = 0;
  std::string ErlaubtGrund;
  int64_t StufeRoh = 0;
  std::string StufeGrund;
  std::string Halt;
};

// The answer of the per-tick driving decision of an order.
struct goEntscheid {
  std::optional<driveCmd> cmd;
  bool ended = false;
  bool arrived = false;
  std::string message;
  // Kind and place of a watchdog stop ("strom", "luecke", "sonst", "dunkel", "weiche").
  std::string art;
  std::string detail;
  // Only with a command from the full speed computation.
  std::optional<tempoSpur> spur;
  bool lokSichtErklaeren = false;
  bool fremdeHand = false;
};

// What every decision of one tick shares; built once per tick.
struct fahrTakt {
  // "soft", "fast", "nothalt" or empty.
  std::string haltModus;
  std::shared_ptr<const stationMap> bahnhoefe;
  bool stromAus = false;
  bool simFrei = false;
  const follower::MelderBelegung* melder = nullptr;
  double sicherCm = 0;
  // Blocks without track power and why; absent when short circuits are only reported.
  std::optional<std::map<std::string, std::string>> stromlos;
  const follower::auskunftKarte* karte = nullptr;
  // The slow aspects set by hand per block end; null without any.
  std::shared_ptr<const signale::LangsamKarte> signalHand;
};

// The route-check world of one pass: built on first use under the central lock and shared by
// every later step of the pass. Members of areas not built yet join it in their order.
struct pruefWelt {
  std::map<std::string, std::string> trainBlock;
  follower::WeichenLagen turnoutPos;
  follower::BlockBelegung blockOccupied;
  std::map<std::string, bool> turnoutOccupied;
  double safeDistCm = 0;
  follower::KoerperMarken blockKoerper;
  follower::KoerperMarken turnoutKoerper;
};

// What a step of a train's turn is given.
// How far the confirmed window ahead of the head may be driven: the last safe hop index, the
// block that stops it (empty: none), whether that block is locked, and a code ("stromlos",
// "ohne-auskunft", "weiche-ohne-auskunft" or empty).
struct fensterSicher {
  int64_t safe = -1;
  std::string block;
  bool gesperrt = false;
  std::string code;
  bool operator==(const fensterSicher&) const = default;
};

// The window the measuring step of a turn worked out, and what it read it from: the decision
// of the same turn takes it while all of that is unchanged.
struct fensterVorab {
  // What the window was worked out on: the maps and head it read, and the route with its
  // booking, head and loop start as they were.
  struct stand {
    const follower::heldRoute* route = nullptr;
    const follower::FahrKarte* blocks = nullptr;
    const std::string* headBlock = nullptr;
    const follower::BlockBelegung* occ = nullptr;
    const std::map<std::string, std::string>* stromlos = nullptr;
    const follower::auskunftKarte* karte = nullptr;
    int64_t gen = 0;
    int64_t bookedTo = 0;
    int64_t confirmedTo = 0;
    int64_t headHop = 0;
    int64_t trimmed = 0;
    size_t hops = 0;
    bool rundeEigen = false;
    friend bool operator==(const stand&, const stand&) = default;
  };
  fensterSicher fs;
  stand bei;
};

struct zugZug {
  const project::Train* train = nullptr;
  follower::followerTrainState* st = nullptr;
  const follower::FollowerBlock* block = nullptr;
  base::Time now;
  double dt = 0;
  int64_t rampeMs = 0;
  follower::followerLoco lok;
  // For the driving decision: the map, the decision occupancy, the tick's context, the lead
  // loco's curve, the speed settings, the glide correction and the start ramp's allowance.
  const follower::FahrKarte* topo = nullptr;
  const follower::BlockBelegung* bloecke = nullptr;
  const fahrTakt* ft = nullptr;
  const project::TrainLearnedCurve* kurve = nullptr;
  const follower::FollowerSpeed* speed = nullptr;
  double gleitKorrCm = 0;
  int64_t rampeErlaubt = 1;
  // The tick's locomotives by ID; null outside the tick.
  const project::LokIndex* loks = nullptr;
  // The blocks of the train's route the decision looked up, kept by the tick from one to the
  // next; null: the decision brings its own.
  fahrstrasse::hopBloecke* routeBloecke = nullptr;
  // The measuring state of the curve as this tick's measuring step left it, and the order's top
  // step and speed it was computed for; null before that step.
  const kennlinie::einmessStand* einmessStand = nullptr;
  int64_t einmessStandStufen = 0;
  double einmessStandCmS = 0;
  // The train's measuring picture, set by that step: it answers the curve questions of the
  // decision while the curve shows the stand numbers it was last checked at.
  mutable kennlinie::einmessBild* einmessBild = nullptr;
  // The window the measuring step of this turn worked out; empty before that step or without it.
  mutable std::optional<fensterVorab> messFenster;
};

// What the tail release reads of the tick besides the train's turn.
struct heckTakt {
  const follower::followerLauf* lauf = nullptr;
  const follower::BlockBelegung* bloecke = nullptr;
  const follower::MelderBelegung* melder = nullptr;
  // The pass's route-check world; its block occupancy and the blocks' marks only when asked for
  // (`bloecke`), else they may be an earlier pass's.
  const std::function<pruefWelt&(bool bloecke)>* welt = nullptr;
};

struct tickNachbarn {
  // The mirror of the automatic trains on their last ride (own mutex of the stop draws).
  base::Slot<void(const std::map<std::string, follower::autoState>&)> letzteFahrtSpiegeln{
      "letzteFahrtSpiegeln"};
  // The train's held route; none without dispatcher.
  base::Slot<follower::heldRoute*(const std::string& train)> heldRoute{"heldRoute"};
  // The distance on the route, cut after hop `bis`, from the head to its stop point; none when
  // it cannot be told. `bloecke`, when given, holds the route's blocks looked up in `topo`.
  base::Slot<std::optional<double>(const follower::FahrKarte& topo,
                                   const fahrstrasse::hopBloecke* bloecke,
                                   const follower::heldRoute& route, int64_t bis,
                                   const std::string& block, int64_t forwardEnd, double posCm)>
      remainingOnRouteCm{"remainingOnRouteCm"};
  // Release behind the tail: a head pointer beyond the route put back before the booking steps;
  // after them the tail release and the cut-off of released hops; the route's fate at arrival;
  // for a train standing without drive order the head's last roll and the standstill release.
  base::Slot<void(const zugZug& z, follower::heldRoute& route)> kopfImPlanLocked{
      "kopfImPlanLocked"};
  base::Slot<void(const zugZug& z, follower::heldRoute& route, const heckTakt& h)> heckNachBuchung{
      "heckNachBuchung"};
  base::Slot<void(const zugZug& z, const follower::followerLauf& lauf)> ankunftStrasseLocked{
      "ankunftStrasseLocked"};
  // What the arrival means for automatic operation, with the route as it is after it.
  base::Slot<void(const zugZug& z, follower::followerLauf& lauf, const follower::heldRoute* route)>
      followerAnkunftLocked{"followerAnkunftLocked"};
  base::Slot<void(const zugZug& z, follower::heldRoute& route, const heckTakt& h)> heckImStand{
      "heckImStand"};
  // The booking window: the tick's dispatch snapshot before the central lock, then the window
  // growth and spring push of each held route in the order step.
  base::Slot<void(follower::followerLauf& lauf)> fensterVorbereiten{"fensterVorbereiten"};
  base::Slot<void(follower::followerLauf& lauf, const zugZug& z, follower::heldRoute& route,
                  follower::goOrder& order)>
      fensterSchritte{"fensterSchritte"};
  // The roaming extension of automatic operation, run in the window step for a train with an
  // automatic state: appends the next leg to the route; none appends nothing.
  base::Slot<void(const zugZug& z, follower::autoState& a, follower::heldRoute& route,
                  const fahrstrasse::dispatchWorld& world)>
      maybeExtendRoam{"maybeExtendRoam"};
  // The per-tick driving decision; none gives no command.
  base::Slot<goEntscheid(const zugZug& z, follower::heldRoute* route, follower::goOrder& order)>
      followerGoDecide{"followerGoDecide"};
  // The careful stub entry's flags on the order, before the decision.
  base::Slot<void(const zugZug& z, const follower::heldRoute* route, follower::goOrder& order)>
      carefulStubTick{"carefulStubTick"};
  // The trip recorder's line for a queued command (before the order records its step).
  base::Slot<void(const project::Train& train, const follower::followerTrainState* st,
                  int64_t stufeAlt, const goEntscheid& d, base::Time now)>
      fahrtSchreiben{"fahrtSchreiben"};
  // Counts a forced stop on the train's automatic state (may be null); true when the stop's
  // text is to go to the logbook ("halt", level 3).
  base::Slot<bool(const project::Train& train, follower::autoState* a,
                  const follower::followerTrainState* st, const goEntscheid& d, base::Time now)>
      zwangshaltMerkenLocked{"zwangshaltMerkenLocked"};
  // Puts a command into the bounded drive queue without waiting; false when not queued.
  base::Slot<bool(const driveCmd& cmd)> enqueueDriveCmd{"enqueueDriveCmd"};
  // A foreign throttle took over the lead of the train whose order ended (with its direction).
  base::Slot<void(const project::Train& train, int64_t dir)> traktionFremdeHandLocked{
      "traktionFremdeHandLocked"};
  // Power of the track and of the block's boosters, and a short circuit anywhere.
  base::Slot<bool()> trackPowerKnownOffLocked{"trackPowerKnownOffLocked"};
  // The all-halt latch the driving decision follows ("", "soft", "fast", "nothalt").
  base::Slot<std::string()> allHaltImTaktLocked{"allHaltImTaktLocked"};
  base::Slot<bool(const follower::FahrKarte& topo, const std::string& block)>
      blockPowerKnownOffLocked{"blockPowerKnownOffLocked"};
  base::Slot<bool()> kurzschlussAmWerkLocked{"kurzschlussAmWerkLocked"};
  // The fixed step and speed of a running calibration tour; (0, 0) when none.
  base::Slot<std::pair<int64_t, double>(const std::string& train)> eichFixed{"eichFixed"};
  // The loco length a running calibration tour recorded for the careful stub entry; 0 when none.
  base::Slot<double(const std::string& train)> eichCarefulLokLen{"eichCarefulLokLen"};
  // The measuring tick of a train with a drive order, then the end check of its measuring run
  // when its automatic state (may be null) holds one (central lock held); the measuring state it
  // computed, for the decision of the same turn (valid until the next train's step), or null.
  base::Slot<const kennlinie::einmessStand*(const zugZug& z, follower::autoState* a,
                                            follower::heldRoute* route, follower::goOrder& order,
                                            const follower::followerLauf& lauf)>
      einmessTaktLocked{"einmessTaktLocked"};
  // The lower-step ladder's logbook lines, right after each train's decision (central lock held).
  base::Slot<void(const project::Train& train, follower::followerTrainState& st,
                  const follower::goOrder* order)>
      sprossenLogbuchLocked{"sprossenLogbuchLocked"};
  // Whether the stranded calibration train may be reported again (at most once a minute).
  base::Slot<bool(base::Time now)> eichStrandLogDue{"eichStrandLogDue"};
  // The locomotive counters (distance and time driven).
  base::Slot<void(const project::Train& train, double cm, double s)> lokZaehlenLocked{
      "lokZaehlenLocked"};
  // The steps of signals and level crossings inside the lock, and their sending after it.
  base::Slot<void(follower::followerLauf& lauf, const follower::BlockBelegung& bloecke,
                  const follower::MelderBelegung& melder, base::Time now)>
      signaleUndBueLocked{"signaleUndBueLocked"};
  base::Slot<void()> signaleUndBueSenden{"signaleUndBueSenden"};
  // The departure pass after the lock, and the sequence automation's cycle.
  base::Slot<void(follower::followerLauf& lauf, const follower::BlockBelegung& bloecke,
                  const follower::MelderBelegung& melder)>
      abfahrtTakt{"abfahrtTakt"};
  // The plans' departure-release watch, right before the cycle and only with trains or orders.
  base::Slot<void(std::map<std::string, follower::goOrder>& orders,
                  const follower::ZugStaende& trainSt, base::Time now)>
      ablaufFreigabeWacht{"ablaufFreigabeWacht"};
  base::Slot<void(const std::vector<follower::FollowerEvent>& events,
                  const follower::BlockBelegung& bloecke, const follower::MelderBelegung& melder,
                  base::Time now, follower::followerLauf* lauf)>
      ablaufTick{"ablaufTick"};
  // The routes push when one is due (the routes payload comes with booking).
  base::Slot<void(const std::map<std::string, follower::autoState>& autoSt,
                  const std::map<std::string, follower::goOrder>& orders)>
      routesPushWennFaellig{"routesPushWennFaellig"};
};

}  // namespace talvor::server
