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
#include "server/mfxkonfig/schreiben.h"
#include "sirdal/dravobus/records.h"
#include "sirdal/driver/driver.h"

namespace talvor::http {
class ServeMux;
}

namespace talvor::server {

class Server;

inline constexpr int kRangMfxCfgJob = 985;
inline constexpr base::Duration kMfxCfgReadFrist = std::chrono::seconds(900);
inline constexpr base::Duration kMfxWriteFrist = std::chrono::seconds(1200);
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

// What the read and the write job share: the progress record with its change counter and the
// live flag, under the job's own mutex.
template <class Msg>
class mfxJobKern {
 public:
  mfxJobKern(const char* name, std::string locoID, base::CancelFunc cancel, base::Clock& clock)
      : locoID(std::move(locoID)), started(clock.now()), cancel(std::move(cancel)), clock_(clock),
        mu{name, kRangMfxCfgJob} {}

  // Applies the change, sets the elapsed time and raises the counter.
  void update(const std::function<void(Msg&)>& aendern) TALVOR_EXCLUDES(mu) {
    const base::Time jetzt = clock_.now();
    base::MutexLock lock(mu);
    aendern(msg);
    msg.elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(jetzt.sub(started)).count();
    ++seq;
  }
  std::pair<Msg, int64_t> snapshot() TALVOR_EXCLUDES(mu) {
    base::MutexLock lock(mu);
    return {msg, seq};
  }
  bool active() TALVOR_EXCLUDES(mu) {
    base::MutexLock lock(mu);
    return live;
  }

  const std::string locoID;
  const base::Time started;
  const base::CancelFunc cancel;

 protected:
  // The last update: the record says done, then the job is no longer live.
  void beenden(const std::function<void(Msg&)>& aendern) TALVOR_EXCLUDES(mu) {
    update([&](Msg& m) {
      m.done = true;
      aendern(m);
    });
    base::MutexLock lock(mu);
    live = false;
  }

  base::Clock& clock_;
  base::Mutex mu;
  Msg msg TALVOR_GUARDED_BY(mu);
  int64_t seq TALVOR_GUARDED_BY(mu) = 1;
  bool live TALVOR_GUARDED_BY(mu) = true;
};

class mfxCfgReadJob : public mfxJobKern<mfxCfgReadProgress> {
 public:
  mfxCfgReadJob(std::string jobID, std::string locoID, base::CancelFunc cancel,
                base::Clock& clock);

  void finish(int64_t zellen, const std::optional<base::Error>& fehler);
  // The reader's report applied to the record.
  void bericht(const sirdal::driver::MfxConfigProgress& p);
};

// The field write job: its progress record, and what the driver's callbacks leave for the job's
// task (fields confirmed, the busy line already written), all under the job's own mutex.
class mfxWriteJob : public mfxJobKern<mfxWriteJobProgress> {
 public:
  mfxWriteJob(std::string jobID, std::string locoID, std::string stage, std::string status,
              base::CancelFunc cancel, base::Clock& clock);

  void finish(int64_t zellen, const std::optional<base::Error>& fehler);
  // True the first time in this job.
  bool belegtErstmals() TALVOR_EXCLUDES(mu);
  void bestaetigt(int64_t feld) TALVOR_EXCLUDES(mu);
  std::vector<int64_t> bestaetigteAbholen() TALVOR_EXCLUDES(mu);
  // A catalogue read's report under the stage and status of its path.
  void leseBericht(const sirdal::driver::MfxConfigProgress& p, const char* stage,
                   const char* status, int64_t felder);

 private:
  bool belegtGemeldet TALVOR_GUARDED_BY(mu) = false;
  std::vector<int64_t> bestaetigt_ TALVOR_GUARDED_BY(mu);
};

// What the write job's task works with, fixed at the start.
struct mfxSchreibAuftrag {
  std::shared_ptr<mfxWriteJob> job;
  std::shared_ptr<sirdal::driver::MfxLogicalWriter> writer;
  sirdal::driver::Device dev;
  mfxSchreibZiel ziel;  // the locomotive's own interface id
  uint32_t uid = 0;
  std::vector<sirdal::driver::MfxLogicalField> felder;
  std::optional<std::pair<uint16_t, int64_t>> sitzung;
  bool schnell = false;
};

// Takes the decoder's ramp times over into the locomotive; the names of the fields set.
std::vector<std::string> mfxRampenSetzen(project::Loco& l);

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

// The prepared main-track write; two are equal when every field is.
struct mfxHauptgleisPlan {
  std::string name, itf, host, uid;
  int64_t sid = 0, cv = 0, index = 0, pos = 0;
  bool katalogUid = false;
  friend bool operator==(const mfxHauptgleisPlan&, const mfxHauptgleisPlan&) = default;
};

// The probe answer's decoding of the best-known sub-commands; none for others or short ones.
std::optional<json::Value> decodeMfxProbe(int64_t sub, const std::vector<uint8_t>& b);
// The strict location of a setup value: (CV, cell index, error text or "").
std::tuple<int64_t, int64_t, std::string> mfxZelleAusKatalog(const std::vector<mfxZelle>& zellen,
                                                             const std::string& feld);
// Whether the main-track cell write can serve the interface (the catalogue's "canHauptgleis").
bool mfxHauptgleisMoeglich(Server& s, const std::string& interfaceID);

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
  // A rescan of the locomotive: its confirmed values go.
  void mfxBestaetigtVergessenLocked(const std::string& locoID);
  // For tests: whether a session is held and how many locomotives have confirmed values.
  std::pair<bool, size_t> speicherStandFuerTest();
  // A scan over the programming module starts: the held session goes.
  void mfxWriteSessVergessenLocked();

