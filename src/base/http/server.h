// The HTTP/1.1 server, shaped like Go's http.Server.
//
// serve(listener) accepts connections until shutdown() or close(). A connection waiting for its
// next request holds no thread: the machine's sockets wait together in one poller, and the
// loop thread takes whichever have bytes, serves their requests one after the other
// (keep-alive) and parks them again. A turn that runs long (a slow head, a body read, a long
// handler, an event stream) keeps its thread, and the watcher puts a fresh thread in the loop
// in its place after 10-20 ms, so short requests wait behind it for no longer; that thread
// leaves once its turn ends. An event stream whose handler hands it to the loop
// (stream_loop.h) holds no thread while it waits either: a loop thread runs its pump, as a turn
// of its connection, whenever its waker is called or its context ends.
// Connections of another kind (the in-memory pipe, wrappers) get a thread of their own.
//
// The whole head of a request must arrive within `readHeaderTimeout` (from the accept for the
// first request, from its first byte for the later ones); a connection that does not manage is
// closed without an answer. Between requests a connection may stay silent for `idleTimeout`,
// then it is closed. A body read or an answer write that makes no progress for
// `progressTimeout` ends the connection, and a failed write ends the request's context, so a
// stalled client holds no thread for long, event streams included. The server reads a
// request's body only as far as the handler asks for it; when the handler leaves body bytes
// unread, the connection is closed after the answer instead of reading on. A malformed head
// gets 400, an oversized one 431, an unknown transfer coding 501, each with the connection
// closed.
//
// A body read or an answer write that stays below `minRate` (after its first 10 s, less than
// 1 KiB/s over the last 10 s of waiting on the client) ends the connection too, so a client
// that trickles one byte a second holds nothing for long, while an upload over the slowest
// real network stays far above it.
//
// At most `maxConns` connections are open at once (0: derived from the descriptor limit, with
// room left for the program's own sockets and files). One remote address holds at most
// `maxConnsPerPeer` of them (0: an eighth), and `ownReserve` places (0: an eighth) are left to
// this computer's own connections (`ownAddress`, loopback when not given), which no share
// limits: one computer on the network cannot lock out the others or the operator. A
// connection beyond its limit takes the place of the oldest idle connection of the fullest
// peer it may displace (its own address when over its share; for this computer any peer);
// when none is idle it is answered 503 with a short text and closed.
//
// Large answer pieces are written straight from the handler's bytes, and shared bytes
// (writeShared) are counted once however many connections send them. The bytes held by
// answers still being written are bounded by `maxUnsentBytes`: past it, the slowest readers
// (lowest rate over the last 10 s) are cut first, until the answers left fit. A connection that no
// thread can serve (a thread limit, and every loop thread held by a long turn) is closed at once
// and the server goes on; such refusals are logged at most once per second. Accept failures (out of
// descriptors) are retried after a growing pause that shutdown cuts short.
//
// A request's context ends when the handler returns, when the client goes away (one watcher
// waits on the sockets of all requests that have run for more than 10-20 ms at once, so quiet
// streams cost nothing and a short request costs the watcher nothing at all), or when the
// server closes the connection. shutdown(ctx) follows Go's Shutdown: stop accepting, close idle
// connections (those between requests, or accepted and still silent), end the contexts of
// running event streams (answers with Content-Type "text/event-stream", which would never end
// by themselves; their answers still end properly), and wait for the other running requests
// to end; when ctx ends first, close the remaining connections (ending their contexts) and
// return ctx's error ("context deadline exceeded"). serve() then returns the error
// kServerClosed ("http: Server closed"). close() closes everything at once. The destructor
// closes and joins every task; handlers must therefore end when their request's context ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http/handler.h"
#include "base/http/rate_floor.h"
#include "base/http/response_writer.h"
#include "base/http/stream_loop.h"
#include "base/mutex.h"
#include "base/net/conn.h"
#include "base/net/peer_watch.h"
#include "base/net/poller.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"

namespace talvor::http {

inline constexpr base::ErrorKind kServerClosed{"http: Server closed"};
// The answer (status 500) to a request whose handler ended in an exception before its answer
// began; the cause goes to the log.
inline constexpr std::string_view kHandlerFehlerText =
    "Interner Fehler: die Anfrage ließ sich nicht ausführen (Einzelheiten im Protokoll).";

// Where loop threads take over one another's place.
enum class HandOver {
  replacementStarted,  // a fresh thread was started for a place given away (on the starter)
  loopWaits,           // a loop thread stays and waits in the poller
  loopLeaves,          // a loop thread leaves, another having its place
  watcherLooks,        // the watcher is about to look at the turns and requests
};

struct ServerConfig {
  Handler handler;
  base::Duration readHeaderTimeout = std::chrono::seconds(5);
  base::Duration idleTimeout = std::chrono::seconds(120);
  base::Duration progressTimeout = std::chrono::seconds(30);
  MinRate minRate{};
  size_t maxConns = 0;
  size_t maxConnsPerPeer = 0;
  size_t ownReserve = 0;
  // Whether an address ("127.0.0.1", "::1", without port) is this computer's own.
  std::function<bool(std::string_view ip)> ownAddress{};
  size_t maxUnsentBytes = 256 * 1024 * 1024;
  base::Clock* clock = nullptr;  // the real clock when null
  // Called at each hand-over point on the thread passing it; only tests set it, to pause a
  // thread there and so force an order of the threads.
  std::function<void(HandOver)> handOverHook = nullptr;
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

