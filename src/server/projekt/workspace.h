// The workspace "Meine Anlagen": the folder that holds the user's layouts (project folders and
// older ".dravotalvor" containers), the per-machine settings file "workspace.json" that
// remembers that folder and the last opened project, and the rules that turn a layout name into
// a path and accept only paths inside the workspace.
//
// These are plain functions over the folder they are given; the server copies its workspace
// folder under the central lock and calls them outside it, because they touch the disk.
#pragma once

#include <string>
#include <string_view>

#include "base/config_dir.h"
#include "base/error.h"
#include "base/time.h"

namespace talvor::server {

struct WorkspaceEinstellung {
  int64_t version = 1;
  std::string dir;       // the workspace folder (the default when the file names none)
  std::string lastPath;  // the project opened last; empty for none
};

// "Dravo-TALVOR/Anlagen" in the desktop's documents folder (base::userDocumentsDir); without a
// home folder the configuration folder (or ".") takes its place.
std::string defaultWorkspaceDir(const base::EnvLookup& env = base::getEnv);
// "<configuration folder>/Dravo-TALVOR/workspace.json"; empty without a configuration folder.
std::string defaultWorkspaceConfigPath(const base::EnvLookup& env = base::getEnv);

// Never fails: a missing, unreadable, malformed or foreign file (version other than 1) gives
// the defaults (the folder `vorgabeDir`, no last project).
WorkspaceEinstellung loadWorkspaceConfig(std::string_view path, std::string_view vorgabeDir);
// Writes the settings atomically (mode 0600); a blank path writes nothing.
base::Result<void> saveWorkspaceConfig(std::string_view path, std::string_view dir,
                                       std::string_view last);

// The entry name of a layout name: trimmed, a trailing ".dravotalvor" cut, made file-safe.
std::string workspaceEintragName(std::string_view name);
// The folder a layout name would use.
std::string workspaceFolderPath(std::string_view dir, std::string_view name);
// The existing entry of that name, a project folder before a container; the folder path when
// neither exists.
std::string workspaceFilePath(std::string_view dir, std::string_view name);
bool workspaceNameBelegt(std::string_view dir, std::string_view name);
// The name itself when free, else "name (2)" ... "name (99)", else the name with the local
// time `now` appended as YYYYMMDD-HHMMSS. A blank name counts as "Importierte Anlage".
std::string workspaceFreierName(std::string_view dir, std::string_view name, base::Time now);
// "„<name>“ gibt es in „Meine Anlagen“ schon. <second> Vorschlag: „<free name>“."
std::string zielBelegtText(std::string_view dir, std::string_view name, std::string_view second,
                           base::Time now);

// Both paths name the same place: the same file when both exist, else equal cleaned paths.
bool gleicherOrt(std::string_view a, std::string_view b);
// A path sent by a browser, accepted only for a container (extension ".dravotalvor", any case)
// or a project folder inside the workspace; the result is the cleaned path. A path holding a
// control character (a NUL above all) is refused before anything else is looked at. The workspace folder
// itself is refused even when it holds a project, because every later operation on it (a
// delete above all) would act on the whole workspace.
base::Result<std::string> resolveWorkspacePath(std::string_view dir, std::string_view path);
// The path lies in the folder or is the folder itself.
bool isInsideDir(std::string_view dir, std::string_view path);
// The path is an existing folder (with or without "anlage.json").
bool isProjektOrdner(std::string_view path);
// The location lies inside the workspace folder (and is not the folder itself). Only the
// element ".." leaves a folder: a name that merely begins with ".." lies inside.
bool projektImArbeitsordner(std::string_view dir, std::string_view location);
// Whether a form value means yes: "1", "ja", "on", "yes", "true" in any case and spacing.
bool formJa(std::string_view text);

}  // namespace talvor::server
