// The open project's life in the running server: the start-up gate, the switch to another
// project with its run-time reload, the workspace settings at start-up, the save location, and
// the runner of write jobs with the slot of the debounced position save.
//
// Switching runs in two halves: the project and the run-time fields are replaced under the
// central lock, then the reload runs outside it, its steps in a fixed order (each neighbouring
// area takes its own locks). Write jobs are prepared by their callers under the central lock
// and run here after it was released; the runner holds no lock while the disk works.
//
// The gate: made closed before the host serves requests when it is going to reload the last
// project; every request then waits (at most 10 s) until ProjektSteht opens it once. It never
// closes again. A server without a gate holds no request.
//
// The delayed save (`scheduleFollowerSave`, installed by the constructor) writes the whole open
// project once, 300 ms after the first request of a burst; a request during a write arms one
// more write. Its write runs as a task of this part's own group, never on the caller's task or
// the clock's callback thread. `FlushFollowerSaveNow` cancels an armed save and writes at once,
// after a write in progress. Only one of them writes at a time (the positions-write slot); a
// delayed save that finds the slot taken leaves a catch-up mark for the holder.
//
// Lock ranks: the central lock before `followerSaveMu`; the gate's and the slow-disk report's
// locks are leaves. No lock is held while a request waits at the gate or for the slot, and
// `followerSaveMu` is never held while the central lock is taken or a write runs.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "base/chan.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/http/handler.h"
#include "base/mutex.h"
#include "base/slot.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "project/container.h"
#include "project/schreibauftrag.h"
#include "server/server.h"
#include "server/sperren.h"

namespace talvor::server {

// The follower engine refuses to clear its world while drive orders run.
inline constexpr base::ErrorKind kFahrAuftraegeLaufen{"es laufen noch Fahr-Aufträge"};

// How long a request waits at the closed gate.
inline constexpr base::Duration kProjektTorFrist = std::chrono::seconds(10);

// The notice about the old "Ausgänge tauschen" option (logbook message).
inline constexpr std::string_view kTauschHakenNotiz =
    "Die Einstellung „Ausgänge tauschen“ gibt es nicht mehr. Läuft eine Weiche verkehrt herum, "
    "stelle sie an der Weiche selbst um — im Gleiseditor mit „Anschluss vertauscht (gerade ↔ "
    "abzweig)“.";

// How long the delayed save waits after the first request of a burst.
inline constexpr base::Duration kFollowerSaveVerzoegerung = std::chrono::milliseconds(300);

// The slot of the position save: a signal while a save holds it (fired and dropped when it
// ends), and whether a save was turned away meanwhile.
struct positionsLaufStand {
  std::optional<base::Chan<base::Unit>> laeuft;
  bool nachholen = false;
};

class ProjektLauf {
 public:
  explicit ProjektLauf(Server& s);

  // The follower engine's world reset (the server installs it; a part without it has no engine
  // state to clear).
  base::Slot<base::Result<void>(const std::string& grund, bool erzwungen)> followerWorldReset{
      "followerWorldReset"};
  // Step 9 of the reload: the driving map computed at once (the follower engine's area).
  base::Slot<void(const std::string& grund)> karteRechnen{"karteRechnen"};
  // Asks for the delayed save; never waits, safe under the central lock. The constructor
  // installs followerSaveAnfordern; tests may count the requests instead.
  base::Slot<void()> scheduleFollowerSave{"scheduleFollowerSave"};

  // --- Gate ---
  void ProjektNachladenAngekuendigt() TALVOR_EXCLUDES(torMu_);
  void ProjektSteht() TALVOR_EXCLUDES(torMu_);
  http::Handler projektTorWaechter(http::Handler next);

