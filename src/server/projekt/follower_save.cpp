// The delayed and the immediate project save, and the server's stop of both.
#include <utility>

#include "base/context.h"
#include "base/format.h"
#include "base/time.h"
#include "project/container.h"
#include "project/format.h"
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
  followerSaveTimer = s_.clock().afterFunc(kFollowerSaveVerzoegerung, [this] {
    followerSaveAufgaben_.go([this](base::Context) { followerSaveSchreiben(); });
  });
}

void ProjektLauf::followerSaveSchreiben() {
  {
    base::MutexLock lock(followerSaveMu);
    // From here on a new request arms the next timer while this one writes.
    followerSavePending = false;
  }
  projektSchreibenImPlatz(false);
  followerSaveAbschliessen();
}

void ProjektLauf::FlushFollowerSaveNow() {
  {
    base::MutexLock lock(followerSaveMu);
    followerSavePending = false;
    followerSaveTimerStoppenLocked();
  }
  projektSchreibenImPlatz(true);
}

void ProjektLauf::projektSchreibenImPlatz(bool flush) {
  if (!positionsPlatzNehmen(flush)) return;
  std::optional<base::Result<project::Schreibauftrag>> auftrag;
  {
    base::MutexLock lock(s_.mu);
    // A project is always open here; only the flush asks for a location. The delayed save
    // lets the preparation refuse an empty one, so that the refusal is logged.
    if (!flush || !s_.projectPath.empty()) {
      s_.project.Project.Modified = base::formatRFC3339(s_.clock().now().local());
      // The locomotive area stores its distance and running-time counters here.
      auftrag = project::Vorbereiten(ortLocked(), s_.project);
    }
  }
  if (auftrag) {
    base::Result<void> r = auftragSchreiben(*auftrag);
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
