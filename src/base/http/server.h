// The HTTP/1.1 server, shaped like Go's http.Server.
//
// serve(listener) accepts connections until shutdown() or close() and runs each connection in
// a task of its own (keep-alive: one request after the other on that task). The whole head of
// a request must arrive within `readHeaderTimeout` (from the accept for the first request,
// from its first byte for the later ones); a connection that does not manage is closed without
// an answer. The server reads a request's body only as far as the handler asks for it; when
// the handler leaves body bytes unread, the connection is closed after the answer instead of
// reading on. A malformed head gets 400, an oversized one 431, both with the connection closed.
//
// A request's context ends when the handler returns, when the client goes away (a watcher
// looks at the connections of running requests every 50 ms), or when the server closes the
// connection. shutdown(ctx) follows Go's Shutdown: stop accepting, close idle connections
// (those between requests, or accepted and still silent), wait for the running requests to end;
// when ctx ends first, close the remaining connections (ending their contexts) and return
// ctx's error ("context deadline exceeded"). serve() then returns the error kServerClosed
// ("http: Server closed"). close() closes everything at once. The destructor closes and joins
// every task; handlers must therefore end when their request's context ends.
#pragma once

#include <list>
#include <memory>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http/handler.h"
#include "base/mutex.h"
#include "base/net/conn.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"

namespace talvor::http {

inline constexpr base::ErrorKind kServerClosed{"http: Server closed"};

struct ServerConfig {
  Handler handler;
  base::Duration readHeaderTimeout = std::chrono::seconds(5);
  base::Clock* clock = nullptr;  // the real clock when null
};

class Server {
 public:
  explicit Server(ServerConfig config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Blocks; returns kServerClosed after shutdown() or close(), or the listener's failure.
  base::Result<void> serve(net::ListenerPtr listener);
  base::Result<void> shutdown(const base::Context& ctx);
  void close();

  struct ConnEntry;

 private:
  void serveConn(const std::shared_ptr<ConnEntry>& e);
  void watch(const base::Context& ctx);
  // Marks the connection idle (between requests); false when the server is shutting down.
  bool enterIdle(ConnEntry& e);
  void leaveIdle(ConnEntry& e);
  void forget(const std::shared_ptr<ConnEntry>& e);
  void startRequest(ConnEntry& e, base::CancelFunc cancel);
  void endRequest(ConnEntry& e);
  void closeAllLocked() TALVOR_REQUIRES(mu_);

  ServerConfig cfg_;
  base::Clock& clock_;
  base::Mutex mu_{"http.server", 1000};
  bool shuttingDown_ TALVOR_GUARDED_BY(mu_) = false;
  bool watching_ TALVOR_GUARDED_BY(mu_) = false;
  std::list<net::ListenerPtr> listeners_ TALVOR_GUARDED_BY(mu_);
  std::list<std::shared_ptr<ConnEntry>> conns_ TALVOR_GUARDED_BY(mu_);
  int running_ TALVOR_GUARDED_BY(mu_) = 0;  // requests whose handler runs
  base::Chan<base::Unit> changed_;          // a connection became idle or went away
  base::Chan<base::Unit> requestStarted_;   // wakes the watcher
  base::TaskGroup tasks_;
};

}  // namespace talvor::http
