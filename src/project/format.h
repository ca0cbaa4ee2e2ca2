// The format guard: a project read from a file of a newer format than this build knows opens
// and can be used, but no save of it succeeds, and no other project can be saved to a path from
// which such a file was loaded until an older-format file is loaded from there again.
//
// The format memory is process-wide with a lock of its own; only loads change it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace talvor::project {

struct File;

inline constexpr base::ErrorKind kNeueresFormat{"neueres Dateiformat"};

// The detail of a newer-format error (found with Error::as<NeueresFormatFehler>()).
struct NeueresFormatFehler {
  int64_t Datei = 0;  // the file's format number
  int64_t Kennt = 0;  // the format this build knows
  base::Error fehler() const;
};

// The key of a path in the format memory: its absolute form, else the cleaned path.
std::string formatSchluessel(std::string_view path);
// Remembers a loaded file's format for the path (16 and above block saves; lower lifts it).
void formatMerken(std::string_view path, int64_t format);
// The newer-format error when `path` was loaded holding a newer format.
base::Result<void> FormatSperre(std::string_view path);
// The check before every save: the project's own format, then the path's.
base::Result<void> formatPruefen(const File& file, std::string_view path);
// Adds the newer-format note to the project once.
void formatNotiz(File& file);

// Dotted version texts: "v1.2rc3" gives 1, 2; a missing position counts as 0.
std::vector<int64_t> versionParts(std::string_view text);
bool versionOlder(std::string_view a, std::string_view b);

}  // namespace talvor::project
