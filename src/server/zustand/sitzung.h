// The browser session of a request, as the state, stream, shutdown and language routes see it.
//
// The session guard puts the session into each guarded request; the parts read it through a
// SitzungsQuelle (currentBrowserSession unless a test installs another). amAnlagenrechner
// answers whether the request comes from this computer, by the session guard's rule.
#pragma once

#include <functional>
#include <optional>

#include "base/http/request.h"
#include "server/zugriff/sitzung.h"

namespace talvor::server {

using SitzungsQuelle = std::function<std::optional<BrowserSession>(const http::Request&)>;

// currentBrowserSession.
std::optional<BrowserSession> sitzungDerAnfrage(const http::Request& r);

// Whether the request comes from a browser on this computer: a client address of this computer
// and a Host that names it.
bool amAnlagenrechner(const http::Request& r);

}  // namespace talvor::server
