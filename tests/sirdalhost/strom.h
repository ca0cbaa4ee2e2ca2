// An event stream of the running program read over a plain socket, for the program tests.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "base/net/conn.h"

namespace talvor::sirdalhost {

// An open stream of the program and what arrived on it.
struct Strom {
  net::ConnPtr c;
  std::string gelesen;
  size_t pos = 0;

  static Strom oeffnen(const std::string& port, const std::string& pfad) {
    Strom s;
    base::Result<net::ConnPtr> c = net::dial("127.0.0.1:" + port, std::chrono::seconds(5));
    if (!c) return s;
    s.c = *c;
    (void)s.c->write("GET " + pfad + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return s;
  }
  // The data of the next frame of `event` that `passt` accepts, within `frist`.
  std::optional<json::Value> naechstes(std::string_view event,
                                       const std::function<bool(const json::Value&)>& passt,
                                       std::chrono::milliseconds frist) {
    const std::string marke = "event: " + std::string(event) + "\ndata: ";
    const base::Time ende = base::realClock().now().add(frist);
    std::array<char, 8192> puffer;
    while (c) {
      const size_t p = gelesen.find(marke, pos);
      const size_t e = p == std::string::npos ? p : gelesen.find("\n\n", p);
      if (e != std::string::npos) {
        pos = e + 2;
        json::Value v;
        if (json::unmarshal(gelesen.substr(p + marke.size(), e - p - marke.size()), v) && passt(v))
          return v;
        continue;
      }
      if (!base::realClock().now().before(ende)) return std::nullopt;
      c->setReadDeadline(ende);
      base::Result<size_t> n = c->read(puffer);
      if (!n) return std::nullopt;
      gelesen.append(puffer.data(), *n);
    }
    return std::nullopt;
  }
};

}  // namespace talvor::sirdalhost
