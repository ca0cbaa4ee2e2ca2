// The layout manager's routes on the workspace "Meine Anlagen" and the browser's full save:
// list the layouts, choose the workspace folder, delete a layout, inspect an uploaded project
// before its import, open a layout of the workspace, and take the browser's whole project back into
// the open one.
//
// Every path a browser sends must name a project inside the workspace; the workspace folder and
// the open project's location are copied under the central lock and the disk is read outside
// it. The full save merges under the central lock (the server-owned parts of the open project
// go back into the browser's copy) and writes after releasing it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/slot.h"
#include "base/thread_annotations.h"
#include "project/container.h"
#include "project/file.h"
#include "server/server.h"
#include "server/sicherung/ergebnis.h"

namespace talvor::server {

// One layout of the list.
struct projectFileInfo {
  std::string Name;
  std::string Path;
  int64_t Size = 0;
  std::string Modified;
  bool Current = false;
  bool Folder = false;
};

// Size of the files directly in a project folder and their latest modification time (RFC 3339,
// empty when there is none).
struct ordnerStand {
  int64_t size = 0;
  std::string modified;
};
ordnerStand folderStand(const std::string& folder);

// The bytes of an uploaded project file: the form file "file" of a multipart body, otherwise
// the raw body; at most 64 MiB are read.
base::Result<std::string> readProjectUpload(http::Request& r);

// --- Export, save-as, rename and convert ---

// The open project as a container download: the bytes (or why there are none), the file name
// and how many locked vehicle pictures were left out.
struct projektZip {
  base::Result<std::string> bytes;
  std::string dateiname;
  int64_t ausgelassen = 0;
};

// The "Content-Disposition" value of a download: control characters stripped, an ASCII-only
// "filename" (every other character as "_", quotes and backslashes removed) for old clients
// and the UTF-8 name percent-encoded in "filename*".
std::string downloadDisposition(std::string_view dateiname);

// --- Reload, new layout and import ("/api/project/load", "/api/project/new",
// "/api/project/import") ---

// An uploaded project file with the text fields of its form (none for a raw body).
struct projektUpload {
  std::string datei;
  std::map<std::string, std::string> felder;
};
// As readProjectUpload, with the form's text fields.
base::Result<projektUpload> projektUploadLesen(http::Request& r);

// Sets the gauge of a new project's track plan (the model's "settings"."gauge"); a blank gauge
// changes nothing, one outside the gauge table is an error naming the known ones.
base::Result<void> projektSpurweiteSetzen(project::File& projekt, std::string_view gauge);
// The names of the gauge table, the largest scale denominator first.
std::vector<std::string> bekannteSpurweiten();

// The answer part "sicherung" of a new layout: online backup set up, a first version stored,
// and a note for the user (omitted when empty).
struct anlegenSicherung {
  bool Eingerichtet = false;
  bool Gesichert = false;
  std::string Hinweis;
};
TALVOR_JSON_DECLARE(anlegenSicherung);

// What the check before a new layout found: the portal is ready to set up the backup, a name
// conflict in the account (refuses the layout), or a note (the layout is made without backup).
struct anlegenSicherungsPruefung {
  bool portalBereit = false;
  std::optional<std::string> konflikt;
  std::optional<std::string> hinweis;
};

// What a new layout needs of the portal and the online backup, filled by their areas. While
// any member is empty there is no account, and a new layout is made without backup.
struct AnlegenNachbarn {
  base::Slot<std::string()> portalToken{"portalToken"};
  base::Slot<base::Result<std::vector<std::string>>(const base::Context&, const std::string& token)>
      portalProjekte{"portalProjekte"};
  base::Slot<base::Result<void>(const base::Context&, const std::string& name)> sicherungEinrichten{
      "sicherungEinrichten"};
  base::Slot<base::Result<SicherungErgebnis>(const base::Context&, const std::string& grund)>
      sichernUeber{"sichernUeber"};
};

// The layout stored at `target`, read only when the imported project has locked vehicle
// pictures without their data (they may be carried over from it); none otherwise or when it
// cannot be read.
std::optional<project::File> ersetzteAnlageLesen(const std::string& target,
                                                 const project::File& imported);

class ProjektApi {
 public:
  // Signs on for the load notices (a container's backup loaded in its place) and writes them
  // into the server log, also those of the loads made before, at the server's construction.
  explicit ProjektApi(Server& s);
  ~ProjektApi();
  ProjektApi(const ProjektApi&) = delete;
  ProjektApi& operator=(const ProjektApi&) = delete;

