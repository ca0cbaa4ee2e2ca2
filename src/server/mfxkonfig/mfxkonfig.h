#pragma once
// mfx configuration: the catalogue read job with its progress stream, the direct read, the
// stored catalogue of a locomotive and the two in-memory stores of the mfx writes (the held
// write session, the confirmed values). The interpretation lives in katalog.h.
//
// Lock order: the central lock first, then a job's mutex. No driver call, save or stream write
// runs under the central lock; the job's progress callback takes only the job's mutex.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/http/handler.h"
#include "base/http/response_writer.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "project/vehicles.h"
#include "server/mfxkonfig/katalog.h"
#include "sirdal/driver/driver.h"

namespace talvor::http {
class ServeMux;
}

namespace talvor::server {

class Server;

inline constexpr int kRangMfxCfgJob = 985;
inline constexpr base::Duration kMfxCfgReadFrist = std::chrono::seconds(900);
inline constexpr size_t kMfxKonfigKoerper = 64 * 1024;

struct mfxCfgReadProgress {
  std::string jobId, state, phase, status;
  int64_t elapsedMs = 0, currentCV = 0, currentIndex = 0, completed = 0, total = 0;
  bool totalKnown = false;
  int64_t retries = 0;
  bool done = false;
  int64_t errorCode = 0;
  std::string err;
  int64_t cells = 0;
};
TALVOR_JSON_DECLARE(mfxCfgReadProgress);

// Phase number → name and status text ("" for phase 0 and unknown numbers).
std::pair<std::string, std::string> mfxCfgPhase(int64_t phase);
std::string mfxCfgState(int64_t state);

class mfxCfgReadJob {
 public:
  mfxCfgReadJob(std::string jobID, std::string locoID, base::CancelFunc cancel,
                base::Clock& clock);

  void update(const std::function<void(mfxCfgReadProgress&)>& aendern) TALVOR_EXCLUDES(mu);
  void finish(int64_t zellen, const std::optional<base::Error>& fehler) TALVOR_EXCLUDES(mu);
  std::pair<mfxCfgReadProgress, int64_t> snapshot() TALVOR_EXCLUDES(mu);
  bool active() TALVOR_EXCLUDES(mu);
  // The reader's report applied to the record.
  void bericht(const sirdal::driver::MfxConfigProgress& p) TALVOR_EXCLUDES(mu);

  const std::string locoID;
  const base::Time started;
  const base::CancelFunc cancel;

 private:
  base::Clock& clock_;
  base::Mutex mu{"mfxCfgReadJob.mu", kRangMfxCfgJob};
  mfxCfgReadProgress msg TALVOR_GUARDED_BY(mu);
  int64_t seq TALVOR_GUARDED_BY(mu) = 1;
  bool live TALVOR_GUARDED_BY(mu) = true;
};

// Capability triple of an interface.
struct mfxCaps {
  bool canWrite = false, canWriteLogical = false;
  std::string source;
};

// What a route takes from the locomotive under the central lock.
struct mfxLokStand {
  std::string proto, itf, uidStr;
  int64_t sid = 0;
  std::optional<project::MfxConfigSnapshot> katalog;
};

class MfxKonfig {
 public:
  explicit MfxKonfig(Server& s);
  ~MfxKonfig();
  MfxKonfig(const MfxKonfig&) = delete;
  MfxKonfig& operator=(const MfxKonfig&) = delete;

  void registerRoutes(http::ServeMux& mux);
  void stop();

  // --- Stored catalogue ---
  std::string storeMfxConfig(const std::string& locoID, const std::vector<mfxZelle>& zellen);
  void applyMfxSetupOptions(const std::string& locoID, const std::vector<mfxZelle>& zellen);
  void updateMfxConfigCells(const std::string& locoID, int64_t cv,
                            const std::map<int64_t, int64_t>& werte);
  mfxCaps mfxConfigCapsFull(const std::string& interfaceID);
  std::vector<mfxZelle> mfxSnapshotZellen(const std::string& locoID);
  std::optional<base::Error> verifyMfxCfgIdentity(const std::string& locoID,
                                                  const std::string& itfID, int64_t sid,
                                                  const std::string& uidStr);

  // --- Read job slot ---
  // The last read job (running or ended), or none; the busy check asks its active().
  std::shared_ptr<mfxCfgReadJob> mfxCfgReadLocked();

  // --- Held write session and confirmed values ---
  std::optional<std::pair<uint16_t, int64_t>> takeMfxWriteSessionLocked(const mfxSchreibZiel& z,
                                                                        int64_t felder);
  void putMfxWriteSession(const mfxSchreibZiel& z, uint16_t sourceJob, int64_t opsUsed);
  int64_t mfxBestaetigtMerken(const std::string& locoID, const std::string& itfID,
                              int64_t progAddr, int64_t sid, const std::string& uidStr,
                              const sirdal::driver::MfxLogicalField& f);
  std::optional<std::map<std::string, int64_t>> mfxBestaetigteWerte(const std::string& locoID,
                                                                     const std::string& itfID,
                                                                     int64_t progAddr, int64_t sid,
                                                                     const std::string& uidStr);
  // The hardware roads and the dry run's disconnection: session and confirmed values go.
  void mfxSpeicherVergessenLocked();
  // A project load, creation, import or activation: the confirmed values go.
  void mfxBestaetigtVergessenLocked();
  // For tests: whether a session is held and how many locomotives have confirmed values.
  std::pair<bool, size_t> speicherStandFuerTest();

 private:
  // The locomotive's values; answers 404 or 400 (no mfx) itself.
  std::optional<mfxLokStand> lokStand(http::ResponseWriter& w, const std::string& id);
  void handleRead(http::ResponseWriter& w, http::Request& r);
  void handleStart(http::ResponseWriter& w, http::Request& r);
  void handleProgress(http::ResponseWriter& w, http::Request& r);
  void jobLauf(const base::Context& ctx, std::shared_ptr<mfxCfgReadJob> job,
               std::shared_ptr<sirdal::driver::MfxConfigJobReader> jobLeser,
               std::shared_ptr<sirdal::driver::MfxConfigReader> leser, sirdal::driver::Device dev,
               std::string locoID, std::string itfID, int64_t sid, std::string uidStr,
               int64_t progAddr, uint32_t uid);

  Server& s_;
  std::shared_ptr<mfxCfgReadJob> mfxCfgRead_;
  std::optional<mfxWriteSession> mfxWriteSess_;
  std::map<std::string, mfxBestaetigtEintrag> mfxBestaetigt_;
  base::TaskGroup aufgaben_;  // last: stopped before the rest goes
};

// Puts the read job into the decoder jobs' busy check.
void mfxKonfigAnschliessen(Server& s);

}  // namespace talvor::server
