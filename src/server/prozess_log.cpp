#include "server/prozess_log.h"

#include <fmt/format.h>

#include <chrono>
#include <iterator>
#include <string>

#include "base/time.h"
#include "server/prozess_log_zugriffe.h"

namespace talvor::server {

ProzessLog stderrLog() {
  return [](std::string_view zeile) {
    // Every API request writes a line: the thread keeps its buffer and the prefix of the
    // current second, so the local zone (whose lookup takes a process-wide lock) is asked once
    // a second, not once a line.
    thread_local int64_t sekunde = -1;
    thread_local std::string text;
    thread_local size_t praefix = 0;
    const int64_t jetzt = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    if (jetzt != sekunde) {
      sekunde = jetzt;
      // The crash log's layout: year/month/day hour:minute:second in the local zone.
      const base::Civil c = base::civil(base::Time::fromUnix(jetzt).local());
      text.clear();
      fmt::format_to(std::back_inserter(text), "{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ",
                     c.year, c.month, c.day, c.hour, c.minute, c.second);
      praefix = text.size();
    }
    text.resize(praefix);
    text.append(zeile).push_back('\n');
    if (istZugriffszeile(zeile) && zugriffeNichtImTerminal())
      zugriffAusgabeSchreiben(text);
    else
      fehlerAusgabeSchreiben(text);
  };
}

bool istZugriffszeile(std::string_view zeile) {
  const size_t leer = zeile.find(' ');
  if (leer == std::string_view::npos || leer == 0) return false;
  for (char c : zeile.substr(0, leer))
    if (c < 'A' || c > 'Z') return false;
  const std::string_view pfad = zeile.substr(leer + 1);
  return pfad.starts_with("/api/") && pfad.find(' ') == std::string_view::npos;
}

}  // namespace talvor::server
