// The store of connection records: per interface its newest 20 records (newest first), the
// running number over all of them, the health baselines taken when connections came up, and the
// file "verbindungsakten.json" in the diagnostics folder that keeps them over a restart.
//
// Callers: the feedback stream tasks, the locomotive stream tasks and the liveness monitor, in
// parallel. verbindungBeendet builds the record (copying the interface under the central lock
// and the raw frames from the flight recorder before taking the store's mutex), stores it and
// returns it with its number. An unexpected end is saved at once and, for a device that reports
// its health, gets its device side 1.5 s later; other changes, expected ends among them, are
// saved 700 ms after the last (and at the stop, when that save is still pending).
//
// Locking: the store's mutex is a leaf, never held while calling a driver, the flight recorder,
// the network, the file system or the central lock. Nothing here may be called with the central
// lock held. Saves run one at a time: a save asked while one runs is done once more after it, so
// the file never ends older than the newest save request.
//
// Several programs may run at once and share the file: each save takes the file's lock, reads
// what is there and keeps the records of the other programs (those this store never held, told
// apart by the run mark "programm" and the number) beside its own, so no program loses another's.
//
// Tasks (baseline readings, device sides, saves, the delayed save) run in the store's group;
// stop() cancels and joins them and then writes a delayed save that was still pending.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "server/diagnose/akte.h"
#include "server/server.h"
#include "server/sperren.h"
#include "sirdal/driver/records.h"

namespace talvor::server {

class Diagnose;

inline constexpr size_t kAktenJeInterface = 20;
inline constexpr size_t kAkteRohdatenMax = 400;
inline constexpr base::Duration kAkteRohdatenFenster = std::chrono::seconds(90);
inline constexpr base::Duration kAufbauAkteAbstand = std::chrono::seconds(60);
inline constexpr base::Duration kAktenSpaeter = std::chrono::milliseconds(700);
inline constexpr base::Duration kGeraeteseiteWarten = std::chrono::milliseconds(1500);
inline constexpr std::chrono::milliseconds kAktenSperreHoechstens{2000};

// The diagnostics folder: Dravo-TALVOR/Diagnose in the desktop's documents folder, else
// Dravo-TALVOR/Diagnose in the configuration folder (or the current folder).
std::string diagnoseOrdner(const base::EnvLookup& env);
// "verbindungsakten.json" in it.
std::string aktenDateipfad(const base::EnvLookup& env);

class verbindungsAkten {
 public:
  verbindungsAkten(Server& s, Diagnose& d, std::string pfad);
  ~verbindungsAkten();
  verbindungsAkten(const verbindungsAkten&) = delete;
  verbindungsAkten& operator=(const verbindungsAkten&) = delete;

  void stop() TALVOR_EXCLUDES(mu_);

  VerbindungsAkte verbindungBeendet(const std::string& id, const std::string& kind, bool bekannt,
                                    bool erwartet, const sirdal::driver::StreamEnde& ende)
      TALVOR_EXCLUDES(mu_);
  void verbindungAufbauGescheitert(const std::string& id, const std::string& kind,
                                   const base::Error& err) TALVOR_EXCLUDES(mu_);
  void verbindungBegonnen(const std::string& id) TALVOR_EXCLUDES(mu_);

  // All records, highest number first; without raw frames each carries their count instead.
  std::vector<VerbindungsAkte> akteListeAlle(bool mitRohdaten) TALVOR_EXCLUDES(mu_);
  // One interface's records, newest first, without raw frames.
  std::vector<VerbindungsAkte> akteListe(const std::string& id) TALVOR_EXCLUDES(mu_);
  // One record, complete.
  std::optional<VerbindungsAkte> akte(const std::string& id, int64_t nummer) TALVOR_EXCLUDES(mu_);
  bool leer() TALVOR_EXCLUDES(mu_);

  void aktenLaden() TALVOR_EXCLUDES(mu_);
  void aktenSpeichern() TALVOR_EXCLUDES(mu_);
  void aktenSpeichernSpaeter() TALVOR_EXCLUDES(mu_);

 private:
  void akteGeraeteseiteNachtragen(const base::Context& ctx, const std::string& id, int64_t nummer,
                                  const std::string& host, bool mitVorher,
                                  const geraeteDiagnoseStand& vorher) TALVOR_EXCLUDES(mu_);
  void spaeterWarten(const base::Context& ctx) TALVOR_EXCLUDES(mu_);
  void schreiben() TALVOR_EXCLUDES(mu_);

  Server& s_;
  Diagnose& d_;
  base::Mutex mu_{"verbindungsAkten.mu", kRangVerbindungsAkten};
  std::map<std::string, std::vector<VerbindungsAkte>> je_ TALVOR_GUARDED_BY(mu_);
  int64_t laufend_ TALVOR_GUARDED_BY(mu_) = 0;
  // This run's mark, and the identities of every record this store held (read or made).
  const std::string programm_;
  std::set<std::string> bekannt_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, geraeteDiagnoseStand> grundlinie_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, int64_t> grundlinieLauf_ TALVOR_GUARDED_BY(mu_);
  // The delayed save: its deadline on the monotonic clock, and whether its task waits.
  base::Duration spaeterBis_ TALVOR_GUARDED_BY(mu_){};
  bool spaeterWartet_ TALVOR_GUARDED_BY(mu_) = false;
  bool schreibt_ TALVOR_GUARDED_BY(mu_) = false;
  bool nochmal_ TALVOR_GUARDED_BY(mu_) = false;
  const std::string pfad_;
  base::TaskGroup tasks_;
};

}  // namespace talvor::server
