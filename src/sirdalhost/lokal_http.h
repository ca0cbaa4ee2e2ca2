// A small HTTP/1.1 client for this computer only: the host asks a running instance of the
// program on the loopback address whether it serves and to bring its window to the front.
//
// One request per connection ("Connection: close"); the whole exchange (dial, send, answer)
// must end within the given time and before the caller's context ends (its cancellation aborts
// the exchange at once), and the answer is read up to a size limit. A URL whose host is not a
// loopback address is refused without any traffic: the client never leaves this computer. Safe
// to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http/header.h"
#include "base/time.h"

namespace talvor::sirdalhost {

struct LokaleAnfrage {
  std::string methode = "GET";
  std::string url;  // "http://127.0.0.1:7061/api/state"
  std::vector<std::pair<std::string, std::string>> kopf{};
  std::string koerper{};
  base::Duration zeit = std::chrono::seconds(1);  // for the whole exchange
  size_t grenze = 16 << 20;                       // at most this many answer bytes are read
};

struct LokaleAntwort {
  int status = 0;
  http::Header kopf;
  std::string koerper;  // with the transfer framing (chunks) removed
};

base::Result<LokaleAntwort> lokalAbrufen(const LokaleAnfrage& anfrage,
                                         const base::Context& ctx = base::Context::background());

}  // namespace talvor::sirdalhost
