// The standard-error descriptor on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/config_dir.h"
#include "server/prozess_log.h"
#include "server/prozess_log_zugriffe.h"

namespace talvor::server {

// A write may take only part of the bytes, so the loop drops the written front and sends the rest.
// An interrupted call is repeated; another error or a return of 0 ends it silently.
void fehlerAusgabeSchreiben(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

namespace {
void allesSchreiben(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

bool zugriffeNichtImTerminal() {
  // Decided at the first call, so a later change of the variable has no effect. The value must be
  // exactly "1".
  static const bool nicht = [] {
    const char* zeigen = std::getenv("DRAVO_ZUGRIFFE");
    return ::isatty(STDERR_FILENO) == 1 && !(zeigen && std::string_view(zeigen) == "1");
  }();
  return nicht;
}

std::string zugriffLogPfad() {
  const std::string ordner = base::configDir();
  return ordner.empty() ? std::string() : ordner + "/sirdal-zugriffe.log";
}

void zugriffAusgabeSchreiben(std::string_view bytes) {
  // Opened once, even when several threads arrive together, and kept open. A failure is remembered
  // as -1 and not tried again, so later lines are dropped.
  static const int fd = [] {
    const std::string pfad = zugriffLogPfad();
    if (pfad.empty()) return -1;
    (void)::mkdir(base::configDir().c_str(), 0700);
    return ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  }();
  if (fd >= 0) allesSchreiben(fd, bytes);
}

}  // namespace talvor::server
