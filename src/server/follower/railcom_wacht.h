// The server's side of the RailCom readings: which train a RailCom number belongs to, the
// sensors that currently read only one train's own numbers (the self map, under the central
// lock), the filter of blocks with RailCom off, and the guard's stage-2 switch with its route.
//
// The switch (`rcGuardStopOff`) lives in memory only: every start of the program begins with
// the immediate stop on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/atomic_shared.h"
#include "base/http/handler.h"
#include "base/standkarte.h"
#include "base/thread_annotations.h"
#include "follower/halten.h"
#include "follower/kontakte.h"
#include "follower/lauf.h"
#include "follower/railcom.h"
#include "follower/rc_waechter.h"
#include "server/follower/rc_platz.h"
#include "server/melder/zustaende.h"
#include "server/server.h"

namespace talvor::server {

// The three maps of the project's RailCom numbers.
struct rcNummernKarte {
  // Number → the one train carrying it (not for double numbers, nor numbers of no train).
  std::map<int64_t, std::string> zug;
  // Train → its locomotives' numbers in list order, double numbers included.
  std::map<std::string, std::vector<int64_t>> nummern;
  // Numbers carried by more than one train.
  std::map<int64_t, bool> doppelt;
};

// The state itself when no reading has to go, else `kopie` with the readings of sensors that
// belong only to blocks with RailCom off emptied. `state` is never changed.
const FeedbackState& rcOhneAusBloecke(const FeedbackState& state, const follower::FahrKarte& topo,
                                      std::optional<FeedbackState>& kopie);

// The RailCom side of one feedback state, found in one walk over its channels: the RailCom
// steps then read the few channels with a reading instead of each walking all of them.
struct rcBildSicht {
  // Every channel comes after the one before it by (module, channel): the channels are then
  // distinct, and one is found by its numbers.
  bool aufsteigend = true;
  // The places of the channels (number > 0) with RailCom numbers or directions, in order.
  std::vector<size_t> lesend;
  friend bool operator==(const rcBildSicht&, const rcBildSicht&) = default;
};
void rcBildSichtNehmen(const FeedbackState& state, rcBildSicht& out);
// Whether `sicht` is the view of `state`, for the checks of debug builds.
bool rcBildSichtGilt(const FeedbackState& state, const rcBildSicht& sicht);

// The filter from the state's view, with the sensor keys of the map's blocks with RailCom off
// and on (null: no sensor of a block with RailCom off). Channels it empties leave `sicht`, which
// then describes the state returned.
const FeedbackState& rcOhneAusBloecke(const FeedbackState& state, const follower::FahrKarte& topo,
                                      std::optional<FeedbackState>& kopie, rcBildSicht& sicht,
                                      const follower::rcAusAn* mengen);

class RailComWacht {
 public:
  explicit RailComWacht(Server& s);

  // Fills the world builder's slot, the state answer and the route.
  void anschliessen();
  void registerRoutes(http::ServeMux& mux);

  // Central lock held (checked at run time).
  rcNummernKarte rcNummernKarteLocked();
  // The same maps kept for the engine task (its picture steps alone call it, under the central
  // lock shared or not): built again only when the project's vehicles differ from the record
  // they were built from.
  const rcNummernKarte& rcNummernKarteMerkLocked();
  std::vector<int64_t> rcNummernZurFahradresse(int64_t adresse) TALVOR_EXCLUDES(s_.mu);

  // The RailCom steps of one picture, in this order: the filter of blocks with RailCom off, the
  // guard, the placement and the self map.
  void rcBildPruefen(const FeedbackState& state, follower::followerLauf& lauf, bool grace,
                     base::Time now) TALVOR_EXCLUDES(s_.mu);

  void rcSelfMelderUpdate(const FeedbackState& state) TALVOR_EXCLUDES(s_.mu);
  // The same with the state's view.
  void rcSelfMelderUpdate(const FeedbackState& state, const rcBildSicht& sicht)
      TALVOR_EXCLUDES(s_.mu);
  std::optional<std::map<std::string, std::string>> rcSelfMelderSnapshot() TALVOR_EXCLUDES(s_.mu);

