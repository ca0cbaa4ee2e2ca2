// The process log: standard error (the host redirects it to its crash log when it is not a
// terminal), each line prefixed with the local date and time. Lines that only the developer
// needs go here; what the operator should see goes through Server::logf into the log ring too.
// The server hands its lines over with their control characters escaped (base::escapeControl),
// so a request path or another text from outside can neither forge a line nor put a NUL into
// the file; the host's own messages may span lines.
#pragma once

#include <functional>
#include <string_view>

namespace talvor::server {

// Writes one line to the process log (a test may put its own sink into the server).
using ProzessLog = std::function<void(std::string_view zeile)>;

// The process log on standard error.
ProzessLog stderrLog();

// Writes the bytes to the standard-error descriptor, in one write where the system allows, and
// without the lock of the stdio stream (which every request's log line would take).
void fehlerAusgabeSchreiben(std::string_view bytes);

}  // namespace talvor::server
