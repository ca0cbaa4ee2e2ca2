#include "base/http/server.h"

#include <cstdio>
#include <exception>

#include "base/http/conn_reader.h"
#include "base/http/response.h"
#include "base/http/status.h"
#include "base/net/errors.h"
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
  base::CancelFunc cancel;  // the running request's context
};

namespace {

constexpr base::Duration kWatchPeriod = 50ms;
// How long a connection closed with body bytes unread waits for the client to end first, so
// that the kernel does not answer those bytes with a reset that could destroy our answer.
constexpr base::Duration kLinger = 500ms;

base::Error serverClosed() { return base::Error("http: Server closed", kServerClosed); }

// An answer the server gives on its own before any handler, always closing the connection.
void writeRaw(net::Conn& c, int status, std::string_view detail) {
  std::string text = std::to_string(status) + " " + statusLineText(status);
  std::string body = text;
  if (!detail.empty()) body.append(": ").append(detail);
  (void)c.write("HTTP/1.1 " + text +
                "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + body);
}

}  // namespace

Server::Server(ServerConfig config)
    : cfg_(std::move(config)),
      clock_(cfg_.clock ? *cfg_.clock : base::realClock()),
      changed_(base::Chan<base::Unit>::make(1)),
      requestStarted_(base::Chan<base::Unit>::make(1)) {}

Server::~Server() {
  close();
  tasks_.stop();
}

base::Result<void> Server::serve(net::ListenerPtr listener) {
  {
    MutexLock l(mu_);
    if (shuttingDown_) return base::fail(serverClosed());
    listeners_.push_back(listener);
    if (!watching_) {
      watching_ = true;
      tasks_.go([this](base::Context ctx) { watch(ctx); });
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
      clock_.sleepCtx(tasks_.context(), backoff);
      continue;
    }
    backoff = base::Duration(0);
    auto e = std::make_shared<ConnEntry>();
    e->conn = *c;
    e->acceptedAt = clock_.now();
    {
      MutexLock l(mu_);
      if (shuttingDown_) {
        (void)e->conn->close();
        return base::fail(serverClosed());
      }
      conns_.push_back(e);
    }
    tasks_.go([this, e](base::Context) { serveConn(e); });
  }
}

base::Result<void> Server::shutdown(const base::Context& ctx) {
  {
    MutexLock l(mu_);
    shuttingDown_ = true;
    for (auto& listener : listeners_) (void)listener->close();
    listeners_.clear();
  }
  for (;;) {
    {
      MutexLock l(mu_);
      int busy = 0;
      for (auto& e : conns_) {
        if (e->idle)
          (void)e->conn->close();
        else
          ++busy;
      }
      if (busy == 0) return {};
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
  {
    MutexLock l(mu_);
    if (shuttingDown_) return false;
    e.idle = true;
  }
  changed_.offer(base::Unit{}, base::Offer::dropNewest);
  return true;
}

void Server::leaveIdle(ConnEntry& e) {
  MutexLock l(mu_);
  e.idle = false;
}

void Server::forget(const std::shared_ptr<ConnEntry>& e) {
  {
    MutexLock l(mu_);
    conns_.remove(e);
  }
  changed_.offer(base::Unit{}, base::Offer::dropNewest);
}

void Server::startRequest(ConnEntry& e, base::CancelFunc cancel) {
  {
    MutexLock l(mu_);
    e.running = true;
    e.cancel = std::move(cancel);
    ++running_;
  }
  requestStarted_.offer(base::Unit{}, base::Offer::dropNewest);
}

void Server::endRequest(ConnEntry& e) {
  MutexLock l(mu_);
  e.running = false;
  e.cancel = base::CancelFunc();
  --running_;
}

void Server::watch(const base::Context& ctx) {
  base::Ticker tick = clock_.newTicker(kWatchPeriod);
  for (;;) {
    bool any;
    {
      MutexLock l(mu_);
      any = running_ > 0;
    }
    bool stop = false;
    if (!any) {
      base::select(base::recvCase(requestStarted_),
                   base::recvCase(ctx.done(), [&] { stop = true; }));
      if (stop) break;
      continue;
    }
    base::select(base::recvCase(tick.c()), base::recvCase(ctx.done(), [&] { stop = true; }));
    if (stop) break;
    std::vector<std::pair<net::ConnPtr, base::CancelFunc>> running;
    {
      MutexLock l(mu_);
      for (auto& e : conns_)
        if (e->running) running.emplace_back(e->conn, e->cancel);
    }
    // The client closing its side ends the request's context.
    for (auto& [conn, cancel] : running)
      if (conn->peerGone()) cancel();
  }
  tick.stop();
}

void Server::serveConn(const std::shared_ptr<ConnEntry>& e) {
  net::Conn& conn = *e->conn;
  ConnReader reader(e->conn);
  bool first = true;
  bool unread = false;  // bytes of the client are left in the socket
  for (;;) {
    if (!enterIdle(*e)) break;
    if (!reader.buffered()) {
      conn.setReadDeadline(first ? e->acceptedAt.add(cfg_.readHeaderTimeout) : base::Time());
      if (!reader.fill()) break;
    }
    leaveIdle(*e);
    conn.setReadDeadline(first ? e->acceptedAt.add(cfg_.readHeaderTimeout)
                               : clock_.now().add(cfg_.readHeaderTimeout));
    if (!reader.readHead()) {
      if (reader.parser().state() == RequestParser::State::failed) {
        writeRaw(conn, reader.parser().errorStatus(), "");
        unread = true;
      }
      break;
    }
    conn.setReadDeadline(base::Time());
    const RequestHead& head = reader.parser().head();
    BuiltRequest built = buildRequest(head, conn.remoteAddr());
    if (built.status != 0) {
      writeRaw(conn, built.status, built.detail);
      unread = true;
      break;
    }

    WireResponse resp(
        [&conn](std::string_view d) -> base::Result<void> {
          if (auto r = conn.write(d); !r) return base::fail(r.error());
          return {};
        },
        WireResponse::Options{.head = head.method == "HEAD",
                              .http11 = head.minor >= 1,
                              .keepAlive = head.keepAlive && !head.upgrade});
    std::function<void()> sendContinue;
    if (!built.req.header.get("Expect").empty()) {
      sendContinue = [&] {
        if (!resp.headSent()) (void)conn.write("HTTP/1.1 100 Continue\r\n\r\n");
      };
    }
    auto body = std::make_shared<ConnBody>(reader, std::move(sendContinue));
    auto [ctx, cancel] = base::withCancel(tasks_.context());
    Request req = built.req.withContext(ctx);
    req.setBody(body);
    startRequest(*e, cancel);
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
    cancel();
    endRequest(*e);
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