  // --- Workspace and switch ---
  // Start-up: the workspace folder and the last project of "workspace.json".
  void LoadProjectWorkspaceSettings() TALVOR_EXCLUDES(s_.mu);
  void rememberCurrentProjectPath(const std::string& location) TALVOR_EXCLUDES(s_.mu);
  // Makes a loaded and normalised project the open one at `path`.
  void projektAktivieren(project::File projekt, const std::string& path, const std::string& grund)
      TALVOR_EXCLUDES(s_.mu);
  // The first half of every switch: `projekt` becomes the open project at `path` and the
  // run-time state of the old one is reset.
  void projektEinsetzenLocked(project::File projekt, const std::string& path)
      TALVOR_REQUIRES(s_.mu);
  void projektLaufzeitNachladen(const std::string& grund) TALVOR_EXCLUDES(s_.mu);
  // Before a switch: the lengths the calibration run measured belong to the old layout.
  // Stopping the consists and the calibration job join here with their areas.
  void einmessResetOnProjectSwitch() TALVOR_EXCLUDES(s_.mu);
  void projektWechselAufraeumen(const std::string& grund) TALVOR_EXCLUDES(s_.mu);
  void weltwechselPruefen(const std::string& grund) TALVOR_EXCLUDES(s_.mu);
  void altlastTauschHakenMelden() TALVOR_EXCLUDES(s_.mu);
  bool projektImArbeitsordner() TALVOR_EXCLUDES(s_.mu);
  // The layout name is taken by another layout than the open one (saving under the open
  // project's own name is no collision).
  bool saveAsZielBelegt(std::string_view name) TALVOR_EXCLUDES(s_.mu);
  std::string weltKennung() TALVOR_EXCLUDES(s_.mu);
  // Counts the projects put in place: a work begun under one number belongs to that project.
  uint64_t projektNummer() TALVOR_EXCLUDES(s_.mu);
  // The identity of the open project value: raised whenever it is replaced (a switch, a full
  // save); caches of what is derived from the project key by it.
  uint64_t projektIdentitaetLocked() TALVOR_REQUIRES(s_.mu);
  void projektErsetztLocked() TALVOR_REQUIRES(s_.mu);
  // For callers from other parts: the central lock they hold is this part's (checked at run
  // time).
  void zentralGehalten() const TALVOR_ASSERT_CAPABILITY(s_.mu) { s_.mu.assertHeld(); }

  // --- Writing ---
  // Where the open project is written; an empty location when a dry run of another project
  // forbids writing. Caller holds the central lock.
  project::Ort ortLocked() TALVOR_REQUIRES(s_.mu);
  // Runs a prepared job (its caller released the central lock first) and reports a slow disk.
  base::Result<void> auftragSchreiben(const base::Result<project::Schreibauftrag>& auftrag)
      TALVOR_EXCLUDES(s_.mu);
  // The browser's full save: logs the outcome; a failure arms a debounced save.
  base::Result<void> vollSaveSchreiben(const project::Schreibauftrag& auftrag,
                                       const std::string& path) TALVOR_EXCLUDES(s_.mu);
  void speicherDauerMelden(base::Duration dauer, base::Time ende) TALVOR_EXCLUDES(dauerMu_);

  // --- Delayed and immediate save ---
  // The delayed save as the constructor installs it.
  void followerSaveAnfordern() TALVOR_EXCLUDES(followerSaveMu);
  // Writes the open project now and returns when the write is done (also waits for a delayed
  // save that is writing). Failure and success are logged, not returned.
  void FlushFollowerSaveNow() TALVOR_EXCLUDES(followerSaveMu, s_.mu);
  // The server's stop: an armed save is written at once, a running one is waited for, and no
  // timer is armed any more.
  void followerSaveStoppen() TALVOR_EXCLUDES(followerSaveMu, s_.mu);
  // Writes what is owed: an armed save at once, and waits for one that is writing. Without
  // either nothing is written.
  void anstehendesSpeichernSchreiben() TALVOR_EXCLUDES(followerSaveMu, s_.mu);
  // A world change puts another project in place at another location: delayed saves asked
  // for before belong to the project before and write nothing any more (its owed save must
  // have been written first).
  void speichernAbloesenLocked() TALVOR_REQUIRES(s_.mu) TALVOR_EXCLUDES(followerSaveMu);
  // Runs a prepared job's steps for auftragSchreiben; tests put a runner of their own here.
  std::function<base::Result<void>(const project::Schreibauftrag&)> auftragLaufen;