  // The bytes held by answers being written, each shared body once (for tests).
  size_t unsentBytes() TALVOR_EXCLUDES(unsentMu_);

  struct ConnEntry;
  // Connections parked in the poller, in the order of their deadlines (linked through them).
  struct ParkList {
    ConnEntry* first = nullptr;
    ConnEntry* last = nullptr;
  };
  struct Seat;
  class Waker;
  // An answer piece being written that counts against maxUnsentBytes.
  struct Unsent;
  struct PeerCount {
    size_t conns = 0;
  };

 private:
  // Serves requests on the connection until it waits for the next one (then it is parked, or
  // for a connection of its own thread, read on) or ends. `readable`: the poller saw bytes.
  void serveConn(const std::shared_ptr<ConnEntry>& e, bool readable);
  // Gives a new connection to the loop, or starts its own task; closes it when neither can be.
  void startConn(const std::shared_ptr<ConnEntry>& e);
  // One loop thread: takes ready connections from the poller until it is stopped, or until
  // the watcher gave its place to another thread while a long turn held it.
  void loop();
  // `counted`: its place in loopThreads_ and loopStarting_ is taken already (by
  // seatAbgebenLocked, under the lock the held thread looks with). The new thread settles
  // loopStarting_ itself; a start that fails is settled here.
  base::Result<void> startLoopThread(bool counted);
  // Parks the connection in the poller; false when it is to close instead.
  bool park(const std::shared_ptr<ConnEntry>& e);
  void unparkLocked(ConnEntry& e) TALVOR_REQUIRES(mu_);
  void forgetLocked(ConnEntry& e) TALVOR_REQUIRES(mu_);
  void logRefusal(const base::Error& why);
  // The answer has gone out as an event stream: shutdown ends it at once, and its turn gives
  // its loop place away now rather than after the watcher's looks (unless the loop is to hold
  // the stream, and the turn ends soon).
  void markEventStream(ConnEntry& e);
  // The turn of `e` keeps its thread and leaves its loop place to a fresh thread; what the
  // thread took from the poller besides goes into `rearm` (connections to arm again) and
  // `repost` (held streams to post again). False when `e` holds no place.
  bool seatAbgebenLocked(ConnEntry& e, std::vector<std::shared_ptr<ConnEntry>>& rearm,
                         std::vector<uint64_t>& repost) TALVOR_REQUIRES(mu_);
  // The handler has handed its stream to the loop: the turn ends, and the waker brings the
  // pump back. False when it cannot be held; the stream then ends now.
  bool holdStream(const std::shared_ptr<ConnEntry>& e, bool complete);
  // One run of a held stream's pump, as a turn of its connection; ends the stream when the
  // pump or the request's context says so, and serves the connection on.
  void pumpStream(const std::shared_ptr<ConnEntry>& e);
  // A held stream's socket took less than its run wrote: it waits for room (stall), what it
  // left is written as room comes (flushStaged; false when the write failed, which ends the
  // request), and unstall ends the wait.
  void stall(ConnEntry& e);
  void unstall(ConnEntry& e);
  bool flushStaged(ConnEntry& e);
  base::Duration stallDeadline(const ConnEntry& e) const;
  // Completes the running answer after its handler (or its held stream) has ended; true when
  // the connection may carry another request. `req`: the request, when it is still about.
  bool endAnswer(ConnEntry& e, bool complete, Request* req);
  // Closes the connection; with `unread` bytes of the client left, after waiting a little for
  // the client to close first.
  void closeConn(const std::shared_ptr<ConnEntry>& e, bool unread);
  // Ends the running request's context; a held stream is woken to end. Under e.mu.
  void cancelRunning(ConnEntry& e);
  void watch(const base::Context& ctx);
  // Mark the connection idle (between requests) and busy again; false when the server is
  // shutting down, and the connection is to close.
  bool enterIdle(ConnEntry& e);
  bool leaveIdle(ConnEntry& e);
  void forget(const std::shared_ptr<ConnEntry>& e);
  void startRequest(ConnEntry& e, base::CancelFunc cancel);
  void endRequest(ConnEntry& e);
  void closeAllLocked() TALVOR_REQUIRES(mu_);
  void handOver(HandOver point) const {
    if (cfg_.handOverHook) cfg_.handOverHook(point);
  }
  // Admits a new connection, displacing an idle one where its limit is reached; false when it
  // is to be refused. The displaced connection's socket, to be closed outside the lock, goes
  // to `displaced`.
  bool admitLocked(const std::shared_ptr<ConnEntry>& e, net::ConnPtr& displaced)
      TALVOR_REQUIRES(mu_);
  // The oldest parked connection of the fullest peer among those `own` and `foreign` allow,
  // or of `peer` only when given.
  ConnEntry* displaceableLocked(const PeerCount* peer, bool own, bool foreign) TALVOR_REQUIRES(mu_);
  // Writes an answer piece (at least one byte each time the client takes some) within the
  // progress timeout and above the minimum rate.
  // With `before`, more of the answer follows at once (see WireResponse::directFollows).
  base::Result<void> writeAnswer(ConnEntry& e, RateFloor& floor, std::string_view d,
                                 const SharedBytes* shared, bool before = false);
  void holdUnsent(Unsent& u) TALVOR_EXCLUDES(unsentMu_);
  void releaseUnsent(Unsent& u) TALVOR_EXCLUDES(unsentMu_);
  void releaseUnsentLocked(Unsent& u) TALVOR_REQUIRES(unsentMu_);
  // Writes one piece of the running answer; a failed write ends the request.
  base::Result<void> sendAnswer(ConnEntry& e, std::string_view d, const SharedBytes* shared,
                                bool before = false);

