// The speed-gate calibration ("Einmessen"): the one job of the server with its progress record,
// the start, stop, flip and progress routes, the run marker of section "einmessRun/v1", the run
// task that shuttles the locomotive through the gate and merges what it measured, the waits on
// the gate's events, the drive and halt commands of a pass, and the direct stop of the
// calibration locomotive at all-halt and when a station connects.
//
// Locking: the job's `mu` is a leaf below the central lock; `update`, `snapshot` and `finish`
// take it for their whole body and call nothing that locks. The run task takes the central lock
// only for short reads and the merge, never across a bus call, a drive or stop command, a wait,
// a job update or a log or logbook append. Gate events reach the job only through its channels,
// which the intake offers to without waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "project/file.h"
#include "server/server.h"
#include "sirdal/dravobus/client.h"
#include "sirdal/driver/device.h"
#include "sirdal/driver/driver.h"

namespace talvor::server {

inline constexpr std::string_view kEinmessAbschnitt = "einmessRun/v1";
// The job's record lock: below the central lock, a leaf.
inline constexpr int kRangEinmessJob = 1016;
inline constexpr size_t kEinmessEventsPlatz = 64;
inline constexpr int64_t kEinmessExtraDeckel = 10;

struct einmessPassResult {
  int64_t step = 0;
  bool dirFwd = false;
  int64_t kmh10 = 0;
  int64_t roh = 0;
  std::string note{};
};
TALVOR_JSON_DECLARE(einmessPassResult);

struct einmessProgress {
  bool running = false;
  std::string locoId;
  std::string locoName;
  std::string phase;
  std::string status;
  int64_t step = 0;
  bool dirFwd = false;
  int64_t pass = 0;
  int64_t passTotal = 0;
  int64_t percent = 0;
  bool perDirection = false;
  json::List<int64_t> fwd;
  json::List<int64_t> rev;
  int64_t lengthMm = 0;
  double lengthCm = 0;
  json::List<einmessPassResult> passes;
  bool saved = false;
  bool done = false;
  std::string err;
};
TALVOR_JSON_DECLARE(einmessProgress);

// One gate event for the job; kind 1 already in km/h × 10 of the prototype.
struct einmessTsEvt {
  int64_t Kind = 0;
  int64_t Value = 0;
  bool Valid = false;
  bool InProgress = false;
  bool SensorL = false;
  bool SensorR = false;
};

struct einmessRunMarker {
  std::string locoId;
  std::string at;
};
TALVOR_JSON_DECLARE(einmessRunMarker);

class einmessJob {
 public:
  einmessJob();

  void update(const std::function<void(einmessProgress&)>& fn) TALVOR_EXCLUDES(mu);
  void finish(const std::optional<base::Error>& err) TALVOR_EXCLUDES(mu);
  std::pair<einmessProgress, int64_t> snapshot() TALVOR_EXCLUDES(mu);
  bool active() TALVOR_EXCLUDES(mu);
  std::string lok() TALVOR_EXCLUDES(mu);

  base::Mutex mu{"einmessJob.mu", kRangEinmessJob};
  einmessProgress msg TALVOR_GUARDED_BY(mu);
  int64_t seq TALVOR_GUARDED_BY(mu) = 0;
  bool live TALVOR_GUARDED_BY(mu) = true;

  // Set once before the job is published.
  base::CancelFunc cancel;
  base::Context ctx;
  const base::Chan<einmessTsEvt> events;
  const base::Chan<base::Unit> flip;
  // Closed by `finish`.
  const base::Chan<base::Unit> beendet;
  std::string itfID;
  int64_t busAddr = 0;
  int64_t nachlaufCm = 0;
  bool ersetzen = false;
};

// The six results of the passage wait.
struct einmessWarteErgebnis {
  int64_t kmh10 = 0;
  int64_t lengthMm = 0;
  bool complete = false;
  bool seen = false;
  bool flipped = false;
  int64_t provisional = 0;
};

// --- Pure over the job's channels and the clock ---
einmessWarteErgebnis einmessAwait(base::Clock& clock, const base::Context& ctx, einmessJob& job,
                                  base::Duration waitWithout, base::Duration waitWith);
// The length gathered while the locomotive comes to rest, and the context's error when it ended
// the wait.
std::pair<int64_t, std::optional<base::Error>> einmessSettleCollect(base::Clock& clock,
                                                                    const base::Context& ctx,
                                                                    einmessJob& job, int64_t step,
                                                                    int64_t msPerStep);
base::Duration einmessSettleZeit(int64_t step, int64_t msPerStep);
// How long the locomotive runs on after the measurement: 0 for none, at most 10 s.
base::Duration einmessNachlaufZeit(int64_t kmh10, double scale, int64_t nachlaufCm);
// The steps the start takes: the requested ones in their order without repeats and those
// outside 1…top; the default plan when none was requested. Empty: the requested steps fit not.
std::vector<int64_t> einmessStartSteps(const std::vector<int64_t>& requested, int64_t upTo,
                                       int64_t speedSteps);
// A km/h × 10 value as the "%.1f" of a text, in the unit of the moment.
double einmessTextWert(int64_t kmh10);

class Einmessen {
 public:
  explicit Einmessen(Server& s);
  ~Einmessen();

