// TCP and UDP sockets over POSIX.
//
// Every socket is non-blocking and waits in ppoll on its own descriptor together with an
// eventfd. close() marks the socket closed and makes the eventfd readable for good, which wakes
// every blocked call at once; close() releases the descriptors once the last call in flight has
// left, so no other thread can ever poll or read a reused descriptor number.
// Moving a deadline while a call is blocked also signals the eventfd, so the call re-reads it.
// A deadline is kept as a reading of the clock's monotonic time, so a step of the wall clock
// after it was set neither stretches nor shortens it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/net/conn.h"
#include "base/net/errors.h"
#include "base/net/peer_watch.h"
#include "base/net/poller.h"
#include "base/strings.h"

namespace talvor::net {
namespace {

using base::Result;

base::Clock& orReal(base::Clock* c) { return c ? *c : base::realClock(); }

// --- addresses ---------------------------------------------------------------------------

struct SockAddr {
  sockaddr_storage ss{};
  socklen_t len = 0;
  const sockaddr* ptr() const { return reinterpret_cast<const sockaddr*>(&ss); }
  int family() const { return ss.ss_family; }
};

// An empty ip is the any-address of the requested family.
SockAddr toSockAddr(const Addr& a, bool v6Any = false) {
  SockAddr s;
  if (a.ip.empty() ? v6Any : a.isV6()) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&s.ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(a.port);
    in6->sin6_addr = in6addr_any;
    if (!a.ip.empty()) inet_pton(AF_INET6, a.ip.c_str(), &in6->sin6_addr);
    s.len = sizeof(sockaddr_in6);
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&s.ss);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(a.port);
    in4->sin_addr.s_addr = htonl(INADDR_ANY);
    if (!a.ip.empty()) inet_pton(AF_INET, a.ip.c_str(), &in4->sin_addr);
    s.len = sizeof(sockaddr_in);
  }
  return s;
}

Addr fromSockAddr(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* in4 = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &in4->sin_addr, buf, sizeof buf);
    return Addr{buf, ntohs(in4->sin_port)};
  }
  if (ss.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    uint16_t port = ntohs(in6->sin6_port);
    // A dual-stack socket sees IPv4 peers as ::ffff:a.b.c.d; Go shows them as IPv4.
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], buf, sizeof buf);
      return Addr{buf, port};
    }
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    return Addr{buf, port};
  }
  return Addr{};
}

// Asks the system instead of keeping the requested address, so a socket bound to port 0 shows the
// port it was really given. For that it has to run after bind or connect.
Addr localOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return Addr{};
  return fromSockAddr(ss);
}

Addr peerOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return Addr{};
  return fromSockAddr(ss);
}

// --- the pollable descriptor ---------------------------------------------------------------

enum Dir { kRead = 0, kWrite = 1 };
enum class Wait { ready, closed, timeout };

