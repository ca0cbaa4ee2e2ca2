// Writing "access.json" on POSIX systems: temporary file, flush, rename, folder flush.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/format.h"
#include "base/gcc_restrict.h"
#include "base/strings.h"
#include "server/zugriff/sitzung.h"

namespace talvor::server {

namespace {

base::Error pfadFehler(std::string_view op, const std::string& pfad, int err) {
  return base::Error(base::sprintf("%s %s: %s", op, pfad, base::errnoText(err)));
}

}  // namespace

// Writes the bytes to `tmp` (owner only), flushes them to disk and renames onto `ziel`, then
// flushes the folder. The flush before the rename keeps a power loss from leaving an empty
// file in place of the settings.
// -Wrestrict in the Release build: a GCC 12 false positive (GCC bugs 105329, 105651).
TALVOR_GCC_RESTRICT_FEHLALARM_BEGIN
base::Result<void> accessDateiSchreiben(const std::string& ziel, const std::string& tmp,
                                        std::string_view bytes) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(pfadFehler("open", tmp, errno));
  ::fchmod(fd, 0600);
  size_t geschrieben = 0;
  while (geschrieben < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + geschrieben, bytes.size() - geschrieben);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return base::fail(pfadFehler("write", tmp, e));
    }
    geschrieben += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return base::fail(pfadFehler("sync", tmp, e));
  }
  if (::close(fd) != 0) return base::fail(pfadFehler("close", tmp, errno));
  if (::rename(tmp.c_str(), ziel.c_str()) != 0)
    return base::fail(
        base::Error(base::sprintf("rename %s %s: %s", tmp, ziel, base::errnoText(errno))));
  std::string ordner = std::filesystem::path(ziel).parent_path().string();
  if (ordner.empty()) ordner = ".";
  int dfd = ::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}
TALVOR_GCC_RESTRICT_FEHLALARM_END

}  // namespace talvor::server
