// The standard-error descriptor on POSIX systems.
#include <unistd.h>

#include <cerrno>

#include "server/prozess_log.h"

namespace talvor::server {

void fehlerAusgabeSchreiben(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace talvor::server
