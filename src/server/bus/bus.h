// The module buses behind the stations and the track-power model built on them: the stored
// bus state per interface, the booster readings, the booster feeds of the driving map, the
// follower's "booster" event and the queries whether power is known to be off.
//
// Copy on write: a stored bus state is never changed; writers store a new one. Everything is
// guarded by the central lock; logbook, log and broadcasts run after it is released. The
// station's own track-power flag stays with the turnout part (`trackPower`).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/http/handler.h"
#include "base/json.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "follower/topo.h"
#include "project/file.h"
#include "server/bus/abruf.h"
#include "server/bus/modell.h"
#include "server/server.h"
#include "sirdal/dravobus/client.h"
#include "sirdal/dravobus/records.h"
#include "sirdal/driver/device.h"

namespace talvor::server {

struct InterfaceRuntime;

class Bus {
 public:
  using StatePtr = std::shared_ptr<const sirdal::dravobus::State>;

  explicit Bus(Server& s);
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Fills the power slots of the tick, the drive orders, the turnout part and the device watch.
  void anschliessen();
  void registerRoutes(http::ServeMux& mux);
  // Cancels the supervisors and joins the poll tasks.
  void stop() TALVOR_EXCLUDES(s_.mu, busStreams.mu);

  // --- Reading the bus ---
  // The module-bus client of the first driver of the device that offers one.
  std::shared_ptr<const sirdal::dravobus::Client> busClientFor(const sirdal::driver::Device& dev)
      TALVOR_EXCLUDES(s_.mu);
  // GET /api/booster/poll: the bus states of the online interfaces, refreshed when stale.
  void handleBoosterPoll(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  StatePtr boosterStateForPoll(const sirdal::dravobus::Client& client,
                               const project::Interface& itf) TALVOR_EXCLUDES(s_.mu);

  // --- Recording ---
  // A new bus state's booster outputs: the reading, the change note, the main-track report.
  void recordBoosterState(const std::string& itf, const sirdal::dravobus::State& st)
      TALVOR_EXCLUDES(s_.mu);
  // An off (or on) reading that keeps the previous outputs; true when the power changed.
  bool setBoosterPowerLocked(const std::string& itf, bool on);
  // The note for track power the server itself switched off.
  void noteBoosterPowerChange(const std::string& name, const std::string& itf)
      TALVOR_EXCLUDES(s_.mu);
  // A booster status event of the station's event stream (groups of address, A, B).
  void applyBoosterStatusEvent(const std::string& itf, std::span<const uint8_t> payload)
      TALVOR_EXCLUDES(s_.mu);
  // Stores the state and sends the follower event when what the views show changed.
  void boosterStandUebernehmen(const std::string& itf, StatePtr st) TALVOR_EXCLUDES(s_.mu);
  // A state was heard on the interface's bus stream. Its sender stored it before sending, so a
  // stored state other than it came later (or the interface was forgotten since): the follower
  // event follows the state stored now, and nothing is stored.
  void busStandGehoert(const std::string& itf) TALVOR_EXCLUDES(s_.mu);
  void followerBroadcastBooster() TALVOR_EXCLUDES(s_.mu);
  // The station reported its track power: on drops the reading, off records one.
  void stationStromLocked(const std::string& itf, bool an);

  // --- Forgetting ---
  // A station the device watch dropped: reading and flag go, the bus state stays.
  void boosterStandVergessenLocked(const std::string& itf);
  // A removed interface: its bus state goes too.
  void busStandVergessenLocked(const std::string& itf);
  // Another layout: no bus state of the previous one stays.
  void dravoBusStatesLeerenLocked();
  // The run-time booster maps (readings, reported keys, poll times) of a layout switch.
  void geraeteLaufzeitLeerenLocked();
  // Drops the bus states of interfaces the project no longer has.
  void busStaendeAbgleichenLocked(const std::map<std::string, InterfaceRuntime>& statuses);

  // The methods named "…Locked" expect the central lock held (checked at run time: the other
  // parts name it through their own server reference).

  // --- Queries (central lock held; no allocation, no lock) ---
  bool trackPowerKnownOffLocked() const;
  bool kurzschlussAmWerkLocked() const;
  bool blockPowerKnownOffLocked(const follower::FahrKarte& karte, const std::string& block) const;
  std::optional<int64_t> boosterChannelStateForLocked(const std::string& itf, int64_t addr,
                                                      const std::string& kanal) const;
  // The fresh readings' power by interface.
  std::map<std::string, bool> boosterPowerLocked(base::Time jetzt) const;
  // The trimmed project name of the interface, else its ID.
  std::string interfaceNameLocked(const std::string& itf) const;
  // The same, taking the central lock.
  std::string interfaceName(const std::string& itf) const TALVOR_EXCLUDES(s_.mu);

  // --- Drivers' counters for the diagnostics package (zaehler.cpp) ---
  // "<driver> 0x<byte> <command name>" → events no decoder took, each driver once.
  json::Value unknownDeviceEvents() TALVOR_EXCLUDES(s_.mu);
  // "<driver> nachgesendet" and "<driver> trotzdem stumm", for drivers that counted either.
  json::Value ostrelWiederholungen() TALVOR_EXCLUDES(s_.mu);

  // The feeds of the stored driving map.
  void boosterFeedsSetzenLocked(const std::map<std::string, follower::FollowerBoosterFeed>& feeds);
  StatePtr busStateLocked(const std::string& itf) const;
  void busStateSetzenLocked(const std::string& itf, StatePtr st);

  // --- Main track ---
  void hauptgleisAnGemessen(const std::string& itf);
  void hauptgleisAusGemessen(const std::string& itf, bool warAn);

  // --- Bus streams and supervisors (abruf.cpp) ---
  // A new subscriber of the interface's bus stream; the first one starts the poll task.
  base::Chan<StatePtr> subscribeBus(const std::string& itf) TALVOR_EXCLUDES(busStreams.mu);
  // The last subscriber to leave ends the poll task (at its next wait).
  void unsubscribeBus(const std::string& itf, const base::Chan<StatePtr>& c)
      TALVOR_EXCLUDES(busStreams.mu);
  // To every subscriber of the interface without waiting.
  void broadcastBus(const std::string& itf, const StatePtr& st) TALVOR_EXCLUDES(busStreams.mu);
  bool busStreamLaeuft(const std::string& itf) TALVOR_EXCLUDES(busStreams.mu);
  // The interface's option "busPollIntervalMs" within 250…60000, else 2 s.
  base::Duration busPollInterval(const std::string& itf) TALVOR_EXCLUDES(s_.mu);
  void setBusPollPaused(const std::string& itf, bool paused) TALVOR_EXCLUDES(s_.mu);
  bool busPollIsPaused(const std::string& itf) TALVOR_EXCLUDES(s_.mu);
  // One poll: the inventory when `voll` or nothing is known yet, else the booster values.
  void pollBusOnce(const std::string& itf, bool voll) TALVOR_EXCLUDES(s_.mu, busStreams.mu);
  struct BusZiel {
    std::shared_ptr<const sirdal::dravobus::Client> client;
    project::Interface itf;
  };
  // The interface when the hardware is on, it is enabled and online and its driver has a bus.
  std::optional<BusZiel> busTargetForPoll(const std::string& itf) TALVOR_EXCLUDES(s_.mu);
  void storeDravoBusState(const std::string& itf, StatePtr st) TALVOR_EXCLUDES(s_.mu);
  // A supervisor for every enabled, online interface with a bus while the hardware is on.
  void reconcileBusSupervisors() TALVOR_EXCLUDES(s_.mu, busStreams.mu);
  // "aufseher": the interfaces with a supervisor, "poller": those with a poll task.
  std::map<std::string, std::vector<std::string>> busAufseherStand() TALVOR_EXCLUDES(busStreams.mu);

  busStreamHub busStreams;
  BusNachbarn nachbarn;

  std::map<std::string, StatePtr> dravoBusStates TALVOR_GUARDED_BY(s_.mu);
  bus::BoosterModell modell TALVOR_GUARDED_BY(s_.mu);
  std::map<std::string, std::string> boosterGemeldet TALVOR_GUARDED_BY(s_.mu);
  std::map<std::string, base::Time> boosterPollAt TALVOR_GUARDED_BY(s_.mu);
  std::set<std::string> busPollPaused TALVOR_GUARDED_BY(s_.mu);

 private:
  // A state given is stored; without one the stored one is announced.
  void boosterStandMelden(const std::string& itf, StatePtr st) TALVOR_EXCLUDES(s_.mu);
  void pollBus(const base::Context& ctx, const std::string& itf, base::Chan<base::Unit> stop)
      TALVOR_EXCLUDES(s_.mu, busStreams.mu);
  base::Duration analogWunsch(const std::string& itf) TALVOR_EXCLUDES(s_.mu);
  void superviseBusStream(const base::Context& ctx, const std::string& itf)
      TALVOR_EXCLUDES(s_.mu, busStreams.mu);
  void holdBusStream(const base::Context& ctx, const std::string& itf,
                     const base::Chan<StatePtr>& c) TALVOR_EXCLUDES(s_.mu, busStreams.mu);

  Server& s_;
  std::atomic<bool> gestoppt_{false};
  base::TaskGroup aufgaben_;  // last: the poll tasks and supervisors end before the rest goes
};

}  // namespace talvor::server
