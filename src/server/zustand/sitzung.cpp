#include "server/zustand/sitzung.h"

#include "server/zugriff/zugriff.h"
#include "server/zugriff/klient.h"

namespace talvor::server {

std::optional<BrowserSession> sitzungDerAnfrage(const http::Request& r) {
  return currentBrowserSession(r);
}

bool amAnlagenrechner(const http::Request& r) { return isLocalClientIP(requestIP(r)); }

}  // namespace talvor::server
