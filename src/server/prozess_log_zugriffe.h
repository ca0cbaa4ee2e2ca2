// Where the request log's lines go when standard error is a terminal: the person at the terminal
// reads the start line, warnings and errors; a line per API request would bury them. Those lines
// go to "sirdal-zugriffe.log" in the configuration folder instead, unless DRAVO_ZUGRIFFE is "1".
#pragma once

#include <string>
#include <string_view>

namespace talvor::server {

// True for a line of the request log ("GET /api/state"); a slow answer's line is a warning.
bool istZugriffszeile(std::string_view zeile);

// Whether such a line is kept off standard error (a terminal, without DRAVO_ZUGRIFFE=1); asked
// once per process.
bool zugriffeNichtImTerminal();

// The access log file's path; empty when the configuration folder is unknown.
std::string zugriffLogPfad();

// Appends the bytes to the access log file, opened (truncated) at the first line; nothing when
// it cannot be opened.
void zugriffAusgabeSchreiben(std::string_view bytes);

}  // namespace talvor::server