  ServerConfig cfg_;
  base::Clock& clock_;
  size_t maxConns_;
  size_t perPeer_;
  size_t ownReserve_;
  base::Mutex mu_{"http.server", 1000};
  std::unordered_map<std::string, PeerCount> peerConns_ TALVOR_GUARDED_BY(mu_);
  size_t ownConns_ TALVOR_GUARDED_BY(mu_) = 0;
  // Held alone: a connection to cut is closed after it is released.
  base::Mutex unsentMu_{"http.unsent", 1002, base::LockKind::alone};
  Unsent* unsentFirst_ TALVOR_GUARDED_BY(unsentMu_) = nullptr;
  size_t unsent_ TALVOR_GUARDED_BY(unsentMu_) = 0;
  bool shuttingDown_ TALVOR_GUARDED_BY(mu_) = false;
  std::optional<base::Duration> lastRefusalLog_ TALVOR_GUARDED_BY(mu_);  // monotonic
  int refusalsUnlogged_ TALVOR_GUARDED_BY(mu_) = 0;
  bool watching_ TALVOR_GUARDED_BY(mu_) = false;
  // shuttingDown_, for the paths of a request that need no lock.
  std::atomic<bool> stopping_{false};
  // The watcher is not counting down for a young turn or request: the next one wakes it.
  std::atomic<bool> watcherResting_{false};
  // When the watcher wakes next at the latest (monotonic); a park due earlier wakes it.
  std::optional<base::Duration> watcherUntil_ TALVOR_GUARDED_BY(mu_);
  std::vector<net::ListenerPtr> listeners_ TALVOR_GUARDED_BY(mu_);
  std::unordered_map<uint64_t, std::shared_ptr<ConnEntry>> conns_ TALVOR_GUARDED_BY(mu_);
  uint64_t lastId_ TALVOR_GUARDED_BY(mu_) = 0;
  ParkList fresh_ TALVOR_GUARDED_BY(mu_);  // accepted, waiting for the first request's head
  ParkList idle_ TALVOR_GUARDED_BY(mu_);   // between requests
  size_t loopThreads_ TALVOR_GUARDED_BY(mu_) = 0;  // taking from the poller, not held by a turn
  // Of loopThreads_, those started but not yet in loop(): a held thread does not leave for one
  // of them, which may yet fail to start. Each settles its own start as it enters loop(), before
  // it can give its place away in turn, so loopThreads_ - loopStarting_ is the number of
  // running loop threads and never below zero.
  size_t loopStarting_ TALVOR_GUARDED_BY(mu_) = 0;
  // Set once by the first serve() before any task that uses them starts, never changed after;
  // the watcher waits in peers_, the loop threads in poller_.
  std::unique_ptr<net::PeerWatch> peers_;
  // Shared with the wakers of held streams, which may outlive the server.
  std::shared_ptr<net::Poller> poller_;
  base::Chan<base::Unit> changed_;  // a connection went away
  base::Chan<base::Unit> closing_;  // closed by shutdown() and close()
  base::TaskGroup tasks_;
};

}  // namespace talvor::http
