#include "server/prozess_log.h"

#include <cstdio>
#include <string>

#include "base/format.h"
#include "base/time.h"

namespace talvor::server {

ProzessLog stderrLog() {
  return [](std::string_view zeile) {
    // The crash log's layout: year/month/day hour:minute:second in the local zone.
    const base::Civil c = base::civil(base::nowSystem());
    std::string text = base::sprintf("%04d/%02d/%02d %02d:%02d:%02d %s\n", c.year, c.month, c.day,
                                     c.hour, c.minute, c.second, zeile);
    // One write per line keeps lines of concurrent tasks whole.
    std::fwrite(text.data(), 1, text.size(), stderr);
  };
}

}  // namespace talvor::server
