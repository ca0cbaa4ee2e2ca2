// Loading and saving a project by path or location, and the single-file container.
//
// The container is a zip archive ".dravotalvor" with the whole document as "project.json"
// (Deflate), the pictures the plan uses ("bilder/<id>.png", stored) and "README.txt". Besides it,
// reading accepts a zip of a project folder and a plain JSON project file. A container save
// writes a temporary file, checks that it decodes, puts the previous container whole at
// "<path>.bak" (a second name for it, or a copy, renamed over the old backup) and then renames
// the new one over the container, so at every moment the path holds a whole container, old or
// new, and at most one ".bak" exists. A container that does not read never replaces a backup
// that does. When a container cannot be loaded but its ".bak" can, the backup is loaded (and a
// load notice says so); the next save writes the container again.
//
// Loads and saves remove this program's own temporary files older than an hour beside the
// container (leftovers of saves that were cut short).
//
// Reading never unpacks more than kArchivEintragGrenze bytes of one archive entry, nor more
// than kArchivGesamtGrenze of the whole archive: beyond, the archive is refused with a German
// message instead of being unpacked (zip bombs).
//
// Every save is a write job (schreibauftrag.h) and passes the format guard (format.h) first.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/config_dir.h"
#include "base/error.h"
#include "base/json.h"
#include "project/file.h"
#include "project/schreibauftrag.h"

namespace talvor::project {

inline constexpr uint64_t kArchivEintragGrenze = 64u << 20;
inline constexpr uint64_t kArchivGesamtGrenze = 256u << 20;

// Where a project is saved and loaded. A dry run keeps its operating files ("betrieb.json",
// "journal.json") in a separate state folder and may keep "gelernt.json" read-only.
struct Ort {
  std::string Dir;
  std::string Zustand;  // state folder; empty means Dir
  bool GelerntNurLesen = false;
  std::optional<std::vector<Interface>> EchteInterfaces;  // saved in place of the project's own

  const std::string& zustandDir() const { return Zustand.empty() ? Dir : Zustand; }
};

struct Summary {
  std::string Name;
  std::string AppVersion;
  std::string EditorVersion;
  std::string Modified;
  int64_t Interfaces = 0;
  int64_t Locomotives = 0;
  int64_t Tracks = 0;
  int64_t Blocks = 0;
  int64_t Signals = 0;
  int64_t Modules = 0;
  int64_t Routes = 0;
  int64_t Sections = 0;
};
TALVOR_JSON_DECLARE(Summary);

inline constexpr std::string_view kContainerEndung = ".dravotalvor";
// Whether the last element of `path` carries the container's extension, in any case.
bool istContainerName(std::string_view path);
// The name without a trailing ".dravotalvor" in exactly that case.
std::string_view ohneContainerEndung(std::string_view name);

// "<configuration folder>/Dravo-TALVOR/last.dravotalvor" ("." for an unknown folder), the
// configuration folder as `env` names it.
std::string DefaultPath(const base::EnvLookup& env = base::getEnv);
// Whether a save to `path` writes a folder: an existing path by what it is, a new one unless
// its name ends in ".dravotalvor" (any case).
bool saveAsFolder(const std::string& path);

base::Result<File> Load(std::string path);
base::Result<File> Decode(std::string_view bytes);
base::Result<File> LoadAt(const Ort& ort);

base::Result<void> Save(const std::string& path, const File& file);
base::Result<Schreibauftrag> VorbereitenPfad(std::string path, const File& file);
base::Result<void> SaveAt(const Ort& ort, const File& file);
base::Result<Schreibauftrag> Vorbereiten(const Ort& ort, const File& file);
base::Result<Schreibauftrag> archivAuftrag(std::string path, const File& file);
// The container's bytes (also the export download and the online backup).
base::Result<std::string> EncodeZip(const File& file);
// Puts the container bytes in place at `path`, keeping the previous one as "<path>.bak".
base::Result<void> archivSchreiben(const std::string& path, const std::string& bytes);
// Test seam: called between the steps of a container save ("geschrieben": the temporary file
// is written and checked, "verknuepft": the old container has its second name, "gesichert":
// that is the ".bak", "aktiviert": the new container is in place). An empty function removes it.
void ArchivSchrittHakenSetzen(std::function<void(std::string_view schritt)> haken);

// The receiver of load notices (the text of a load that took a container's backup), one for
// the process, the newest one signed on; notices made while none is signed on (the newest 16)
// go to the next one. Signing off ends the calls to it: none runs after it returns. A receiver
// must not load projects itself.
uint64_t LadeMeldungenAnmelden(std::function<void(const std::string&)> empfaenger);
void LadeMeldungenAbmelden(uint64_t nummer);
// Drops a separate state folder.
base::Result<void> ZweigVerwerfen(const Ort& ort);

Summary BuildSummary(const File* file);

}  // namespace talvor::project