  void handleRcGuard(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  // The guard over one filtered feedback state, in the engine task: the project's figures under
  // the central lock, then the judgement and the immediate stops with it released. Each finding
  // is logged and fed to the logbook and the follower feed.
  std::vector<follower::rcConflict> rcGuardCheck(const FeedbackState& state,
                                                 follower::followerLauf& lauf, bool grace,
                                                 base::Time now) TALVOR_EXCLUDES(s_.mu);
  // The same with the state's view: with ascending channels only those reading a number and
  // those whose key the memory holds are judged, the others would change nothing.
  std::vector<follower::rcConflict> rcGuardCheck(const FeedbackState& state,
                                                 const rcBildSicht& sicht,
                                                 follower::followerLauf& lauf, bool grace,
                                                 base::Time now) TALVOR_EXCLUDES(s_.mu);
  // With the run, the sensors under the trains' bodies are worked out here, and the turnout
  // positions are not copied.
  follower::rcSchnappschuss rcSchnappschussLocked(const follower::followerLauf* lauf = nullptr);
  // The stop of a driving train with the reason; true when it counts as stopped.
  bool rcSofortStopp(follower::followerLauf& lauf, const std::string& train,
                     const std::string& reason) TALVOR_EXCLUDES(s_.mu);
  void followerBroadcastConflict(const follower::rcConflict& c) TALVOR_EXCLUDES(s_.mu);

  // Whether updating the self map with this state would leave it as it is. Central lock held,
  // shared or not (checked at run time); `key` is room for the channels' keys.
  bool rcSelfMelderGleichLocked(const FeedbackState& state,
                                const std::map<int64_t, std::string>& zugVon, std::string& key,
                                const rcBildSicht* sicht = nullptr);
  // Turnout key → train for the world builder, from the self map (null when none). The last
  // answer is handed out again while the map's contact list and the self map are the same.
  std::shared_ptr<const std::map<std::string, std::string>> rcSelfWeichenLocked(
      const follower::FahrKarte& karte,
      const std::shared_ptr<const follower::KartenKontakte>& kontakte);

  // Sensor key → the train whose own numbers it alone reads; absent until the first update.
  // Its stand number spares the world builder comparing it with the one of its last answer.
  std::optional<base::StandKarte<std::map<std::string, std::string>>> rcSelfMelder
      TALVOR_GUARDED_BY(s_.mu);
  bool rcGuardStopOff TALVOR_GUARDED_BY(s_.mu) = false;

  // RailCom placement and the learned direction overlay.
  RcPlatz platz;

 private:
  Server& s_;
  // The engine task's alone (see rcNummernKarteMerkLocked).
  rcFahrzeugAbdruck karteAbdruck_;
  rcNummernKarte karte_;
  // The last answer of rcSelfWeichenLocked with what it was worked out from; route queries ask
  // under the shared lock, so it is swapped whole.
  struct rcSelfWeichen {
    std::shared_ptr<const follower::KartenKontakte> kontakte;
    // The list names no turnout contact: the answer is none whatever the self map holds, which
    // is then not kept.
    bool ohneWeichen = false;
    std::map<std::string, std::string> selbst;
    uint64_t selbstStand = 0;
    std::shared_ptr<const std::map<std::string, std::string>> weichen;
  };
  base::AtomicShared<const rcSelfWeichen> rcSelfWeichen_;
  // Room for the guard's views of a state's channels.
  std::vector<follower::rcKanalSicht> waechterSichten_;
  std::vector<size_t> waechterStellen_;
  std::string waechterKey_;
  // The engine task's alone: the last picture's view, and kept for the map the sensor keys of
  // blocks with RailCom off and on (none: no sensor of a block with RailCom off) and the guard's
  // tables.
  rcBildSicht bildSicht_;
  follower::kartenMerk<std::optional<follower::rcAusAn>> ausMengen_;
  follower::kartenMerk<std::shared_ptr<const follower::rcGuardKarte>> guardKarte_;
};

}  // namespace talvor::server
