// The two long decoder jobs of the programming track and the main track: the address job and
// the locomotive scan. Each publishes its progress as a record with a change counter; the
// progress streams poll it, the busy check of the decoder jobs asks its live flag.
//
// Lock order: the central lock before a job's mutex; no job operation takes the central lock.
// The live flag stays true until the job's task has returned (also after a cancel), so no new
// job can start against the same track while a run still talks to it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/json_codec.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "project/vehicles.h"
#include "server/decoder/adress_plan.h"
#include "server/decoder/kennung.h"
#include "server/mfxkonfig/schreiben.h"

namespace talvor::server {

inline constexpr int kRangDecoderJob = 984;

// --- Address job ---

struct adressLokFelder {
  int64_t address = 0;
  std::string protocol;
  json::List<project::LocoCV> cvs;
};
TALVOR_JSON_DECLARE(adressLokFelder);

struct locoAdresseFortschritt {
  std::string LocoID;
  int64_t Alt = 0;
  int64_t Neu = 0;
  int64_t Zwischen = 0;
  std::string Weg;
  std::string Stufe;
  json::List<adressSchritt> Schritte = json::List<adressSchritt>::makeEmpty();
  bool Done = false;
  bool Ok = false;
  bool Geprueft = false;
  int64_t HoertAuf = 0;
  int64_t InTalvor = 0;
  std::optional<adressLokFelder> Lok{};
  std::string Err{};
  std::string ErrCode{};
};
TALVOR_JSON_DECLARE(locoAdresseFortschritt);

class locoAdresseJob {
 public:
  explicit locoAdresseJob(locoAdresseFortschritt start) : msg(std::move(start)) {}

  void update(const std::function<void(locoAdresseFortschritt&)>& aendern) TALVOR_EXCLUDES(mu);
  std::pair<locoAdresseFortschritt, int64_t> snapshot() const TALVOR_EXCLUDES(mu);
  bool active() const TALVOR_EXCLUDES(mu);
  void beenden() TALVOR_EXCLUDES(mu);

 private:
  mutable base::Mutex mu{"locoAdresseJob.mu", kRangDecoderJob};
  locoAdresseFortschritt msg TALVOR_GUARDED_BY(mu);
  int64_t seq TALVOR_GUARDED_BY(mu) = 1;
  bool live TALVOR_GUARDED_BY(mu) = true;
};

// --- Scan job ---

// One function of an mfx decoder with its symbol.
struct scanMFXFn {
  int64_t F = 0;
  int64_t Symbol = 0;
  bool Moment = false;
};
TALVOR_JSON_DECLARE(scanMFXFn);

// What an mfx scan read from the decoder.
struct scanMFXResult {
  int64_t SID = 0;
  uint32_t UID = 0;
  std::string Name;
  int64_t Acc = 0;
  int64_t Dec = 0;
  int64_t Vmax = 0;
  int64_t Volume = 0;
  json::List<scanMFXFn> Fns = json::List<scanMFXFn>::makeEmpty();
  json::List<std::string> Warnings;
  // Not sent: the scanning interface, the exact setup values, which coarse reads arrived.
  std::string Interface;
  std::optional<mfxSetup> Setup;
  bool dynOK = false;
  bool volOK = false;
};
TALVOR_JSON_DECLARE(scanMFXResult);

struct locoScanResult {
  bool Created = false;
  std::string LocoID{};
  std::string Name{};
  int64_t Address = 0;
  std::string Protocol;
  int64_t SpeedSteps = 0;
  bool Conflict = false;
  std::string ExistingID{};
  std::string ExistingNm{};
  scanDCCResult DCC{};
  std::optional<scanMFXResult> MFX{};
};
TALVOR_JSON_DECLARE(locoScanResult);

struct locoScanProgress {
  int64_t Percent = 0;
  std::string Phase;
  std::string Status;
  bool Done = false;
  std::string Err{};
  std::string Code{};
  std::optional<locoScanResult> Result{};
};
TALVOR_JSON_DECLARE(locoScanProgress);

class locoScanJob {
 public:
  explicit locoScanJob(base::CancelFunc cancel);

