// The delayed and the immediate project save, and the server's stop of both.
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/format.h"
#include "base/time.h"
#include "project/container.h"
#include "project/format.h"
#include "server/gleisplan/plan.h"
#include "server/lokwartung/lokwartung.h"
#include "server/projekt/lauf.h"
#include "server/server.h"

namespace talvor::server {

void ProjektLauf::followerSaveAnfordern() {
  base::MutexLock lock(followerSaveMu);
  if (followerSaveGestoppt_) {
    followerSaveNachStopp_ = true;
    return;
  }
  // The armed save writes the state of its expiry, this request's change included.
  if (followerSavePending) return;
  followerSavePending = true;
  ++followerSaveOffen;
  const uint64_t epoche = speicherEpoche_.load();
  followerSaveTimer = s_.clock().afterFunc(kFollowerSaveVerzoegerung, [this, epoche] {
    followerSaveAufgaben_.go([this, epoche](base::Context) { followerSaveSchreiben(epoche); });
  });
}

void ProjektLauf::followerSaveSchreiben(uint64_t epoche) {
  bool abgeloest = false;
  {
    base::MutexLock lock(followerSaveMu);
    // From here on a new request arms the next timer while this one writes. After a world
    // change the flag belongs to the requests made since.
    abgeloest = epoche != speicherEpoche_.load();
    if (!abgeloest) followerSavePending = false;
  }
  if (!abgeloest) projektSchreibenImPlatz(false, epoche);
  followerSaveAbschliessen();
}

void ProjektLauf::anstehendesSpeichernSchreiben() {
  bool armiert;
  {
    base::MutexLock lock(followerSaveMu);
    armiert = followerSavePending;
  }
  if (armiert) FlushFollowerSaveNow();
  followerSaveAbwarten();
}

void ProjektLauf::speichernAbloesenLocked() {
  s_.mu.assertHeld();
  base::MutexLock lock(followerSaveMu);
  speicherEpoche_.fetch_add(1);
  followerSaveTimerStoppenLocked();
  followerSavePending = false;
  positionsLauf.nachholen = false;
}

bool ProjektLauf::positionsPlatzFuer(uint64_t epoche) {
  base::MutexLock lock(followerSaveMu);
  if (epoche != speicherEpoche_.load()) return false;
  if (!positionsLauf.laeuft) {
    positionsLauf.laeuft = base::Chan<base::Unit>::make();
    return true;
  }
  positionsLauf.nachholen = true;
  return false;
}

void ProjektLauf::FlushFollowerSaveNow() {
  {
    base::MutexLock lock(followerSaveMu);
    followerSavePending = false;
    followerSaveTimerStoppenLocked();
  }
  projektSchreibenImPlatz(true, 0);
}

void ProjektLauf::projektSchreibenImPlatz(bool flush, uint64_t epoche) {
  if (!(flush ? positionsPlatzNehmen(true) : positionsPlatzFuer(epoche))) return;
  // The job under the central lock. A shared plan's dry run writes its operation into the
  // branch: the layout's file keeps its time unless the layout itself was edited (those edits
  // set it themselves); every other save stamps the project's time of change (`stempelt`), but
  // only once its probe, the files as they would be without a new time, found a change.
  std::optional<base::Result<project::Schreibauftrag>> auftrag;
  bool stempelt = false;
  int64_t revision = 0;
  const auto vorbereiten = [&](bool probe) {
    base::MutexLock lock(s_.mu);
    auftrag.reset();
    // A project is always open here; only the flush asks for a location. The delayed save
    // lets the preparation refuse an empty one, so that the refusal is logged.
    const bool abgeloest = !flush && epoche != speicherEpoche_.load();
    if (abgeloest || (flush && s_.projectPath.empty())) return;
    stempelt = !(s_.simOn && s_.simPlanGeteilt);
    s_.lokWartung().lokZaehlerAblegenLocked();
    project::TrackPlan& plan = s_.project.TrackPlan;
    revision = plan.Revision;
    if (stempelt && !probe) {
      s_.project.Project.Modified = base::formatRFC3339(s_.clock().now().local());
    } else if (stempelt) {
      // A plan only renumbered by the last project change is no change of the file either.
      if (std::optional<int64_t> platte = s_.gleisplan().revisionAufPlatteLocked())
        plan.Revision = *platte;
    }
    auftrag = project::Vorbereiten(ortLocked(), s_.project);
    plan.Revision = revision;
  };
  vorbereiten(true);
  // A save of what the files already hold (a request whose change was undone, a flush after
  // the delayed save) writes nothing.
  bool schonDa = false;
  if (auftrag && *auftrag && stempelt) {
    schonDa = (*auftrag)->nichtsNeu();
    if (!schonDa) vorbereiten(false);
  }
  if (auftrag) {
    base::Result<void> r = schonDa ? base::Result<void>{} : auftragSchreiben(*auftrag);
    if (r && !schonDa && stempelt) {
      base::MutexLock lock(s_.mu);
      s_.gleisplan().revisionGeschriebenLocked(revision);
    }
    if (flush && r)
      s_.logf("Follower: Position beim Shutdown persistiert (Anker-Flush).");
    else if (flush)
      s_.logf("Follower: Flush-Save beim Shutdown fehlgeschlagen: %v", r.error());
    // A project of a newer format is never written; the flush has said so already.
    else if (!r && !r.error().is(project::kNeueresFormat))
      s_.logf("Follower: Projekt-Save fehlgeschlagen: %v", r.error());
  }
  positionsPlatzFreigeben();
}

void ProjektLauf::followerSaveOffenSenkenLocked() {
  followerSaveMu.assertHeld();
  --followerSaveOffen;
  if (followerSaveLeer) std::exchange(followerSaveLeer, std::nullopt)->close();
}

void ProjektLauf::followerSaveAbschliessen() {
  base::MutexLock lock(followerSaveMu);
  followerSaveOffenSenkenLocked();
}

void ProjektLauf::followerSaveAbwarten() {
  for (;;) {
    base::Chan<base::Unit> leer;
    {
      base::MutexLock lock(followerSaveMu);
      if (followerSaveOffen == 0) return;
      if (!followerSaveLeer) followerSaveLeer = base::Chan<base::Unit>::make();
      leer = *followerSaveLeer;
    }
    // No deadline: the write in progress uses this server, which must outlive it.
    (void)leer.recv();
  }
}

void ProjektLauf::followerSaveStoppen() {
  bool armiert;
  {
    base::MutexLock lock(followerSaveMu);
    followerSaveGestoppt_ = true;
    armiert = followerSavePending;
  }
  // What was asked for reaches the disk: an armed save is written now instead of dropped.
  if (armiert) FlushFollowerSaveNow();
  // A request during the stop (a write that found the slot taken asks again) is written too.
  for (;;) {
    followerSaveAbwarten();
    bool nochmal;
    {
      base::MutexLock lock(followerSaveMu);
      nochmal = std::exchange(followerSaveNachStopp_, false);
    }
    if (!nochmal) break;
    FlushFollowerSaveNow();
  }
  followerSaveAufgaben_.stop();
}

}  // namespace talvor::server
