// One raw HTTP exchange over loopback for the server's real-HTTP tests.
#pragma once

#include <array>
#include <chrono>
#include <string>

#include "base/net/conn.h"

namespace talvor::server {

// Sends `kopf` (a whole request) on a fresh connection and reads the answer until the server
// closes it; a failure to connect or write comes back as its text.
inline std::string anfrage(const std::string& adresse, const std::string& kopf) {
  base::Result<net::ConnPtr> c = net::dial(adresse, std::chrono::seconds(5));
  if (!c) return "dial: " + c.error().message();
  if (!(*c)->write(kopf)) return "write failed";
  std::string antwort;
  std::array<char, 4096> buf;
  while (true) {
    base::Result<size_t> n = (*c)->read(buf);
    if (!n) break;
    antwort.append(buf.data(), *n);
  }
  return antwort;
}

}  // namespace talvor::server
