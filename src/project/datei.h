// File-system helpers of the project storage (POSIX). Errors carry Go's words as its os
// package prints them ("open /x/anlage.json: permission denied"), because messages built on
// them reach users and tests. A path holding a NUL byte is refused with "invalid argument"
// before any system call, which would cut it short and act on another file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace talvor::project {

// "op path: reason" for an errno value.
base::Error osFehler(std::string_view op, std::string_view path, int err);

// The whole file; nullopt when it does not exist; other failures as errors.
base::Result<std::optional<std::string>> dateiLesenFallsDa(const std::string& path);
base::Result<std::string> dateiLesen(const std::string& path);

// Creates the folder and its parents (like mkdir -p); an existing folder is fine.
base::Result<void> ordnerAnlegen(const std::string& path, mode_t mode = 0755);
// Flushes a folder's entries (a rename inside it) to the disk.
base::Result<void> ordnerSync(const std::string& path);

// Go's filepath.Clean and filepath.Join ("" elements skipped, result cleaned).
std::string pfadSauber(std::string_view path);
std::string pfadVerbinden(std::string_view a, std::string_view b);
// The folder part of a path (Go's filepath.Dir) and its last element (Go's filepath.Base).
std::string pfadOrdner(std::string_view path);
std::string pfadName(std::string_view path);
// The absolute, cleaned form of a path.
base::Result<std::string> pfadAbsolut(std::string_view path);

enum class Art { kFehlt, kDatei, kOrdner, kAnderes };
// What is at the path (links followed); an error other than "does not exist" as error.
base::Result<Art> pfadArt(const std::string& path);
base::Result<int64_t> dateiGroesse(const std::string& path);

// A new file in `folder` named by `pattern` (its last "*" replaced by a random part, appended
// when there is none), created exclusively. Returns the open descriptor and the path.
struct TempDatei {
  int fd = -1;
  std::string pfad;
};
base::Result<TempDatei> tempDateiAnlegen(const std::string& folder, std::string_view pattern);
// Writes all bytes, flushes them to disk; on failure the error names the path.
base::Result<void> allesSchreiben(int fd, const std::string& pfad, std::string_view bytes);

// Removes this program's own temporary files in `folder` (".dravotalvor-*.tmp" and
// ".bild-*.tmp", plain files only) last changed more than an hour ago: leftovers of saves that
// were cut short. A younger one may belong to a save in progress and stays. Failures are
// ignored; the count of removed files is returned.
int alteTempDateienRaeumen(const std::string& folder);

// Renames, removing the target first where the platform needs it.
base::Result<void> umbenennen(const std::string& von, const std::string& nach);
base::Result<void> entfernen(const std::string& path);
// Removes a folder with everything in it; a missing path is fine.
base::Result<void> baumEntfernen(const std::string& path);

}  // namespace talvor::project
