// The server's real-HTTP tests: its routes behind the HTTP transport on 127.0.0.1 with a free
// port, quiet surroundings for the server, and one raw HTTP exchange over loopback.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/http/server.h"
#include "base/net/conn.h"
#include "base/task_group.h"
#include "server/server.h"
#include "server/zustand/stroeme.h"

namespace talvor::server {

// Surroundings that print nothing, read no real project and see the environment `env` gives
// (none by default).
inline ServerUmgebung stilleUmgebung(base::EnvLookup env = {}) {
  ServerUmgebung u;
  u.env = env ? std::move(env) : [](std::string_view) { return std::string(); };
  u.prozessLog = [](std::string_view) {};
  u.bau = baustandFuer("1.0.2", "dev");
  u.laden = [](std::string_view, base::Time) {
    return base::Result<project::File>(base::fail("kein Projekt"));
  };
  return u;
}

// A listening port first (the server needs its address when it is made), then the transport
// serving a handler until `beenden`.
class EchterHttpServer {
 public:
  explicit EchterHttpServer(std::string_view wo = "127.0.0.1:0") {
    base::Result<net::ListenerPtr> l = net::listen(wo);
    EXPECT_TRUE(l) << l.error().message();
    if (!l) return;
    listener_ = *l;
    adresse_ = listener_->addr().toString();
  }
  ~EchterHttpServer() { beenden(); }
  EchterHttpServer(const EchterHttpServer&) = delete;
  EchterHttpServer& operator=(const EchterHttpServer&) = delete;

  const std::string& adresse() const { return adresse_; }

  void starten(http::Handler handler) {
    http_ = std::make_unique<http::Server>(http::ServerConfig{.handler = std::move(handler)});
    tasks_.go([this, l = listener_](base::Context) { (void)http_->serve(l); });
  }

  // Shuts the transport down within 5 s; running more than once does nothing.
  void beenden() {
    if (!http_) return;
    auto [ctx, cancel] =
        base::withTimeout(base::Context::background(), std::chrono::seconds(5), base::realClock());
    EXPECT_TRUE(http_->shutdown(ctx));
    cancel();
    tasks_.stop();
    http_.reset();
  }

 private:
  net::ListenerPtr listener_;
  std::string adresse_;
  std::unique_ptr<http::Server> http_;
  base::TaskGroup tasks_;
};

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

// Reads from `c` until `text` has arrived in `gelesen` (true), or 5 s passed, or the server
// closed.
inline bool lesenBis(net::Conn& c, std::string& gelesen, std::string_view text) {
  c.setReadDeadline(base::realClock().now().add(std::chrono::seconds(5)));
  std::array<char, 8192> buf;
  while (gelesen.find(text) == std::string::npos) {
    base::Result<size_t> n = c.read(buf);
    if (!n) return false;
    gelesen.append(buf.data(), *n);
  }
  return true;
}

// Waits up to 5 s for the stream multiplexer to hold `n` connections.
inline bool verbindungenWerden(Server& s, size_t n) {
  for (int i = 0; i < 500; ++i) {
    if (s.stroeme().mux()->verbindungen() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace talvor::server
