/*
 * Condenses nine outline values into a short SHA-256 prefix, so the same outline gives the same
 * identity again, while edits outside it, such as renaming a locomotive, leave it unchanged.
 */
#include "project/kennung.h"

#include "base/crypto.h"
#include "base/format.h"

namespace talvor::project {

std::string projektKennungFuer(const File* file, std::string_view projectPath) {
  if (file == nullptr) return "";
  const std::string umriss = base::sprintf(
      "%s|%d|%s|%s|%d|%d|%d|%d|%d", projectPath, file->SchemaVersion, file->Project.Name,
      file->Project.Created, file->Interfaces.size(), file->Locos.size(), file->Wagons.size(),
      file->Trains.size(), file->Stations.size());
  return base::sha256Hex(umriss).substr(0, 16);
}

}  // namespace talvor::project
