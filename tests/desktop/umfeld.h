// Fixtures of the window tests: a stand-in server on loopback whose answers a test decides
// (with every request it saw), and a real serving host with a fresh core.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/http/server.h"
#include "base/net/conn.h"
#include "base/task_group.h"
#include "server/projekt/lauf.h"
#include "server/server.h"
#include "sirdalhost/host.h"

namespace talvor::desktop::test {

struct Gesehen {
  std::string methode;
  std::string pfad;
  std::map<std::string, std::string> kopf;
  std::string koerper;
};

class Vertreter {
 public:
  using Antwort = std::function<void(http::ResponseWriter&, const Gesehen&)>;
  explicit Vertreter(Antwort antwort) : antwort_(std::move(antwort)) {
    // Port 0 lets the system pick a free one, so tests can run side by side. The real port is read
    // back for url().
    base::Result<net::ListenerPtr> l = net::listen("127.0.0.1:0");
    port_ = (*l)->addr().port;
    server_ = std::make_unique<
        http::Server>(http::ServerConfig{.handler = [this](http::ResponseWriter& w,
                                                           http::Request& r) {
      Gesehen g{r.method, r.url.path, {}, {}};
      for (const char* name : {"X-Dravo-Sirdal-Admin", "If-None-Match", "Cookie", "Content-Type"})
        if (r.header.has(name)) g.kopf[name] = r.header.get(name);
      // A body that cannot be read within 1 << 20 bytes, which is 1 MiB, leaves koerper empty.
      if (base::Result<std::string> b = r.body(1 << 20)) g.koerper = *b;
      {
        // The request is recorded before it is answered, so a client that has its answer will find
        // it in the list. The lock is released before antwort_ runs, so a slow answer does not
        // block gesehen().
        std::lock_guard lock(mu_);
        gesehen_.push_back(g);
      }
      antwort_(w, g);
    }});
    tasks_.go([this, l = *l](base::Context) { (void)server_->serve(l); });
  }
  ~Vertreter() {
    // Closing the server lets serve() return, so it comes before stopping the task that runs it.
    // Both happen while the members used by the handler still exist.
    server_->close();
    tasks_.stop();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy, because a request arriving later may move the elements of the vector.
  std::vector<Gesehen> gesehen() {
    std::lock_guard lock(mu_);
    return gesehen_;
  }
  std::vector<std::string> pfade() {
    std::vector<std::string> p;
    // Takes no lock of its own: gesehen() does, and a std::mutex must not be locked twice by one
    // thread.
    for (const Gesehen& g : gesehen()) p.push_back(g.methode + " " + g.pfad);
    return p;
  }

 private:
  Antwort antwort_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<Gesehen> gesehen_;
  std::unique_ptr<http::Server> server_;
  base::TaskGroup tasks_;
};

// A host serving on a free loopback port with a fresh core (default project), gate open.
using ProjektLaden = std::function<base::Result<project::File>(std::string_view, base::Time)>;

// `adresse` "0.0.0.0:0" for a test with a second computer; `laden` gives the project.
inline std::unique_ptr<sirdalhost::Host> echterHost(std::string konfigOrdner = "",
                                                    std::string adresse = "127.0.0.1:0",
                                                    ProjektLaden laden = {}) {
  sirdalhost::HostUmgebung u;
  u.env = [](std::string_view) { return std::string(); };
  u.prozessLog = [](std::string_view) {};
  u.kernBauen = [konfigOrdner, laden = std::move(laden)](
                    std::string_view version, std::string_view addr, std::string_view token) {
    server::ServerUmgebung s;
    // The core sees one variable, the config folder, and an empty text for others, so the
    // environment of the person running the tests has no influence.
    s.env = [konfigOrdner](std::string_view name) {
      return name == "XDG_CONFIG_HOME" ? konfigOrdner : std::string();
    };
    s.prozessLog = [](std::string_view) {};
    s.netz = server::nurAdapter({});
    // Without a loader the load fails on purpose, and the core goes on with its default project.
    s.laden = laden ? laden : [](std::string_view, base::Time) {
      return base::Result<project::File>(base::fail("kein Projekt"));
    };
    return std::make_unique<server::Server>(version, addr, token, std::move(s));
  };
  std::unique_ptr<sirdalhost::Host> h = sirdalhost::startAt(adresse, "1.0.2", std::move(u));
  // The core may be absent, hence the check.
  if (h->kern()) h->kern()->projektLauf().ProjektSteht();
  return h;
}

inline void schliessen(sirdalhost::Host& host) {
  // Closing gets at most three seconds, so a hanging connection cannot hold up the test run. The
  // context is cancelled afterwards to release its timer.
  auto [ctx, cancel] =
      base::withTimeout(base::Context::background(), std::chrono::seconds(3), base::realClock());
  (void)host.Close(ctx);
  cancel();
}

}  // namespace talvor::desktop::test