// A descriptor paired with an eventfd, plus the bookkeeping that lets other threads interrupt a
// blocked call. mu_ guards closed_, the counters and the deadlines, and it is not held during
// ppoll. ops_ counts the calls that may touch the descriptor and holds back its release, while
// blocked_ counts only those in or about to enter ppoll and serves the deadline changes.
class Socket {
 public:
  Socket(int fd, base::Clock& clock)
      : fd_(fd),
        ev_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        evErrno_(ev_ < 0 ? errno : 0),
        clock_(clock) {}
  ~Socket() { release(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Read without the lock; the number can be relied on only between begin() and end(), because
  // close() releases the descriptors when no call is in flight.
  int fd() const { return fd_; }
  int ev() const { return ev_; }
  // False when the eventfd could not be made: such a socket could not be woken by close().
  bool valid() const { return fd_ >= 0 && ev_ >= 0; }
  int eventErrno() const { return evErrno_; }
  base::Clock& clock() { return clock_; }

  // Every call that touches the descriptor runs between begin() and end().
  bool begin() {
    std::lock_guard l(mu_);
    // Refusing new calls once closed_ is set means ops_ can only fall from then on, so close()
    // sees it reach 0 when the woken calls have left.
    if (closed_) return false;
    ++ops_;
    return true;
  }
  void end() {
    std::lock_guard l(mu_);
    if (--ops_ == 0 && closed_) idle_.notify_all();
  }
  bool closed() {
    std::lock_guard l(mu_);
    return closed_;
  }

  // False when it was closed already. Like Go, returns only once the calls it woke have left
  // and the descriptor is gone, so a listener refuses new connections right afterwards.
  bool close() {
    std::unique_lock l(mu_);
    if (closed_) return false;
    closed_ = true;
    // The signal comes before the wait, since a call blocked without a deadline would otherwise
    // never leave and ops_ would stay above 0. A thread calling close() between its own begin()
    // and end() would wait for itself.
    signal();
    idle_.wait(l, [&] { return ops_ == 0; });
    releaseLocked();
    return true;
  }

  // Turns the wall-clock time into a point on the monotonic clock: with the monotonic reading at
  // 100 s, a time 2 s ahead becomes 102 s. The zero time clears the deadline, and one already past
  // makes the direction expire at once.
  void setDeadline(Dir d, base::Time t) {
    std::optional<base::Duration> mono;
    if (!t.isZero()) mono = clock_.monotonic() + t.sub(clock_.now());
    std::lock_guard l(mu_);
    deadline_[d] = mono;
    // With nobody blocked the next wait() reads the new value itself. A signal here would stay in
    // the eventfd, as only stale waiters drain it.
    if (closed_ || blocked_ == 0) return;
    ++gen_;
    // Everyone blocked now has read an older deadline. With two threads in ppoll stale_ becomes 2,
    // the first to wake takes it to 1, the second to 0, and that one drains. A further change
    // before that counts the blocked ones afresh.
    stale_ = blocked_;
    signal();
  }

  bool expired(Dir d) {
    std::optional<base::Duration> t;
    {
      std::lock_guard l(mu_);
      t = deadline_[d];
    }
    return t && clock_.monotonic() >= *t;
  }

  // Waits until the descriptor reports one of `events`, the socket is closed, or the
  // direction's deadline passes. Must run between begin() and end().
  Wait wait(Dir d, short events) {
    for (;;) {
      std::optional<base::Duration> t;
      uint64_t myGen;
      {
        // Deadline, generation and blocked_ are handled under one lock. A setDeadline() therefore
        // comes either before, and its value is used here, or after, and then it counts this
        // thread and signals it.
        std::lock_guard l(mu_);
        if (closed_) return Wait::closed;
        t = deadline_[d];
        myGen = gen_;
        ++blocked_;
      }
      timespec ts{};
      timespec* tsp = nullptr;
      bool due = false;
      if (t) {
        base::Duration left = *t - clock_.monotonic();
        if (left.count() <= 0) {
          due = true;
        } else {
          // Splits the nanoseconds for ppoll: 1,500,000,000 left become 1 s and 500,000,000 ns.
          // Without a deadline tsp stays null and ppoll waits without limit.
          ts.tv_sec = left.count() / 1'000'000'000;
          ts.tv_nsec = left.count() % 1'000'000'000;
          tsp = &ts;
        }
      }
      pollfd pfd[2] = {{fd_, events, 0}, {ev_, POLLIN, 0}};
      int rc = due ? 0 : ppoll(pfd, 2, tsp, nullptr);
      int pollErr = errno;
      {
        std::lock_guard l(mu_);
        --blocked_;
        // Only a thread that entered before the latest change counts down. After a close the
        // eventfd must stay readable for the other waiters, so it is not drained.
        if (myGen != gen_ && --stale_ == 0 && !closed_) drainLocked();
        if (closed_) return Wait::closed;
      }
      if (rc < 0 && pollErr != EINTR) return Wait::ready;  // let the call itself report it
      if (rc > 0 && pfd[0].revents != 0) return Wait::ready;
      // A wake-up through the eventfd alone gets here with no event on the descriptor. If the
      // deadline read at the start has not passed, the loop goes round and picks up the new one.
      if (t && clock_.monotonic() >= *t) return Wait::timeout;
    }
  }

 private:
  void signal() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(ev_, &one, sizeof one);
  }
  void drainLocked() {
    uint64_t v;
    [[maybe_unused]] ssize_t n = ::read(ev_, &v, sizeof v);
  }
  void release() {
    std::lock_guard l(mu_);
    releaseLocked();
  }
  void releaseLocked() {
    // The eventfd first: once the peer sees the end, both descriptors are free again.
    if (ev_ >= 0) ::close(ev_);
    if (fd_ >= 0) ::close(fd_);
    // Set to -1 so that the destructor, which runs this again after a close(), does not close
    // numbers that may belong to another descriptor by then.
    fd_ = ev_ = -1;
  }

  std::mutex mu_;
  std::condition_variable idle_;  // ops_ reached 0 after close
  int fd_;
  int ev_;
  int evErrno_;
  base::Clock& clock_;
  bool closed_ = false;
  int ops_ = 0;
  std::optional<base::Duration> deadline_[2];  // monotonic; none when empty
  // Deadline changes: waiters blocked before the latest change are "stale"; the last of them
  // to wake drains the eventfd, so no waiter misses a change.
  uint64_t gen_ = 0;
  int blocked_ = 0;
  int stale_ = 0;
};

// Scope form of begin() and end(): it tests false when the socket was already closed, and end()
// runs only if begin() succeeded, so each return path of a call leaves ops_ balanced.
class OpGuard {
 public:
  explicit OpGuard(Socket& s) : s_(s), ok_(s.begin()) {}
  ~OpGuard() {
    if (ok_) s_.end();
  }
  explicit operator bool() const { return ok_; }

