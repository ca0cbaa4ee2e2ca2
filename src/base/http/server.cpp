#include "base/http/server.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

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

// Marks the key of a held stream's wake among the poller's keys, so that a late wake never
// passes for bytes of a connection parked since.
constexpr uint64_t kWakeBit = uint64_t{1} << 62;

struct Server::Unsent {
  Unsent* prev = nullptr;
  Unsent* next = nullptr;
  net::ConnPtr conn;
  const void* shared = nullptr;  // the owner of shared bytes, or null for the answer's own
  size_t size = 0;               // the bytes held: all of the shared body, or the piece
  size_t counted = 0;            // of those, what counts in unsent_ (a shared body once)
  // How fast the client took the answer, as of `since` (monotonic), when the write that is
  // still waiting began: the time since counts as waited without a byte.
  RateFloor floor;
  base::Duration since{0};
  bool listed = false;
  // Posted when the bound cuts it: a held stream waiting for room in its socket has no
  // blocked write that the close would end (0: none).
  uint64_t wakeKey = 0;

  double rate(base::Duration now) const {
    RateFloor f = floor;
    f.add(now - since, 0);
    return f.rate();
  }
};

// One accepted connection. Its fields are guarded by the server's mu_, those of the running
// request by the connection's own lock (so that a request's start and end do not contend for
// the server's), and what the thread serving it keeps between its requests (the reader and
// what follows) is touched only by that thread; a parked connection has no such thread, and the
// next turn's thread takes over.
struct Server::ConnEntry {
  ConnEntry(Server& s, net::ConnPtr c, const base::Context& parent)
      : conn(std::move(c)), contexts(parent), loop(s, *this) {}

  net::ConnPtr conn;
  uint64_t id = 0;  // its key in conns_ and in the poller
  base::Time acceptedAt;
  std::string peer;               // the remote address without port
  bool own = false;               // from this computer
  PeerCount* peerSlot = nullptr;  // its count in peerConns_ while admitted
  base::Duration parkedAt{0};     // monotonic: when it was parked last
  bool pollable = false;  // waits in the poller between requests, else on a thread of its own
  bool idle = true;       // between requests, or accepted and still silent
  bool parked = false;    // in the poller, in fresh_ or idle_
  base::Duration parkedUntil{0};  // monotonic: when a parked connection is closed
  ConnEntry* prev = nullptr;      // its neighbours in that list
  ConnEntry* next = nullptr;
  Seat* seat = nullptr;  // the loop thread serving it, until the turn ends or runs long
  bool held = false;     // a stream the loop holds, waiting for its waker (not in a turn)
  uint64_t turn = 0;     // counts the turns on loop threads, so the watcher can tell a long one
  uint64_t turnSeen = 0;
  base::Mutex mu{"http.conn", 1001};
  bool running TALVOR_GUARDED_BY(mu) = false;
  // The running request answers with an event stream.
  bool eventStream TALVOR_GUARDED_BY(mu) = false;
  // The watcher saw the client go during the running request.
  bool peerGone TALVOR_GUARDED_BY(mu) = false;
  // Counts the requests, so the watcher can tell a long one.
  uint64_t request TALVOR_GUARDED_BY(mu) = 0;
  uint64_t seen TALVOR_GUARDED_BY(mu) = 0;  // the request the watcher last saw running
  // The running request's socket is in the watcher's set.
  bool watched TALVOR_GUARDED_BY(mu) = false;
  base::CancelFunc cancel TALVOR_GUARDED_BY(mu);  // the running request's context
  // The running request's stream waker, once its handler asked for it.
  std::shared_ptr<Waker> waker TALVOR_GUARDED_BY(mu);

  // Kept from one request to the next by the thread that serves it.
  std::optional<ConnReader> reader;
  base::CancelSlot contexts;
  WireResponse::Buffers answerBuffers;
  Header requestHeader;  // recycled
  std::shared_ptr<ConnBody> body;
  bool first = true;

  // The running answer and what its writes need, here rather than on the serving thread's
  // stack, so that a stream the loop holds outlives its handler's turn.
  struct Wire {
    const base::WithCancel* rc = nullptr;  // the request's context
    bool headSeen = false;
    RateFloor floor;
  } wire;
  std::optional<WireResponse> resp;
  // A stream the loop holds: its pump, its waker and whether the request's body was read to
  // its end.
  std::shared_ptr<StreamPump> pump;
  std::shared_ptr<Waker> pumpWaker;
  bool pumpComplete = true;
  // During a run of the pump its writes go to the socket as far as it takes them at once, the
  // rest to `staged`; the next run waits until the socket has taken that (the poller tells when
  // it can take more), so a reader that is slow holds no thread. Until then the stream is
  // `stalled`, and the watcher cuts it past `stallUntil` (monotonic; the progress timeout and
  // the minimum rate as for a blocked write). `stagedHeld` counts the bytes against the bound
  // of unsent bytes.
  bool staging = false;
  std::string staged;
  base::Duration stalledAt{0};     // monotonic: since when the stream waits without a write
  base::Duration lastProgress{0};  // monotonic: the socket's last byte taken
  bool stalled = false;            // guarded by the server's mu_
  base::Duration stallUntil{0};    // guarded by the server's mu_
  Unsent stagedHeld;

