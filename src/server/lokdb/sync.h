// The vehicle synchronisation's part of the server: its run-time record (the pass lock, the
// trigger, the full-pass flag, the protections and new-vehicle deadlines, the pacing of portal
// questions), the sync state of the open project read and stored under the central lock, the
// question-count push, the filing of a user's answer and the sync up.
//
// Locking: the state lives in the project section and is touched only under `mu`. The pass
// lock `lauf` is taken before `mu`, never under it: decisions hold `lauf` and call
// lokSyncFrageAblegen, which takes `mu` itself. Portal calls are made with no lock held. Saves
// and pushes happen after `mu` is released.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/mutex.h"
#include "base/slot.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "project/file.h"
#include "project/vehicles.h"
#include "server/lokdb/gruppen.h"
#include "server/lokdb/sync_hinauf.h"
#include "server/lokdb/sync_plan.h"
#include "server/lokdb/sync_stand.h"
#include "server/lokdb/zeilen.h"
#include "server/portal/client.h"
#include "server/portal/lokbilder.h"
#include "server/server.h"

namespace talvor::server {

// The pass lock: before the central lock (a decision holds it while it files its answer).
inline constexpr int kRangLokSyncLauf = 95;
inline constexpr base::Duration kLokSyncAbstand = std::chrono::seconds(60);

// A protection of a freshly synced field against an older browser copy (memory only).
struct lokSyncSchutz {
  const lokSyncFeld* Feld = nullptr;
  std::string Vorher{};
  std::string Nachher{};
  lokbildAbgelegt Bild{};
  std::vector<project::LocoFunction> Funktionen{};
  std::vector<project::LocoCV> CVs{};
  base::Time Bis{};
};

// The pass lock: a pass only tries it and gives up when it is held; a decision waits for it.
// The door is what is held; the ranked mutex inside it is taken by whoever got through (never
// contended) and so checks, in debug builds, that nothing ranked after it is held meanwhile.
class TALVOR_CAPABILITY("mutex") lokSyncLauf {
 public:
  explicit lokSyncLauf(int rang) : rang_("lokSync.lauf", rang) {}
  void lock() TALVOR_ACQUIRE() {
    tuer_.lock();
    rang_.lock();
  }
  bool tryLock() TALVOR_TRY_ACQUIRE(true) {
    if (!tuer_.try_lock()) return false;
    rang_.lock();
    return true;
  }
  void unlock() TALVOR_RELEASE() {
    rang_.unlock();
    tuer_.unlock();
  }

 private:
  std::mutex tuer_;
  base::Mutex rang_;
};

class LokSync {
 public:
  explicit LokSync(Server& s);
  LokSync(const LokSync&) = delete;
  LokSync& operator=(const LokSync&) = delete;

  // The run-time record.
  lokSyncLauf lauf{kRangLokSyncLauf};
  // Room for one signal; senders never wait.
  const base::Chan<base::Unit> anstoss = base::Chan<base::Unit>::make(1);
  std::atomic<bool> voll{false};
  std::map<std::string, std::vector<lokSyncSchutz>> schutz TALVOR_GUARDED_BY(s_.mu);
  std::map<std::string, base::Time> neu TALVOR_GUARDED_BY(s_.mu);
  const base::Duration abstand = kLokSyncAbstand;
  // Read and written by the sync task only.
  base::Time letzteFrage;

  // Asks for a pass soon; with `ganz` the next pass compares everything. Never waits.
  void anstossen(bool ganz);
  // Takes the full-pass flag and clears it in one exchange.
  bool vollNehmen() { return voll.exchange(false); }

