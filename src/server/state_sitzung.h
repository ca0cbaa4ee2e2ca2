// The browser session of a request, as far as the state, stream, shutdown and language routes
// need it: its id (to end its streams when it is blocked), whether its browser runs on this
// computer, and whether it may end the program.
//
// One seam: the part that knows sessions installs a source; without one a request has no
// session. amAnlagenrechner answers whether the request's client address is this computer's.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/http/request.h"
#include "base/http/response_writer.h"

namespace talvor::server {

struct AnfrageSitzung {
  std::string id;
  bool local = false;
  bool shutdown = false;
};

using SitzungsQuelle = std::function<std::optional<AnfrageSitzung>(const http::Request&)>;

// Whether the request's client address belongs to this computer (loopback).
bool amAnlagenrechner(const http::Request& r);

// 403 "permission_denied" for a session that may not end the program.
void beendenVerweigert(http::ResponseWriter& w);

}  // namespace talvor::server