  void set(int64_t percent, std::string phase, std::string status) TALVOR_EXCLUDES(mu);
  void finish(std::optional<locoScanResult> result, const std::optional<base::Error>& err)
      TALVOR_EXCLUDES(mu);
  std::pair<locoScanProgress, int64_t> snapshot() const TALVOR_EXCLUDES(mu);
  bool active() const TALVOR_EXCLUDES(mu);
  // The record says "done" at once; the job stays active until its task has returned.
  void abbrechen() TALVOR_EXCLUDES(mu);
  // The run task has returned.
  void laufEnde() TALVOR_EXCLUDES(mu);
  void pendingSetzen(scanDCCResult r) TALVOR_EXCLUDES(mu);
  std::optional<scanDCCResult> pendingKopie() const TALVOR_EXCLUDES(mu);
  void pendingMfxSetzen(scanMFXResult r) TALVOR_EXCLUDES(mu);
  std::optional<scanMFXResult> pendingMfxKopie() const TALVOR_EXCLUDES(mu);
  // Both pending results.
  void pendingLeeren() TALVOR_EXCLUDES(mu);

 private:
  mutable base::Mutex mu{"locoScanJob.mu", kRangDecoderJob};
  locoScanProgress msg TALVOR_GUARDED_BY(mu);
  int64_t seq TALVOR_GUARDED_BY(mu) = 1;
  bool live TALVOR_GUARDED_BY(mu) = true;
  base::CancelFunc cancel TALVOR_GUARDED_BY(mu);
  std::optional<scanDCCResult> pending TALVOR_GUARDED_BY(mu);
  std::optional<scanMFXResult> pendingMFX TALVOR_GUARDED_BY(mu);
};

// The access record of a DCC scan: an optional preparation, a read and a write.
struct scanProgGleis {
  bool zentrale = false;
  std::function<void(const base::Context&)> vorbereiten;
  std::function<base::Result<int64_t>(const base::Context&, int64_t cv)> lies;
  std::function<base::Result<void>(const base::Context&, int64_t cv, int64_t wert)> schreib;
};

// The retry rule of a self-answering station around one access: "cv_belegt" within 70 s of a
// time-out (of this access record) is asked again once a second.
class scanSelbstWiederholung {
 public:
  explicit scanSelbstWiederholung(base::Clock& clock) : clock_(clock) {}
  base::Result<int64_t> lauf(const base::Context& ctx,
                             const std::function<base::Result<int64_t>()>& op);

 private:
  base::Clock& clock_;
  base::Mutex mu_{"scanSelbstWiederholung.mu", kRangDecoderJob + 1};
  base::Time belegtBis_ TALVOR_GUARDED_BY(mu_){};
};

// Whether a read error ends the scan: `gelesen` CVs read so far, `k` attempts.
bool scanAbbruchGrund(const base::Error& e, size_t gelesen, int64_t k);

// The identity read-back's operations.
struct scanKennungOps {
  std::function<base::Result<int64_t>(int64_t cv)> lesen;
  std::function<base::Result<void>(int64_t cv, int64_t wert)> schreiben;
  std::function<base::Result<void>(int64_t cv, int64_t wert)> zurueckSchreiben;
  std::function<void(const std::string&)> status;
};
std::pair<cvSeiten, std::string> scanKennungNachlesen(const base::Context& ctx,
                                                      const scanKennungOps& ops, cvKarte& cvs);
std::pair<cvKarte, std::string> scanSeiteLesen(const base::Context& ctx, const scanKennungOps& ops,
                                               int64_t p31, int64_t p32,
                                               const std::vector<int64_t>& liste);
json::List<scanCV> scanCVsAlle(const cvKarte& cvs);

// Whether a stored protocol means DCC: trimmed, any case, empty counting as DCC.
bool istDCCProtokoll(std::string_view protocol);

}  // namespace talvor::server
