// The track plan: revisions, history, announcement and "/api/trackplan".
#include <algorithm>
#include <charconv>
#include <limits>

#include "base/json_record.h"
#include "base/text_trim.h"
#include "base/time.h"
#include "gleisgeometrie/planwerte.h"
#include "project/container.h"
#include "project/kennung.h"
#include "project/normalize.h"
#include "server/buehne/buehne.h"
#include "server/zugriff/zugriff.h"
#include "server/antwort.h"
#include "server/etag.h"
#include "server/gleisplan/plan.h"
#include "server/pravik/pravik.h"

#include "server/follower/follower.h"
#include "server/weichen/weichen.h"
#include "server/projekt/lauf.h"
#include "server/sim/plan.h"
#include "server/sim/sim.h"
#include "server/server.h"
#include "server/zustand/stroeme.h"

namespace talvor::server {

// The plan stays raw text here because the body comes in two shapes, and trackPlanSchreiben
// decides which part of it to decode.
struct PlanPut {
  json::Raw trackPlan;
  int64_t baseRevision = 0;
};
TALVOR_JSON_DECLARE(PlanPut);
TALVOR_JSON_FIELDS(PlanPut, TALVOR_FIELD(trackPlan, "trackPlan"),
                   TALVOR_FIELD(baseRevision, "baseRevision"));

struct PlanAntwort {
  project::TrackPlan trackPlan;
  int64_t revision = 0;
};
TALVOR_JSON_DECLARE(PlanAntwort);
TALVOR_JSON_FIELDS(PlanAntwort, TALVOR_FIELD(trackPlan, "trackPlan"),
                   TALVOR_FIELD(revision, "revision"));

// The answer to a stored plan. With merged set, trackPlan also holds changes of others that the
// sender has not seen, so it can differ from what was sent.
struct PlanGespeichert {
  bool ok = true;
  project::TrackPlan trackPlan;
  int64_t revision = 0;
  bool merged = false;
};
TALVOR_JSON_DECLARE(PlanGespeichert);
TALVOR_JSON_FIELDS(PlanGespeichert, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(trackPlan, "trackPlan"),
                   TALVOR_FIELD(revision, "revision"), TALVOR_FIELD(merged, "merged"));

// One body for both refusals, 428 and 409. It carries the current plan and its revision, so the
// browser can go on from there without a second request; conflicts is left out when empty, as it
// is for 428.
struct PlanAbgelehnt {
  bool ok = false;
  std::string code;
  std::string message;
  int64_t revision = 0;
  project::TrackPlan trackPlan;
  json::List<TrackPlanConflict> conflicts;
};
TALVOR_JSON_DECLARE(PlanAbgelehnt);
TALVOR_JSON_FIELDS(PlanAbgelehnt, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(code, "code"),
                   TALVOR_FIELD(message, "message"), TALVOR_FIELD(revision, "revision"),
                   TALVOR_FIELD(trackPlan, "trackPlan"),
                   TALVOR_FIELD(conflicts, "conflicts", json::kOmitEmpty));

namespace {

// 64 MiB, that is 67108864 bytes.
constexpr size_t kPlanKoerperHoechstens = 64u << 20;

// The revision must stay last, after a colon, because revisionFromIfMatch reads it from there. For
// the kennung "k" and revision 7 the tag is "plan:k:7", with the quotes as part of it.
std::string planETag(std::string_view kennung, int64_t revision) {
  return base::sprintf("\"plan:%s:%d\"", kennung, revision);
}

void planAbgelehntSchreiben(http::ResponseWriter& w, int status, const PlanAbgelehnt& a) {
  w.header().set("Cache-Control", "no-store");
  writeJSON(w, a, status);
}

void writeTrackPlanPreconditionRequired(http::ResponseWriter& w,
                                        const project::TrackPlan& current) {
  PlanAbgelehnt a;
  a.code = "revision_required";
  a.message = "Der Browser muss die geladene Gleisplan-Revision mitsenden.";
  a.revision = current.Revision;
  a.trackPlan = current;
  planAbgelehntSchreiben(w, 428, a);
}

void writeTrackPlanConflict(http::ResponseWriter& w, const Konflikte& konflikte,
                            const project::TrackPlan& current) {
  PlanAbgelehnt a;
  a.code = "trackplan_conflict";
  a.message = "Der Gleisplan wurde gleichzeitig in einem anderen Browser geändert.";
  a.revision = current.Revision;
  a.trackPlan = current;
  a.conflicts = json::List<TrackPlanConflict>(konflikte);
  planAbgelehntSchreiben(w, 409, a);
}

// Space is trimmed before the quotes, so space inside the quotes stays.
std::string_view ohneRand(std::string_view s) {
  s = base::trimSpace(s);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

}  // namespace

// Reads the revision back out of a tag; 0 means that none could be read. For W/"plan:k:7" the
// closing quote goes first, then W/, then the opening quote, and what follows the last colon is 7.
// A plain 7 and "rev-7" give 7 as well.
int64_t revisionFromIfMatch(std::string_view header) {
  std::string_view s = ohneRand(header);
  if (s.starts_with("W/")) s.remove_prefix(2);
  // The opening quote of a weak tag comes to the front only once W/ is gone, hence the second
  // pass.
  s = ohneRand(s);
  if (size_t p = s.rfind(':'); p != std::string_view::npos) s.remove_prefix(p + 1);
  if (s.starts_with("rev-")) s.remove_prefix(4);
  std::string_view ziffern = s;
  // std::from_chars accepts a minus sign but no plus sign.
  if (!ziffern.empty() && ziffern.front() == '+') ziffern.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(ziffern.data(), ziffern.data() + ziffern.size(), n);
  // The number must fill the whole rest: "7a" gives 0, not 7.
  if (ziffern.empty() || end != ziffern.data() + ziffern.size()) return 0;
  // A number too large for int64_t is held at the limit instead of becoming 0, so it still counts
  // as a stated revision. One too far below zero ends under 1 and counts as missing.
  if (ec == std::errc::result_out_of_range)
    return ziffern.starts_with("-") ? std::numeric_limits<int64_t>::min()
                                    : std::numeric_limits<int64_t>::max();
  return ec == std::errc() ? n : 0;
}

Gleisplan::Gleisplan(Server& s) : s_(s) {}

std::string Gleisplan::projektKennungLocked() const {
  s_.mu.assertHeld();
  return project::projektKennungFuer(&s_.project, s_.projectPath);
}

// For callers that do not hold the central lock; those that do use the Locked form.
void Gleisplan::resetTrackPlanHistory() {
  base::MutexLock lock(s_.mu);
  resetTrackPlanHistoryLocked();
}

// Starts the history afresh with the project's present plan. Revisions keep climbing across
// projects, so that a browser still holding the old project's plan cannot match one of the new.
// With 40 as the last known revision, a plan loaded with 12 becomes 41, and hebung_ keeps the pair
// 12 and 41.
void Gleisplan::resetTrackPlanHistoryLocked() {
  s_.mu.assertHeld();
  trackPlanHistory_.clear();
  project::TrackPlan& plan = s_.project.TrackPlan;
  project::NormalizeTrackPlan(&plan);
  // A plan renumbered before and not written since still has the file's revision there.
  const int64_t geladen =
      hebung_ && hebung_->second == plan.Revision ? hebung_->first : plan.Revision;
  // A revision of the project before never names a plan of this one.
  if (plan.Revision <= trackPlanRevision_) plan.Revision = trackPlanRevision_ + 1;
  hebung_.reset();
  if (plan.Revision != geladen) hebung_.emplace(geladen, plan.Revision);
  trackPlanRevision_ = plan.Revision;
  recordTrackPlanLocked(plan);
}

// The revision the file still holds while the plan was merely renumbered in memory; nothing when
// the plan was not raised or has been edited since.
std::optional<int64_t> Gleisplan::revisionAufPlatteLocked() const {
  s_.mu.assertHeld();
  // Every edit gives the plan a revision above the raised one.
  if (!hebung_ || s_.project.TrackPlan.Revision != hebung_->second) return std::nullopt;
  return hebung_->first;
}

// After the raised revision is written, file and memory agree and the pair has no more use. A
// report for some other revision leaves it alone.
void Gleisplan::revisionGeschriebenLocked(int64_t revision) {
  s_.mu.assertHeld();
  if (hebung_ && hebung_->second == revision) hebung_.reset();
}

// Keeps the plan as a possible merge base, as JSON text or, when it cannot be encoded, as a cloned
// tree. A stand holds one of the two, and trackPlanSchreiben looks for the tree first.
void Gleisplan::recordTrackPlanLocked(const project::TrackPlan& plan) {
  s_.mu.assertHeld();
  planStand stand;
  if (base::Result<std::string> text = json::marshal(plan))
    stand.text = std::make_shared<const std::string>(std::move(*text));
  else
    stand.baum = std::make_shared<const project::TrackPlan>(cloneTrackPlan(plan));
  trackPlanHistory_[plan.Revision] = std::move(stand);
  // A revision dropped here can no longer be merged from; an edit based on it is answered with a
  // conflict.
  while (trackPlanHistory_.size() > kPlanHistorieGroesse)
    trackPlanHistory_.erase(trackPlanHistory_.begin());
}

int64_t Gleisplan::trackPlanRevisionLocked() const {
  s_.mu.assertHeld();
  return trackPlanRevision_;
}

// Gives the present plan a new revision and writes the project. It goes above both the plan's own
// number and the last known one: 7 and 9 give 10.
base::Result<int64_t> Gleisplan::trackPlanBumpLocked() {
  s_.mu.assertHeld();
  project::TrackPlan& plan = s_.project.TrackPlan;
  const int64_t gespeichert = plan.Revision;
  const int64_t bekannt = trackPlanRevision_;
  const std::string stempel = s_.project.Project.Modified;
  const int64_t neu = (bekannt > gespeichert ? bekannt : gespeichert) + 1;
  plan.Revision = neu;
  trackPlanRevision_ = neu;
  s_.project.Project.Modified = base::formatRFC3339(s_.clock().now().local());
  if (base::Result<void> r = project::SaveAt(s_.ortLocked(), s_.project); !r) {
    // A failed write puts back both revisions and the time stamp, so memory shows no revision that
    // was never stored. The history needs no undoing, as it is extended only after the write.
    plan.Revision = gespeichert;
    trackPlanRevision_ = bekannt;
    s_.project.Project.Modified = stempel;
    return base::fail(r.error());
  }
  recordTrackPlanLocked(plan);
  return neu;
}

std::vector<int64_t> Gleisplan::historieLocked() const {
  s_.mu.assertHeld();
  std::vector<int64_t> revisionen;
  for (const auto& [rev, plan] : trackPlanHistory_) revisionen.push_back(rev);
  return revisionen;
}

// Tells the follower, the switching nodes and the open browsers about a new plan. The browsers get
// just the number, not the plan; a revision of 0 or below does nothing.
void Gleisplan::broadcastTrackPlanRevision(int64_t revision) {
  if (revision > 0) s_.follower().karteAnstossen(base::sprintf("Plan-Revision %d", revision));
  // The switching nodes' turnout addresses follow the plan's module cables.
  if (revision > 0 && s_.pravik().nachbarn.pvWeichenAnstossen)
    s_.pravik().nachbarn.pvWeichenAnstossen();
  if (revision > 0)
    veroeffentlichen("trackplan", base::sprintf("{\"trackPlan\":{\"revision\":%d}}", revision));
}

// Without a stream mux the message is dropped.
void Gleisplan::veroeffentlichen(const std::string& name, std::string data) {
  if (streamMux* mux = s_.stroeme().mux()) mux->dispatch(name, std::move(data));
}

// The handlers capture this, so the Gleisplan must outlive the mux.
void Gleisplan::registerTrackPlanRoutes(http::ServeMux& mux) {
  mux.handle("/api/trackplan",
             [this](http::ResponseWriter& w, http::Request& r) { handleTrackPlan(w, r); });
  mux.handle("/api/projekt/bild",
             [this](http::ResponseWriter& w, http::Request& r) { handleProjektBild(w, r); });
}

void Gleisplan::handleTrackPlan(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "GET") return trackPlanLesen(w, r);
  if (r.method == "PUT") return trackPlanSchreiben(w, r);
  methodeNichtErlaubt(w);
}

void Gleisplan::trackPlanLesen(http::ResponseWriter& w, http::Request& r) {
  std::string kennung;
  int64_t revision = 0;
  {
    base::MutexLock lock(s_.mu);
    revision = s_.project.TrackPlan.Revision;
    kennung = projektKennungLocked();
    // The dry run's view differs from the stored plan, and by its mode; so must its tag.
    kennung += simPlanKennungLocked(s_);
  }
  std::string etag = planETag(kennung, revision);
  w.header().set("Cache-Control", "no-store");
  w.header().set("ETag", etag);
  // The tag is compared before the plan is cloned, so a browser that already has this state costs
  // neither the copy nor the dry run's view.
  if (etagPasst(r.header.get("If-None-Match"), etag)) {
    w.writeHeader(304);
    return;
  }
  PlanAntwort a;
  {
    base::MutexLock lock(s_.mu);
    a.trackPlan = cloneTrackPlan(s_.project.TrackPlan);
  }
  // Works on the clone, so what the dry run adds goes to the browser and not into the project.
  simPlanFuerTrockenbetrieb(s_, a.trackPlan.Model);
  a.revision = a.trackPlan.Revision;
  writeJSON(w, a);
}

// Stores an edited plan. Decoding and checking come before the lock; under it the plan is taken as
// sent or merged with newer edits, numbered and written; answers and the announcement follow after
// it. If the browser edited revision 5 and the plan is at 8, then 5, the sent plan and 8 are
// merged into 9.
void Gleisplan::trackPlanSchreiben(http::ResponseWriter& w, http::Request& r) {
  base::Result<std::string> body = r.body(kPlanKoerperHoechstens);
  if (koerperZuGross(w, body)) return;
  if (!body) return textAntwort(w, 400, body.error().message());
  PlanPut aussen;
  if (base::Result<void> ok = json::unmarshal(*body, aussen); !ok)
    return textAntwort(w, 400, ok.error().message());
  project::TrackPlan gesendet;
  // The plan may come wrapped as trackPlan beside baseRevision or be the whole body; a missing or
  // null trackPlan means the latter.
  const bool ganzerKoerper = aussen.trackPlan.isEmpty() || aussen.trackPlan.text() == "null";
  if (base::Result<void> ok =
          json::unmarshal(ganzerKoerper ? std::string_view(*body) : aussen.trackPlan.text(), gesendet);
      !ok)
    return textAntwort(w, 400, ok.error().message());

  // The base revision is sought in three places, the first value of at least 1 winning:
  // baseRevision, the plan's own revision, then the If-Match header.
  int64_t basis = aussen.baseRevision;
  if (basis < 1) basis = gesendet.Revision;
  if (basis < 1) basis = revisionFromIfMatch(r.header.get("If-Match"));
  // A number no layout can have is refused before anything changes.
  if (std::optional<std::string> f = gleisgeometrie::PlanWerteFehler(gesendet.Model))
    return textAntwort(w, 400, "Gleisbild nicht gespeichert: " + *f);
  project::NormalizeTrackPlan(&gesendet);
  // What a dry run lent to the browser's copy never reaches the stored plan.
  simplan::simPlanAdressenEntfernen(gesendet.Model);
  const std::optional<BrowserSession> sitzung = currentBrowserSession(r);

  project::TrackPlan current;
  Konflikte konflikte;
  bool merged = false;
  bool revisionFehlt = false;
  base::Result<void> gespeichert;
  project::TrackPlan antwortPlan;
  std::string kennung;
  int64_t neu = 0;
  {
    base::MutexLock lock(s_.mu);
    current = cloneTrackPlan(s_.project.TrackPlan);
    // The sent plan was normalized too, so the merge compares like with like.
    project::NormalizeTrackPlan(&current);
    if (basis < 1) {
      // A browser on another computer must say what it edited; the status window and this
      // computer's browser may replace the plan outright.
      revisionFehlt = sitzung && !sitzung->local;
      // Taking the current revision as the base skips the merge, and the sent plan replaces the
      // stored one.
      basis = current.Revision;
    }
    project::TrackPlan neuerPlan;
    if (!revisionFehlt && basis != current.Revision) {
      auto it = trackPlanHistory_.find(basis);
      if (it == trackPlanHistory_.end()) {
        // Without the base plan nobody can tell which side changed what, so nothing is merged and
        // the browser has to take over the current plan.
        konflikte.push_back({"trackPlan", "revision",
                             "Der geladene Stand ist zu alt. Bitte den aktuellen Gleisplan "
                             "übernehmen."});
      } else {
        project::TrackPlan basisPlan;
        if (it->second.baum)
          basisPlan = *it->second.baum;
        else
          (void)json::unmarshal(*it->second.text, basisPlan);
        auto [ergebnis, k] = mergeTrackPlans(basisPlan, gesendet, current);
        neuerPlan = std::move(ergebnis);
        konflikte = std::move(k);
        merged = true;
      }
    } else if (!revisionFehlt) {
      neuerPlan = cloneTrackPlan(gesendet);
    }
    // With a conflict or a missing revision the stored plan and the revision counter stay as they
    // were.
    if (!revisionFehlt && konflikte.empty()) {
      project::NormalizeTrackPlan(&neuerPlan);
      // Above both numbers, so a revision already handed out is not used again even if the plan
      // itself carries a lower one.
      neu = std::max(trackPlanRevision_, current.Revision) + 1;
      neuerPlan.Revision = neu;
      trackPlanRevision_ = neu;
      // Positions of turnouts the new plan no longer has are forgotten with it.
      s_.weichen().pruneTurnoutTruthLocked(neuerPlan);
      // The move empties neuerPlan, so whatever reads it has to come before this.
      s_.project.TrackPlan = std::move(neuerPlan);
      // Requests and jobs of bridges that are gone or no longer 74861 bridges go with them.
      [this]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
        s_.mu.assertHeld();
        s_.buehne().buehneAngefordertAufraeumenLocked();
      }();
      s_.project.SchemaVersion = kPlanSchemaVersion;
      s_.project.App.Version = s_.appVersion;
      s_.project.Project.Modified = base::formatRFC3339(s_.clock().now().local());
      // The plan is written while the lock is held, so that two edits reach the disk in the
      // order they were applied.
      gespeichert = project::SaveAt(s_.ortLocked(), s_.project);
      if (gespeichert) recordTrackPlanLocked(s_.project.TrackPlan);
      // Copied under the lock, so the answer shows exactly this edit's result even if another
      // follows at once.
      antwortPlan = cloneTrackPlan(s_.project.TrackPlan);
      kennung = projektKennungLocked();
    }
  }
  // The answers go out after the lock is released, so a slow client does not hold up the rest of
  // the server.
  if (revisionFehlt) return writeTrackPlanPreconditionRequired(w, current);
  if (!konflikte.empty()) return writeTrackPlanConflict(w, konflikte, current);
  if (!gespeichert) {
    // The plan stays in memory; the operator needs to know why it is not on disk.
    s_.logf("Gleisplan-Revision %d nicht gespeichert: %s", neu, gespeichert.error().message());
    return textAntwort(w, 500, gespeichert.error().message());
  }
  // Announced only after a successful write, so the other browsers do not hear of a revision that
  // failed to reach the disk.
  broadcastTrackPlanRevision(neu);
  w.header().set("Cache-Control", "no-store");
  w.header().set("ETag", planETag(kennung, neu));
  writeJSON(w, PlanGespeichert{true, std::move(antwortPlan), neu, merged});
}

}  // namespace talvor::server
