// The booking window ahead of a train: how far it must reach, growing it hop by hop with a
// switch job each, confirming it from the switching results, withdrawing its unconfirmed part
// (failed turnout, a 30 s silence, an operator block lock), and the pushed spring turnouts.
//
// Engine task only, central lock held; the neighbours hand in everything outside the
// dispatcher so the steps run on a bench as they run in the server.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automatik/bahnhof.h"
#include "base/slot.h"
#include "base/time.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/distanz.h"
#include "fahrstrasse/ketten.h"
#include "fahrstrasse/regeln.h"
#include "follower/eingang.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "project/file.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

// How long a hop whose turnout failed waits before it is booked and commanded again, so a
// turnout that keeps failing is not commanded every tick.
inline constexpr base::Duration kFehlHopPause = std::chrono::seconds(2);
// An extension whose turnouts never report is withdrawn after this long.
inline constexpr base::Duration kUnbestaetigtFrist = std::chrono::seconds(30);

struct fensterNachbarn {
  base::Time now;
  base::Slot<void(const std::string& zeile)> log{"log"};
  // Never waits; false when the queue is full or its sender is not running.
  base::Slot<bool(const std::string& train, int64_t hopIdx, int64_t gen,
                  const std::vector<follower::FollowerVia>& vias)>
      enqueueSwitchJob{"enqueueSwitchJob"};
  // The latest time any of the turnouts still moves; zero when none does.
  base::Slot<base::Time(const std::vector<std::string>& ids, base::Time now)> weichenLiegenAb{
      "weichenLiegenAb"};
  // A held route changed (the routes push).
  base::Slot<void()> routesGeaendert{"routesGeaendert"};
  base::Slot<void(const std::string& kind, const std::string& name, const std::string& msg,
                  int sev)>
      logbuch{"logbuch"};
  base::Slot<std::string(const std::string& block)> blockLabel{"blockLabel"};
  // The spring turnouts' shown position and the delayed project save.
  project::LagenKarte* turnoutPos = nullptr;
  base::Slot<void(const std::string& id, int64_t pos)> broadcastTurnout{"broadcastTurnout"};
  base::Slot<void()> save{"save"};
  // The wire tables of the driving map (null: one output per turnout at its address).
  const WeichenTopo* weichenTopo = nullptr;
  const WeichenPvTopo* weichenPv = nullptr;
  fahrstrasse::gleicheStation sameStation;
  // The stations by block `sameStation` was made from, when it was made from them
  // (fensterNachbarnJetzt sets both): a block none of them holds is in no station chain, which
  // the chain test then answers without walking the map. Unset: the test walks.
  std::optional<std::shared_ptr<const automatik::stationMap>> stationen;
  // Another train's name for the log (its id when it has none), read under the central lock
  // the window step already holds.
  base::Slot<std::string(const std::string& train)> zugName{"zugName"};
  // The train's per-vehicle rules, read under the central lock the window step holds; none
  // when the train does not exist.
  base::Slot<std::optional<fahrstrasse::fzgRegeln>(const std::string& train)> fzgRegeln{
      "fzgRegeln"};
  // Room for the looked-up blocks of the route a window growth works on, kept from step to
  // step so filling it does not allocate, and its blocks kept while the route and the map are
  // the same; null: each growth brings its own.
  fahrstrasse::hopBloecke* bloecke = nullptr;
};

// What the window step reads of the train.
struct fensterZug {
  std::string ID;
  std::string Name;
  std::string zuglast;
  double lenCm = 0;
  // Its starting acceleration in cm/s² without speed settings.
  double anfahrCmS2 = 0;
  // Its lead loco's curve and braking ramp (ms per step), for whether it can still stop.
  const project::TrainLearnedCurve* kurve = nullptr;
  int64_t rampeMs = 0;
};

// The window's test of its next hop `i`: a hand signal before it first, then the hop gate.
// `bloecke`, when filled for `topo` and the route, gives the gate hop i's block.
fahrstrasse::torAntwort fensterHopFrei(const fahrstrasse::dispatcher& d, const std::string& train,
                                       const follower::heldRoute& route, int64_t i,
                                       const follower::FahrKarte& topo,
                                       const follower::FollowerHop& hop,
                                       const fahrstrasse::dispatchWorld& world,
                                       const fahrstrasse::hopBloecke* bloecke = nullptr);

// followerChainSame with the neighbours' station test.
bool fensterKetteGleich(const fensterNachbarn& n, const follower::FahrKarte& topo,
                        const std::string& a, const std::string& b);

double brakeDecelCmS2(const std::string& zuglast);
double needAheadCm(double vCmS, const std::string& zuglast, const follower::FollowerSafety* safety);

// Hop `hop` needs a wire value that contradicts one the route's own held, not yet left hops
// still need: (wire key, true).
std::pair<std::string, bool> weicheImFensterAnders(const follower::heldRoute* route,
                                                   const WeichenTopo* tab, const WeichenPvTopo* pv,
                                                   const follower::routeHop& hop);
// The leading hops (at most n, at least 1) that can be booked together without wire conflict.
int64_t fensterOhneWeichenkonflikt(const std::vector<follower::routeHop>& hops, int64_t n,
                                   const WeichenTopo* tab, const WeichenPvTopo* pv);
// The window is to grow now: the rest in it is shorter than the final approach + 20 cm.
bool fensterGlideBuchen(const follower::FahrKarte& topo, const follower::heldRoute* route,
                        const WeichenTopo* tab, const WeichenPvTopo* pv, double restCm);

void maybeExtendBooking(fahrstrasse::dispatcher* d, const fensterNachbarn& n, const fensterZug& train,
                        const follower::followerTrainState& state, follower::heldRoute* route,
                        const follower::FahrKarte& topo, const follower::FollowerSafety* safety,
                        int64_t lookahead, double vCmS, const fahrstrasse::dispatchWorld& world);

// The roaming extension: appends the next leg to the route in place, reading the world (the
// train, its automatic state and the occupancy are the caller's).
using roamVerlaengerung =
    std::function<void(follower::heldRoute& route, const fahrstrasse::dispatchWorld& world)>;

// The roaming step of a train with a drive order and an automatic state: when the roaming
// extension added hops, the window books on at once instead of in the next tick.
void roamUndBuchenLocked(fahrstrasse::dispatcher* d, const fensterNachbarn& n, const fensterZug& train,
                         const follower::followerTrainState& state, follower::heldRoute* route,
                         const follower::FahrKarte& topo, const follower::FollowerSafety* safety,
                         int64_t lookahead, double vCmS, const fahrstrasse::dispatchWorld& world,
                         const roamVerlaengerung& maybeExtendRoam);

void applySwitched(fahrstrasse::dispatcher* d, const fensterNachbarn& n,
                   const follower::switchedMsg& msg);
void wacheUnbestaetigtesFenster(fahrstrasse::dispatcher* d, const fensterNachbarn& n,
                                const std::string& trainName, follower::heldRoute* route,
                                base::Time now);
void trimHeldForLock(fahrstrasse::dispatcher* d, const fensterNachbarn& n, const std::string& block,
                     const std::map<std::string, follower::followerTrainState>& trainSt);

void federPushOnAuffahren(fahrstrasse::dispatcher* d, const fensterNachbarn& n,
                          const std::vector<follower::FollowerVia>& vias);
void federSpringBack(fahrstrasse::dispatcher* d, const fensterNachbarn& n,
                     const follower::FollowerVia& via);
void federFensterAndruecken(fahrstrasse::dispatcher* d, const fensterNachbarn& n,
                            const follower::heldRoute* route);


}  // namespace talvor::server
