// The server's real-HTTP tests: its routes behind the HTTP transport on 127.0.0.1 with a free
// port, quiet surroundings for the server, and one raw HTTP exchange over loopback.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/http/server.h"
#include "base/json.h"
#include "base/net/conn.h"
#include "base/task_group.h"
#include "base/text_trim.h"
#include "project/fixtures.h"
#include "server/server.h"
#include "server/zustand/stroeme.h"

namespace talvor::server {

// A loopback address of the running test's own, "127.<a>.<x>.1" with x from the test's name: a
// fake bound to a fixed port (a bootloader's, say) must not meet the same fake of a test that
// ctest runs beside it.
inline std::string eigeneLoopback(int a) {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  return "127." + std::to_string(a) + "." + std::to_string(1 + std::hash<std::string>{}(name) % 250) +
         ".1";
}

// A configuration folder of the test process's own, so a server without one given writes its
// default project there and not into the current folder.
inline const std::string& stillerKonfigOrdner() {
  static const project::testing::TempOrdner ordner;
  return ordner.pfad();
}

// Surroundings that print nothing, read no real project and see the environment `env` gives
// (none by default), with a configuration folder of the process's own where it names none.
inline ServerUmgebung stilleUmgebung(base::EnvLookup env = {}) {
  ServerUmgebung u;
  u.env = [env = std::move(env)](std::string_view name) {
    std::string wert = env ? env(name) : std::string();
    if (wert.empty() && name == "XDG_CONFIG_HOME") return stillerKonfigOrdner();
    return wert;
  };
  u.prozessLog = [](std::string_view) {};
  u.bau = baustandFuer("1.0.2", "dev");
  u.laden = [](std::string_view, base::Time) {
    return base::Result<project::File>(base::fail("kein Projekt"));
  };
  // Nothing reaches beyond the test's own addresses: no adapters, no limited broadcast.
  u.netz = nurAdapter({});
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

// One request with the administrator's key of the fixtures ("geheim", or the one given): head
// and body, the connection closed after the answer unless `schliessen` is false.
inline std::string adminAnfrage(std::string_view methode, std::string_view pfad,
                                std::string_view body = "", bool schliessen = true,
                                std::string_view schluessel = "geheim") {
  std::string k = std::string(methode) + " " + std::string(pfad) +
                  " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: " + std::string(schluessel) +
                  "\r\n";
  k += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (schliessen) k += "Connection: close\r\n";
  return k + "\r\n" + std::string(body);
}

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

// Reads from `c` until `text` has arrived in `gelesen` (true), or `frist` passed, or the server
// closed.
inline bool lesenBis(net::Conn& c, std::string& gelesen, std::string_view text,
                     base::Duration frist = std::chrono::seconds(5)) {
  c.setReadDeadline(base::realClock().now().add(frist));
  std::array<char, 8192> buf;
  while (gelesen.find(text) == std::string::npos) {
    base::Result<size_t> n = c.read(buf);
    if (!n) return false;
    gelesen.append(buf.data(), *n);
  }
  return true;
}

// An open event stream and what arrived on it.
struct SseStrom {
  net::ConnPtr c;
  std::string gelesen;
  size_t pos = 0;
  // The data of the next frame of `event`, as JSON; nothing when none came within `frist`.
  std::optional<json::Value> naechstes(std::string_view event,
                                       base::Duration frist = std::chrono::seconds(5)) {
    const std::string marke = "event: " + std::string(event) + "\ndata: ";
    for (;;) {
      size_t p = gelesen.find(marke, pos);
      size_t e = p == std::string::npos ? p : gelesen.find("\n\n", p);
      if (e != std::string::npos) {
        pos = e + 2;
        json::Value v;
        if (!json::unmarshal(gelesen.substr(p + marke.size(), e - p - marke.size()), v))
          return std::nullopt;
        return v;
      }
      // What came before the deadline stays for the next call.
      std::string neu;
      const bool ganz = lesenBis(*c, neu, "\n\n", frist);
      gelesen += neu;
      if (!ganz) return std::nullopt;
    }
  }
};

// Sends the request `kopf` (kept open) on a fresh connection to read its stream.
inline SseStrom sseOeffnen(const std::string& adresse, const std::string& kopf) {
  SseStrom s;
  auto c = net::dial(adresse, std::chrono::seconds(5));
  EXPECT_TRUE(c);
  if (!c) return s;
  s.c = *c;
  (void)s.c->write(kopf);
  return s;
}

// Bytes of a datagram written as numbers.
inline std::string rohBytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// Waits up to 5 s for the stream multiplexer to hold `n` connections.
inline bool verbindungenWerden(Server& s, size_t n) {
  for (int i = 0; i < 500; ++i) {
    if (s.stroeme().mux()->verbindungen() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// One answer taken apart: status, headers (names in lower case) and the body, chunked framing
// undone.
struct Antwort {
  int status = 0;
  std::map<std::string, std::string> kopf;
  std::string body;

  json::Value json() const {
    json::Value v;
    EXPECT_TRUE(json::unmarshal(body, v)) << body;
    return v;
  }
  std::string code() const {
    const json::Value v = json();
    const json::Value* c = v.find("code");
    return c && c->isString() ? c->asString() : "";
  }
};

inline Antwort zerlegen(const std::string& roh) {
  Antwort a;
  const size_t kopfEnde = roh.find("\r\n\r\n");
  if (roh.size() < 12 || kopfEnde == std::string::npos) return a;
  a.status = std::stoi(roh.substr(9, 3));
  size_t pos = roh.find("\r\n") + 2;
  while (pos < kopfEnde) {
    const size_t ende = roh.find("\r\n", pos);
    const std::string zeile = roh.substr(pos, ende - pos);
    const size_t dp = zeile.find(':');
    std::string name = zeile.substr(0, dp);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    a.kopf[name] = std::string(base::trimSpace(zeile.substr(dp + 1)));
    pos = ende + 2;
  }
  std::string rest = roh.substr(kopfEnde + 4);
  if (a.kopf["transfer-encoding"] != "chunked") {
    a.body = std::move(rest);
    return a;
  }
  size_t p = 0;
  while (p < rest.size()) {
    const size_t zeilenEnde = rest.find("\r\n", p);
    const size_t n = std::stoul(rest.substr(p, zeilenEnde - p), nullptr, 16);
    if (n == 0) break;
    a.body += rest.substr(zeilenEnde + 2, n);
    p = zeilenEnde + 2 + n + 2;
  }
  return a;
}

}  // namespace talvor::server
