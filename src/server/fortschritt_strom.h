// The progress stream of a long job: polls the job's record every 200 ms (the first time at
// once) and sends it as a "progress" frame whenever its change counter moved; ends after the
// record that says the job is done, or when the client goes away. A client that comes after
// the end gets the final record once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"

namespace talvor::server {

struct fortschrittStand {
  int64_t seq = 0;
  bool done = false;
  std::string json;
};

// Opens the event stream itself.
void fortschrittStreamen(http::ResponseWriter& w, http::Request& r, base::Clock& clock,
                         const std::function<fortschrittStand()>& stand);

}  // namespace talvor::server
