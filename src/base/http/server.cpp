#include "base/http/server.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "base/http/conn_reader.h"
#include "base/http/response.h"
#include "base/http/status.h"
#include "base/net/errors.h"
#include "base/net/limits.h"
#include "base/net/peer_watch.h"
#include "base/select.h"

namespace talvor::http {

using base::MutexLock;
using namespace std::chrono_literals;

// One accepted connection. Its fields are guarded by the server's mu_.
struct Server::ConnEntry {
  net::ConnPtr conn;
  base::Time acceptedAt;
  bool idle = true;  // between requests, or accepted and still silent
  bool running = false;
  bool eventStream = false;  // the running request answers with an event stream
  bool peerGone = false;     // the watcher saw the client go during the running request
  base::CancelFunc cancel;   // the running request's context
  std::list<std::shared_ptr<ConnEntry>>::iterator self;  // its place in conns_
};

namespace {

// How long a connection closed with body bytes unread waits for the client to end first, so
// that the kernel does not answer those bytes with a reset that could destroy our answer.
constexpr base::Duration kLinger = 500ms;
// Descriptors kept free of connections for the program's own sockets and files; each
// connection takes two (its socket and the eventfd that wakes it).
constexpr uint64_t kReservedDescriptors = 256;
constexpr size_t kMaxConnsCeiling = 4096;
// Answer writes go out in pieces, each with its own no-progress deadline, so a slow but
// reading client is not cut while one that reads nothing is.
constexpr size_t kWritePiece = 64 * 1024;
constexpr base::Duration kRefusalLogGap = 1s;
constexpr std::string_view kBusyText =
    "Zu viele offene Verbindungen – bitte gleich noch einmal versuchen.\n";

base::Error serverClosed() { return base::Error("http: Server closed", kServerClosed); }

size_t defaultMaxConns() {
  uint64_t fds = net::descriptorLimit();
  uint64_t n = fds > 2 * kReservedDescriptors ? (fds - kReservedDescriptors) / 2 : fds / 4;
  return static_cast<size_t>(std::clamp<uint64_t>(n, 1, kMaxConnsCeiling));
}

// An answer the server gives on its own before any handler, always closing the connection.
void writeClosing(net::Conn& c, base::Clock& clock, int status, std::string_view body) {
  c.setWriteDeadline(clock.now().add(1s));
  (void)c.write("HTTP/1.1 " + std::to_string(status) + " " + statusLineText(status) +
                "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
                std::string(body));
}

void writeRaw(net::Conn& c, base::Clock& clock, int status, std::string_view detail) {
  std::string body = std::to_string(status) + " " + statusLineText(status);
  if (!detail.empty()) body.append(": ").append(detail);
  writeClosing(c, clock, status, body);
}

}  // namespace

Server::Server(ServerConfig config)
    : cfg_(std::move(config)),
      clock_(cfg_.clock ? *cfg_.clock : base::realClock()),
      maxConns_(cfg_.maxConns > 0 ? cfg_.maxConns : defaultMaxConns()),
      changed_(base::Chan<base::Unit>::make(1)),
      closing_(base::Chan<base::Unit>::make()) {}

Server::~Server() {
  close();
  tasks_.cancel();
  if (peers_) peers_->wake();
  tasks_.stop();
}

base::Result<void> Server::serve(net::ListenerPtr listener) {
  {
    MutexLock l(mu_);
    if (shuttingDown_) return base::fail(serverClosed());
    listeners_.push_back(listener);
    if (!watching_) {
      auto peers = net::PeerWatch::make();
      if (!peers) return base::fail(peers.error());
      peers_ = std::move(*peers);
      if (auto r = tasks_.tryGo([this](base::Context ctx) { watch(ctx); }); !r)
        return base::fail(r.error());
      watching_ = true;
    }
  }
  base::Duration backoff{0};
  for (;;) {
    auto c = listener->accept();
    if (!c) {
      {
        MutexLock l(mu_);
        if (shuttingDown_) return base::fail(serverClosed());
      }
      if (net::isClosed(c.error())) return base::fail(c.error());
      // Out of descriptors and the like: wait a little for others to be released, like Go.
      backoff =
          backoff.count() == 0 ? base::Duration(5ms) : std::min<base::Duration>(backoff * 2, 1s);
      std::fprintf(stderr, "http: Accept error: %s; retrying in %lldms\n",
                   c.error().message().c_str(),
                   static_cast<long long>(backoff.count() / 1'000'000));
      base::select(base::timeoutCase(clock_, backoff), base::recvCase(closing_));
      continue;
    }
    backoff = base::Duration(0);
    auto e = std::make_shared<ConnEntry>();
    e->conn = *c;
    e->acceptedAt = clock_.now();
    bool full = false;
    {
      MutexLock l(mu_);
      if (shuttingDown_) {
        (void)e->conn->close();
        return base::fail(serverClosed());
      }
      full = conns_.size() >= maxConns_;
      if (!full) e->self = conns_.insert(conns_.end(), e);
    }
    if (full) {
      // Answered from here: a fresh socket takes a short answer without blocking.
      writeClosing(*e->conn, clock_, 503, kBusyText);
      (void)e->conn->close();
      continue;
    }
    startConn(e);
  }
}

void Server::startConn(const std::shared_ptr<ConnEntry>& e) {
  auto started = tasks_.tryGo([this, e](base::Context) { serveConn(e); });
  if (started) return;
  (void)e->conn->close();
  forget(e);
  logRefusal(started.error());
}

void Server::logRefusal(const base::Error& why) {
  const base::Duration now = clock_.monotonic();
  int unlogged;
  {
    MutexLock l(mu_);
    if (lastRefusalLog_ && now - *lastRefusalLog_ < kRefusalLogGap) {
      ++refusalsUnlogged_;
      return;
    }
    lastRefusalLog_ = now;
    unlogged = std::exchange(refusalsUnlogged_, 0);
  }
  std::fprintf(stderr, "http: Verbindung abgewiesen: %s (seit der letzten Meldung %d weitere)\n",
               why.message().c_str(), unlogged);
}

base::Result<void> Server::shutdown(const base::Context& ctx) {
  {
    MutexLock l(mu_);
    shuttingDown_ = true;
    closing_.closeOnce();
    for (auto& listener : listeners_) (void)listener->close();
    listeners_.clear();
    // Once: a connection that becomes idle later sees shuttingDown_ and closes itself. An
    // event stream ends only with its context; its answer is completed once it has.
    for (auto& e : conns_) {
      if (e->idle)
        (void)e->conn->close();
      else if (e->running && e->eventStream)
        e->cancel();
    }
  }
  for (;;) {
    {
      MutexLock l(mu_);
      if (conns_.empty()) return {};
    }
    bool expired = false;
    base::select(base::recvCase(changed_), base::recvCase(ctx.done(), [&] { expired = true; }));
    if (expired) {
      MutexLock l(mu_);
      closeAllLocked();
      return base::fail(ctx.err().value_or(base::deadlineExceeded()));
    }
  }
}

void Server::close() {
  MutexLock l(mu_);
  shuttingDown_ = true;
  closing_.closeOnce();
  for (auto& listener : listeners_) (void)listener->close();
  listeners_.clear();
  closeAllLocked();
}

void Server::closeAllLocked() {
  for (auto& e : conns_) {
    (void)e->conn->close();
    if (e->running) e->cancel();
  }
}

bool Server::enterIdle(ConnEntry& e) {
  MutexLock l(mu_);
  if (shuttingDown_) return false;
  e.idle = true;
  return true;
}

bool Server::leaveIdle(ConnEntry& e) {
  MutexLock l(mu_);
  e.idle = false;
  return !shuttingDown_;
}

void Server::forget(const std::shared_ptr<ConnEntry>& e) {
  {
    MutexLock l(mu_);
    conns_.erase(e->self);
  }
  changed_.offer(base::Unit{}, base::Offer::dropNewest);
}

void Server::startRequest(ConnEntry& e, base::CancelFunc cancel) {
  {
    MutexLock l(mu_);
    e.running = true;
    e.peerGone = false;
    e.cancel = std::move(cancel);
  }
  peers_->wake();
}

void Server::markEventStream(ConnEntry& e) {
  MutexLock l(mu_);
  e.eventStream = true;
  if (shuttingDown_) e.cancel();
}

void Server::endRequest(ConnEntry& e) {
  // The watcher drops the connection from its set when it next wakes.
  MutexLock l(mu_);
  e.running = false;
  e.eventStream = false;
  e.cancel = base::CancelFunc();
}

void Server::watch(const base::Context& ctx) {
  std::vector<std::shared_ptr<ConnEntry>> entries;
  std::vector<net::ConnPtr> conns;
  while (!ctx.err()) {
    entries.clear();
    conns.clear();
    {
      MutexLock l(mu_);
      for (auto& e : conns_) {
        if (!e->running || e->peerGone) continue;
        entries.push_back(e);
        conns.push_back(e->conn);
      }
    }
    // Blocks until a client goes away or the set changes; quiet streams cost nothing.
    std::vector<size_t> gone = peers_->wait(conns);
    if (gone.empty()) continue;
    MutexLock l(mu_);
    for (size_t i : gone) {
      ConnEntry& e = *entries[i];
      if (!e.running || e.peerGone) continue;
      // The client closing its side ends the request's context.
      e.peerGone = true;
      e.cancel();
    }
  }
}

void Server::serveConn(const std::shared_ptr<ConnEntry>& e) {
  net::Conn& conn = *e->conn;
  ConnReader reader(e->conn);
  reader.setProgressTimeout(clock_, cfg_.progressTimeout);
  base::CancelSlot contexts(tasks_.context());
  WireResponse::Buffers answerBuffers;
  std::shared_ptr<ConnBody> body;
  bool first = true;
  bool unread = false;  // bytes of the client are left in the socket
  for (;;) {
    if (!enterIdle(*e)) break;
    if (first) {
      // The whole first head counts from the accept; the deadline stays until it is read.
      conn.setReadDeadline(e->acceptedAt.add(cfg_.readHeaderTimeout));
    } else if (!reader.buffered()) {
      conn.setReadDeadline(clock_.now().add(cfg_.idleTimeout));
    }
    if (!reader.buffered() && !reader.fill()) break;
    if (!leaveIdle(*e)) break;
    if (!first) conn.setReadDeadline(clock_.now().add(cfg_.readHeaderTimeout));
    if (!reader.readHead()) {
      if (reader.parser().state() == RequestParser::State::failed) {
        writeRaw(conn, clock_, reader.parser().errorStatus(), "");
        unread = true;
      }
      break;
    }
    conn.setReadDeadline(base::Time());
    RequestHead& head = reader.parser().head();
    BuiltRequest built = buildRequest(head, conn.remoteAddr());
    if (built.status != 0) {
      writeRaw(conn, clock_, built.status, built.detail);
      unread = true;
      break;
    }

    // Made anew only when a handler kept the previous request's context.
    const base::WithCancel& rc = contexts.next();
    // What the answer's writes need, reached through one pointer so the sink stays small.
    struct Wire {
      Server* server;
      ConnEntry* entry;
      const base::CancelFunc* cancel;
      WireResponse* resp = nullptr;
      bool headSeen = false;
    } wire{this, e.get(), &rc.cancel};
    WireResponse resp(
        [&wire](std::string_view d) -> base::Result<void> {
          Server& s = *wire.server;
          if (!wire.headSeen) {
            wire.headSeen = true;
            if (wire.resp->eventStream()) s.markEventStream(*wire.entry);
          }
          net::Conn& c = *wire.entry->conn;
          while (!d.empty()) {
            std::string_view piece = d.substr(0, kWritePiece);
            c.setWriteDeadline(s.clock_.now().add(s.cfg_.progressTimeout));
            if (auto r = c.write(piece); !r) {
              // A client that takes nothing for that long is gone; so is its request.
              (*wire.cancel)();
              return base::fail(r.error());
            }
            d.remove_prefix(piece.size());
          }
          return {};
        },
        WireResponse::Options{.head = head.method == "HEAD",
                              .http11 = head.minor >= 1,
                              .keepAlive = head.keepAlive && !head.upgrade},
        &answerBuffers);
    wire.resp = &resp;
    std::function<void()> sendContinue;
    if (!built.req.header.get("Expect").empty()) {
      sendContinue = [&] {
        if (resp.headSent()) return;
        conn.setWriteDeadline(clock_.now().add(cfg_.progressTimeout));
        (void)conn.write("HTTP/1.1 100 Continue\r\n\r\n");
      };
    }
    // Made anew only when a handler kept the previous request's body.
    if (!body || body.use_count() > 1)
      body = std::make_shared<ConnBody>(reader, std::move(sendContinue));
    else
      body->attach(reader, std::move(sendContinue));
    Request& req = built.req;
    req.setContext(rc.ctx);
    req.setBody(body);
    startRequest(*e, rc.cancel);
    try {
      cfg_.handler(resp, req);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "http: panic serving %s: %s\n", req.remoteAddr.c_str(), ex.what());
      resp.closeAfter();
    } catch (...) {
      std::fprintf(stderr, "http: panic serving %s\n", req.remoteAddr.c_str());
      resp.closeAfter();
    }
    body->detach();
    bool complete = reader.finishBuffered();
    if (!complete) resp.closeAfter();
    {
      MutexLock l(mu_);
      if (shuttingDown_) resp.closeAfter();
    }
    bool keep = resp.finish();
    endRequest(*e);
    req.setContext(base::Context());
    contexts.finish();
    if (!keep) {
      unread = !complete;
      break;
    }
    reader.next();
    first = false;
  }
  if (unread && conn.closeWrite()) {
    for (base::Duration waited{0}; waited < kLinger && !conn.peerGone(); waited += 10ms) {
      {
        MutexLock l(mu_);
        if (shuttingDown_) break;
      }
      clock_.sleep(10ms);
    }
  }
  (void)conn.close();
  forget(e);
}

}  // namespace talvor::http
