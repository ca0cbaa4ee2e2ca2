// The calibration run in the running server: the one state under `eichMu`, its queries for
// the tick, the tour and the learning paths, the watch the follower engine calls after every
// feedback and locomotive message, the project section "eichfahrt/v1", the length write into
// the track plan and the endpoint "/api/eichfahrt".
//
// Locking: `eichMu` is a leaf below the central lock. The queries may be asked with the central
// lock held; nothing here takes the central lock while holding `eichMu`. The length write runs
// in this part's own task, one block at a time in the order the samples came, so neither the
// engine nor a request waits for the disk.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "eich/zustand.h"
#include "follower/lauf.h"
#include "server/server.h"

namespace talvor::server {

inline constexpr std::string_view kEichAbschnitt = "eichfahrt/v1";
// Calibration state: below the central lock, above the curve log.
inline constexpr int kRangEich = 1015;
// Block ids waiting for the length write; a full queue drops the newest (the next sample of
// the block asks again).
inline constexpr size_t kEichLaengenWarteschlange = 256;

struct eichStatusInfo {
  std::string trainId, train;
  bool tour = false;
};

class Eichfahrt {
 public:
  explicit Eichfahrt(Server& s);
  ~Eichfahrt();

  // Fills the slots of the other areas; called once by the server's constructor.
  void anschliessen();
  // Ends the length-write task.
  void stop();

  // --- Queries (each takes eichMu) ---
  bool eichActiveFor(const std::string& train) TALVOR_EXCLUDES(eichMu);
  bool eichWendenAllowed(const std::string& train) TALVOR_EXCLUDES(eichMu) {
    return eichActiveFor(train);
  }
  bool eichRcModeAddr(int64_t rc) TALVOR_EXCLUDES(eichMu);
  bool eichMarkRcDone(const std::string& block) TALVOR_EXCLUDES(eichMu);
  std::pair<int64_t, double> eichFixed(const std::string& train) TALVOR_EXCLUDES(eichMu);
  std::pair<bool, double> eichCarefulLokLen(const std::string& train) TALVOR_EXCLUDES(eichMu);
  eichStatusInfo eichStatus() TALVOR_EXCLUDES(eichMu);
  bool eichStrandLogDue(base::Time now) TALVOR_EXCLUDES(eichMu);

  // --- Tour ---
  bool eichTourWants(const std::string& train) TALVOR_EXCLUDES(eichMu);
  bool eichNeedsBlock(const std::string& block) TALVOR_EXCLUDES(eichMu);
  bool eichNeedsStubRc(const std::string& block) TALVOR_EXCLUDES(eichMu);
  void eichTourSkipBlock(const std::string& block, const std::string& grund)
      TALVOR_EXCLUDES(eichMu, s_.mu);
  void eichMarkVisited(const std::string& block) TALVOR_EXCLUDES(eichMu);
  void eichTourComplete(const eich::Bloecke& bloecke) TALVOR_EXCLUDES(eichMu, s_.mu);

  // --- The engine's watch (engine task, central lock not held) ---
  void eichfahrtObserve(const std::vector<std::string>& neuBelegt, const std::string& itf,
                        const std::vector<std::string>& rises,
                        const std::map<int64_t, follower::followerLoco>& locos, base::Time now,
                        const eich::Bloecke& bloecke) TALVOR_EXCLUDES(eichMu, s_.mu);

  // --- Saving ---
  void eichPersist() TALVOR_EXCLUDES(eichMu, s_.mu);
  void eichPersistIfDirty() TALVOR_EXCLUDES(eichMu, s_.mu);
  void eichRestoreOnStart() TALVOR_EXCLUDES(eichMu, s_.mu);
  // Before a project switch: the measurements belong to the previous layout.
  void eichProjektWechsel(const std::string& grund) TALVOR_EXCLUDES(eichMu);
  // The new revision, or 0 when nothing was written.
  int64_t eichBlockLaengePruefen(const std::string& block) TALVOR_EXCLUDES(eichMu, s_.mu);
  // Waits until the length-write queue is empty (tests and the stop of a run).
  void laengenAbwarten() TALVOR_EXCLUDES(eichMu);

  // --- Endpoint ---
  void handleEichfahrt(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(eichMu, s_.mu);

  base::Mutex eichMu{"eichMu", kRangEich};

 private:
  struct startAntwort;
  void startEichfahrt(http::ResponseWriter& w, const std::string& trainID, bool tour,
                      bool tourStubs, int64_t fixedStep) TALVOR_EXCLUDES(eichMu, s_.mu);
  void eichDrop(http::ResponseWriter& w, const std::string& kind, const std::string& id,
                int64_t index) TALVOR_EXCLUDES(eichMu, s_.mu);
  std::pair<bool, std::string> eichLosfahren(const std::string& trainID, int64_t step, double cmS)
      TALVOR_EXCLUDES(eichMu, s_.mu);
  void eichHaltTrain(const std::string& trainID) TALVOR_EXCLUDES(eichMu, s_.mu);
  void eichGet(http::ResponseWriter& w) TALVOR_EXCLUDES(eichMu, s_.mu);
  void logbuch(const eich::logbuchNotiz& n) TALVOR_EXCLUDES(s_.mu);
  void laengeEinreihen(const std::vector<std::string>& bloecke);
  void laengenLaufen(const base::Context& ctx);

  Server& s_;
  std::optional<eich::eichState> eich_ TALVOR_GUARDED_BY(eichMu);
  base::Chan<std::string> laengen_;
  std::atomic<int64_t> laengenOffen_{0};
  base::TaskGroup tasks_;
  std::atomic<bool> gestartet_{false};
};

}  // namespace talvor::server
