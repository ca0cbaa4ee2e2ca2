// The atomic file write every settings and data file goes through.
//
// Write(path, data, permissions, pattern) leaves the target holding either its complete old
// content or exactly `data`, also across a crash or power loss: the data go to a new temporary
// file in the target's own folder (named from `pattern`, whose last "*" becomes a random
// string; without "*" the random string is appended; created exclusively, so nothing existing
// is reused), which gets `permissions`, is written, flushed to disk, closed and renamed over the
// target; then the folder itself is flushed so that the rename survives a power loss. The
// temporary name is removed on every way out. The target's folder must exist.
//
// Errors are the failing step's own, unwrapped, in Go's os.PathError words:
// "open /x/.a-123.json: permission denied", "rename /x/.a-1.json /x/a.json: is a directory".
// An error from the final folder flush means the new content is already in place but its
// durability is not assured.
//
// A path holding a NUL byte is refused ("invalid argument") before any system call, which would
// cut it short and act on another file.
//
// Write holds no lock; concurrent writes to one target each use their own temporary file and the
// last rename wins. Callers that must not lose updates serialise their writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace talvor::safefile {

base::Result<void> Write(const std::filesystem::path& path, std::string_view data,
                         unsigned permissions, std::string_view pattern);

// The whole content of a file, with errors in the same words as Write's.
base::Result<std::string> ReadFile(const std::filesystem::path& path);

}  // namespace talvor::safefile
