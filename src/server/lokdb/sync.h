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
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/mutex.h"
#include "base/slot.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "project/file.h"
#include "project/vehicles.h"
#include "server/lokdb/bestand.h"
#include "server/lokdb/gruppen.h"
#include "server/lokdb/sync_hinauf.h"
#include "server/lokdb/sync_plan.h"
#include "server/lokdb/sync_stand.h"
#include "server/lokdb/zeilen.h"
#include "server/portal/client.h"
#include "server/portal/konto.h"
#include "server/portal/lokbilder.h"
#include "server/server.h"

namespace talvor::server {

// The pass lock: before the central lock (a decision holds it while it files its answer).
inline constexpr int kRangLokSyncLauf = 95;
inline constexpr base::Duration kLokSyncAbstand = std::chrono::seconds(60);
inline constexpr base::Duration kLokSyncTakt = std::chrono::seconds(120);
inline constexpr base::Duration kLokSyncNachAnstoss = std::chrono::seconds(3);
inline constexpr base::Duration kLokSyncPassZeit = std::chrono::seconds(40);
inline constexpr base::Duration kLokSyncSchutzZeit = std::chrono::minutes(30);
inline constexpr base::Duration kLokSyncNeuZeit = std::chrono::seconds(120);

// The reply of the status route (and of every successful decision).
struct lokSyncStand {
  bool Angemeldet = false;
  std::string Zuletzt{};
  int64_t Loks = 0;
  int64_t Wagen = 0;
  json::List<lokSyncKonflikt> Konflikte = json::List<lokSyncKonflikt>::makeEmpty();
};
TALVOR_JSON_DECLARE(lokSyncStand);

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

using lokSyncSchutzListen = std::map<std::string, std::vector<lokSyncSchutz>>;
// Files a protection of the vehicle in `schutz`: it replaces the one of the same field key and
// goes to the end.
void lokSyncSchutzAblegen(lokSyncSchutzListen& schutz, const std::string& fzId, lokSyncSchutz s);
// Files the protections of `dazu`, each list in its order, as lokSyncSchutzAblegen one by one.
// With `abfall`, what the merge displaces goes there, to be freed after the central lock.
void lokSyncSchutzDazu(lokSyncSchutzListen& schutz, lokSyncSchutzListen dazu,
                       std::vector<lokSyncSchutzListen::node_type>* abfall = nullptr);

// Where a pass's results are written: the open project and the sync's own records, or a copy
// of the project's vehicles and trains and empty records that are put in afterwards.
struct lokSyncZiel {
  project::File& projekt;
  lokSyncSchutzListen& schutz;
  std::map<std::string, base::Time>& neu;
};

// The group changes that still fit the vehicles of `z` go into them, the agreed hashes into
// `stand`; no portal call. The caller logs the pairs, sends the notices and saves when
// something changed.
lokSyncGruppenErgebnis lokSyncGruppenAnwendenIn(
    lokSyncZiel z, lokSyncAnlage& stand, const std::vector<lokSyncGruppenAenderung>& aenderungen,
    const std::set<std::string>& hochgeladen,
    const std::map<std::string, std::map<std::string, std::string>>& abgelehnt,
    base::Time passZeit);
// The questions without database link replace the stored ones; new vehicles are created in
// `z`. Returns the logbook lines and the "ui" messages.
std::pair<std::vector<lokSyncBestandZeile>, std::vector<std::string>> lokSyncBestandAnwendenIn(
    lokSyncZiel z, lokSyncAnlage& stand, const lokSyncBestand& plan,
    const std::map<int64_t, lokbildAbgelegt>& bilder, base::Time passZeit);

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

// What a full pass hands to the applying step.
struct lokSyncErgebnis {
  std::string pfad{};
  std::string serverZeit{};
  base::Time passZeit{};
  std::set<std::string> verbunden{};
  lokSyncAnlage stand{};
  std::vector<lokSyncPlanFz> plan{};
  std::vector<lokSyncKonflikt> geloescht{};
  std::map<std::string, lokbildAbgelegt> bilder{};
  lokSyncHochErgebnis hoch{};
  std::optional<lokSyncBestand> bestand{};
  std::map<int64_t, lokbildAbgelegt> neuBilder{};
  std::vector<lokSyncGruppenAenderung> gruppen{};
};

// One German sentence for a conflict.
std::string lokSyncKonfliktSatz(const lokSyncKonflikt& k);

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
  lokSyncSchutzListen schutz TALVOR_GUARDED_BY(s_.mu);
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
  // The sync up; both results empty when nothing was sent or the request failed, and then
  // `gescheitert` tells the failed request from the empty answer.
  lokSyncHochErgebnis lokSyncHinauf(const base::Context& ctx, const portalClient& c,
                                    const std::string& token,
                                    const std::vector<lokSyncPlanFz>& plaene,
                                    const std::vector<lokSyncExtra>& extras) TALVOR_EXCLUDES(s_.mu);

