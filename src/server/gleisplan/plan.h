// The track plan under revision control, the pins and the project's logo pictures.
//
// Track plan: every plan the server hands out during one run gets a revision that only grows
// ("trackPlanRevision", never reset, not even when another project is opened); the 80 most
// recent plans are kept in memory so that a browser's edit from an older revision can be
// merged three-way into the current plan ("/api/trackplan"). An accepted edit is saved with
// the project at once, recorded and announced ("trackplan" on the event stream).
//
// Pins: the project's free-form notes; the browser writes the whole list ("/api/pins"); a
// change counter of this run, in the list's ETag and on the event stream, tells the others.
//
// Pictures: "/api/projekt/bild" takes a PNG, JPEG or GIF, turns it into a PNG of at most 800
// pixels (bild_aufbereiten.h) and keeps it in the project's picture table under its id, within
// the limits of 24 other logos and 3 MiB for all logos of the plan; GET serves it.
//
// Locking: the revision, the history and the pin counter are guarded by the central lock.
// A `...Locked` method expects the caller to hold it. The plan PUT holds the lock from the
// copy of the current plan through the merge, the save and the history entry, so two PUTs are
// applied one after the other; answers and announcements follow after it is released. Picture
// decoding runs without any lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/thread_annotations.h"
#include "project/file.h"
#include "server/gleisplan/merge.h"

namespace talvor::server {

class Server;

inline constexpr size_t kPlanHistorieGroesse = 80;
inline constexpr int64_t kPlanSchemaVersion = 15;  // the project format a plan save writes

// Base revision from an If-Match header: the number after the last ":" of the tag (quotes,
// "W/" and "rev-" dropped); 0 for text that is no number, clamped to the 64-bit range.
int64_t revisionFromIfMatch(std::string_view header);

class Gleisplan {
 public:
  explicit Gleisplan(Server& s);

  // --- Revisions and history
  void resetTrackPlanHistory();
  // Caller holds the central lock; called whenever the open project is replaced.
  void resetTrackPlanHistoryLocked();
  void recordTrackPlanLocked(const project::TrackPlan& plan);
  // Called after the central lock is released.
  void broadcastTrackPlanRevision(int64_t revision);
  int64_t trackPlanRevisionLocked() const;
  // The revision the project's file holds while the open plan differs from it only by the
  // raise of the last project change (an editor's number of the project before never names
  // this plan); none once the plan was edited or that raise was written.
  std::optional<int64_t> revisionAufPlatteLocked() const;
  // The open plan of `revision` reached the project's file.
  void revisionGeschriebenLocked(int64_t revision);
  // Raises the revision (one above the larger of the stored and the last announced one),
  // stamps the project and saves it where it lives. A failed save sets both revisions and the
  // stamp back and returns the error; the plan changes are the caller's to undo. The caller
  // announces the new revision after releasing the central lock.
  base::Result<int64_t> trackPlanBumpLocked();
  // The revisions the history holds, ascending.
  std::vector<int64_t> historieLocked() const;

  // --- Routes
  void registerTrackPlanRoutes(http::ServeMux& mux);  // "/api/trackplan", "/api/projekt/bild"
  void registerPinRoutes(http::ServeMux& mux);        // "/api/pins"

  void handleTrackPlan(http::ResponseWriter& w, http::Request& r);
  void handlePins(http::ResponseWriter& w, http::Request& r);
  void handleProjektBild(http::ResponseWriter& w, http::Request& r);
  void broadcastPinsSeq(int64_t seq);

 private:
  void trackPlanLesen(http::ResponseWriter& w, http::Request& r);
  void trackPlanSchreiben(http::ResponseWriter& w, http::Request& r);
  void pinsLesen(http::ResponseWriter& w, http::Request& r);
  void pinsSchreiben(http::ResponseWriter& w, http::Request& r);
  void projektBildAusliefern(http::ResponseWriter& w, http::Request& r);
  void projektBildAnnehmen(http::ResponseWriter& w, http::Request& r);
  std::string projektKennungLocked() const;
  // Keeps the event on the stream multiplexer, once it runs.
  void veroeffentlichen(const std::string& name, std::string data);

  Server& s_;
  // Guarded by the central lock.
  int64_t trackPlanRevision_ = 0;
  // {the file's revision, the raised one} of the last project change that raised it.
  std::optional<std::pair<int64_t, int64_t>> hebung_;
  // Each revision as its compact JSON text (the plan as loaded, then every saved edit): a
  // large plan's text is a tenth of its tree, and the tree is read back only for a merge. A
  // plan whose text cannot be written (a number that is not finite) is kept as a tree.
  struct planStand {
    std::shared_ptr<const std::string> text;
    std::shared_ptr<const project::TrackPlan> baum;
  };
  std::map<int64_t, planStand> trackPlanHistory_;
  int64_t pinsSeq_ = 0;
};

}  // namespace talvor::server
