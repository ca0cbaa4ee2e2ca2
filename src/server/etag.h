// Entity tags of the server's answers.
//
// Two forms: the content ETag ("<16 hex digits>" of the SHA-256 of the body, quotes included),
// which changes with any byte of the body, and the revision ETag ("<prefix>-<start ns>-<rev>"),
// which holds the process's start time so that a tag handed out before a restart never
// matches afterwards. etagPasst is the one If-None-Match / If-Match test every handler uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/time.h"

namespace talvor::server {

// The first 8 bytes of SHA-256 of the body as 16 lower-case hex digits, in double quotes.
std::string inhaltsETag(std::string_view body);

// The revision ETag for a server started at `started`.
std::string revisionsETag(std::string_view prefix, base::Time started, int64_t revision);

// Whether an If-None-Match or If-Match header value names the ETag: blanks trimmed; empty never
// matches; "*" matches anything; otherwise any comma-separated entry, trimmed and without a
// leading "W/", equal to the ETag byte for byte (quotes included).
bool etagPasst(std::string_view header, std::string_view etag);

}  // namespace talvor::server