  // The sync status the browsers show: account, last pass, linked vehicles and the stored
  // questions with the vehicles' current names.
  lokSyncStand lokSyncStandAntwort() TALVOR_EXCLUDES(s_.mu);
  // The user's answers to the stored questions; each one's error is a German sentence the
  // decision route shows as it is. Called with `lauf` held and `mu` free; the portal calls
  // run under `ctx`.
  base::Result<void> lokSyncEntscheidung(const base::Context& ctx, const std::string& wahl,
                                         const lokSyncKonflikt& frage) TALVOR_EXCLUDES(s_.mu);
  // Takes the database value of the question into the project; `bild` is the stored picture
  // of a picture row (empty for the others).
  base::Result<void> lokSyncFeldHerein(const lokbildAbgelegt& bild, const lokSyncKonflikt& frage,
                                       const lokSyncFeld& feld, base::Time jetzt)
      TALVOR_EXCLUDES(s_.mu);
  // A vehicle without database link: "anlegen", "nurhier" or "zuordnen".
  base::Result<void> lokSyncOhneIDEntscheiden(const base::Context& ctx, const std::string& wahl,
                                              base::Time jetzt, const lokSyncKonflikt& frage)
      TALVOR_EXCLUDES(s_.mu);
  // Links the question's vehicle to the entry and asks for a full pass.
  base::Result<void> lokSyncZuordnen(int64_t lokId, const std::string& name, base::Time jetzt,
                                     const lokSyncKonflikt& frage) TALVOR_EXCLUDES(s_.mu);
  // The vehicle of a deleted entry stays here, unlinked, and is never asked about again.
  base::Result<void> lokSyncGeloeschtBehalten(base::Time jetzt, const lokSyncKonflikt& frage)
      TALVOR_EXCLUDES(s_.mu);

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
  void lokSyncSchuetzenLocked(project::File& eingehend, base::Time jetzt) TALVOR_REQUIRES(s_.mu);
  // The protections of one incoming vehicle: `lesen` gives its view as it arrived (called once,
  // only when it has protections, and used up before the first `schreiben`); `schreiben` puts
  // one protection's value back into it.
  void lokSyncSchutzAnwenden(const std::string& fzId, base::Time jetzt,
                             const std::function<lokdbFahrzeug()>& lesen,
                             const std::function<void(const lokSyncSchutz&)>& schreiben)
      TALVOR_REQUIRES(s_.mu);
  // Puts the vehicles just created back into an incoming project that lacks them.
  void lokSyncNeuSchuetzenLocked(project::File& eingehend, base::Time jetzt) TALVOR_REQUIRES(s_.mu);
  // The upload rows without the measured-value fields whose group is agreed at its current
  // hash, and without rows left empty. Reads the sync state under the central lock.
  std::vector<lokHinaufZeile> lokHinaufOhneAbgeglichenes(
      std::vector<lokHinaufZeile> zeilen, const std::vector<lokdbFahrzeug>& fahrzeuge)
      TALVOR_EXCLUDES(s_.mu);

  // The sync task: a pass every 120 s, or 3 s after the first of a burst of triggers; ends with
  // the context.
  // `takt` is made when the loop is started, so the schedule counts from then.
  void lokSyncSchleife(const base::Context& ctx, const base::Ticker& takt) TALVOR_EXCLUDES(s_.mu);
  // One attempt: gives up at once while a pass runs; no pass without a portal token.
  void lokSyncLaufen(const base::Context& ctx) TALVOR_EXCLUDES(s_.mu);
  void lokSyncDurchgang(const base::Context& ctx, bool voll, const portalKonto& konto)
      TALVOR_EXCLUDES(s_.mu);
  // Writes a full pass's results into the project: worked out on a copy without the central
  // lock and put in under it when nothing was written meanwhile, else (after a few tries)
  // worked out under the lock. The save, the pushes and the question count follow after the
  // release. Drops everything when the project changed meanwhile.
  void lokSyncAnwenden(lokSyncErgebnis e) TALVOR_EXCLUDES(s_.mu);

  // Wakes the maintenance loop without waiting (after a pass that touched a maintenance
  // field); empty: no maintenance loop.
  base::Slot<void()> wartungWecken{"wartungWecken"};

  // Whether a group of the vehicle differs from its agreed hash; empty: no group changed.
  base::Slot<bool(const lokSyncAnlage&, const lokdbFahrzeug&)> lokSyncGruppeHierGeaendert{
      "lokSyncGruppeHierGeaendert"};

 private:
  // Requires: mu held. The state of the open project section (empty on any failure).
  lokSyncAnlage lesenLocked() TALVOR_REQUIRES(s_.mu);
  // A vehicle's field call-out as a transient "ui" event; nothing without a multiplexer.
  void zurufSenden(const std::string& zuruf) TALVOR_EXCLUDES(s_.mu);
  // The "projekt" answer of a field question: the project value goes up.
  base::Result<void> feldHinauf(const base::Context& ctx, const lokSyncKonflikt& frage,
                                const lokSyncFeld& feld) TALVOR_EXCLUDES(s_.mu);

  Server& s_;
};

}  // namespace talvor::server
