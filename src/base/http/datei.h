// Sending a file from disk as Go's http.ServeFile does for a plain file: the content type from
// the name's extension, Last-Modified from the file's time, If-Modified-Since answered with 304,
// one byte range answered with 206 (several ranges, or one that does not parse, get the whole
// file; one outside the file gets 416), HEAD without a body. Headers the caller set before
// (Cache-Control, say) are kept.
#pragma once

#include <string>
#include <string_view>

#include "base/http/request.h"
#include "base/http/response_writer.h"

namespace talvor::http {

// The content type of a file name's extension ("application/octet-stream" when unknown).
std::string_view inhaltsTypFuer(std::string_view name);

// Answers with the file at `pfad`; a file that cannot be read gives 404.
void serveFile(ResponseWriter& w, const Request& r, const std::string& pfad);

}  // namespace talvor::http