  // --- Setup record ---
  // (record, delivered); runs without a lock.
  base::Result<std::pair<mfxSetup, bool>> readMfxSetup(const base::Context& ctx,
                                                       sirdal::driver::LocoInfoProber& prober,
                                                       int64_t progAddr, int64_t sid, uint32_t uid,
                                                       const sirdal::driver::Device& dev);
  void mergeMfxSetupIntoLocoGeschuetzt(const std::string& locoID,
                                       const std::optional<std::map<std::string, int64_t>>& bestaetigt,
                                       const mfxSetup& s);

  // --- Programming track before a write ---
  base::Result<sirdal::dravobus::BoosterData> progGleisStatusLesen(const std::string& itf,
                                                                   int64_t progAddr);
  std::optional<base::Error> progGleisFuerSchreiben(const base::Context& ctx,
                                                    const std::string& itf, int64_t progAddr);

  // --- Write job ---
  std::shared_ptr<mfxWriteJob> mfxWriteLocked();
  int64_t applyMfxWrittenSetup(const std::string& locoID,
                               const std::vector<sirdal::driver::MfxLogicalField>& felder);
  json::Value locoMfxOptions(const std::string& locoID);

  // --- Probe and main-track cell write ---
  void handleLocoMfxProbe(http::ResponseWriter& w, http::Request& r);
  void handleLocoMfxHauptgleisZelle(http::ResponseWriter& w, http::Request& r);
  struct hauptgleisPruefung {
    int64_t status = 0;
    std::string message;
    mfxHauptgleisPlan plan;
    sirdal::driver::Device dev;
  };
  // Status 0 with the plan and the station's device, else the refusal.
  hauptgleisPruefung mfxHauptgleisVorpruefen(const std::string& locoID, const std::string& feld);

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

  void handleWriteStart(http::ResponseWriter& w, http::Request& r);
  void handleWriteProgress(http::ResponseWriter& w, http::Request& r);
  void schreibLauf(const base::Context& ctx, const mfxSchreibAuftrag& a);
  // The paths of a write; the error of the last path tried.
  std::optional<base::Error> schreibWege(const base::Context& ctx, const mfxSchreibAuftrag& a,
                                         bool& schnellGeschrieben, uint16_t& sitzungJob,
                                         int64_t& opsVorher);
  void bestaetigteUebernehmen(const mfxSchreibAuftrag& a);
  void handleConfigWrite(http::ResponseWriter& w, http::Request& r);
  void handleCurveWrite(http::ResponseWriter& w, http::Request& r);
  void handleRampenAbgleich(http::ResponseWriter& w, http::Request& r);
  void handleRampenUebernehmen(http::ResponseWriter& w, http::Request& r);
  // The locomotive and the station of a direct write; answers the refusals itself.
  struct direktZiel {
    mfxLokStand lok;
    sirdal::driver::Device dev;
    std::shared_ptr<sirdal::driver::MfxConfigWriter> writer;
  };
  std::optional<direktZiel> direktZielFuer(http::ResponseWriter& w, const std::string& locoID);

  Server& s_;
  std::shared_ptr<mfxCfgReadJob> mfxCfgRead_;
  std::shared_ptr<mfxWriteJob> mfxWrite_;
  std::optional<mfxWriteSession> mfxWriteSess_;
  std::map<std::string, mfxBestaetigtEintrag> mfxBestaetigt_;
  base::TaskGroup aufgaben_;  // last: stopped before the rest goes
};

// --- Shared by the area's routes ---

inline constexpr std::string_view kNurMfx = "mfx-Konfiguration gibt es nur für mfx-Loks";
inline constexpr std::string_view kLokFehlt = "Lok nicht gefunden";
inline constexpr std::string_view kKeineZentrale = "keine Zentrale für diese Lok gefunden";

bool mfxProtokoll(const std::string& p);
// The first locomotive with that id in the project's list (the caller holds the central lock).
template <class Liste>
project::Loco* mfxLokIn(Liste& locos, const std::string& id) {
  for (project::Loco& l : locos)
    if (l.ID == id) return &l;
  return nullptr;
}
void textAntwort400(http::ResponseWriter& w, std::string_view text);
// The body through the route's limit; a longer or unreadable one answers 400 (false).
bool koerperMitGrenze(http::ResponseWriter& w, http::Request& r, std::string& body, size_t grenze);
// The same, decoded into `out`; a body that does not decode answers 400 with the reader's text.
template <class T>
bool koerperMitGrenze(http::ResponseWriter& w, http::Request& r, T& out,
                      size_t grenze = kMfxKonfigKoerper) {
  std::string body;
  if (!koerperMitGrenze(w, r, body, grenze)) return false;
  if (base::Result<void> ok = json::unmarshal(body, out); !ok) {
    textAntwort400(w, ok.error().message());
    return false;
  }
  return true;
}
// Puts the read job into the decoder jobs' busy check.
void mfxKonfigAnschliessen(Server& s);

}  // namespace talvor::server
