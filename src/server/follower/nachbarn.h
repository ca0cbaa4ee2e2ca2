// The calls of the follower engine into areas that bring their own parts, one slot each.
//
// An empty slot gives its area's neutral answer: nothing restored, no locks saved, no sender,
// no dispatcher (nothing held to trim), no step work. The areas fill their slots when they
// come; tests install fakes. Tick steps are called with the run state and the time read just
// before the step.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "follower/lauf.h"

namespace talvor::server {

using followerSchritt = std::function<void(follower::followerLauf& lauf, base::Time now)>;

struct FollowerNachbarn {
  // Start: persisted state, in this order.
  std::function<void()> loadBlockLockOverrides;
  std::function<void()> loadAblaufPlaene;
  std::function<void()> loadLocoFns;
  std::function<void()> loadLocoDirs;
  std::function<void()> backfillTrainOrient;
  std::function<void()> eichRestoreOnStart;
  // The operator block locks as saved (none without the driving area).
  std::function<std::map<std::string, bool>()> blockLockSnapshot;
  // The sender tasks in their start order (drive, switch, function, turnout, switching,
  // automation drive, signal); each runs in the engine's task group until its context ends.
  std::vector<std::function<void(base::Context)>> sender;
  std::function<void()> ablaufWerkNeuLaden;

  // Inbox: the newest list of command stations, before every message.
  followerSchritt melderListeHolen;
  // A locked block cuts back the booked routes that reach into it ahead of their trains.
  std::function<void(const std::string& block,
                     std::map<std::string, follower::followerTrainState>& trainSt)>
      trimHeldForLock;
  // Sets the learning switch of a known train's curve and asks for the delayed save; false
  // when no curve took it (also while the slot is empty).
  std::function<bool(const std::string& train, bool on)> einlernSetzen;

  // Tick steps, in their order.
  followerSchritt taktStempeln;
  followerSchritt auskunftTakt;
  followerSchritt haltWurfTakt;
  followerSchritt strassenOhneZugMelden;
  followerSchritt rueckfallTakt;
  followerSchritt stellLaufVerfallen;
  followerSchritt messfahrtOhneFahrtBeenden;
  followerSchritt eichPersistIfDirty;
  followerSchritt goPendingTick;
  followerSchritt maybeAutoDispatch;
  followerSchritt sbhTick;
  followerSchritt updateSirdalDrivingSet;
  followerSchritt kurvenPruefen;
  followerSchritt zentraleTempoMelden;
  // The device watch's check; its "geraete" frame goes through the follower hub.
  followerSchritt geraetePruefen;
  // Tick statistics: the ticker's time, the tick's start and how long steps 3 to 5 took.
  std::function<void(base::Time takt, base::Time start, base::Duration kern)> automatikTakt;
};

}  // namespace talvor::server
