// The snapshot worker: takes automatic snapshots of the open project's folder while the user
// works, and the entries through which the rest of the server acts on snapshots in step with it.
//
// The worker has no timer of its own. Every save of a project folder wakes it (the after-save
// hook of the write jobs, installed by the constructor); its loop task, started by the first
// save, runs one pass per wake-up, always for the folder of the latest save, so any number of
// saves during a pass cause exactly one further pass. A pass takes a snapshot only when the
// folder's newest snapshot is at least 300 s old and the layout really changed (a save that
// finds no change looks again no earlier than 60 s later), and thins the folder after it.
//
// A pass token (a channel with room for one) makes passes and manual actions take turns; a
// manual action waits at most `frist` (2 s) for a busy pass and then runs alongside it. Every
// manual action forgets the folder's timing, so the next pass counts its 300 s from a snapshot
// the action made.
//
// Locks: `mu_` is a leaf, held only for short field updates (the hook may run under the central
// lock, when a save writes while holding it); the central lock is taken
// only to read the project path and released before any file work. Nothing here waits while
// holding a lock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/slot.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "project/staende_ablage.h"
#include "server/sperren.h"

namespace talvor::server {

class Server;

// The operations a pass uses; tests replace them as a whole.
struct staendeWerkzeug {
  std::function<base::Time()> uhr;
  std::function<base::Result<std::vector<project::Stand>>(const std::string&)> lesen;
  std::function<base::Result<bool>(const std::string&, const std::optional<project::Stand>&)>
      veraendert;
  std::function<base::Result<project::Stand>(const std::string&, std::string_view name,
                                             std::string_view anlass, base::Time)>
      anlegen;
  std::function<project::Ausgeduennt(const std::string&, base::Time)> ausduennen;
  std::function<void()> vorDurchgang;  // optional, at the start of every pass
  base::Duration frist = std::chrono::seconds(2);
};

// The timing of one project folder.
struct staendeTakt {
  bool geladen = false;
  std::optional<project::Stand> juengster;
  base::Time faellig;
};

// What the snapshot actions need of other areas, filled by the server. Empty members do
// nothing: no debounced save to flush (follower engine), no dry run to leave (simulator), no
// activity shown, automatic snapshots never switched off (operating options).
struct StaendeNachbarn {
  base::Slot<void()> flushFollowerSaveNow{"flushFollowerSaveNow"};
  base::Slot<base::Result<void>(std::string_view grund)> simVorProjektwechsel{
      "simVorProjektwechsel"};
  base::Slot<std::function<void()>(std::string_view text)> trackSirdalActivity{
      "trackSirdalActivity"};
  base::Slot<bool()> staendeAus{"staendeAus"};
};

class StaendeArbeiter {
 public:
  explicit StaendeArbeiter(Server& s);
  ~StaendeArbeiter();
  StaendeArbeiter(const StaendeArbeiter&) = delete;
  StaendeArbeiter& operator=(const StaendeArbeiter&) = delete;

  // The after-save hook; never waits.
  void staendeNachSpeichern(const std::string& folder) TALVOR_EXCLUDES(mu_);
  // Runs `action` on the folder's snapshots in the caller's task, in step with the worker.
  void staendeVonHand(const std::string& folder, const std::function<void()>& action)
      TALVOR_EXCLUDES(mu_);
  // A snapshot of the open project's folder when it changed, labelled with `grund` (the
  // occasion; "beim Beenden" gives "beim Schließen"), and the folder thinned after it.
  void staendeBeiGelegenheit(std::string_view grund);
  // A snapshot of another project folder that is about to be overwritten, when it changed
  // (labelled "vor dem Ersetzen"); also with automatic snapshots switched off.
  void staendeVorDemErsetzen(const std::string& folder);
  // The open project's path when it is a project folder.
  std::optional<std::string> staendeOrdner();

  bool staendeAus();

  // Ends the loop task (the server's stop and destruction).
  void stop();

  void werkzeugSetzen(staendeWerkzeug w) TALVOR_EXCLUDES(mu_);
  StaendeNachbarn nachbarn;

 private:
  void schleife(const base::Context& ctx) TALVOR_EXCLUDES(mu_);
  std::shared_ptr<staendeTakt> taktFuer(const std::string& folder) TALVOR_EXCLUDES(mu_);
  void einDurchgang(const std::string& folder, const staendeWerkzeug& w) TALVOR_EXCLUDES(mu_);
  void beiGelegenheit(const std::string& folder, std::string_view grund);

  Server& s_;
  std::once_flag start_;
  base::Chan<base::Unit> wecker_ = base::Chan<base::Unit>::make(1);
  base::Chan<base::Unit> durchgang_ = base::Chan<base::Unit>::make(1);

  base::Mutex mu_{"staende", kRangStaende};
  std::string dir_ TALVOR_GUARDED_BY(mu_);
  bool wartet_ TALVOR_GUARDED_BY(mu_) = false;
  bool laeuft_ TALVOR_GUARDED_BY(mu_) = false;
  std::map<std::string, std::shared_ptr<staendeTakt>> takt_ TALVOR_GUARDED_BY(mu_);
  staendeWerkzeug werkzeug_ TALVOR_GUARDED_BY(mu_);

  base::TaskGroup aufgaben_;
};

}  // namespace talvor::server
