// The server's side of the stop rules of automatic trains: the stop draws and their per-tick
// step, the one-time refusal lines of short stop places, and the logbook line of a chosen
// target. The pure rules live in automatik/.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "automatik/halt.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/slot.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "fahrstrasse/ketten.h"
#include "fahrstrasse/regeln.h"
#include "fahrstrasse/rueckkehr.h"
#include "fahrstrasse/welt.h"
#include "follower/lauf.h"
#include "server/automatik/wurf.h"
#include "server/automatik/ziel.h"
#include "server/server.h"

namespace talvor::server {

class AutoBetrieb;

class Automatik {
 public:
  explicit Automatik(Server& s);
  ~Automatik();

  // Dispatch, arrival, shadow stations and warning signs.
  AutoBetrieb& betrieb() { return *betrieb_; }

  haltWuerfe& haltWurf() { return haltWurf_; }
  // The target search and its choosers.
  Zielwahl& zielwahl() { return zielwahl_; }

  // The train's handle on its draws; none during a calibration or measuring run, on a last
  // trip, or without id.
  automatik::haltWurfZug wurfFuer(const std::string& train);
  // The stop data of an automatic train (both may be null).
  automatik::zugHalt zugHaltAuto(const project::Train* train, const follower::autoState* a);
  // The train would stop at the block by the station rules, but its draw lets it pass.
  bool wurfSagtDurch(const std::string& train, const std::string& block) TALVOR_EXCLUDES(s_.mu);
  // The per-tick step of the draws, right after the follower tick.
  void haltWurfTakt(const follower::followerLauf& lauf) TALVOR_EXCLUDES(s_.mu);

  // Logs once per train and block that a short stop place was refused.
  void platzAbgelehnt(const std::string& train, const std::string& block, double platzCm,
                      double langCm);
  // The logbook line of a chosen target.
  void zielInsLogbuch(const std::string& train, const std::string& block, const std::string& grund)
      TALVOR_EXCLUDES(s_.mu);

  // On arrival: a train standing too long for its stop place is logged and noted in the
  // logbook.
  void platzBerichtLocked(const follower::FahrKarte& karte, const std::string& name,
                          const std::string& gattung, const follower::followerTrainState* st,
                          double langCm) TALVOR_REQUIRES(s_.mu);

  // Where the train's head stops after the entry of its target so that its passenger part
  // stands at the platform as its class's rule says; 0 for none.
  double bahnsteigHaltFuerLocked(const std::string& train, const follower::FahrKarte& karte,
                                 const std::string& start, int64_t forwardEnd, bool kopfRoute,
                                 bool zielBenannt, const std::vector<follower::routeHop>& hops)
      TALVOR_REQUIRES(s_.mu);
  double bahnsteigHaltFuer(const std::string& train, const follower::FahrKarte& karte,
                           const std::string& start, int64_t forwardEnd, bool kopfRoute,
                           bool zielBenannt, const std::vector<follower::routeHop>& hops)
      TALVOR_EXCLUDES(s_.mu);
  // The platform stop of a new booking: none when an automatic target that must be left again
  // is passed by the train's stop draw.
  double bahnsteigHaltBuchung(const std::string& train, bool zielBenannt, bool zielMussRaus,
                              const follower::FahrKarte& karte, const std::string& start,
                              int64_t forwardEnd, const std::vector<follower::routeHop>& hops,
                              bool kopfRoute) TALVOR_EXCLUDES(s_.mu);

  // Reversal of automatic trains, in the engine task without the central lock.
  bool trainMayReverse(const std::string& train) TALVOR_EXCLUDES(s_.mu);
  // Whether to reverse now, and why; `vorwaerts` false: nothing was found ahead.
  std::pair<std::string, bool> wendeAngebracht(
      const std::string& train, const follower::followerTrainState* st, follower::autoState& a,
      bool vorwaerts, const follower::FahrKarte& karte, const fahrstrasse::dispatchWorld& welt,
      const fahrstrasse::routeRequest& req) TALVOR_EXCLUDES(s_.mu);
  // One drive command to the lead loco; the train then waits 2 s before it departs.
  bool wendeVollziehen(const std::string& train, const follower::followerTrainState& st,
                       follower::autoState& a, const std::string& text,
                       const std::map<int64_t, follower::followerLoco>& locos, base::Time now)
      TALVOR_EXCLUDES(s_.mu);
  // The target search in the other direction for a drawn reversal, avoiding `meiden`: whether
  // it finds a candidate. Empty: no draw is made.
  base::Slot<bool(const std::string& train, const std::string& block, int64_t exitEnd,
                  const std::string& meiden, const follower::FahrKarte& karte,
                  const fahrstrasse::dispatchWorld& welt, const fahrstrasse::routeRequest& req)>
      zielGegenrichtung{"zielGegenrichtung"};

  // The dead-end target as the last choice when no target was found (target, reason, reverse
  // flag); the given values when there is none. In the engine task without the central lock.
  std::tuple<std::string, std::string, bool> autoStumpfZiel(const std::string& target,
                                                            const std::string& reason, bool found,
                                                            const std::string& train,
                                                            const follower::followerTrainState* st,
                                                            fahrstrasse::autoKontext& k,
                                                            bool tourEnde) TALVOR_EXCLUDES(s_.mu);
  // The roaming search from the block through the exit end, avoiding `meiden`: the block found
  // or empty. Empty: the stub fall-back finds nothing.
  base::Slot<std::string(const std::string& train, const std::string& block, int64_t exitEnd,
                         const std::string& meiden, const follower::FahrKarte& karte,
                         const fahrstrasse::dispatchWorld& welt,
                         const fahrstrasse::routeRequest& req)>
      zielSucheRoam{"zielSucheRoam"};
  // The stub target and the logbook line of the last choice, for one train; `k` and `st` must
  // outlive the choice.
  void letzteWahlAnschliessen(fahrstrasse::autoKontext& k, const std::string& train,
                              const follower::followerTrainState* st, bool tourEnde);
  // A station block on the way to the target where the train stops first; empty for none.
  std::string autoPullTargetToStation(const std::string& train, const std::string& target,
                                      const follower::FahrKarte& karte,
                                      const follower::ZugStaende& trainSt,
                                      const follower::BlockBelegung& blockOcc,
                                      const follower::MelderBelegung& melderOcc)
      TALVOR_EXCLUDES(s_.mu);

  // GET /api/follower/platz: the stop room of every block per entry end.
  void handleFollowerPlatz(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

 private:
  Server& s_;
  haltWuerfe haltWurf_;
  Zielwahl zielwahl_;
  std::unique_ptr<AutoBetrieb> betrieb_;
  // Touched only by the engine task.
  std::set<std::string> platzGemeldet_;
};

// Links the stop rules into the engine, the gate and the booking.
void automatikAnschliessen(Server& s);
// The gate's exit rules and the sentence of a tail in the way.
void automatikRegelnSetzen(fahrstrasse::regelSlots& r);
// A booking whose target must be left again: the request gets the stations and its pocket map.
void zielMussRausVorbereiten(Server& s, const follower::FahrKarte& karte,
                             fahrstrasse::routeRequest& req) TALVOR_EXCLUDES(s.mu);

}  // namespace talvor::server
