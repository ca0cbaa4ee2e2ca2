#include "server/prozess_log.h"

#include <cstdio>
#include <string>

#include "base/format.h"
#include "base/time.h"

namespace talvor::server {

ProzessLog stderrLog() {
  return [](std::string_view zeile) {
    base::Time jetzt = base::nowSystem();
    std::string text =
        base::sprintf("%s %s %s\n", base::formatDate(jetzt), base::formatClock(jetzt), zeile);
    // One write per line keeps lines of concurrent tasks whole.
    std::fwrite(text.data(), 1, text.size(), stderr);
  };
}

}  // namespace talvor::server
