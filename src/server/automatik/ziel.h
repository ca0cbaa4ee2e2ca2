// The server's side of the target search: the context with the station table, the stop draws,
// the server's random draw and the choice log line, and the two choosers automatic dispatch
// asks. The search itself lives in automatik/zielsuche.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "automatik/absage.h"
#include "automatik/bahnhof.h"
#include "automatik/zielsuche.h"
#include "base/slot.h"
#include "base/thread_annotations.h"
#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/welt.h"
#include "follower/lauf.h"
#include "follower/topo.h"
#include "server/server.h"

namespace talvor::server {

class Zielwahl {
 public:
  explicit Zielwahl(Server& s) : s_(s) {}

  // The calibration tour's questions; empty until calibration runs exist: false.
  base::Slot<bool(const std::string& train)> eichTourWants{"eichTourWants"};
  base::Slot<bool(const std::string& block)> eichNeedsStubRc{"eichNeedsStubRc"};
  base::Slot<bool(const std::string& block)> eichNeedsBlock{"eichNeedsBlock"};
  // Whether a hop refused for turnouts other trains hold would pass without them; empty: never.
  base::Slot<bool(const std::string& train, const std::string& from, int64_t exitEnd,
                  const std::string& target, const follower::FahrKarte& karte, double cm,
                  const fahrstrasse::routeRequest& req, const follower::FollowerHop& hop,
                  const fahrstrasse::dispatchWorld& welt)>
      zielTorOhneFremdeWeichen{"zielTorOhneFremdeWeichen"};

  // The search context of a train over the station table; engine task, lock held or not.
  automatik::zielKontext kontext(const fahrstrasse::dispatchWorld& welt,
                                 const fahrstrasse::routeRequest& req,
                                 std::shared_ptr<const automatik::stationMap> stationen,
                                 automatik::zielAbsage* absage);

  // The target of a train standing at a stop (block and reason, empty for none). Takes the
  // central lock for the station table: never called with it held.
  std::pair<std::string, std::string> zielWahlStand(
      const std::string& train, const follower::followerTrainState* st,
      const follower::autoState* a, int64_t exitEnd, const follower::FahrKarte& karte,
      automatik::zielAbsage* absage, const fahrstrasse::dispatchWorld& welt,
      const fahrstrasse::routeRequest& req) TALVOR_EXCLUDES(s_.mu);
  // The roaming search without a draw (block and reason, empty for none). Takes the central
  // lock for the station table: never called with it held.
  std::pair<std::string, std::string> autoPickTargetRoamAbs(
      const std::string& train, const std::string& start, int64_t exitEnd,
      const std::string& meiden, const follower::FahrKarte& karte,
      const fahrstrasse::dispatchWorld& welt, const fahrstrasse::routeRequest& req,
      automatik::zielAbsage* absage) TALVOR_EXCLUDES(s_.mu);

 private:
  Server& s_;
};

}  // namespace talvor::server
