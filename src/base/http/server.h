// The HTTP/1.1 server, shaped like Go's http.Server.
//
// serve(listener) accepts connections until shutdown() or close() and runs each connection in
// a task of its own (keep-alive: one request after the other on that task). The whole head of
// a request must arrive within `readHeaderTimeout` (from the accept for the first request,
// from its first byte for the later ones); a connection that does not manage is closed without
// an answer. Between requests a connection may stay silent for `idleTimeout`, then it is closed.
// A body read or an answer write that makes no progress for `progressTimeout` ends the
// connection, and a failed write ends the request's context, so a stalled client holds no
// task for long, event streams included. The server reads a request's body only as far as the
// handler asks for it; when the handler leaves body bytes unread, the connection is closed
// after the answer instead of reading on. A malformed head gets 400, an oversized one 431, an
// unknown transfer coding 501, each with the connection closed.
//
// At most `maxConns` connections are open at once (0: derived from the descriptor limit, with
// room left for the program's own sockets and files); one beyond is answered 503 with a short
// text and closed. A connection whose task cannot be started (a thread limit) is closed at once
// and the server goes on; such refusals are logged at most once per second. Accept failures
// (out of descriptors) are retried after a growing pause that shutdown cuts short.
//
// A request's context ends when the handler returns, when the client goes away (one watcher
// waits on the sockets of all running requests at once, so quiet streams cost nothing), or
// when the server closes the connection. shutdown(ctx) follows Go's Shutdown: stop accepting, close
// idle connections (those between requests, or accepted and still silent), end the contexts of
// running event streams (answers with Content-Type "text/event-stream", which would never end by
// themselves; their answers still end properly), and wait for the other running requests to end;
// when ctx ends first, close the remaining connections (ending their contexts) and return ctx's
// error
// ("context deadline exceeded"). serve() then returns the error kServerClosed
// ("http: Server closed"). close() closes everything at once. The destructor closes and joins
// every task; handlers must therefore end when their request's context ends.
#pragma once

#include <list>
#include <memory>
#include <optional>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http/handler.h"
#include "base/mutex.h"
#include "base/net/conn.h"
#include "base/net/peer_watch.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"

namespace talvor::http {

inline constexpr base::ErrorKind kServerClosed{"http: Server closed"};

struct ServerConfig {
  Handler handler;
  base::Duration readHeaderTimeout = std::chrono::seconds(5);
  base::Duration idleTimeout = std::chrono::seconds(120);
  base::Duration progressTimeout = std::chrono::seconds(30);
  size_t maxConns = 0;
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
  // Starts the connection's task, or closes the connection when there is none to be had.
  void startConn(const std::shared_ptr<ConnEntry>& e);
  void logRefusal(const base::Error& why);
  // The answer has gone out as an event stream: shutdown ends it at once.
  void markEventStream(ConnEntry& e);
  void watch(const base::Context& ctx);
  // Mark the connection idle (between requests) and busy again; false when the server is
  // shutting down, and the connection is to close.
  bool enterIdle(ConnEntry& e);
  bool leaveIdle(ConnEntry& e);
  void forget(const std::shared_ptr<ConnEntry>& e);
  void startRequest(ConnEntry& e, base::CancelFunc cancel);
  void endRequest(ConnEntry& e);
  void closeAllLocked() TALVOR_REQUIRES(mu_);

  ServerConfig cfg_;
  base::Clock& clock_;
  size_t maxConns_;
  base::Mutex mu_{"http.server", 1000};
  bool shuttingDown_ TALVOR_GUARDED_BY(mu_) = false;
  std::optional<base::Duration> lastRefusalLog_ TALVOR_GUARDED_BY(mu_);  // monotonic
  int refusalsUnlogged_ TALVOR_GUARDED_BY(mu_) = 0;
  bool watching_ TALVOR_GUARDED_BY(mu_) = false;
  std::list<net::ListenerPtr> listeners_ TALVOR_GUARDED_BY(mu_);
  std::list<std::shared_ptr<ConnEntry>> conns_ TALVOR_GUARDED_BY(mu_);
  // Set once by the first serve() before any task that uses it starts, never changed after;
  // the watcher waits in it, startRequest() wakes it.
  std::unique_ptr<net::PeerWatch> peers_;
  base::Chan<base::Unit> changed_;  // a connection went away
  base::Chan<base::Unit> closing_;  // closed by shutdown() and close()
  base::TaskGroup tasks_;
};

}  // namespace talvor::http