  // The paths of this area, in the project route group.
  void registerRoutes(http::ServeMux& mux);

  void handleProjectList(http::ResponseWriter& w, http::Request& r);
  void handleProjectWorkspace(http::ResponseWriter& w, http::Request& r);
  void handleProjectInspect(http::ResponseWriter& w, http::Request& r);
  void handleProjectDelete(http::ResponseWriter& w, http::Request& r);
  void handleProjectOpen(http::ResponseWriter& w, http::Request& r);
  void handleProjectSave(http::ResponseWriter& w, http::Request& r);

  // --- Export, save-as, rename and convert ---
  // Save-as, rename and convert change only the location (save-as and rename also the name)
  // of the running layout; no project switch runs.
  void handleProjectExport(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleProjectSaveAs(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleProjectRename(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleProjectConvert(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // Locked vehicle pictures (of outside origin) never leave the computer: their addresses are
  // emptied in the download, not in the open project.
  projektZip projektAlsZip() TALVOR_EXCLUDES(s_.mu);

  // --- Reload, new layout and import ---
  // Each replaces the open project through a project switch; new and import write their file
  // while holding the central lock, the reload reads it before taking the lock.
  void handleProjectLoad(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleProjectNew(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleProjectImport(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // Each talks to the portal within its own 10 s deadline, outside the central lock.
  anlegenSicherungsPruefung anlegenSicherungPruefen(bool wanted, std::string_view name)
      TALVOR_EXCLUDES(s_.mu);
  anlegenSicherung anlegenSicherungEinrichten(const std::string& name) TALVOR_EXCLUDES(s_.mu);
  AnlegenNachbarn anlegenNachbarn;

 private:
  // Set while a full save or an import reads or stores its body (EinzelUpload).
  std::atomic<bool> grosserUpload_{false};
  // The guard entries a merge used: removed once the save job is prepared.
  struct GuardVerbrauch {
    std::vector<std::string> einmess;
    std::vector<std::string> scan;
    std::vector<std::string> cvUebernahme;
  };

  // The workspace folder for a new or imported layout; without a name while the open project
  // lies in the workspace, answers 400 "name_fehlt" with `fehltText` and gives none.
  std::optional<std::string> arbeitsordnerFuer(http::ResponseWriter& w, const std::string& name,
                                               std::string_view fehltText)
      TALVOR_EXCLUDES(s_.mu);
  // The second half of a new layout and an import: writes the project while holding the
  // central lock, at the workspace entry `ziel` or, when it is empty, at the open location
  // (carrying locked pictures over first when `bilderVon` is given), makes it the open project
  // there and runs the reload with `grund`. A failed write is answered 500 and gives none;
  // otherwise the location.
  std::optional<std::string> schreibenUndWechseln(http::ResponseWriter& w, project::File& projekt,
                                                  std::string ziel,
                                                  const std::optional<project::File>* bilderVon,
                                                  const std::string& grund)
      TALVOR_EXCLUDES(s_.mu);
  // Carries locked vehicle pictures into the imported project from the open one (when the
  // target is the open location) and from the layout read at the target.
  void importBilderUebernehmenLocked(const std::string& target, project::File& imported,
                                     const std::optional<project::File>& read)
      TALVOR_REQUIRES(s_.mu);
  // A project being opened, with the locked pictures of the open project carried over when
  // both carry the same portal project number (and then saved at its path at once).
  project::File oeffnenBilderUebernehmen(project::File geoeffnet, const std::string& pfad)
      TALVOR_EXCLUDES(s_.mu);

  // Puts the server-owned parts of the open project into the browser's copy.
  GuardVerbrauch mergeLocked(project::File& neu, bool admin, bool simGeraet)
      TALVOR_REQUIRES(s_.mu);
  // The vehicle fields the server owns against an older browser copy: the analog order, the
  // values just taken over from a decoder (their ids go into `verbrauch`) and the fields and
  // vehicles the database sync or an import just wrote; then a sync pass is asked for.
  void fahrzeugFelderSchuetzenLocked(project::File& neu, GuardVerbrauch& verbrauch)
      TALVOR_REQUIRES(s_.mu);

  Server& s_;
  uint64_t ladeMeldungen_ = 0;
};

}  // namespace talvor::server
