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

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace talvor::safefile {

base::Result<void> Write(const std::filesystem::path& path, std::string_view data,
                         unsigned permissions, std::string_view pattern);

// Makes the folder a settings file goes into, parents included, with mode 0755 when it does
// not exist yet; an existing one is left as it is. Error: "mkdir <folder>: <reason>".
base::Result<void> OrdnerAnlegen(const std::filesystem::path& ordner);

// The whole content of a file, with errors in the same words as Write's.
base::Result<std::string> ReadFile(const std::filesystem::path& path);

// An exclusive advisory lock between programs on the lock file `path` (created with mode 0644
// when missing, never removed), held until the object goes. Nehmen waits for a lock another
// program holds at most `hoechstens`; then, or when the file cannot be opened, it fails with
// the cause in Write's words, and the caller goes on without the lock. Not for use between
// threads of one program: serialise those yourself.
class Dateisperre {
 public:
  static base::Result<Dateisperre> Nehmen(const std::filesystem::path& path,
                                          std::chrono::milliseconds hoechstens);
  Dateisperre(Dateisperre&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Dateisperre& operator=(Dateisperre&&) = delete;
  Dateisperre(const Dateisperre&) = delete;
  ~Dateisperre();

 private:
  explicit Dateisperre(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace talvor::safefile