  // What the handler of a stream hands its stream to (stream_loop.h).
  class Loop final : public StreamLoop {
   public:
    Loop(Server& s, ConnEntry& e) : s_(s), e_(e) {}
    std::shared_ptr<StreamWaker> waker() override;
    void hold(std::shared_ptr<StreamPump> pump) override { e_.pump = std::move(pump); }

   private:
    Server& s_;
    ConnEntry& e_;
  } loop;
};

// Posts its connection's key to the poller, once until the next run of the pump. Holds the
// poller, not the server, so a late wake reaches nothing that is gone.
class Server::Waker final : public StreamWaker {
 public:
  Waker(std::shared_ptr<net::Poller> poller, uint64_t id)
      : poller_(std::move(poller)), key_(id | kWakeBit) {}
  void wake() override {
    if (!pending_.exchange(true)) poller_->post(key_);
  }
  // A run begins: wakes from now on bring another.
  void taken() { pending_.store(false); }
  bool pending() const { return pending_.load(); }
  // The stream ended: wakes do nothing any more.
  void end() { pending_.store(true); }

 private:
  std::shared_ptr<net::Poller> poller_;
  uint64_t key_;
  std::atomic<bool> pending_{false};
};

std::shared_ptr<StreamWaker> Server::ConnEntry::Loop::waker() {
  MutexLock l(e_.mu);
  if (!e_.waker) e_.waker = std::make_shared<Waker>(s_.poller_, e_.id);
  return e_.waker;
}

namespace {

// How long a connection closed with body bytes unread waits for the client to end first, so
// that the kernel does not answer those bytes with a reset that could destroy our answer.
constexpr base::Duration kLinger = 500ms;
// Descriptors kept free of connections for the program's own sockets and files; each
// connection takes two (its socket and the eventfd that wakes it).
constexpr uint64_t kReservedDescriptors = 256;
constexpr size_t kMaxConnsCeiling = 4096;
// Answer pieces from this size on count against the bound of unsent bytes; smaller ones are
// bounded well enough by the connection cap.
constexpr size_t kCountedPiece = 64 * 1024;
constexpr base::Duration kRefusalLogGap = 1s;
// A request still running when the watcher looks twice this far apart has its socket watched
// for a departing client, and a loop thread still held by one turn then has its place given to
// a fresh thread; most requests end long before, and cost the watcher nothing.
constexpr base::Duration kWatchAfter = 10ms;
// Threads that take ready connections from the poller. One, like a server of one worker: under
// load it finds the next connections ready instead of each request waking a sleeping thread,
// and it shares no lock and no cache lines with a second one. (Two doubled the 304 answers a
// second on an idle machine, at a third more CPU per request, and more on a busy one.)
constexpr size_t kLoopThreads = 1;
// Ready connections and stream wakes a loop thread takes from the poller at once: under load
// one wait serves several requests, and an event for every open stream (some hundred) wakes
// them in a wait or two rather than cutting the fan-out into slices of a few.
constexpr size_t kBatch = 512;
constexpr std::string_view kBusyText =
    "Zu viele offene Verbindungen – bitte gleich noch einmal versuchen.\n";

base::Error serverClosed() { return base::Error("http: Server closed", kServerClosed); }

bool isLoopbackIP(std::string_view ip) { return ip.starts_with("127.") || ip == "::1"; }

// The address of "ip:port" or "[v6]:port" without port and brackets.
std::string hostOf(const std::string& addr) {
  auto hp = net::splitHostPort(addr);
  return hp ? std::move(hp->first) : addr;
}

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

// A loop thread's place; `left` once the watcher gave it to another thread. Guarded by mu_
// while a connection names it.
struct Server::Seat {
  bool left = false;
  // What one wait of the poller brought and the thread has not served yet: [next, count).
  std::array<uint64_t, kBatch> keys{};
  size_t next = 0;
  size_t count = 0;
};

Server::Server(ServerConfig config)
    : cfg_(std::move(config)),
      clock_(cfg_.clock ? *cfg_.clock : base::realClock()),
      maxConns_(cfg_.maxConns > 0 ? cfg_.maxConns : defaultMaxConns()),
      perPeer_(cfg_.maxConnsPerPeer > 0 ? cfg_.maxConnsPerPeer
                                        : std::max<size_t>(1, maxConns_ / 8)),
      ownReserve_(std::min(cfg_.ownReserve > 0 ? cfg_.ownReserve : maxConns_ / 8, maxConns_ - 1)),
      changed_(base::Chan<base::Unit>::make(1)),
      closing_(base::Chan<base::Unit>::make()) {}

Server::~Server() {
  close();
  tasks_.cancel();
  if (peers_) peers_->wake();
  if (poller_) poller_->stop();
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
      auto poller = net::Poller::make();
      if (!poller) return base::fail(poller.error());
      peers_ = std::move(*peers);
      poller_ = std::move(*poller);
      if (auto r = tasks_.tryGo([this](base::Context ctx) { watch(ctx); }); !r)
        return base::fail(r.error());
      watching_ = true;
    }
  }
  for (;;) {
    {
      MutexLock l(mu_);
      if (loopThreads_ >= kLoopThreads) break;
    }
    if (auto r = startLoopThread(/*counted=*/false); !r) return base::fail(r.error());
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
    auto e = std::make_shared<ConnEntry>(*this, *c, tasks_.context());
    e->acceptedAt = clock_.now();
    e->pollable = poller_->canWait(*e->conn);
    e->reader.emplace(e->conn);
    e->reader->setProgressTimeout(clock_, cfg_.progressTimeout, cfg_.minRate);
    e->peer = hostOf(e->conn->remoteAddr());
    e->own = cfg_.ownAddress ? cfg_.ownAddress(e->peer) : isLoopbackIP(e->peer);
    bool full = false;
    net::ConnPtr displaced;
    {
      MutexLock l(mu_);
      if (shuttingDown_) {
        (void)e->conn->close();
        return base::fail(serverClosed());
      }
      full = !admitLocked(e, displaced);
    }
    // Closed outside the lock; nobody else holds it any more.
    if (displaced) (void)displaced->close();
    if (full) {
      // Answered from here: a fresh socket takes a short answer without blocking.
      writeClosing(*e->conn, clock_, 503, kBusyText);
      (void)e->conn->close();
      continue;
    }
    startConn(e);
  }
}

