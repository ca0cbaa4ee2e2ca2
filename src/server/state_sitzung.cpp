/*
 * Judges a request's origin by the text of its address alone, and refuses to end the program with
 * a 403 that must not be stored.
 */
#include "server/state_sitzung.h"

#include "server/antwort.h"

namespace talvor::server {

bool amAnlagenrechner(const http::Request& r) {
  std::string_view a = r.remoteAddr;
  // "ip:port" or "[ip6]:port"
  if (a.starts_with("[")) return a.starts_with("[::1]");
  return a.starts_with("127.");
}

void beendenVerweigert(http::ResponseWriter& w) {
  w.header().set("Cache-Control", "no-store");
  writeJSONError(w, 403, "permission_denied",
                 "Nur ein Browser auf dem Anlagenrechner darf Dravo-Talvor beenden.");
}

}  // namespace talvor::server
