// The project folder: the document cut into four JSON files by how often their contents change,
// pictures beside them in "bilder".
//   "anlage.json"  the layout (the project record without what the others take out)
//   "betrieb.json" operating state: turnout positions, train placements, the sections
//                  "blockLocks/v1", "locoDir/v1", "locoFns/v1"
//   "gelernt.json" learned data: the locomotives' learned curves, older per-train curves, the
//                  sections "eichfahrt/v1", "rcEich/v1", "einmessRun/v1"
//   "journal.json" the logbook
// Every file is indented by two spaces and ends with one line feed; an unchanged document gives
// identical bytes, so a save writes only the files that changed.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "project/file.h"
#include "project/schreibauftrag.h"

namespace talvor::project {

inline constexpr base::ErrorKind kKeinProjektordner{"kein Projektordner angegeben"};

struct betriebData {
  int64_t SchemaVersion = 0;
  LagenKarte TurnoutPos;
  json::Map<std::string, std::optional<TrainPlacement>> Placements;
  json::Map<std::string, json::Raw> Sections;
};
TALVOR_JSON_DECLARE(betriebData);

struct gelerntData {
  int64_t SchemaVersion = 0;
  json::Map<std::string, std::optional<TrainLearnedCurve>> LokKurven;
  json::Map<std::string, std::optional<TrainLearnedCurve>> Curves;
  json::Map<std::string, json::Raw> Sections;
};
TALVOR_JSON_DECLARE(gelerntData);

struct journalData {
  int64_t SchemaVersion = 0;
  json::List<json::Value> Logbuch;
};
TALVOR_JSON_DECLARE(journalData);

struct OrdnerDateien {
  std::string anlage, betrieb, gelernt, journal;
};

// Which folder file a section key belongs in: "betrieb.json", "gelernt.json" or "anlage.json".
std::string_view sektionsDatei(std::string_view key);

// The four files' bytes; the project is not changed. Fails with "kein Projekt" for none.
base::Result<OrdnerDateien> Split(const File* file);
// The project from the four files' bytes; any but the first may be empty.
base::Result<File> Merge(std::string_view anlage, std::string_view betrieb,
                         std::string_view gelernt, std::string_view journal);
// Reads a project file's JSON (a whole `File`), keeping its format number.
base::Result<File> decodeJSON(std::string_view bytes);

// A folder file's bytes: two-space indentation, one final line feed.
template <class T>
base::Result<std::string> dateiBytes(const T& value) {
  base::Result<std::string> b = json::marshalIndent(value, "", "  ");
  if (b) b->push_back('\n');
  return b;
}

bool IsProjectFolder(const std::string& path);
base::Result<File> LoadFolder(const std::string& path);
base::Result<void> SaveFolder(const std::string& path, const File& file);
// Prepares the job of a folder save; writes nothing.
base::Result<Schreibauftrag> ordnerAuftrag(const std::string& path, const File& file);

}  // namespace talvor::project