bool Server::admitLocked(const std::shared_ptr<ConnEntry>& e, net::ConnPtr& displaced) {
  auto slot = peerConns_.find(e->peer);
  const size_t mine = slot == peerConns_.end() ? 0 : slot->second.conns;
  const size_t foreign = conns_.size() - ownConns_;
  ConnEntry* out = nullptr;
  if (!e->own && mine >= perPeer_) {
    // Over its share: it can only take the place of one of its own.
    out = displaceableLocked(&slot->second, false, true);
    if (!out) return false;
  } else if (conns_.size() >= maxConns_ || (!e->own && foreign >= maxConns_ - ownReserve_)) {
    out = displaceableLocked(nullptr, e->own, true);
    if (!out) return false;
  }
  if (out) {
    displaced = out->conn;
    forgetLocked(*out);
  }
  e->id = ++lastId_;
  conns_.emplace(e->id, e);
  e->peerSlot = &peerConns_[e->peer];
  ++e->peerSlot->conns;
  if (e->own) ++ownConns_;
  return true;
}

Server::ConnEntry* Server::displaceableLocked(const PeerCount* peer, bool own, bool foreign) {
  ConnEntry* best = nullptr;
  for (ParkList* list : {&fresh_, &idle_}) {
    for (ConnEntry* c = list->first; c; c = c->next) {
      if (peer ? c->peerSlot != peer : !(c->own ? own : foreign)) continue;
      if (!best) {
        best = c;
        continue;
      }
      // This computer's connections give way only where no other peer's can.
      if (c->own != best->own) {
        if (!c->own) best = c;
        continue;
      }
      size_t n = c->peerSlot->conns;
      size_t m = best->peerSlot->conns;
      if (n > m || (n == m && c->parkedAt < best->parkedAt)) best = c;
    }
  }
  return best;
}

base::Result<void> Server::startLoopThread(bool counted) {
  if (!counted) {
    MutexLock l(mu_);
    ++loopThreads_;
    ++loopStarting_;
  }
  // A thread that runs settles its own start (loop() does, before it takes anything); one that
  // could not be started is settled here.
  auto r = tasks_.tryGo([this](base::Context) { loop(); });
  if (r) {
    if (counted) handOver(HandOver::replacementStarted);
    return r;
  }
  MutexLock l(mu_);
  --loopStarting_;
  --loopThreads_;
  return r;
}

void Server::startConn(const std::shared_ptr<ConnEntry>& e) {
  base::Result<void> started;
  if (e->pollable) {
    size_t threads;
    {
      MutexLock l(mu_);
      threads = loopThreads_;
    }
    // The loop lost threads to long turns and could not replace them then: try again now.
    if (threads < kLoopThreads) started = startLoopThread(/*counted=*/false);
    if (started || threads > 0) {
      if (park(e)) return;
      (void)e->conn->close();
      forget(e);
      return;
    }
  } else {
    started = tasks_.tryGo([this, e](base::Context) { serveConn(e, false); });
    if (started) return;
  }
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
    stopping_ = true;
    closing_.closeOnce();
    for (auto& listener : listeners_) (void)listener->close();
    listeners_.clear();
    // Once: a connection that becomes idle later sees shuttingDown_ and closes itself. An
    // event stream ends only with its context; its answer is completed once it has.
    std::vector<ConnEntry*> parked;
    for (auto& [id, e] : conns_) {
      if (e->idle) {
        (void)e->conn->close();
        if (e->parked) parked.push_back(e.get());
        continue;
      }
      MutexLock c(e->mu);
      if (e->running && e->eventStream) cancelRunning(*e);
    }
    // Nobody serves a parked connection, so it is forgotten here.
    for (ConnEntry* e : parked) forgetLocked(*e);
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
  stopping_ = true;
  closing_.closeOnce();
  for (auto& listener : listeners_) (void)listener->close();
  listeners_.clear();
  closeAllLocked();
}

