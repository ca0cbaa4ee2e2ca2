/*
 * Maps layout names to entries of the workspace folder, tests paths against that folder, and loads
 * and saves the settings file. Names go through workspaceEintragName before they meet the disk, so
 * lookup, occupancy test and the search for a free name agree on the entry they mean. The inside
 * tests compare text: both paths are cleaned by sauber, relativ expresses one from the other, and
 * reichtHinaus looks for a leading "..". No state is kept between calls, so an answer about the
 * disk holds for the moment of the call.
 */
#include "server/projekt/workspace.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/gcc_restrict.h"
#include "base/json.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "project/container.h"
#include "project/datei.h"
#include "project/ordner.h"
#include "safefile/safefile.h"
#include "server/dateiname.h"

namespace talvor::server {

namespace fs = std::filesystem;

// The form of "workspace.json".
struct persistedWorkspace {
  // Stays 0 until a file supplies a number; the loader accepts 1 alone, and the saver writes 1.
  int64_t Version = 0;
  std::string Dir;
  std::string LastPath;
};
TALVOR_JSON_DECLARE(persistedWorkspace);
TALVOR_JSON_FIELDS(persistedWorkspace, TALVOR_FIELD(Version, "version"), TALVOR_FIELD(Dir, "dir"),
                   TALVOR_FIELD(LastPath, "lastPath"));

namespace {

constexpr std::string_view kEndung = project::kContainerEndung;
constexpr std::string_view kImportName = "Importierte Anlage";
constexpr int kLetzteNummer = 99;

bool blank(std::string_view s) { return base::trimSpace(s).empty(); }

fs::path sauber(std::string_view p) { return project::pfadSauber(p); }

// The path relative to the folder, as Go's filepath.Rel; empty when it cannot be expressed.
std::string relativ(const fs::path& dir, const fs::path& p) {
  // An absolute and a relative path have no common start, so the result is empty and callers take
  // that as "not inside". Otherwise the work is purely on text: from "/a/b", "/a/b/x" gives "x",
  // "/a/c" gives "../c" and "/a/b" itself gives ".".
  if (dir.is_absolute() != p.is_absolute()) return {};
  return p.lexically_relative(dir).string();
}

// Expects the result of relativ on cleaned paths, where ".." can stand only at the front;
// "a/../../x" would not be recognised.
bool reichtHinaus(std::string_view rel) { return rel == ".." || rel.starts_with("../"); }

// Does not follow a symbolic link, so a link whose target is gone still counts as an entry and
// keeps its name occupied.
bool existiert(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Follows links, unlike existiert: a link to a folder is a folder here.
bool istOrdner(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

// -Wrestrict in the Release build: a GCC 12 false positive (GCC bugs 105329, 105651).
TALVOR_GCC_RESTRICT_FEHLALARM_BEGIN
std::string defaultWorkspaceDir(const base::EnvLookup& env) {
  if (const std::string dok = base::userDocumentsDir(env); !dok.empty())
    return (fs::path(dok) / "Dravo-TALVOR" / "Anlagen").string();
  std::string basis = base::userConfigDir(env);
  if (blank(basis)) basis = ".";
  return (fs::path(basis) / "Dravo-TALVOR" / "Anlagen").string();
}
TALVOR_GCC_RESTRICT_FEHLALARM_END

std::string defaultWorkspaceConfigPath(const base::EnvLookup& env) {
  // The empty result turns persistence off without an error: loadWorkspaceConfig then returns the
  // defaults and saveWorkspaceConfig reports success.
  std::string basis = base::userConfigDir(env);
  if (blank(basis)) return {};
  return (fs::path(basis) / "Dravo-TALVOR" / "workspace.json").string();
}

WorkspaceEinstellung loadWorkspaceConfig(std::string_view path, std::string_view vorgabeDir) {
  // Filled with the defaults first, so that every early return below hands out a usable setting.
  WorkspaceEinstellung w{1, std::string(vorgabeDir), {}};
  if (blank(path)) return w;
  base::Result<std::string> bytes = safefile::ReadFile(std::string(path));
  if (!bytes) return w;
  persistedWorkspace p;
  if (!json::unmarshal(*bytes, p) || p.Version != 1) return w;
  // The folder is tested trimmed but kept as written, while the last path is stored trimmed.
  if (!blank(p.Dir)) w.dir = p.Dir;
  w.lastPath = std::string(base::trimSpace(p.LastPath));
  return w;
}

base::Result<void> saveWorkspaceConfig(std::string_view path, std::string_view dir,
                                       std::string_view last) {
  if (blank(path)) return {};
  std::string ziel(path);
  // The parent folder has to exist before the file can be written into it; a failure here returns
  // before the settings file is touched.
  if (auto r = project::ordnerAnlegen(project::pfadOrdner(ziel), 0755); !r) return r;
  base::Result<std::string> bytes =
      json::marshalIndent(persistedWorkspace{1, std::string(dir), std::string(last)}, "", "  ");
  if (!bytes) return base::fail(bytes.error());
  return safefile::Write(ziel, *bytes, 0600, ".workspace-*.json");
}

std::string workspaceEintragName(std::string_view name) {
  name = base::trimSpace(name);
  // Trimmed before the ending is cut, because a space behind it would hide it: "Hafen.dravotalvor
  // " and "Hafen" both lead to the entry "Hafen".
  return safeFileName(project::ohneContainerEndung(name));
}

std::string workspaceFolderPath(std::string_view dir, std::string_view name) {
  return (fs::path(std::string(dir)) / workspaceEintragName(name)).string();
}

std::string workspaceFilePath(std::string_view dir, std::string_view name) {
  std::string ordner = workspaceFolderPath(dir, name);
  // Appended as text, since replacing an extension would damage a name with a dot: "Nord 1.5" must
  // become "Nord 1.5.dravotalvor".
  std::string container = ordner + std::string(kEndung);
  if (project::IsProjectFolder(ordner)) return ordner;
  // Reached when the folder is no project, so a container wins over an ordinary folder of the same
  // name. A folder that merely bears the container ending is passed over.
  if (existiert(container) && !istOrdner(container)) return container;
  return ordner;
}

// Wider than workspaceFilePath: an ordinary folder, a stray file or a dead link under either
// spelling also occupies the name.
bool workspaceNameBelegt(std::string_view dir, std::string_view name) {
  std::string ordner = workspaceFolderPath(dir, name);
  return existiert(ordner) || existiert(ordner + std::string(kEndung));
}

std::string workspaceFreierName(std::string_view dir, std::string_view name, base::Time now) {
  std::string basis(base::trimSpace(name));
  if (basis.empty()) basis = kImportName;
  if (!workspaceNameBelegt(dir, basis)) return basis;
  // Counting starts at 2 because the bare name is the first: "Hafen", "Hafen (2)", up to "Hafen
  // (99)". The dated form after the loop is returned without another look at the disk.
  for (int n = 2; n <= kLetzteNummer; ++n) {
    std::string versuch = base::sprintf("%s (%d)", basis, n);
    if (!workspaceNameBelegt(dir, versuch)) return versuch;
  }
  // "2026-12-21" and "09:05:30" become "20261221-090530".
  std::string tag = base::formatDate(now);
  std::erase(tag, '-');
  std::string uhr = base::formatClock(now);
  std::erase(uhr, ':');
  return basis + " " + tag + "-" + uhr;
}

std::string zielBelegtText(std::string_view dir, std::string_view name, std::string_view second,
                           base::Time now) {
  // The suggestion starts from the entry name, so the number follows "Hafen" and not its ending.
  std::string gezeigt = workspaceEintragName(name);
  return "„" + gezeigt + "“ gibt es in „Meine Anlagen“ schon. " + std::string(second) +
         " Vorschlag: „" + workspaceFreierName(dir, gezeigt, now) + "“.";
}

bool gleicherOrt(std::string_view a, std::string_view b) {
  if (blank(a) || blank(b)) return false;
  fs::path pa{std::string(a)}, pb{std::string(b)};
  if (existiert(pa) && existiert(pb)) {
    std::error_code ec;
    bool gleich = fs::equivalent(pa, pb, ec);
    // A link without a target passes existiert but makes equivalent fail; the comparison then
    // falls back to the cleaned text.
    if (!ec) return gleich;
  }
  return sauber(a) == sauber(b);
}

base::Result<std::string> resolveWorkspacePath(std::string_view dir, std::string_view path) {
  // Before any other look at it: the system calls would cut the path at a NUL and act on the
  // folder above.
  if (base::hatSteuerzeichen(path))
    return base::fail("Der Pfad enthält Steuerzeichen und wird nicht angenommen.");
  fs::path ordner = sauber(dir);
  fs::path p = sauber(path);
  if (!project::istContainerName(p.string()) && !project::IsProjectFolder(p.string()))
    return base::fail("Das ist weder eine Anlage noch ein Projektordner.");
  std::string rel = relativ(ordner, p);
  // Empty means that one path is absolute and the other relative, which counts as outside.
  if (rel.empty() || reichtHinaus(rel) || fs::path(rel).is_absolute())
    return base::fail("Die Anlage liegt nicht in „Meine Anlagen“.");
  if (rel == ".")
    return base::fail("„Meine Anlagen“ selbst ist keine Anlage — bitte eine Anlage darin wählen.");
  return p.string();
}

bool isInsideDir(std::string_view dir, std::string_view path) {
  if (blank(dir) || blank(path)) return false;
  std::string rel = relativ(sauber(dir), sauber(path));
  return !rel.empty() && !reichtHinaus(rel) && !fs::path(rel).is_absolute();
}

bool isProjektOrdner(std::string_view path) { return istOrdner(std::string(path)); }

bool projektImArbeitsordner(std::string_view dir, std::string_view location) {
  // Trimmed before cleaning, which isInsideDir does not do; that function also accepts the folder
  // itself.
  dir = base::trimSpace(dir);
  location = base::trimSpace(location);
  if (dir.empty() || location.empty()) return false;
  std::string rel = relativ(sauber(dir), sauber(location));
  return !rel.empty() && rel != "." && !reichtHinaus(rel);
}

bool formJa(std::string_view text) {
  std::string t(base::trimSpace(text));
  // The unsigned char matters: tolower is undefined for negative values, which UTF-8 bytes can be
  // in a signed char.
  std::transform(t.begin(), t.end(), t.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return t == "1" || t == "ja" || t == "on" || t == "yes" || t == "true";
}

}  // namespace talvor::server