 private:
  Socket& s_;
  bool ok_;
};

// Both flags are set as the socket is made, leaving no moment in which another thread's fork and
// exec could pass the descriptor on. Non-blocking mode makes the calls return EAGAIN, on which the
// waiting loops rest.
int newSocket(int family, int type, int protocol = 0) {
  return ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
}

void setInt(int fd, int level, int opt, int v) { setsockopt(fd, level, opt, &v, sizeof v); }

// What Go sets on every TCP connection: no Nagle delay, keep-alive probes after 15 s.
void tuneTcp(int fd) {
  setInt(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  setInt(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  setInt(fd, IPPROTO_TCP, TCP_KEEPIDLE, 15);
  setInt(fd, IPPROTO_TCP, TCP_KEEPINTVL, 15);
}

// The deadline calls shared by connections and datagram sockets.
template <class Iface>
class WithSocket : public Iface {
 public:
  WithSocket(int fd, base::Clock& clock) : s_(fd, clock) {}
  void setDeadline(base::Time t) override {
    s_.setDeadline(kRead, t);
    s_.setDeadline(kWrite, t);
  }
  void setReadDeadline(base::Time t) override { s_.setDeadline(kRead, t); }
  void setWriteDeadline(base::Time t) override { s_.setDeadline(kWrite, t); }
  // 0, or why the eventfd could not be made (the socket is then unusable).
  int eventfdErrno() const { return s_.valid() ? 0 : s_.eventErrno(); }

 protected:
  Socket s_;
};

// --- TCP connection ----------------------------------------------------------------------

class TcpConn final : public WithSocket<Conn> {
 public:
  friend class SocketPeerWatch;
  friend class EpollPoller;
  // Both addresses are read once, at construction, so errors and the address calls still have them
  // after a close or when the peer is gone. The descriptor must be connected by then, or there is
  // no peer to ask for.
  TcpConn(int fd, base::Clock& clock)
      : WithSocket(fd, clock), local_(localOf(fd).toString()), remote_(peerOf(fd).toString()) {}

  // Tries recv first and waits only on EAGAIN, going round after each wait. Close and deadline are
  // asked before each try, so a passed deadline fails the read even when bytes are there.
  Result<size_t> read(std::span<char> buf) override {
    OpGuard g(s_);
    if (!g) return base::fail(closedError("read", "tcp", local_, remote_));
    for (;;) {
      if (s_.closed()) return base::fail(closedError("read", "tcp", local_, remote_));
      if (s_.expired(kRead)) return base::fail(timeoutError("read", "tcp", local_, remote_));
      ssize_t n = ::recv(s_.fd(), buf.data(), buf.size(), 0);
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) {
        // Zero bytes into an empty buffer say nothing about the stream; with room in the buffer
        // they mean that the peer ended its side.
        if (buf.empty()) return size_t{0};
        return base::fail(eofError());
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return base::fail(syscallError("read", "tcp", local_, remote_, "read", errno));
      if (auto e = waitFor(kRead, POLLIN | POLLRDHUP, "read")) return base::fail(*e);
    }
  }

  // Sends until the system has taken all of the data, waiting for room as often as needed. An
  // error is returned without a count, even if part of the data went out before. Empty data still
  // passes the checks for close and deadline once.
  Result<size_t> write(std::string_view data) override {
    OpGuard g(s_);
    if (!g) return base::fail(closedError("write", "tcp", local_, remote_));
    size_t done = 0;
    while (done < data.size() || data.empty()) {
      if (s_.closed()) return base::fail(closedError("write", "tcp", local_, remote_));
      if (s_.expired(kWrite)) return base::fail(timeoutError("write", "tcp", local_, remote_));
      if (data.empty()) return size_t{0};
      // MSG_NOSIGNAL makes a write to a broken connection fail with EPIPE; without it the process
      // would get SIGPIPE.
      ssize_t n = ::send(s_.fd(), data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n >= 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return base::fail(syscallError("write", "tcp", local_, remote_, "write", errno));
      if (auto e = waitFor(kWrite, POLLOUT, "write")) return base::fail(*e);
    }
    return done;
  }

  // Returns after the first send that takes anything, which may be less than the data; it waits
  // only while there is no room at all. With 100 bytes and room for 60 it returns 60.
  Result<size_t> writeSome(std::string_view data) override { return sendSome(data, 0); }
  // The next write (without MSG_MORE) sends what this one held back.
  Result<size_t> writeSomeBefore(std::string_view data) override {
    return sendSome(data, MSG_MORE);
  }

  bool canSendFile() const override { return true; }
  // One successful sendfile per call, so the caller moves the offset by the result and calls
  // again. The offset goes in through a copy, which leaves the file position of fd alone.
  Result<size_t> sendFile(int fd, uint64_t offset, size_t count) override {
    OpGuard g(s_);
    if (!g) return base::fail(closedError("write", "tcp", local_, remote_));
    for (;;) {
      if (s_.closed()) return base::fail(closedError("write", "tcp", local_, remote_));
      if (s_.expired(kWrite)) return base::fail(timeoutError("write", "tcp", local_, remote_));
      if (count == 0) return size_t{0};
      off_t at = static_cast<off_t>(offset);
      ssize_t n = ::sendfile(s_.fd(), fd, &at, count);
      if (n > 0) return static_cast<size_t>(n);
      // Nothing sent although count is above 0 means that the offset is at or past the end of the
      // file. An error stops a caller that loops until count is done, where 0 would keep it
      // looping.
      if (n == 0) return base::fail(base::Error("sendfile: the file ends early"));
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return base::fail(syscallError("write", "tcp", local_, remote_, "sendfile", errno));
      if (auto e = waitFor(kWrite, POLLOUT, "write")) return base::fail(*e);
    }
  }

  // Never waits for room: a full send buffer gives 0 instead of an error. The write deadline is
  // not looked at, since there is no wait it could end.
  Result<size_t> writeNow(std::string_view data) override {
    OpGuard g(s_);
    if (!g) return base::fail(closedError("write", "tcp", local_, remote_));
    for (;;) {
      if (s_.closed()) return base::fail(closedError("write", "tcp", local_, remote_));
      if (data.empty()) return size_t{0};
      ssize_t n = ::send(s_.fd(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
      return base::fail(syscallError("write", "tcp", local_, remote_, "write", errno));
    }
  }

  Result<void> close() override {
    if (!s_.close()) return base::fail(closedError("close", "tcp", local_, remote_));
    return {};
  }

  Result<void> closeWrite() override {
    OpGuard g(s_);
    if (!g) return base::fail(closedError("close", "tcp", local_, remote_));
    // Ends only the sending side: the peer reads EOF after the bytes already sent, and reads here
    // go on. The descriptor stays until close().
    if (::shutdown(s_.fd(), SHUT_WR) != 0)
      return base::fail(syscallError("close", "tcp", local_, remote_, "shutdown", errno));
    return {};
  }

  std::string localAddr() const override { return local_; }
  std::string remoteAddr() const override { return remote_; }

  bool peerGone() override {
    OpGuard g(s_);
    if (!g) return true;
    // Asks only for the end of the peer's side, so unread bytes neither count nor are consumed; a
    // peer that sent data and then closed is gone even before the data is read. The timeout of 0
    // makes poll return at once.
    pollfd p{s_.fd(), POLLRDHUP, 0};
    if (::poll(&p, 1, 0) < 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }

 private:
  Result<size_t> sendSome(std::string_view data, int flags) {
    OpGuard g(s_);
    if (!g) return base::fail(closedError("write", "tcp", local_, remote_));
    for (;;) {
      if (s_.closed()) return base::fail(closedError("write", "tcp", local_, remote_));
      if (s_.expired(kWrite)) return base::fail(timeoutError("write", "tcp", local_, remote_));
      if (data.empty()) return size_t{0};
      ssize_t n = ::send(s_.fd(), data.data(), data.size(), MSG_NOSIGNAL | flags);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return base::fail(syscallError("write", "tcp", local_, remote_, "write", errno));
      if (auto e = waitFor(kWrite, POLLOUT, "write")) return base::fail(*e);
    }
  }

  std::optional<base::Error> waitFor(Dir d, short events, std::string_view op) {
    switch (s_.wait(d, events)) {
      case Wait::ready:
        return std::nullopt;
      case Wait::closed:
        return closedError(op, "tcp", local_, remote_);
      case Wait::timeout:
        return timeoutError(op, "tcp", local_, remote_);
    }
    return std::nullopt;
  }

  std::string local_;
  std::string remote_;
};

// --- watching many connections ------------------------------------------------------------

class SocketPeerWatch final : public PeerWatch {
 public:
  explicit SocketPeerWatch(int ev) : ev_(ev) {}
  ~SocketPeerWatch() override { ::close(ev_); }

  void wake() override {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(ev_, &one, sizeof one);
  }

  std::vector<size_t> wait(std::span<const ConnPtr> conns,
                           std::optional<base::Duration> timeout) override {
    std::vector<size_t> gone;
    // Kept between waits (one thread waits): a wake-up per request then allocates nothing.
    std::vector<pollfd>& fds = fds_;
    std::vector<std::pair<size_t, Socket*>>& held = held_;  // which socket each pair is
    // Entry 0 is the wake-up eventfd, and each held socket adds two: held[k] has its connection at
    // 1 + 2k and its eventfd at 2 + 2k. The position in conns is kept beside it, as it differs
    // from k once a connection was skipped.
    fds.assign(1, pollfd{ev_, POLLIN, 0});
    held.clear();
    bool others = false;
    for (size_t i = 0; i < conns.size(); ++i) {
      auto* tcp = dynamic_cast<TcpConn*>(conns[i].get());
      if (!tcp) {
        others = true;
        continue;
      }
      // Held open for the poll: a close() signals the eventfd, which ends the poll, and only
      // then releases the descriptors, so no number is polled after it was reused.
      if (!tcp->s_.begin()) {
        // Closed here already, so the poll below is left out and the answer goes back without
        // waiting. A pending wake-up then stays in ev_ for the next wait.
        gone.push_back(i);
        continue;
      }
      held.emplace_back(i, &tcp->s_);
      fds.push_back({tcp->s_.fd(), POLLRDHUP, 0});
      fds.push_back({tcp->s_.ev(), POLLIN, 0});
    }
    if (gone.empty()) {
      int ms = others ? 50 : -1;
      if (timeout) {
        // Rounded up, so a short timeout does not turn into a busy loop.
        auto t = std::chrono::ceil<std::chrono::milliseconds>(std::max(*timeout, base::Duration(0)));
        // The shorter limit counts: a timeout of 1.2 ms is rounded to 2 ms and stays 2 beside the
        // 50 of other kinds. INT32_MAX keeps a very long timeout inside poll's int.
        ms = static_cast<int>(std::min<int64_t>(ms < 0 ? INT32_MAX : ms, t.count()));
      }
      int rc = ::poll(fds.data(), fds.size(), ms);
      if (rc > 0) {
        for (size_t k = 0; k < held.size(); ++k) {
          // The eventfd also says that a deadline moved; only a closed socket counts.
          const short peer = fds[1 + 2 * k].revents;
          if ((peer & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0 || held[k].second->closed())
            gone.push_back(held[k].first);
        }
        if (fds[0].revents != 0) {
          uint64_t v;
          [[maybe_unused]] ssize_t n = ::read(ev_, &v, sizeof v);
        }
      }
    }
    // Pairs each successful begin() above, whether or not the poll ran; a close() waiting on one
    // of these sockets can finish only now.
    for (auto& [i, s] : held) s->end();
    if (others)
      for (size_t i = 0; i < conns.size(); ++i)
        if (!dynamic_cast<TcpConn*>(conns[i].get()) && conns[i]->peerGone()) gone.push_back(i);
    return gone;
  }

 private:
  int ev_;
  std::vector<pollfd> fds_;
  std::vector<std::pair<size_t, Socket*>> held_;
};

// --- waiting for many idle connections --------------------------------------------------

class EpollPoller final : public Poller {
 public:
  // The stop eventfd stays readable once signalled, so it ends every wait, also later ones.
  static constexpr uint64_t kStopKey = UINT64_MAX;
  // Readable while posted keys wait.
  static constexpr uint64_t kPostKey = UINT64_MAX - 1;

  // Takes over the three descriptors and closes them at the end. Both eventfds have to be
  // registered in ep under kStopKey and kPostKey, as Poller::make() does beforehand.
  EpollPoller(int ep, int stop, int posted) : ep_(ep), stop_(stop), posted_(posted) {}
  ~EpollPoller() override {
    ::close(ep_);
    ::close(stop_);
    ::close(posted_);
  }

  bool canWait(const Conn& c) const override { return dynamic_cast<const TcpConn*>(&c); }

  Result<void> arm(const ConnPtr& c, uint64_t key) override {
    // One-shot: after reporting once the descriptor stays registered but silent until it is armed
    // again, which is what gives a ready connection to a single waiting thread.
    return armFor(c, key, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT);
  }
  Result<void> armWrite(const ConnPtr& c, uint64_t key) override {
    return armFor(c, key, EPOLLOUT | EPOLLONESHOT);
  }

  Result<void> armFor(const ConnPtr& c, uint64_t key, uint32_t events) {
    auto* tcp = dynamic_cast<TcpConn*>(c.get());
    if (!tcp) return base::fail(base::Error("poller: not a socket of this machine"));
    // Held for the call, so the descriptor cannot be released and its number reused meanwhile.
    OpGuard g(tcp->s_);
    if (!g) return base::fail(closedError("read", "tcp", tcp->local_, tcp->remote_));
    epoll_event ev{};
    ev.events = events;
    // The key comes back from epoll_wait as it was given. The two highest values are taken by
    // kStopKey and kPostKey, so a caller's key must stay below them.
    ev.data.u64 = key;
    int fd = tcp->s_.fd();
    // Arming again changes the existing entry; a first arm finds none, gets ENOENT and adds it. A
    // descriptor has one entry here, so arm and armWrite on the same connection replace each
    // other, and the later key and events count.
    if (::epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &ev) == 0) return {};
    if (errno == ENOENT && ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) == 0) return {};
    return base::fail(syscallError("read", "tcp", tcp->local_, tcp->remote_, "epoll_ctl", errno));
  }

  size_t wait(std::span<uint64_t> keys) override {
    // Ready sockets come at most this many a wait; posted keys fill the whole of `keys`, so
    // one event for some hundred held streams costs a wait or two, not one per handful.
    epoll_event ev[64];
    const int most = static_cast<int>(std::min<size_t>(keys.size(), std::size(ev)));
    // An empty span returns 0 at once, which the caller cannot tell from a stop.
    if (most == 0) return 0;
    for (;;) {
      int n = ::epoll_wait(ep_, ev, most, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;
      size_t got = 0;
      bool posted = false;
      for (int i = 0; i < n; ++i) {
        const uint64_t key = ev[i].data.u64;
        if (key == kStopKey) return 0;
        if (key == kPostKey)
          posted = true;
        else
          keys[got++] = key;
      }
      // Posted keys fill what the ready connections left; the rest waits for the next wait.
      if (posted) {
        std::lock_guard l(postMu_);
        // With room for 4 keys and 3 ready sockets, one of 5 posted keys goes out and 4 stay
        // queued. The eventfd is then not read, so it stays readable and the next wait finds them.
        while (got < keys.size() && !queue_.empty()) {
          keys[got++] = queue_.front();
          queue_.pop_front();
        }
        // Reset only when the queue is empty and under the lock that post() takes, so no key can
        // be added between the check and the read and then lie there unannounced.
        if (queue_.empty()) {
          uint64_t v;
          [[maybe_unused]] ssize_t r = ::read(posted_, &v, sizeof v);
        }
      }
      // Another thread took the posted keys first.
      if (got == 0) continue;
      return got;
    }
  }

  void post(uint64_t key) override {
    std::lock_guard l(postMu_);
    queue_.push_back(key);
    // Only the step from empty to one key has to signal, as the eventfd stays readable until
    // wait() has emptied the queue. A key posted twice is returned twice.
    if (queue_.size() == 1) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(posted_, &one, sizeof one);
    }
  }

  void stop() override {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
  }

 private:
  int ep_;
  int stop_;
  int posted_;
  std::mutex postMu_;  // leaf lock
  std::deque<uint64_t> queue_;
};

// --- TCP listener ------------------------------------------------------------------------

class TcpListener final : public Listener {
 public:
  TcpListener(int fd, base::Clock& clock) : s_(fd, clock), addr_(localOf(fd)) {}

  Result<ConnPtr> accept() override {
    std::string self = addr_.toString();
    OpGuard g(s_);
    if (!g) return base::fail(closedError("accept", "tcp", "", self));
    for (;;) {
      if (s_.closed()) return base::fail(closedError("accept", "tcp", "", self));
      // On Linux an accepted socket does not inherit non-blocking mode from the listener, so the
      // flags are asked for here. When several threads accept, those that find the queue empty get
      // EAGAIN and wait again.
      int fd = ::accept4(s_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        tuneTcp(fd);
        auto c = std::make_shared<TcpConn>(fd, s_.clock());
        // Without its eventfd nothing could wake a call blocked on it: the connection is
        // closed at once (dropping it does) and the caller sees an accept failure.
        if (int e = c->eventfdErrno())
          return base::fail(syscallError("accept", "tcp", "", self, "eventfd", e));
        return ConnPtr(std::move(c));
      }
      // A connection that was reset while it waited in the queue is not the listener's fault.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return base::fail(syscallError("accept", "tcp", "", self, "accept", errno));
      // This class sets no deadline on its socket, so any outcome but closed just means that
      // another try is due.
      if (s_.wait(kRead, POLLIN) == Wait::closed)
        return base::fail(closedError("accept", "tcp", "", self));
    }
  }

  Result<void> close() override {
    if (!s_.close()) return base::fail(closedError("close", "tcp", "", addr_.toString()));
    return {};
  }

  Addr addr() const override { return addr_; }
  int eventfdErrno() const { return s_.valid() ? 0 : s_.eventErrno(); }

 private:
  Socket s_;
  Addr addr_;
};

// --- UDP -----------------------------------------------------------------------------------

class UdpConn final : public WithSocket<PacketConn> {
 public:
  // Also serves the ICMP socket, which passes its own word as art. The descriptor must be bound
  // before, because the address is read back here and a picked port would otherwise be unknown.
  UdpConn(int fd, base::Clock& clock, std::string art = "udp")
      : WithSocket(fd, clock), addr_(localOf(fd)), art_(std::move(art)) {}

  Result<Datagram> readFrom(std::span<char> buf) override {
    std::string self = addr_.toString();
    OpGuard g(s_);
    if (!g) return base::fail(closedError("read", art_, "", self));
    for (;;) {
      if (s_.closed()) return base::fail(closedError("read", art_, "", self));
      if (s_.expired(kRead)) return base::fail(timeoutError("read", art_, "", self));
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      ssize_t n =
          ::recvfrom(s_.fd(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      // A result of 0 is a datagram without content and not an end, as UDP has none. A datagram
      // longer than buf is cut to it and the rest is lost.
      if (n >= 0) return Datagram{static_cast<size_t>(n), fromSockAddr(from)};
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return base::fail(syscallError("read", art_, "", self, "recvfrom", errno));
      switch (s_.wait(kRead, POLLIN)) {
        case Wait::ready:
          break;
        case Wait::closed:
          return base::fail(closedError("read", art_, "", self));
        case Wait::timeout:
          return base::fail(timeoutError("read", art_, "", self));
      }
    }
  }

  Result<size_t> writeTo(std::string_view data, const Addr& to) override {
    std::string self = addr_.toString();
    std::string dest = to.toString();
    OpGuard g(s_);
    if (!g) return base::fail(closedError("write", art_, self, dest));
    SockAddr sa = toSockAddr(to);
    for (;;) {
      if (s_.closed()) return base::fail(closedError("write", art_, self, dest));
      if (s_.expired(kWrite)) return base::fail(timeoutError("write", art_, self, dest));
      // A datagram is taken whole or not at all, so unlike the TCP write there is no rest to loop
      // for.
      ssize_t n = ::sendto(s_.fd(), data.data(), data.size(), MSG_NOSIGNAL, sa.ptr(), sa.len);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return base::fail(syscallError("write", art_, self, dest, "sendto", errno));
      switch (s_.wait(kWrite, POLLOUT)) {
        case Wait::ready:
          break;
        case Wait::closed:
          return base::fail(closedError("write", art_, self, dest));
        case Wait::timeout:
          return base::fail(timeoutError("write", art_, self, dest));
      }
    }
  }

  Result<void> close() override {
    if (!s_.close()) return base::fail(closedError("close", art_, "", addr_.toString()));
    return {};
  }

  Addr localAddr() const override { return addr_; }

 private:
  Addr addr_;
  std::string art_;  // the network word of its errors
};

// --- dialing -------------------------------------------------------------------------------

base::Error dialCanceled(const std::string& dest) {
  return base::Error(opText("dial", "tcp", "", dest, "operation was canceled"));
}

// Closes the descriptor on each early return of a dial or listen. release() hands it over and
// leaves -1, so the object that takes it becomes its one owner.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

timespec toTimespec(base::Duration d) {
  return timespec{static_cast<time_t>(d.count() / 1'000'000'000),
                  static_cast<long>(d.count() % 1'000'000'000)};
}

// One connect attempt; `until` is zero for no deadline of ours.
Result<ConnPtr> connectOne(const Addr& a, base::Time until, const base::Context* ctx,
                           base::Clock& clock) {
  std::string dest = a.toString();
  SockAddr sa = toSockAddr(a);
  FdCloser fd{newSocket(sa.family(), SOCK_STREAM)};
  if (fd.fd < 0) return base::fail(syscallError("dial", "tcp", "", dest, "socket", errno));
  int rc;
  do {
    rc = ::connect(fd.fd, sa.ptr(), sa.len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EINPROGRESS)
    return base::fail(syscallError("dial", "tcp", "", dest, "connect", errno));
  // Kept on the monotonic reading, so a step of the wall clock does not move it.
  std::optional<base::Duration> monoUntil;
  if (!until.isZero()) monoUntil = clock.monotonic() + until.sub(clock.now());
  while (rc != 0) {
    // A context is no descriptor, so its cancellation is looked at every 10 ms.
    if (ctx) {
      if (auto e = ctx->err()) {
        if (e->is(base::kDeadlineExceeded))
          return base::fail(timeoutError("dial", "tcp", "", dest));
        return base::fail(dialCanceled(dest));
      }
    }
    // How long one ppoll may last: at most 10 ms with a context, less when the deadline is nearer
    // (4 ms left gives 4 ms), and without limit when there is neither.
    std::optional<base::Duration> slice;
    if (ctx) slice = base::Duration(std::chrono::milliseconds(10));
    if (monoUntil) {
      base::Duration left = *monoUntil - clock.monotonic();
      if (left.count() <= 0) return base::fail(timeoutError("dial", "tcp", "", dest));
      if (!slice || left < *slice) slice = left;
    }
    pollfd p{fd.fd, POLLOUT, 0};
    timespec ts = toTimespec(slice.value_or(base::Duration(0)));
    int n = ppoll(&p, 1, slice ? &ts : nullptr, nullptr);
    if (n < 0 && errno != EINTR)
      return base::fail(syscallError("dial", "tcp", "", dest, "connect", errno));
    if (n > 0) {
      // POLLOUT reports that the connect has ended, not that it worked. SO_ERROR tells which: 0
      // for a connection, otherwise the errno of the failure.
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(fd.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) return base::fail(syscallError("dial", "tcp", "", dest, "connect", err));
      rc = 0;
    }
  }
  tuneTcp(fd.fd);
  auto c = std::make_shared<TcpConn>(fd.release(), clock);
  if (int e = c->eventfdErrno())
    return base::fail(syscallError("dial", "tcp", "", dest, "eventfd", e));
  return ConnPtr(std::move(c));
}

// Tries the resolved addresses in turn until one connects. When none does, the first error is
// returned and not the last; a time-out ends the search, because the deadline is shared and
// nothing is left for the others.
Result<ConnPtr> dialImpl(const base::Context* ctx, std::string_view address, base::Duration timeout,
                         base::Clock* clk) {
  base::Clock& clock = orReal(clk);
  auto addrs = resolve("tcp", address);
  if (!addrs)
    return base::fail(base::Error::wrap("dial tcp: " + addrs.error().message(), {addrs.error()}));
  base::Time until;
  // One deadline for all addresses together: with 5 s and a first address refused after 2 s, the
  // second has 3 s. It starts after the name was resolved, and a timeout of 0 or less sets none.
  if (timeout.count() > 0) until = clock.now().add(timeout);
  if (ctx) {
    // The earlier end counts: a timeout of 10 s under a context that ends in 3 s gives 3 s.
    if (auto d = ctx->deadline(); d && (until.isZero() || d->before(until))) until = *d;
  }
  std::optional<base::Error> first;
  for (Addr a : *addrs) {
    if (a.ip.empty()) a.ip = "127.0.0.1";  // Go dials the local system for an empty host
    if (ctx && ctx->err()) {
      if (ctx->err()->is(base::kDeadlineExceeded))
        return base::fail(timeoutError("dial", "tcp", "", a.toString()));
      return base::fail(dialCanceled(a.toString()));
    }
    auto c = connectOne(a, until, ctx, clock);
    if (c) return c;
    if (!first) first = c.error();
    if (c.error().is(kTimeout)) break;
  }
  return base::fail(*first);
}

}  // namespace

base::Result<std::unique_ptr<PeerWatch>> PeerWatch::make() {
  int ev = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (ev < 0) return base::fail(base::Error("eventfd: " + base::errnoText(errno)));
  return std::unique_ptr<PeerWatch>(std::make_unique<SocketPeerWatch>(ev));
}

base::Result<std::unique_ptr<Poller>> Poller::make() {
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return base::fail(base::Error("epoll_create1: " + base::errnoText(errno)));
  int stop = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop < 0) {
    // Saved first, since close() may overwrite errno before the message is built.
    int e = errno;
    ::close(ep);
    return base::fail(base::Error("eventfd: " + base::errnoText(e)));
  }
  int posted = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (posted < 0) {
    int e = errno;
    ::close(ep);
    ::close(stop);
    return base::fail(base::Error("eventfd: " + base::errnoText(e)));
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = EpollPoller::kStopKey;
  epoll_event pev{};
  pev.events = EPOLLIN;
  pev.data.u64 = EpollPoller::kPostKey;
  // Both are registered level-triggered and without EPOLLONESHOT, so they are reported again as
  // long as they are readable. Stop relies on this to end the wait of every thread, and posted
  // keys to be found after a wait that took only some of them.
  if (::epoll_ctl(ep, EPOLL_CTL_ADD, stop, &ev) != 0 ||
      ::epoll_ctl(ep, EPOLL_CTL_ADD, posted, &pev) != 0) {
    int e = errno;
    ::close(ep);
    ::close(stop);
    ::close(posted);
    return base::fail(base::Error("epoll_ctl: " + base::errnoText(e)));
  }
  return std::unique_ptr<Poller>(std::make_unique<EpollPoller>(ep, stop, posted));
}

Result<ConnPtr> dial(std::string_view address, base::Duration timeout, base::Clock* clock) {
  return dialImpl(nullptr, address, timeout, clock);
}

Result<ConnPtr> dialContext(const base::Context& ctx, std::string_view address,
                            base::Duration timeout, base::Clock* clock) {
  return dialImpl(&ctx, address, timeout, clock);
}

// Runs many connects on the calling thread: each round starts what the slots allow, polls the
// running descriptors together and reports those that ended through fertig. Addresses not started
// because of ende or the context are not reported. Of the addresses a name resolves to, only the
// first is tried.
void dialAlle(const base::Context& ctx, const std::vector<std::string>& adressen,
              base::Duration timeout, size_t gleichzeitig, base::Time ende,
              const std::function<void(size_t, Result<ConnPtr>)>& fertig, base::Clock* clk) {
  base::Clock& clock = orReal(clk);
  gleichzeitig = std::max<size_t>(gleichzeitig, 1);
  struct Laeuft {
    size_t index;
    Addr addr;
    int fd;
    base::Duration bis;  // on the monotonic reading
  };
  // Owns the raw descriptors: before an entry is removed, its fd must be closed or handed to a
  // TcpConn.
  std::vector<Laeuft> laufend;
  std::vector<pollfd> p;
  auto abschliessen = [&](size_t k, Result<ConnPtr> r) {
    // Copied before the erase, which moves later entries down into place k.
    const size_t index = laufend[k].index;
    laufend.erase(laufend.begin() + static_cast<std::ptrdiff_t>(k));
    fertig(index, std::move(r));
  };
  // Limits only the start of new connects; those under way run on to their own bis.
  const std::optional<base::Duration> endeMono =
      ende.isZero() ? std::nullopt
                    : std::optional<base::Duration>(clock.monotonic() + ende.sub(clock.now()));
  size_t naechste = 0;
  for (;;) {
    const bool abgebrochen = ctx.err().has_value();
    // Start what the slots and the time allow; a connect that fails at once ends at once.
    while (!abgebrochen && naechste < adressen.size() && laufend.size() < gleichzeitig &&
           (!endeMono || clock.monotonic() < *endeMono)) {
      const size_t i = naechste++;
      auto addrs = resolve("tcp", adressen[i]);
      if (!addrs) {
        fertig(i, base::fail(
                      base::Error::wrap("dial tcp: " + addrs.error().message(), {addrs.error()})));
        continue;
      }
      Addr a = addrs->front();
      if (a.ip.empty()) a.ip = "127.0.0.1";
      const std::string dest = a.toString();
      SockAddr sa = toSockAddr(a);
      FdCloser fd{newSocket(sa.family(), SOCK_STREAM)};
      if (fd.fd < 0) {
        fertig(i, base::fail(syscallError("dial", "tcp", "", dest, "socket", errno)));
        continue;
      }
      int rc;
      do {
        rc = ::connect(fd.fd, sa.ptr(), sa.len);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0 && errno != EINPROGRESS) {
        fertig(i, base::fail(syscallError("dial", "tcp", "", dest, "connect", errno)));
        continue;
      }
      // A connect that succeeded at once goes the same way as a pending one: its descriptor is
      // writable, so the next poll finishes it. The time of each address begins at its own start.
      laufend.push_back({i, a, fd.release(), clock.monotonic() + timeout});
    }
    // Nothing under way means a slot was free, so the loop above ended for lack of addresses, time
    // or a live context, and no later round could start more.
    if (laufend.empty()) return;
    if (abgebrochen) {
      while (!laufend.empty()) {
        ::close(laufend.back().fd);
        abschliessen(laufend.size() - 1, base::fail(dialCanceled(laufend.back().addr.toString())));
      }
      return;
    }
    // Wait for the earliest deadline, looking at the context every 10 ms.
    const base::Duration jetzt = clock.monotonic();
    base::Duration warte = std::chrono::milliseconds(10);
    // With 4 ms left for the nearest connect the poll lasts 4 ms and not 10. A bis already past
    // gives a negative value, which is raised to 0 below so that the poll only looks.
    for (const Laeuft& l : laufend) warte = std::min(warte, l.bis - jetzt);
    if (warte.count() < 0) warte = base::Duration(0);
    p.clear();
    for (const Laeuft& l : laufend) p.push_back(pollfd{l.fd, POLLOUT, 0});
    timespec ts = toTimespec(warte);
    int n = ppoll(p.data(), p.size(), &ts, nullptr);
    if (n < 0 && errno != EINTR) n = 0;
    // From the back, so the indices of the ones left stay valid.
    const base::Duration nach = clock.monotonic();
    for (size_t k = laufend.size(); k-- > 0;) {
      Laeuft& l = laufend[k];
      const std::string dest = l.addr.toString();
      // The result of the connect is looked at before the deadline, so one that succeeded at the
      // last moment still counts as a connection.
      if (n > 0 && p[k].revents != 0) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(l.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
          ::close(l.fd);
          abschliessen(k, base::fail(syscallError("dial", "tcp", "", dest, "connect", err)));
          continue;
        }
        tuneTcp(l.fd);
        // The connection owns the descriptor from here, so the eventfd failure below leaves
        // closing to its destructor.
        auto c = std::make_shared<TcpConn>(l.fd, clock);
        if (int e = c->eventfdErrno()) {
          abschliessen(k, base::fail(syscallError("dial", "tcp", "", dest, "eventfd", e)));
          continue;
        }
        abschliessen(k, ConnPtr(std::move(c)));
      } else if (nach >= l.bis) {
        ::close(l.fd);
        abschliessen(k, base::fail(timeoutError("dial", "tcp", "", dest)));
      }
    }
  }
}

Result<ListenerPtr> listen(std::string_view address, base::Clock* clk) {
  base::Clock& clock = orReal(clk);
  auto addrs = resolve("tcp", address);
  if (!addrs)
    return base::fail(base::Error::wrap("listen tcp: " + addrs.error().message(), {addrs.error()}));
  Addr a = addrs->front();
  std::string self(address);
  auto attempt = [&](bool v6Any) -> Result<ListenerPtr> {
    SockAddr sa = toSockAddr(a, v6Any);
    FdCloser fd{newSocket(sa.family(), SOCK_STREAM)};
    if (fd.fd < 0) return base::fail(syscallError("listen", "tcp", "", self, "socket", errno));
    // Lets a restarted server bind its port while old connections are still in TIME_WAIT.
    setInt(fd.fd, SOL_SOCKET, SO_REUSEADDR, 1);
    // For the any-address the option is turned off whatever the system's default is, so one socket
    // takes IPv4 and IPv6. With a given IPv6 address it is turned on.
    if (sa.family() == AF_INET6) setInt(fd.fd, IPPROTO_IPV6, IPV6_V6ONLY, a.ip.empty() ? 0 : 1);
    if (::bind(fd.fd, sa.ptr(), sa.len) != 0)
      return base::fail(syscallError("listen", "tcp", "", self, "bind", errno));
    if (::listen(fd.fd, SOMAXCONN) != 0)
      return base::fail(syscallError("listen", "tcp", "", self, "listen", errno));
    auto l = std::make_shared<TcpListener>(fd.release(), clock);
    if (int e = l->eventfdErrno())
      return base::fail(syscallError("listen", "tcp", "", self, "eventfd", e));
    return ListenerPtr(std::move(l));
  };
  if (a.ip.empty()) {
    // All addresses: dual-stack like Go, or IPv4 alone where the system has no IPv6.
    auto l = attempt(true);
    // A taken port is final: trying IPv4 alone could succeed beside the other socket and hide the
    // conflict. The test reads the error's text, so it depends on that wording.
    if (l || l.error().message().find("address already in use") != std::string::npos) return l;
  }
  return attempt(false);
}

Result<PacketConnPtr> listenPacket(std::string_view address, PacketOptions opts, base::Clock* clk) {
  base::Clock& clock = orReal(clk);
  auto addrs = resolve("udp", address);
  if (!addrs)
    return base::fail(base::Error::wrap("listen udp: " + addrs.error().message(), {addrs.error()}));
  Addr a = addrs->front();
  std::string self(address);
  // An empty host binds IPv4's any-address: the devices on the layout's LAN speak IPv4.
  SockAddr sa = toSockAddr(a);
  FdCloser fd{newSocket(sa.family(), SOCK_DGRAM)};
  if (fd.fd < 0) return base::fail(syscallError("listen", "udp", "", self, "socket", errno));
  // Without this option the system refuses a send to a broadcast address with EACCES.
  if (opts.broadcast) setInt(fd.fd, SOL_SOCKET, SO_BROADCAST, 1);
  if (::bind(fd.fd, sa.ptr(), sa.len) != 0)
    return base::fail(syscallError("listen", "udp", "", self, "bind", errno));
  auto u = std::make_shared<UdpConn>(fd.release(), clock);
  if (int e = u->eventfdErrno())
    return base::fail(syscallError("listen", "udp", "", self, "eventfd", e));
  return PacketConnPtr(std::move(u));
}

Result<PacketConnPtr> listenICMP(base::Clock* clk) {
  base::Clock& clock = orReal(clk);
  const std::string art = "ip4:icmp";
  // A datagram ICMP socket needs no raw-socket right: Linux grants it to the groups in
  // net.ipv4.ping_group_range, and for others socket() fails here.
  FdCloser fd{newSocket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP)};
  if (fd.fd < 0) return base::fail(syscallError("listen", art, "", "0.0.0.0", "socket", errno));
  sockaddr_in sa{};
  // The remaining fields are zero: any local address, and port 0, for which the kernel picks the
  // echo identifier of this socket.
  sa.sin_family = AF_INET;
  if (::bind(fd.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    return base::fail(syscallError("listen", art, "", "0.0.0.0", "bind", errno));
  auto u = std::make_shared<UdpConn>(fd.release(), clock, art);
  if (int e = u->eventfdErrno())
    return base::fail(syscallError("listen", art, "", "0.0.0.0", "eventfd", e));
  return PacketConnPtr(std::move(u));
}

}  // namespace talvor::net
