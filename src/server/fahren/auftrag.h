// Drive orders: starting an order on a booked route, a hand on the throttle letting the train
// go, departures put off until the train is turned, the stop and emergency-stop answer, the
// set of addresses the orders drive, and the drive-command queue with its sender.
//
// The answers run in the follower engine's task, which owns the orders; they take the central
// lock for the project (a go also seeds the lead locomotive's curve) and release it before
// logging or answering. The sender's
// commands go out through the consist sends, which also escalate a halt that keeps failing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/slot.h"
#include "follower/eingang.h"
#include "follower/lauf.h"
#include "server/fahren/fahrsender.h"
#include "server/lok/lok.h"
#include "server/server.h"

namespace talvor::server {

// The calls of drive orders into areas that bring their own parts. An empty slot: no drive
// lock, no refusal of the head block, no consist departure refusal, track power not known off,
// no release wait, no consist cap, no turntable sequence to cancel.
struct auftragNachbarn {
  base::Slot<std::string(const follower::FahrKarte& karte, const std::vector<std::string>& bloecke)>
      fahrSperreWeg{"fahrSperreWeg"};
  base::Slot<void(const std::string& train)> analogStoppLoesen{"analogStoppLoesen"};
  base::Slot<std::string(follower::followerLauf& lauf, const std::string& block)>
      auskunftKopfAbsage{"auskunftKopfAbsage"};
  base::Slot<std::string(const std::string& train)> traktionAbfahrtLocked{"traktionAbfahrtLocked"};
  base::Slot<bool()> trackPowerKnownOffLocked{"trackPowerKnownOffLocked"};
  base::Slot<bool(const std::string& train, const std::string& block)> ablaufFreigabeNoetig{
      "ablaufFreigabeNoetig"};
  // The consist cap step for the lead's direction; 0 for none.
  base::Slot<int64_t(const std::string& train, int64_t dir)> traktionDeckelStufe{
      "traktionDeckelStufe"};
  // A train with an analog locomotive, and ending its analog order (soft stops); it may remove
  // the train's order from the map.
  base::Slot<bool(const std::string& train)> zugMitAnalog{"zugMitAnalog"};
  base::Slot<void(follower::followerLauf& lauf, const std::string& train, bool emergency)>
      analogAuftragBeenden{"analogAuftragBeenden"};
  // The command targets of the train's consist members (default: its lead locomotive).
  base::Slot<std::vector<traktionZiel>(const std::string& train)> traktionZugZiele{
      "traktionZugZiele"};
  // The addresses of those targets for all these trains at once, appended in no order.
  base::Slot<void(const std::vector<std::string_view>& trains, std::vector<int64_t>& aus)>
      traktionZugAdressen{"traktionZugAdressen"};
  // Whether a hand message hits the leading locomotive of the train.
  base::Slot<bool(const follower::followerHandMsg& m, const std::string& train)> handTrifftFuehrung{
      "handTrifftFuehrung"};
};

class Fahrauftraege {
 public:
  explicit Fahrauftraege(Server& s);

  // Engine task.
  follower::followerDriveResult followerAnswerGo(
      follower::followerLauf& lauf, const follower::followerGoMsg& m,
      const std::function<follower::followerTrainState*()>& seedAnker) TALVOR_EXCLUDES(s_.mu);
  void followerAnswerHand(follower::followerLauf& lauf, const follower::followerHandMsg& m);
  void goPendingTick(follower::followerLauf& lauf, base::Time now) TALVOR_EXCLUDES(s_.mu);
  follower::followerDriveResult followerAnswerStop(follower::followerLauf& lauf,
                                                   const follower::followerStopMsg& m)
      TALVOR_EXCLUDES(s_.mu);
  static void followerAnswerTraktionStopp(follower::followerLauf& lauf,
                                   const follower::traktionStoppMsg& m);
  void updateSirdalDrivingSet(const follower::followerLauf& lauf) TALVOR_EXCLUDES(s_.mu);

  // Any task; the central lock is taken inside.
  std::string followerLeadLocoID(const std::string& train) TALVOR_EXCLUDES(s_.mu);
  int64_t followerLeadAddr(const std::string& train) TALVOR_EXCLUDES(s_.mu);
  double modelledCmS(const std::string& train, double effStep) TALVOR_EXCLUDES(s_.mu);
  std::vector<traktionZiel> zugZiele(const std::string& train) TALVOR_EXCLUDES(s_.mu);
  bool enqueueDriveCmd(driveCmd& cmd) { return sender.enqueueDriveCmd(cmd); }

  // --- Operator block locks (section "blockLocks/v1") ---
  // POST /api/block/lock {"block", "locked"}: stored, posted to the engine, announced; a
  // block the track plan lacks is refused with 404.
  void handleBlockLock(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // Whether the track plan (or the driving map stored from it) has a block of this id.
  bool blockImPlanLocked(std::string_view block) const TALVOR_REQUIRES(s_.mu);
  // (Re)reads the section; an unreadable one starts without overrides.
  void loadBlockLockOverrides() TALVOR_EXCLUDES(s_.mu);
  std::map<std::string, bool> blockLockSnapshot() TALVOR_EXCLUDES(s_.mu);
  // Posts the overrides into the engine without waiting after a world change.
  void blockSperrenNachWeltwechselNachher(const std::string& anlass) TALVOR_EXCLUDES(s_.mu);
  // Removes the overrides of blocks that `bloecke` lacks and gives their ids, sorted; with
  // `speichern` the rest is stored as the section when any went.
  std::vector<std::string> blockSperrenRaeumenLocked(const std::set<std::string>& bloecke,
                                                     bool speichern) TALVOR_REQUIRES(s_.mu);

  auftragNachbarn nachbarn;
  driveSender sender;
  std::map<std::string, bool> blockLockOverrides TALVOR_GUARDED_BY(s_.mu);

 private:
  Server& s_;
  // The engine's storage for the driving set, kept so that an unchanged set allocates nothing.
  std::vector<std::string_view> fahrendeZuege_;
  std::vector<int64_t> fahrendeAdressen_;
  // The addresses the driving set was last given; empty like the set before the first step.
  std::vector<int64_t> gesetzteAdressen_;
  // The same addresses as they were gathered, before sorting.
  std::vector<int64_t> gesammelteAdressen_;
};

}  // namespace talvor::server
