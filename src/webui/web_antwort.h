// The answer for one request of the browser application's file tree, as a value: status,
// headers and a body view. webHandler (web_handler.h) writes it as the HTTP answer; keeping the
// rules here lets them be read and tested apart from the transport.
//
// The rules: Cache-Control from webAssetCacheControl; a gzip copy, when there is one and the
// browser accepts gzip, with "Content-Encoding: gzip" and the "-gz" ETag; otherwise the plain
// file with its ETag where the answer is revalidated ("no-cache"). "Vary: Accept-Encoding"
// wherever a gzip copy exists. If-None-Match and If-Match are checked against the ETag (304 or
// 412), a single byte range gives 206 (several ranges are answered with the whole file), a
// folder path serves its index.html, ".../index.html" redirects to the folder, a missing file
// gives 404. Folders without index.html are not listed (404). HEAD gets no body.
#pragma once

#include <string>
#include <string_view>

#include "base/http/header.h"
#include "webui/webdateien.h"

namespace talvor::webui {

// "no-cache" for a path without extension or ending in "/", and for the usual static types;
// "no-store" for any other extension.
std::string webAssetCacheControl(std::string_view pfad);

struct WebAnfrage {
  std::string_view methode{};
  std::string_view pfad{};      // the URL's decoded path, "/" at the front
  std::string_view rohQuery{};  // the URL's query without "?"
  // First value of the request headers that matter.
  std::string_view acceptEncoding{}, ifNoneMatch{}, ifMatch{}, range{}, ifRange{};
};

struct WebAntwort {
  int status = 200;
  http::Header kopf;
  std::string_view koerper;  // lives as long as the Webdateien (or is a fixed text)
};

WebAntwort webAntwort(const Webdateien& dateien, const WebAnfrage& anfrage);

}  // namespace talvor::webui