  // The state of the open project; the empty state without a project or section.
  lokSyncAnlage lokSyncLesen() TALVOR_EXCLUDES(s_.mu);
  // Changes the stored state in one step, only while `pfad` is the open project; saves at once
  // when the change says so.
  void lokSyncAblegen(const std::string& pfad, const std::function<bool(lokSyncAnlage&)>& aendern)
      TALVOR_EXCLUDES(s_.mu);
  // Sends the number of stored questions to the browsers; nothing without a multiplexer.
  void lokSyncFragenZuruf() TALVOR_EXCLUDES(s_.mu);
  // Files the user's answer: removes every question of that identity, applies the change, stores
  // the state, writes the change's message to the logbook and saves at once. Called with `lauf`
  // held and `mu` free.
  void lokSyncFrageAblegen(const std::function<std::string(lokSyncAnlage&)>& aendern,
                           const lokSyncKonflikt& frage) TALVOR_EXCLUDES(s_.mu);
  // The sync up; both results empty when nothing was sent or the request failed.
  lokSyncHochErgebnis lokSyncHinauf(const base::Context& ctx, const portalClient& c,
                                    const std::string& token,
                                    const std::vector<lokSyncPlanFz>& plaene,
                                    const std::vector<lokSyncExtra>& extras) TALVOR_EXCLUDES(s_.mu);

  // Files a protection of the vehicle: it replaces the one of the same field key and goes to
  // the end; lasts until `s.Bis`.
  void schutzAblegenLocked(const std::string& fzId, lokSyncSchutz s) TALVOR_REQUIRES(s_.mu);
  // Puts a vehicle just created from the database or an import back into incoming projects
  // that lack it, until `bis`.
  void neuAblegenLocked(const std::string& fzId, base::Time bis) TALVOR_REQUIRES(s_.mu);

  // The groups: the portal's side of the planned groups (at most 6 requests at once, all
  // joined before it returns; nothing under the central lock).
  lokSyncGruppenDrueben lokSyncGruppenHolen(const base::Context& ctx, const portalClient& c,
                                            const std::string& token,
                                            const std::vector<lokSyncGruppenTat>& taten)
      TALVOR_EXCLUDES(s_.mu);
  // Writes the usable group changes into the project and records agreed hashes in `stand`;
  // no portal call. The caller logs the pairs, sends the notices after the lock and saves when
  // something changed.
  lokSyncGruppenErgebnis lokSyncGruppenAnwendenLocked(
      lokSyncAnlage& stand, const std::vector<lokSyncGruppenAenderung>& aenderungen,
      const std::set<std::string>& hochgeladen,
      const std::map<std::string, std::map<std::string, std::string>>& abgelehnt,
      base::Time passZeit) TALVOR_REQUIRES(s_.mu);
  // The save guard of synced fields and new vehicles against an older incoming project.
  void lokSyncSchuetzenLocked(project::File& eingehend, base::Time jetzt)
      TALVOR_REQUIRES(s_.mu);
  // The protections of one incoming vehicle: `lesen` gives its view as it arrived (called once,
  // only when it has protections, and used up before the first `schreiben`); `schreiben` puts
  // one protection's value back into it.
  void lokSyncSchutzAnwenden(const std::string& fzId, base::Time jetzt,
                             const std::function<lokdbFahrzeug()>& lesen,
                             const std::function<void(const lokSyncSchutz&)>& schreiben)
      TALVOR_REQUIRES(s_.mu);
  // Puts the vehicles just created back into an incoming project that lacks them.
  void lokSyncNeuSchuetzenLocked(project::File& eingehend, base::Time jetzt)
      TALVOR_REQUIRES(s_.mu);
  // The upload rows without the measured-value fields whose group is agreed at its current
  // hash, and without rows left empty. Reads the sync state under the central lock.
  std::vector<lokHinaufZeile> lokHinaufOhneAbgeglichenes(
      std::vector<lokHinaufZeile> zeilen, const std::vector<lokdbFahrzeug>& fahrzeuge)
      TALVOR_EXCLUDES(s_.mu);

  // Whether a group of the vehicle differs from its agreed hash; empty: no group changed.
  base::Slot<bool(const lokSyncAnlage&, const lokdbFahrzeug&)> lokSyncGruppeHierGeaendert{
      "lokSyncGruppeHierGeaendert"};

 private:
  // Requires: mu held. The state of the open project section (empty on any failure).
  lokSyncAnlage lesenLocked() TALVOR_REQUIRES(s_.mu);

  Server& s_;
};

}  // namespace talvor::server
