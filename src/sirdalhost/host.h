// The server host of the process: chooses the listen address, makes sure only one instance
// serves, creates the server core with a fresh admin token, serves HTTP and closes it all in
// order at the end.
//
// Start (or startAt) leaves the host in one of these states for good:
//   serving          Owned(), a core; StartError() set later only when serving fails;
//   port busy        not owned, StartError() "Der Port %s ist belegt: %w%s", no core;
//   second start     not owned, Zweitstart(): the running instance brought its window forward;
//   viewer           not owned, no error: an instance runs there but did not come forward.
// The host's own route POST /api/sirdal/fenster-vorholen is answered in front of the server's
// whole chain, and only for requests from this computer.
//
// Thread safety: every accessor may be called from any thread. Close() may be called more
// than once; each call writes the pending project state again and stops the HTTP server
// within the context's deadline, then joins the serving task.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/config_dir.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http/handler.h"
#include "base/http/server.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "server/prozess_log.h"
#include "server/server.h"
#include "server/sirdal/betrieb.h"

namespace talvor::sirdalhost {

inline constexpr std::string_view kLokalesPraefix = "http://127.0.0.1:";

// What the host takes from its surroundings. Empty members mean the real thing.
struct HostUmgebung {
  std::vector<std::string> argumente;  // the command line without the program name
  base::EnvLookup env;                 // the process environment
  server::ProzessLog prozessLog;       // standard error
  // Makes the server core; server::NewWithSirdalAdminToken when empty.
  std::function<std::unique_ptr<server::Server>(
      std::string_view appVersion, std::string_view httpAddr, std::string_view adminToken)>
      kernBauen;
  // Called once, right after the listener is bound and before anything else of the serving host
  // is made: only a start that serves sets up what belongs to the serving process (the crash
  // log), so a second start leaves the running instance's files alone.
  std::function<void()> beimDienen;
};

class Host {
 public:
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  std::string URL() const TALVOR_EXCLUDES(mu_);
  std::string Addr() const TALVOR_EXCLUDES(mu_);
  std::string AdminToken() const TALVOR_EXCLUDES(mu_);
  bool Owned() const TALVOR_EXCLUDES(mu_);
  bool Zweitstart() const TALVOR_EXCLUDES(mu_);
  std::optional<base::Error> StartError() const TALVOR_EXCLUDES(mu_);
  // Closed once when a shutdown is requested.
  base::Chan<base::Unit> ShutdownRequested() const { return shutdownRequested_; }
  // The core, or null when this process does not serve.
  server::Server* kern() const TALVOR_EXCLUDES(mu_);

  // The core's state-change signal; the nil channel without a core.
  base::Chan<base::Unit> StateGeaendert() const TALVOR_EXCLUDES(mu_);
  // Tells every open browser that the program ends (when there is a core).
  void BeendenAnkuendigen() TALVOR_EXCLUDES(mu_);
  // Hands the window's file dialog to the core, when there is one.
  void SetNativeFilePicker(server::SirdalBetrieb::FilePicker picker) TALVOR_EXCLUDES(mu_);
  // The callback that brings the window to the front (set by the window once it runs).
  void SetFensterVorholen(std::function<void()> callback) TALVOR_EXCLUDES(mu_);

  base::Result<void> Close(const base::Context& ctx) TALVOR_EXCLUDES(mu_);
  void requestShutdown();

  // The host's wrapper around the server's chain.
  http::Handler routenMitSchale(http::Handler kette);

 private:
  friend std::unique_ptr<Host> startAt(std::string_view, std::string_view, HostUmgebung);
  Host() = default;
  void log(std::string_view zeile) const;

  // Taken alone: the host never holds it while it calls out.
  mutable base::Mutex mu_{"host", 50, base::LockKind::alone};
  std::string addr_ TALVOR_GUARDED_BY(mu_);
  std::string url_ TALVOR_GUARDED_BY(mu_);
  bool owned_ TALVOR_GUARDED_BY(mu_) = false;
  std::optional<base::Error> startErr_ TALVOR_GUARDED_BY(mu_);
  std::string adminToken_ TALVOR_GUARDED_BY(mu_);
  bool zweitstart_ TALVOR_GUARDED_BY(mu_) = false;
  std::function<void()> fensterVorholen_ TALVOR_GUARDED_BY(mu_);

  // Set while startAt runs, before anyone else holds the host; fixed afterwards.
  server::ProzessLog prozessLog_;
  std::unique_ptr<server::Server> core_;
  std::unique_ptr<http::Server> server_;
  base::Chan<base::Unit> shutdownRequested_ = base::Chan<base::Unit>::make(0);
  base::TaskGroup serving_;
};

// Chooses the address (command line, environment, default), starts the host and, when it
// serves, runs the server's start-up steps in their order.
std::unique_ptr<Host> Start(std::string_view appVersion, HostUmgebung u = {});
std::unique_ptr<Host> startAt(std::string_view address, std::string_view appVersion,
                              HostUmgebung u = {});

// The port of "host:port" or ":port"; "7061" when there is none.
std::string portFromAddress(std::string_view address);
// 32 random bytes, URL-safe Base64 without padding (43 characters).
base::Result<std::string> newAdminToken();

}  // namespace talvor::sirdalhost
