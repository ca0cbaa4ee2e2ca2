/*
 * Turns the answer computed by webAntwort into calls on the HTTP response writer: the handler
 * collects the request's parts, asks for the answer, then writes headers, status and body in that
 * order.
 */
#include "webui/web_handler.h"

#include "webui/web_antwort.h"

namespace talvor::webui {

http::Handler webHandler(const Webdateien& dateien) {
  return [&dateien](http::ResponseWriter& w, http::Request& r) {
    // WebAnfrage holds nothing but views, so the header values sit in locals that outlive the call
    // below.
    std::string acceptEncoding = r.header.get("Accept-Encoding");
    std::string ifNoneMatch = r.header.get("If-None-Match");
    std::string ifMatch = r.header.get("If-Match");
    std::string range = r.header.get("Range");
    std::string ifRange = r.header.get("If-Range");
    WebAntwort a = webAntwort(dateien, {.methode = r.method,
                                        .pfad = r.url.path,
                                        .rohQuery = r.url.rawQuery,
                                        .acceptEncoding = acceptEncoding,
                                        .ifNoneMatch = ifNoneMatch,
                                        .ifMatch = ifMatch,
                                        .range = range,
                                        .ifRange = ifRange});
    http::Header& kopf = w.header();
    for (const auto& [name, werte] : a.kopf) {
      // Deleting first makes the answer's values replace what the writer already held under this
      // name, while a header with several values keeps them.
      kopf.del(name);
      for (const std::string& wert : werte) kopf.add(name, wert);
    }
    w.writeHeader(a.status);
    // A client that went away only ends this answer.
    // The embedded bytes go to the connection as they are, never copied per answer.
    if (!a.koerper.empty()) (void)w.writeShared(http::SharedBytes{nullptr, a.koerper});
  };
}

}  // namespace talvor::webui