  // The position-save slot: taken when free; with `warten` after a running save ends,
  // otherwise refused (and one more save owed).
  bool positionsPlatzNehmen(bool warten) TALVOR_EXCLUDES(followerSaveMu);
  void positionsPlatzFreigeben() TALVOR_EXCLUDES(followerSaveMu);
  void followerSaveTimerStoppenLocked() TALVOR_REQUIRES(followerSaveMu);

  base::Mutex followerSaveMu{"followerSaveMu", kRangFollowerSave};
  positionsLaufStand positionsLauf TALVOR_GUARDED_BY(followerSaveMu);
  bool followerSavePending TALVOR_GUARDED_BY(followerSaveMu) = false;
  std::optional<base::Timer> followerSaveTimer TALVOR_GUARDED_BY(followerSaveMu);
  // Delayed saves armed and not yet finished; `followerSaveLeer` fires (and is dropped)
  // whenever the count drops.
  int followerSaveOffen TALVOR_GUARDED_BY(followerSaveMu) = 0;
  std::optional<base::Chan<base::Unit>> followerSaveLeer TALVOR_GUARDED_BY(followerSaveMu);

 private:
  // The write of the armed save, in its task; nothing when a world change came in between.
  void followerSaveSchreiben(uint64_t epoche) TALVOR_EXCLUDES(followerSaveMu, s_.mu);
  void followerSaveAbschliessen() TALVOR_EXCLUDES(followerSaveMu);
  void followerSaveOffenSenkenLocked() TALVOR_REQUIRES(followerSaveMu);
  // Returns once no delayed save is armed or writing.
  void followerSaveAbwarten() TALVOR_EXCLUDES(followerSaveMu);
  // The write of both saves in the positions-write slot: the flush waits for the slot, the
  // delayed save leaves the catch-up mark and gives up.
  void projektSchreibenImPlatz(bool flush, uint64_t epoche) TALVOR_EXCLUDES(followerSaveMu, s_.mu);
  // The delayed save's try for the slot: refused without a catch-up mark once its project was
  // replaced by a world change.
  bool positionsPlatzFuer(uint64_t epoche) TALVOR_EXCLUDES(followerSaveMu);

  Server& s_;

  base::Mutex torMu_{"projektTor", kRangProjektTor};
  std::optional<base::Chan<base::Unit>> projektTor_ TALVOR_GUARDED_BY(torMu_);
  bool projektTorAuf_ TALVOR_GUARDED_BY(torMu_) = false;
  // The gate is made and not yet open; written under torMu_, read by every request without it.
  std::atomic<bool> torZu_{false};

  base::Mutex dauerMu_{"speicherDauer", kRangSpeicherDauer};
  std::optional<base::Time> letzteDauerMeldung_ TALVOR_GUARDED_BY(dauerMu_);

  // Identity of the layout world the follower engine holds; under the central lock.
  std::string weltKennung_ TALVOR_GUARDED_BY(s_.mu);
  uint64_t projektNummer_ TALVOR_GUARDED_BY(s_.mu) = 0;
  uint64_t projektIdentitaet_ TALVOR_GUARDED_BY(s_.mu) = 1;

  // After the stop a request arms no timer; it is written by the stop itself.
  bool followerSaveGestoppt_ TALVOR_GUARDED_BY(followerSaveMu) = false;
  // Raised by every world change, under the central lock and followerSaveMu both; a delayed
  // save writes only for the number it was asked under.
  std::atomic<uint64_t> speicherEpoche_{0};
  bool followerSaveNachStopp_ TALVOR_GUARDED_BY(followerSaveMu) = false;
  // Last member: its tasks end before anything they use is destroyed.
  base::TaskGroup followerSaveAufgaben_;
};

}  // namespace talvor::server