  // Fills the slots of the other areas; called once by the server's constructor.
  void anschliessen();
  void registerRoutes(http::ServeMux& mux);
  // Cancels a running job and joins its task.
  void stop();

  // The job, present after the first start (central lock held).
  std::shared_ptr<einmessJob> jobLocked() TALVOR_REQUIRES(s_.mu) { return job_; }

  void handleLocoEinmessStart(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleLocoEinmessStop(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleLocoEinmessFlip(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleLocoEinmessProgress(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  // Before a project switch: a running job ends.
  void einmessProjektWechsel() TALVOR_EXCLUDES(s_.mu);

  // --- Gate events (the station's locomotive-stream task, central lock held) ---
  void einmessEventLocked(const std::string& itf, int64_t addr, const einmessTsEvt& e,
                          const std::string& text) TALVOR_REQUIRES(s_.mu);

  // --- Pass operations ---
  base::Result<void> einmessDrive(const std::string& locoID, const std::string& name, int64_t step,
                                  int64_t dir) TALVOR_EXCLUDES(s_.mu);
  base::Result<void> einmessHalt(const std::string& locoID, const std::string& name, int64_t dir)
      TALVOR_EXCLUDES(s_.mu);
  bool einmessAllHalt() TALVOR_EXCLUDES(s_.mu);

  // --- Direct stop ---
  void einmessAllHaltStop(const base::Context& ctx, bool nothalt, const sirdal::driver::Device& dev)
      TALVOR_EXCLUDES(s_.mu);
  void einmessZeroMarked(const base::Context& ctx, const sirdal::driver::Device& dev)
      TALVOR_EXCLUDES(s_.mu);

  // The run task (lauf.cpp).
  void einmessRun(const base::Context& ctx, std::shared_ptr<einmessJob> job, project::Loco loco,
                  project::Interface itf, std::shared_ptr<const sirdal::dravobus::Client> client,
                  std::vector<int64_t> steps) TALVOR_EXCLUDES(s_.mu);

  // Whether a follower drive order drives the address (the driving set).
  bool auftragFaehrtLocked(int64_t adresse) TALVOR_REQUIRES(s_.mu);
  bool auftragFaehrt(int64_t adresse) TALVOR_EXCLUDES(s_.mu);
  // The reason noted for cancelling the job, else "vom Bediener abgebrochen".
  base::Error abbruchGrund(const einmessJob& job);

 private:
  // The first driver of the device that drives locomotives; null without one.
  std::shared_ptr<sirdal::driver::LocoController> lokTreiberFuer(const sirdal::driver::Device& dev)
      TALVOR_EXCLUDES(s_.mu);
  // Step 0 straight to the station, then the speed event into its stream.
  base::Result<void> direktNullen(const base::Context& ctx,
                                  const std::shared_ptr<sirdal::driver::LocoController>& ctl,
                                  const project::Loco& lok, bool nothalt,
                                  const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu);
  void markerLeeren() TALVOR_EXCLUDES(s_.mu);

  Server& s_;
  std::shared_ptr<einmessJob> job_ TALVOR_GUARDED_BY(s_.mu);
  // While a project switch waits for the run's end, its halts go out directly.
  std::atomic<bool> projektWechsel_{false};
  base::TaskGroup tasks_;
};

}  // namespace talvor::server
