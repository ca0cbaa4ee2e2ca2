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

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/thread_annotations.h"
#include "project/container.h"
#include "project/file.h"
#include "server/server.h"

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

class ProjektApi {
 public:
  explicit ProjektApi(Server& s);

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

 private:
  // The guard entries a merge used: removed once the save job is prepared.
  struct GuardVerbrauch {
    std::vector<std::string> einmess;
    std::vector<std::string> scan;
  };
  // Puts the server-owned parts of the open project into the browser's copy.
  GuardVerbrauch mergeLocked(project::File& neu, bool admin, bool simGeraet)
      TALVOR_REQUIRES(s_.mu);

  Server& s_;
};

}  // namespace talvor::server
