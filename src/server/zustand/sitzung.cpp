#include "server/zustand/sitzung.h"

#include "server/zugriff/zugriff.h"
#include "server/zugriff/klient.h"

namespace talvor::server {

std::optional<BrowserSession> sitzungDerAnfrage(const http::Request& r) {
  return currentBrowserSession(r);
}

// The session guard's rule: an address alone would count a page reached under a foreign name
// (DNS rebinding) as this computer.
bool amAnlagenrechner(const http::Request& r) { return lokalerBrowser(r); }

}  // namespace talvor::server