void Server::closeAllLocked() {
  std::vector<ConnEntry*> parked;
  for (auto& [id, e] : conns_) {
    (void)e->conn->close();
    if (e->parked) parked.push_back(e.get());
    MutexLock c(e->mu);
    if (e->running) cancelRunning(*e);
  }
  for (ConnEntry* e : parked) forgetLocked(*e);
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

bool Server::park(const std::shared_ptr<ConnEntry>& e) {
  bool wake = false;
  {
    MutexLock l(mu_);
    if (shuttingDown_) return false;
    e->idle = true;
    e->parked = true;
    e->seat = nullptr;
    e->parkedAt = clock_.monotonic();
    ParkList& list = e->first ? fresh_ : idle_;
    e->parkedUntil = e->first ? clock_.monotonic() + e->acceptedAt.add(cfg_.readHeaderTimeout)
                                                         .sub(clock_.now())
                              : clock_.monotonic() + cfg_.idleTimeout;
    e->prev = list.last;
    e->next = nullptr;
    (list.last ? list.last->next : list.first) = e.get();
    list.last = e.get();
    if (!watcherUntil_ || e->parkedUntil < *watcherUntil_) {
      watcherUntil_ = e->parkedUntil;
      wake = true;
    }
  }
  if (wake) peers_->wake();
  // Armed outside the lock; once armed, another loop thread may take it. Until then it is
  // parked with nobody to take it, and shutdown or its deadline may forget it meanwhile.
  if (poller_->arm(e->conn, e->id)) return true;
  MutexLock l(mu_);
  if (e->parked) {
    (void)e->conn->close();
    forgetLocked(*e);
  }
  return true;
}

void Server::unparkLocked(ConnEntry& e) {
  ParkList& list = e.first ? fresh_ : idle_;
  (e.prev ? e.prev->next : list.first) = e.next;
  (e.next ? e.next->prev : list.last) = e.prev;
  e.prev = e.next = nullptr;
  e.parked = false;
}

void Server::forgetLocked(ConnEntry& e) {
  if (e.parked) unparkLocked(e);
  e.seat = nullptr;
  auto it = conns_.find(e.id);
  if (it == conns_.end()) return;
  if (PeerCount* slot = std::exchange(e.peerSlot, nullptr); slot && --slot->conns == 0)
    peerConns_.erase(e.peer);
  if (e.own) --ownConns_;
  conns_.erase(it);  // may destroy e
  changed_.offer(base::Unit{}, base::Offer::dropNewest);
}

void Server::forget(const std::shared_ptr<ConnEntry>& e) {
  MutexLock l(mu_);
  forgetLocked(*e);
}

void Server::loop() {
  Seat seat;
  {
    // Settled before this thread can give its place away in turn: a start still counted as
    // pending after that would make the pending starts outnumber the places.
    MutexLock l(mu_);
    --loopStarting_;
  }
  for (;;) {
    bool leave = false;
    {
      // A held thread stayed while its replacement was starting, and both got going. One
      // still starting does not count: it may yet fail.
      MutexLock l(mu_);
      if (loopThreads_ - loopStarting_ > kLoopThreads) {
        --loopThreads_;
        leave = true;
      }
    }
    if (leave) {
      handOver(HandOver::loopLeaves);
      return;
    }
    handOver(HandOver::loopWaits);
    // No connection names the seat between batches, so the watcher does not look at it.
    seat.count = poller_->wait(seat.keys);
    seat.next = 0;
    if (seat.count == 0) return;
    for (;;) {
      std::shared_ptr<ConnEntry> e;
      bool closing = false;
      bool wake = false;
      bool pumping = false;
      {
        MutexLock l(mu_);
        // Once the place is given away, the watcher has armed the rest of the batch again.
        if (seat.left) break;
        while (!e && seat.next < seat.count) {
          const uint64_t key = seat.keys[seat.next++];
          auto it = conns_.find(key & ~kWakeBit);
          // Gone meanwhile (closed by shutdown or at its deadline) or taken: skipped; so is a
          // wake of a stream in a turn, which looks again as the turn ends.
          if (it == conns_.end()) continue;
          if ((key & kWakeBit) != 0) {
            e = it->second->held ? it->second : nullptr;
            pumping = e != nullptr;
          } else if (it->second->parked) {
            e = it->second;
          }
        }
        if (!e) break;
        if (pumping) {
          e->held = false;
        } else {
          unparkLocked(*e);
          e->idle = false;
        }
        e->seat = &seat;
        ++e->turn;
        closing = shuttingDown_;
        // A watcher that is not counting down for a turn must start to.
        wake = watcherResting_.load() && watcherResting_.exchange(false);
      }
      if (wake) peers_->wake();
      if (pumping) {
        // Shutdown ends a held stream through its context, completing its answer.
        pumpStream(e);
      } else if (closing) {
        (void)e->conn->close();
        forget(e);
      } else {
        serveConn(e, /*readable=*/true);
      }
    }
    // The last turn has ended (its connection is parked or forgotten), so the watcher, which
    // sets `left` under mu_ only while a connection names this seat, has had its last say.
    if (!seat.left) continue;
    MutexLock l(mu_);
    // Another thread took this one's place while a turn ran long: one of the two goes. One
    // that is only being started does not count yet: were it to fail, no thread would be left.
    if (loopThreads_ - loopStarting_ >= kLoopThreads) return;
    ++loopThreads_;
    seat.left = false;
  }
}

void Server::startRequest(ConnEntry& e, base::CancelFunc cancel) {
  {
    MutexLock l(e.mu);
    e.running = true;
    e.peerGone = false;
    e.watched = false;
    ++e.request;
    e.cancel = std::move(cancel);
  }
  // A watcher that is not counting down for a request must start to. It says it rests before
  // it looks at the requests, so either it sees this one running or this sees it resting.
  if (watcherResting_.load() && watcherResting_.exchange(false)) peers_->wake();
}

void Server::markEventStream(ConnEntry& e) {
  bool toHold;
  {
    MutexLock l(e.mu);
    e.eventStream = true;
    if (stopping_) cancelRunning(e);
    // A handler that took its waker hands the stream to the loop and returns soon.
    toHold = e.waker != nullptr;
  }
  if (toHold) return;
  // A stream holds its turn until the client leaves: a burst of new streams must not queue
  // behind the watcher's looks, one after the other.
  std::vector<std::shared_ptr<ConnEntry>> rearm;
  std::vector<uint64_t> repost;
  {
    MutexLock l(mu_);
    if (!seatAbgebenLocked(e, rearm, repost)) return;
  }
  for (auto& r : rearm) (void)poller_->arm(r->conn, r->id);
  for (uint64_t id : repost) poller_->post(id);
  (void)startLoopThread(/*counted=*/true);
}

bool Server::seatAbgebenLocked(ConnEntry& e, std::vector<std::shared_ptr<ConnEntry>>& rearm,
                               std::vector<uint64_t>& repost) {
  if (!e.seat) return false;
  // A fresh thread takes the place in the loop (counted already, so the held thread that ends
  // its turn meanwhile leaves).
  Seat& seat = *e.seat;
  seat.left = true;
  // The replacement counts as starting from here, under the lock the held thread looks with.
  ++loopStarting_;
  // What the held thread took from the poller besides is waited for again.
  for (; seat.next < seat.count; ++seat.next) {
    const uint64_t key = seat.keys[seat.next];
    auto it = conns_.find(key & ~kWakeBit);
    if (it == conns_.end()) continue;
    if ((key & kWakeBit) != 0)
      repost.push_back(key);
    else if (it->second->parked)
      rearm.push_back(it->second);
  }
  e.seat = nullptr;
  return true;
}

void Server::endRequest(ConnEntry& e) {
  // The watcher drops the connection from its set when it next wakes.
  MutexLock l(e.mu);
  e.running = false;
  e.eventStream = false;
  e.cancel = base::CancelFunc();
  e.waker.reset();
}

// Requires: e.mu held (the type is defined here, so the header cannot say so).
void Server::cancelRunning(ConnEntry& e) {
  e.mu.assertHeld();
  e.cancel();
  if (e.waker) e.waker->wake();
}

bool Server::holdStream(const std::shared_ptr<ConnEntry>& e, bool complete) {
  {
    MutexLock c(e->mu);
    e->pumpWaker = e->waker;
  }
  if (!e->pumpWaker || !e->pollable) return false;
  e->pumpComplete = complete;
  {
    MutexLock l(mu_);
    e->held = true;
    e->seat = nullptr;
  }
  // A wake before, or the context's end, brings the first run now.
  if (e->pumpWaker->pending() || e->wire.rc->ctx.err()) poller_->post(e->id | kWakeBit);
  return true;
}

void Server::pumpStream(const std::shared_ptr<ConnEntry>& e) {
  Waker& waker = *e->pumpWaker;
  const base::Context& ctx = e->wire.rc->ctx;
  // What the last run left goes first; the pump runs again only once the socket took it.
  bool weiter = !ctx.err() && flushStaged(*e);
  if (weiter && e->staged.empty()) {
    waker.taken();
    e->staging = true;
    weiter = e->pump->pump(*e->resp) && !ctx.err();
    e->staging = false;
  }
  if (weiter) {
    const bool voll = !e->staged.empty();
    if (voll) stall(*e);
    bool wake = false;
    {
      MutexLock l(mu_);
      e->held = true;
      e->seat = nullptr;
      if (voll) {
        e->stalled = true;
        e->stallUntil = stallDeadline(*e);
      }
      if (voll && (!watcherUntil_ || e->stallUntil < *watcherUntil_)) {
        watcherUntil_ = e->stallUntil;
        wake = true;
      }
    }
    if (wake) peers_->wake();
    if (voll) {
      // A connection that cannot be armed (closed meanwhile) ends with the next run.
      if (!poller_->armWrite(e->conn, e->id | kWakeBit)) poller_->post(e->id | kWakeBit);
      return;
    }
    // A wake during the run may have found it still in its turn.
    if (waker.pending()) poller_->post(e->id | kWakeBit);
    return;
  }
  waker.end();
  unstall(*e);
  // The rest of a stream that ends goes out as any answer's last bytes do.
  if (!e->staged.empty()) {
    if (!writeAnswer(*e, e->wire.floor, e->staged, nullptr)) e->wire.rc->cancel();
    e->staged.clear();
  }
  e->pump.reset();
  e->pumpWaker.reset();
  const bool complete = e->pumpComplete;
  if (!endAnswer(*e, complete, nullptr)) {
    closeConn(e, !complete);
    return;
  }
  e->reader->next();
  e->first = false;
  serveConn(e, /*readable=*/false);
}

base::Duration Server::stallDeadline(const ConnEntry& e) const {
  return std::min(e.lastProgress + cfg_.progressTimeout, e.stalledAt + e.wire.floor.slack());
}

void Server::stall(ConnEntry& e) {
  const base::Duration now = clock_.monotonic();
  if (e.stagedHeld.conn) {
    // Already waiting: it waits on.
    return;
  }
  e.stalledAt = now;
  e.lastProgress = now;
  Unsent& u = e.stagedHeld;
  u.conn = e.conn;
  u.size = e.staged.size();
  u.floor = e.wire.floor;
  u.since = now;
  u.wakeKey = e.id | kWakeBit;
  if (u.size >= kCountedPiece) holdUnsent(u);
}

void Server::unstall(ConnEntry& e) {
  if (!e.stagedHeld.conn) return;
  releaseUnsent(e.stagedHeld);
  e.stagedHeld.conn.reset();
  MutexLock l(mu_);
  e.stalled = false;
}

bool Server::flushStaged(ConnEntry& e) {
  if (e.staged.empty()) return true;
  const base::Duration from = e.stalledAt;
  auto n = e.conn->writeNow(e.staged);
  const base::Duration now = clock_.monotonic();
  e.wire.floor.add(now - from, n ? *n : 0);
  e.stalledAt = now;
  if (!n) {
    e.wire.rc->cancel();
    return false;
  }
  e.staged.erase(0, *n);
  if (e.staged.empty()) {
    unstall(e);
    return true;
  }
  if (*n > 0) e.lastProgress = now;
  {
    MutexLock l(unsentMu_);
    e.stagedHeld.floor = e.wire.floor;
    e.stagedHeld.since = now;
  }
  MutexLock l(mu_);
  e.stallUntil = stallDeadline(e);
  return true;
}

base::Result<void> Server::sendAnswer(ConnEntry& e, std::string_view d, const SharedBytes* shared,
                                      bool before) {
  if (!e.wire.headSeen) {
    e.wire.headSeen = true;
    if (e.resp->eventStream()) markEventStream(e);
  }
  if (e.staging) {
    if (e.staged.empty()) {
      auto n = e.conn->writeNow(d);
      if (!n) {
        e.wire.rc->cancel();
        return base::fail(n.error());
      }
      d.remove_prefix(*n);
    }
    e.staged.append(d);
    return {};
  }
  auto r = writeAnswer(e, e.wire.floor, d, shared, before);
  // A client that takes nothing, or far too little, for that long is gone; so is its request.
  if (!r) e.wire.rc->cancel();
  return r;
}

bool Server::endAnswer(ConnEntry& e, bool complete, Request* req) {
  WireResponse& resp = *e.resp;
  if (!complete) resp.closeAfter();
  if (stopping_) resp.closeAfter();
  bool keep = resp.finish();
  endRequest(e);
  e.resp.reset();
  if (req) req->setContext(base::Context());
  e.contexts.finish();
  return keep;
}

void Server::closeConn(const std::shared_ptr<ConnEntry>& e, bool unread) {
  net::Conn& conn = *e->conn;
  if (unread && conn.closeWrite()) {
    for (base::Duration waited{0}; waited < kLinger && !conn.peerGone(); waited += 10ms) {
      if (stopping_) break;
      clock_.sleep(10ms);
    }
  }
  (void)conn.close();
  forget(e);
}

void Server::watch(const base::Context& ctx) {
  std::vector<std::shared_ptr<ConnEntry>> entries;
  std::vector<net::ConnPtr> conns;
  std::vector<net::ConnPtr> expired;
  std::vector<std::shared_ptr<ConnEntry>> rearm;
  std::vector<uint64_t> repost;
  while (!ctx.err()) {
    handOver(HandOver::watcherLooks);
    entries.clear();
    conns.clear();
    expired.clear();
    rearm.clear();
    repost.clear();
    size_t replace = 0;
    std::optional<base::Duration> timeout;
    {
      MutexLock l(mu_);
      const base::Duration now = clock_.monotonic();
      // Parked connections whose time is up: the silent ones, and those idle too long.
      for (ParkList* list : {&fresh_, &idle_}) {
        while (list->first && list->first->parkedUntil <= now) {
          ConnEntry& e = *list->first;
          expired.push_back(e.conn);
          forgetLocked(e);
        }
      }
      bool young = false;  // a turn or request the watcher has not looked at twice yet
      watcherResting_ = true;
      std::optional<base::Duration> stallLeft;
      for (auto& [id, e] : conns_) {
        // A held stream whose client takes too little of it for too long is cut; its next
        // run ends it.
        if (e->stalled) {
          if (e->stallUntil <= now) {
            e->stalled = false;
            expired.push_back(e->conn);
            repost.push_back(e->id | kWakeBit);
          } else if (!stallLeft || e->stallUntil - now < *stallLeft) {
            stallLeft = e->stallUntil - now;
          }
        }
        if (e->seat) {
          if (e->turnSeen != e->turn) {
            e->turnSeen = e->turn;
            young = true;
          } else if (seatAbgebenLocked(*e, rearm, repost)) {
            ++replace;
          }
        }
        MutexLock c(e->mu);
        if (!e->running || e->peerGone) continue;
        if (!e->watched) {
          if (e->seen != e->request) {
            e->seen = e->request;
            young = true;
            continue;
          }
          e->watched = true;
        }
        entries.push_back(e);
        conns.push_back(e->conn);
      }
      if (young) watcherResting_ = false;
      if (young) timeout = kWatchAfter;
      if (stallLeft && (!timeout || *stallLeft < *timeout)) timeout = stallLeft;
      for (ParkList* list : {&fresh_, &idle_}) {
        if (!list->first) continue;
        base::Duration left = list->first->parkedUntil - now;
        if (!timeout || left < *timeout) timeout = left;
      }
      watcherUntil_.reset();
      if (timeout) watcherUntil_ = now + *timeout;
    }
    // Closed outside the lock; nobody else holds them any more.
    for (auto& c : expired) (void)c->close();
    // One closed meanwhile drops out; nobody takes one before it is armed.
    for (auto& e : rearm) (void)poller_->arm(e->conn, e->id);
    for (uint64_t id : repost) poller_->post(id);
    // Without threads to be had the loop goes on with fewer; startConn() tries again.
    // Each is tried, so that each place counted as starting is settled.
    for (; replace > 0; --replace) (void)startLoopThread(/*counted=*/true);
    // Blocks until a client goes away, the set changes, a young turn or request has run long
    // enough to be looked at again, or a parked connection's time is up; quiet streams and
    // quiet parked connections cost nothing.
    std::vector<size_t> gone = peers_->wait(conns, timeout);
    for (size_t i : gone) {
      ConnEntry& e = *entries[i];
      MutexLock l(e.mu);
      if (!e.running || e.peerGone) continue;
      // The client closing its side ends the request's context.
      e.peerGone = true;
      cancelRunning(e);
    }
  }
}

size_t Server::unsentBytes() {
  MutexLock l(unsentMu_);
  return unsent_;
}

void Server::holdUnsent(Unsent& u) {
  std::vector<net::ConnPtr> cut;
  std::vector<uint64_t> wake;
  {
    MutexLock l(unsentMu_);
    u.counted = u.size;
    for (Unsent* o = unsentFirst_; o && u.shared; o = o->next) {
      if (o->shared == u.shared) {
        u.counted = 0;
        break;
      }
    }
    u.next = unsentFirst_;
    if (unsentFirst_) unsentFirst_->prev = &u;
    unsentFirst_ = &u;
    u.listed = true;
    unsent_ += u.counted;
    // Past the bound the slowest readers go first, this one last: its bytes must go out to
    // anyone at all.
    const base::Duration now = clock_.monotonic();
    while (unsent_ > cfg_.maxUnsentBytes) {
      Unsent* slowest = nullptr;
      double slowestRate = 0;
      for (Unsent* o = unsentFirst_; o; o = o->next) {
        if (o == &u) continue;
        double r = o->rate(now);
        if (!slowest || r < slowestRate) {
          slowest = o;
          slowestRate = r;
        }
      }
      if (!slowest) break;
      cut.push_back(slowest->conn);
      if (slowest->wakeKey) wake.push_back(slowest->wakeKey);
      releaseUnsentLocked(*slowest);
    }
  }
  // Its blocked write fails at once and ends its request; a held stream's next run does.
  for (auto& c : cut) (void)c->close();
  for (uint64_t key : wake) poller_->post(key);
}

void Server::releaseUnsent(Unsent& u) {
  MutexLock l(unsentMu_);
  releaseUnsentLocked(u);
}

void Server::releaseUnsentLocked(Unsent& u) {
  if (!u.listed) return;
  u.listed = false;
  (u.prev ? u.prev->next : unsentFirst_) = u.next;
  if (u.next) u.next->prev = u.prev;
  u.prev = u.next = nullptr;
  // A shared body still held by another stays counted, now by that one.
  if (u.counted > 0 && u.shared) {
    for (Unsent* o = unsentFirst_; o; o = o->next) {
      if (o->shared == u.shared) {
        o->counted = std::exchange(u.counted, 0);
        return;
      }
    }
  }
  unsent_ -= std::exchange(u.counted, 0);
}

base::Result<void> Server::writeAnswer(ConnEntry& e, RateFloor& floor, std::string_view d,
                                       const SharedBytes* shared, bool before) {
  net::Conn& c = *e.conn;
  Unsent held;
  // Bytes that live as long as the program are held by nobody.
  const bool counted = d.size() >= kCountedPiece && (!shared || shared->owner);
  if (counted) {
    held.conn = e.conn;
    held.shared = shared ? shared->owner.get() : nullptr;
    held.size = shared ? shared->bytes.size() : d.size();
    held.floor = floor;
    held.since = clock_.monotonic();
    holdUnsent(held);
  }
  base::Result<void> result;
  // A shared body that is also a sealed file goes out from the file: the kernel takes its
  // bytes without copying them through the program.
  const bool file = shared && shared->fd >= 0 && c.canSendFile();
  uint64_t at = file ? static_cast<uint64_t>(d.data() - shared->bytes.data()) : 0;
  while (!d.empty()) {
    // Counted from before the deadline is set, as the reader does.
    base::Duration from = clock_.monotonic();
    c.setWriteDeadline(clock_.now().add(std::min(cfg_.progressTimeout, floor.slack())));
    if (counted) {
      MutexLock l(unsentMu_);
      held.floor = floor;
      held.since = from;
    }
    auto n = file     ? c.sendFile(shared->fd, at, d.size())
             : before ? c.writeSomeBefore(d)
                      : c.writeSome(d);
    if (n) at += *n;
    floor.add(clock_.monotonic() - from, n ? *n : 0);
    if (!n) {
      result = net::isTimeout(n.error()) && floor.below()
                   ? base::fail("http: the client takes the answer too slowly")
                   : base::fail(n.error());
      break;
    }
    d.remove_prefix(*n);
  }
  if (counted) releaseUnsent(held);
  return result;
}

void Server::serveConn(const std::shared_ptr<ConnEntry>& e, bool readable) {
  net::Conn& conn = *e->conn;
  ConnReader& reader = *e->reader;
  bool& first = e->first;
  bool unread = false;  // bytes of the client are left in the socket
  for (;;) {
    if (readable) {
      // The poller saw bytes (or the end) of the next head: it counts from now, the first one
      // from the accept.
      readable = false;
      conn.setReadDeadline(first ? e->acceptedAt.add(cfg_.readHeaderTimeout)
                                 : clock_.now().add(cfg_.readHeaderTimeout));
      if (!reader.buffered() && !reader.fill()) break;
    } else if (!reader.buffered() && e->pollable) {
      if (park(e)) return;
      break;
    } else {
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
    }
    if (!reader.readHead()) {
      if (reader.parser().state() == RequestParser::State::failed) {
        writeRaw(conn, clock_, reader.parser().errorStatus(), "");
        unread = true;
      }
      break;
    }
    conn.setReadDeadline(base::Time());
    RequestHead& head = reader.parser().head();
    BuiltRequest built = buildRequest(head, conn.remoteAddr(), std::move(e->requestHeader));
    if (built.status != 0) {
      writeRaw(conn, clock_, built.status, built.detail);
      unread = true;
      break;
    }

    // Made anew only when a handler kept the previous request's context.
    const base::WithCancel& rc = e->contexts.next();
    e->wire = ConnEntry::Wire{.rc = &rc, .floor = RateFloor(cfg_.minRate)};
    // The sinks stay small: all they need is reached through the connection.
    WireResponse& resp = e->resp.emplace(
        [this, entry = e.get()](std::string_view d) {
          // The head goes out with the first bytes of a body that follows at once.
          return sendAnswer(*entry, d, nullptr, entry->resp->directFollows());
        },
        WireResponse::Options{.head = head.method == "HEAD",
                              .http11 = head.minor >= 1,
                              .keepAlive = head.keepAlive && !head.upgrade},
        &e->answerBuffers,
        [this, entry = e.get()](std::string_view d, const SharedBytes& from) {
          return sendAnswer(*entry, d, &from);
        });
    std::function<void()> sendContinue;
    if (!built.req.header.get("Expect").empty()) {
      sendContinue = [&] {
        if (resp.headSent()) return;
        conn.setWriteDeadline(clock_.now().add(cfg_.progressTimeout));
        (void)conn.write("HTTP/1.1 100 Continue\r\n\r\n");
      };
    }
    // Made anew only when a handler kept the previous request's body.
    std::shared_ptr<ConnBody>& body = e->body;
    if (!body || body.use_count() > 1)
      body = std::make_shared<ConnBody>(reader, std::move(sendContinue));
    else
      body->attach(reader, std::move(sendContinue));
    Request& req = built.req;
    req.setContext(rc.ctx);
    req.setBody(body);
    if (e->pollable) req.setStreamLoop(&e->loop);
    startRequest(*e, rc.cancel);
    // A handler that fails is never answered as a success: 500 while nothing has gone out,
    // else the connection is cut so the client sees a broken answer.
    auto gescheitert = [&](const char* grund) {
      e->pump.reset();
      bool beantwortet = false;
      try {
        beantwortet = resp.failed(500, kHandlerFehlerText);
      } catch (...) {
        resp.abandon();  // not even the refusal could be made: the connection just closes
      }
      std::fprintf(
          stderr, "http: %s %s von %s scheiterte: %s — %s\n", req.method.c_str(),
          req.url.path.c_str(), req.remoteAddr.c_str(), grund,
          beantwortet ? "mit 500 beantwortet" : "Antwort abgebrochen, Verbindung getrennt");
    };
    try {
      cfg_.handler(resp, req);
    } catch (const std::exception& ex) {
      gescheitert(ex.what());
    } catch (...) {
      gescheitert("unbekannte Ausnahme");
    }
    body->detach();
    bool complete = reader.finishBuffered();
    if (e->pump) {
      req.setContext(base::Context());
      // From here the loop runs the stream; its last run serves the connection on.
      if (holdStream(e, complete)) return;
      e->pump.reset();
    }
    const bool keep = endAnswer(*e, complete, &req);
    req.header.recycle();
    e->requestHeader = std::move(req.header);
    if (!keep) {
      unread = !complete;
      break;
    }
    reader.next();
    first = false;
  }
  closeConn(e, unread);
}

}  // namespace talvor::http
