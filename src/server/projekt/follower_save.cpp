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
  // Under the central lock the project is only copied, with the job's number taken then (a
  // save prepared later from a newer state still wins); encoding it took tens of milliseconds
  // of a large project under the lock, twice. A shared plan's dry run writes its operation into
  // the branch: the layout's file keeps its time unless the layout itself was edited (those
  // edits set it themselves); every other save stamps the project's time of change
  // (`stempelt`), but only once its probe, the files as they would be without a new time,
  // found a change.
  std::optional<base::Result<project::Schreibauftrag>> auftrag;
  bool stempelt = false, schonDa = false;
  int64_t revision = 0;
  // A world change while the copy was encoded: the delayed save drops its job, the flush
  // starts again with the new world's project.
  for (int versuch = 0; versuch < 3; ++versuch) {
    auftrag.reset();
    schonDa = false;
    std::optional<project::File> kopie;
    project::Ort ort;
    uint64_t nummer = 0, welt = 0;
    std::optional<int64_t> platte;
    {
      base::MutexLock lock(s_.mu);
      // A project is always open here; only the flush asks for a location. The delayed save
      // lets the preparation refuse an empty one, so that the refusal is logged.
      welt = speicherEpoche_.load();
      const bool abgeloest = !flush && epoche != welt;
      if (abgeloest || (flush && s_.projectPath.empty())) break;
      stempelt = !(s_.simOn && s_.simPlanGeteilt);
      s_.lokWartung().lokZaehlerAblegenLocked();
      revision = s_.project.TrackPlan.Revision;
      if (stempelt) platte = s_.gleisplan().revisionAufPlatteLocked();
      kopie = s_.project;
      ort = ortLocked();
      nummer = project::neuerAuftrag().nummer;
    }
    const auto vorbereiten = [&] {
      auftrag = project::Vorbereiten(ort, *kopie);
      if (*auftrag) (*auftrag)->nummer = nummer;
    };
    std::optional<std::string> stempel;
    if (stempelt) {
      // A plan only renumbered by the last project change is no change of the file either.
      if (platte) kopie->TrackPlan.Revision = *platte;
      vorbereiten();
      kopie->TrackPlan.Revision = revision;
      // A save of what the files already hold (a request whose change was undone, a flush
      // after the delayed save) writes nothing.
      schonDa = *auftrag && (*auftrag)->nichtsNeu();
      if (*auftrag && !schonDa) {
        stempel = base::formatRFC3339(s_.clock().now().local());
        kopie->Project.Modified = *stempel;
        vorbereiten();
      }
    } else {
      vorbereiten();
    }
    kopie.reset();
    base::MutexLock lock(s_.mu);
    if (speicherEpoche_.load() != welt) {
      auftrag.reset();
      if (flush) continue;
      break;
    }
    if (stempel) s_.project.Project.Modified = *stempel;
    break;
  }
  if (auftrag) {
    base::Result<void> r = schonDa ? base::Result<void>{} : auftragSchreiben(*auftrag);
    if (r && !schonDa && stempelt) {
      base::MutexLock lock(s_.mu);
      s_.gleisplan().revisionGeschriebenLocked(revision);
    }
    if (flush && r)
      s_.logf("Follower: die Stellungen der Züge sind beim Beenden gesichert.");
    else if (flush)
      s_.logf("Follower: die Stellungen der Züge ließen sich beim Beenden nicht sichern: %v", r.error());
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
