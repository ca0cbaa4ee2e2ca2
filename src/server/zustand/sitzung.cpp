#include "server/state_sitzung.h"

#include "server/access.h"
#include "server/access_klient.h"

namespace talvor::server {

std::optional<BrowserSession> sitzungDerAnfrage(const http::Request& r) {
  return currentBrowserSession(r);
}

bool amAnlagenrechner(const http::Request& r) { return isLocalClientIP(requestIP(r)); }

}  // namespace talvor::server
