// Loading and saving a project by path or location, and the single-file container.
//
// The container is a zip archive ".dravotalvor" with the whole document as "project.json"
// (Deflate), the pictures the plan uses ("bilder/<id>.png", stored) and "README.txt". Besides it,
// reading accepts a zip of a project folder and a plain JSON project file. A container save
// writes a temporary file, checks that it decodes, keeps the previous container as "<path>.bak"
// and renames the new one into place, so at most one ".bak" exists.
//
// Reading never unpacks more than kArchivEintragGrenze bytes of one archive entry, nor more
// than kArchivGesamtGrenze of the whole archive: beyond, the archive is refused with a German
// message instead of being unpacked (zip bombs).
//
// Every save is a write job (schreibauftrag.h) and passes the format guard (format.h) first.
#pragma once

#include <cstdint>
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
// Drops a separate state folder.
base::Result<void> ZweigVerwerfen(const Ort& ort);

Summary BuildSummary(const File* file);

}  // namespace talvor::project
