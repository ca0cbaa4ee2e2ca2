#include "server/prozess_log.h"

#include <fmt/format.h>

#include <iterator>
#include <string>

#include "base/time.h"

namespace talvor::server {

ProzessLog stderrLog() {
  return [](std::string_view zeile) {
    // The crash log's layout: year/month/day hour:minute:second in the local zone.
    const base::Civil c = base::civil(base::nowSystem());
    // Every API request writes a line: the thread keeps its buffer.
    thread_local std::string text;
    text.clear();
    fmt::format_to(std::back_inserter(text), "{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", c.year,
                   c.month, c.day, c.hour, c.minute, c.second);
    text.append(zeile).push_back('\n');
    fehlerAusgabeSchreiben(text);
  };
}

}  // namespace talvor::server
