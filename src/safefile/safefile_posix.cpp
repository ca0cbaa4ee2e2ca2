#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/crypto.h"
#include "base/format.h"
#include "base/gcc_restrict.h"
#include "base/strings.h"
#include "safefile/safefile.h"

namespace talvor::safefile {

namespace {

using base::errnoText;

// os.PathError: "<op> <path>: <cause>".
base::Error pathError(std::string_view op, const std::string& path, int err) {
  return base::Error(std::string(op) + " " + path + ": " + errnoText(err));
}

// The random part of a temporary name: a decimal number, as Go writes it.
std::string randomPart() {
  uint32_t v = 0;
  if (auto b = base::randomBytes(sizeof v)) {
    std::memcpy(&v, b->data(), sizeof v);
  } else {
    // Exclusive creation makes any name safe; the fallback only has to vary.
    static std::atomic<uint32_t> counter{0};
    v = static_cast<uint32_t>(getpid()) * 2654435761u + ++counter;
  }
  return std::to_string(v);
}

struct Temp {
  int fd = -1;
  std::string name;
};

// os.CreateTemp: a new file dir/prefix<random>suffix, created exclusively with mode 0600.
base::Result<Temp> createTemp(const std::string& dir, std::string_view pattern) {
  if (pattern.find('/') != std::string_view::npos)
    return base::fail(std::string("createtemp ") + std::string(pattern) +
                      ": pattern contains path separator");
  const size_t star = pattern.rfind('*');
  const std::string prefix =
      dir + (dir.ends_with('/') ? "" : "/") +
      std::string(star == std::string_view::npos ? pattern : pattern.substr(0, star));
  const std::string suffix(star == std::string_view::npos ? "" : pattern.substr(star + 1));
  for (int attempt = 0; attempt < 10000; ++attempt) {
    Temp t;
    t.name = prefix + randomPart() + suffix;
    t.fd = ::open(t.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (t.fd >= 0) return t;
    if (errno != EEXIST) return base::fail(pathError("open", t.name, errno));
  }
  return base::fail("createtemp " + prefix + "*" + suffix + ": file already exists");
}

base::Result<void> writeAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(pathError("write", name, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Makes the folder's entries (the rename) durable.
base::Result<void> syncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::fail(pathError("open", dir, errno));
  base::Result<void> r;
  if (::fsync(fd) != 0) r = base::fail(pathError("sync", dir, errno));
  ::close(fd);
  return r;
}

}  // namespace

// -Wrestrict in the Release build: a GCC 12 false positive (GCC bugs 105329, 105651).
TALVOR_GCC_RESTRICT_FEHLALARM_BEGIN
base::Result<void> Write(const std::filesystem::path& path, std::string_view data,
                         unsigned permissions, std::string_view pattern) {
  const std::string target = path.string();
  // The system calls would cut the path at a NUL and write another file.
  if (target.find('\0') != std::string::npos || pattern.find('\0') != std::string_view::npos)
    return base::fail(pathError("open", target, EINVAL));
  std::string dir = path.parent_path().string();
  if (dir.empty()) dir = ".";

  auto t = createTemp(dir, pattern);
  if (!t) return base::fail(t.error());
  // Every failure before the rename closes and removes the temporary file.
  const auto abandon = [&](base::Error e, bool open) {
    if (open) ::close(t->fd);
    ::unlink(t->name.c_str());
    return base::fail(std::move(e));
  };
  if (::fchmod(t->fd, static_cast<mode_t>(permissions & 07777)) != 0)
    return abandon(pathError("chmod", t->name, errno), true);
  if (auto w = writeAll(t->fd, data, t->name); !w) return abandon(w.error(), true);
  if (::fsync(t->fd) != 0) return abandon(pathError("sync", t->name, errno), true);
  if (::close(t->fd) != 0) return abandon(pathError("close", t->name, errno), false);
  if (::rename(t->name.c_str(), target.c_str()) != 0)
    return abandon(base::Error("rename " + t->name + " " + target + ": " + errnoText(errno)),
                   false);
  // The temporary name is gone with the rename; removing it again could only hit a file that
  // someone else created under that name since.

  // The target already holds the new content here; a failing folder flush only means the
  // rename might not survive a power loss, which the caller learns from the error.
  return syncDir(dir);
}
TALVOR_GCC_RESTRICT_FEHLALARM_END

base::Result<void> OrdnerAnlegen(const std::filesystem::path& ordner) {
  std::error_code ec;
  if (std::filesystem::exists(ordner, ec)) return {};
  std::filesystem::create_directories(ordner, ec);
  if (ec) return base::fail(base::sprintf("mkdir %s: %s", ordner.string(), ec.message()));
  std::filesystem::permissions(ordner, std::filesystem::perms(0755), ec);
  return {};
}

base::Result<std::string> ReadFile(const std::filesystem::path& path) {
  const std::string name = path.string();
  if (name.find('\0') != std::string::npos) return base::fail(pathError("open", name, EINVAL));
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(pathError("open", name, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return base::fail(pathError("read", name, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

base::Result<Dateisperre> Dateisperre::Nehmen(const std::filesystem::path& path,
                                             std::chrono::milliseconds hoechstens) {
  const std::string name = path.string();
  if (name.find('\0') != std::string::npos) return base::fail(pathError("open", name, EINVAL));
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return base::fail(pathError("open", name, errno));
  const auto ende = std::chrono::steady_clock::now() + hoechstens;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Dateisperre(fd);
    const int err = errno;
    if ((err != EWOULDBLOCK && err != EINTR) || std::chrono::steady_clock::now() >= ende) {
      ::close(fd);
      return base::fail(pathError("flock", name, err));
    }
    // Another program writes; its turn is a single file write.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Dateisperre::~Dateisperre() {
  // Closing the descriptor lets the lock go.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace talvor::safefile
