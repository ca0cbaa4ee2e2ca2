/*
 * An in-process network: bound sockets are entries in two tables, one for UDP and one for TCP, in
 * a State that the network and its sockets share. writeTo() puts a datagram straight into the
 * receiver's queue, where readFrom() takes it. A dial makes a pipe, offers one end to the
 * listener's backlog for accept() and returns the other. One mutex covers the table lookup
 * together with the offer, so a socket found there is still bound when the offer reaches its
 * channel. Blocked calls also wait on a channel that close() closes.
 */
#include "base/net/mem_network.h"

#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/net/chan_deadline.h"
#include "base/net/errors.h"
#include "base/net/pipe.h"
#include "base/select.h"

namespace talvor::net {

namespace {

using base::Chan;
using base::Unit;

constexpr uint16_t kFirstFreePort = 49152;

bool isAny(const std::string& ip) { return ip == "0.0.0.0" || ip == "::"; }

bool isBroadcast(const Addr& a) {
  if (a.isV6()) return false;
  return a.ip.size() > 4 && a.ip.compare(a.ip.size() - 4, 4, ".255") == 0;
}

// "host:port" with an IP literal or an empty host (any address: "0.0.0.0").
base::Result<Addr> parseMemAddr(std::string_view op, std::string_view network,
                                std::string_view address) {
  auto hp = splitHostPort(address);
  if (!hp)
    return base::fail(base::Error::wrap(
        std::string(op) + " " + std::string(network) + ": " + hp.error().message(), {hp.error()}));
  auto& [host, portText] = *hp;
  unsigned port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // ":http" fails here with "listen udp: lookup udp/http: unknown port"; a number above 65535 gets
  // the same kind of answer.
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
      port > 65535)
    return base::fail(std::string(op) + " " + std::string(network) + ": lookup " +
                      std::string(network) + "/" + portText + ": unknown port");
  if (host.empty()) return Addr{"0.0.0.0", static_cast<uint16_t>(port)};
  auto a = parseAddr(host, static_cast<uint16_t>(port));
  // The in-memory network has no resolver: a name is unknown, as an unknown name is to Go.
  if (!a)
    return base::fail(std::string(op) + " " + std::string(network) + ": lookup " + host +
                      ": no such host");
  return a;
}

struct Packet {
  std::string data;
  Addr from;
};

// One protocol's bound ports: (port, ip) -> the receiving end. Requires the state's lock.
template <class Sink>
class Bindings {
 public:
  struct Entry {
    Sink sink;
    uint64_t id;
  };

  // Binds `a` (port 0: a free one); false when the port is taken for that address.
  std::optional<Addr> bind(Addr a, Sink sink, uint64_t id) {
    if (a.port == 0) {
      // At most 16384 tries, one for each port from 49152 to 65535. next_ goes on behind the last
      // port tried, so a released port is not handed out again until the others had their turn.
      for (int i = 0; i < 65536 - kFirstFreePort; ++i) {
        uint16_t p = next_;
        next_ = next_ == 65535 ? kFirstFreePort : static_cast<uint16_t>(next_ + 1);
        if (free(a.ip, p)) {
          a.port = p;
          break;
        }
      }
      if (a.port == 0) return std::nullopt;
    } else if (!free(a.ip, a.port)) {
      return std::nullopt;
    }
    map_[{a.port, a.ip}] = Entry{std::move(sink), id};
    return a;
  }

  // A packet socket unbinds on close() and again in its destructor. In between the address may
  // have gone to a new socket; its id differs, so its entry stays.
  void unbind(const Addr& a, uint64_t id) {
    auto it = map_.find({a.port, a.ip});
    if (it != map_.end() && it->second.id == id) map_.erase(it);
  }

  // The socket that receives what is sent to `to`: bound to exactly that address, else to any.
  const Sink* find(const Addr& to) const {
    auto it = map_.find({to.port, to.ip});
    if (it == map_.end()) it = map_.find({to.port, to.isV6() ? "::" : "0.0.0.0"});
    // The pointer leads into the map, so it is good only while the state's lock is held.
    return it == map_.end() ? nullptr : &it->second.sink;
  }

  std::vector<Sink> onPort(uint16_t port) const {
    std::vector<Sink> out;
    // The empty string sorts before every ip, so the walk starts at the port's first entry.
    for (auto it = map_.lower_bound({port, ""}); it != map_.end() && it->first.first == port; ++it)
      out.push_back(it->second.sink);
    return out;
  }

 private:
  bool free(const std::string& ip, uint16_t port) const {
    for (auto it = map_.lower_bound({port, ""}); it != map_.end() && it->first.first == port; ++it)
      if (it->first.second == ip || isAny(ip) || isAny(it->first.second)) return false;
    return true;
  }

  std::map<std::pair<uint16_t, std::string>, Entry> map_;
  uint16_t next_ = kFirstFreePort;
};

}  // namespace

// The sockets hold it by shared pointer, so one that outlives the network can still unbind.
struct MemNetwork::State {
  std::mutex mu;  // leaf lock: held only for map work and non-blocking channel offers
  Bindings<Chan<Packet>> udp;
  Bindings<Chan<ConnPtr>> tcp;
  uint64_t nextId = 1;
  uint16_t nextEphemeral = kFirstFreePort;
};

namespace {

using State = MemNetwork::State;

class MemPacketConn final : public PacketConn {
 public:
  MemPacketConn(base::Clock& clock, std::shared_ptr<State> st, Chan<Packet> queue, uint64_t id,
                bool broadcast)
      : st_(std::move(st)),
        queue_(std::move(queue)),
        id_(id),
        broadcast_(broadcast),
        done_(Chan<Unit>::make()),
        readDeadline_(clock),
        writeDeadline_(clock) {}
  ~MemPacketConn() override { unbind(); }

  // Belongs before the socket is handed out, because addr_ is read without a lock afterwards.
  void bound(Addr a) { addr_ = std::move(a); }

  base::Result<Datagram> readFrom(std::span<char> buf) override {
    std::string self = addr_.toString();
    // Checked ahead of the select, so a closed socket or a passed deadline fails even with
    // datagrams queued.
    if (chanClosed(done_)) return base::fail(closedError("read", "udp", "", self));
    Chan<Unit> deadline = readDeadline_.wait();
    if (chanClosed(deadline)) return base::fail(timeoutError("read", "udp", "", self));
    base::Result<Datagram> res = Datagram{};
    base::select(
        base::recvCase(queue_,
                       [&](std::optional<Packet> p) {
                         size_t n = std::min(buf.size(), p->data.size());
                         std::copy_n(p->data.data(), n, buf.data());
                         res = Datagram{n, std::move(p->from)};
                       }),
        base::recvCase(done_, [&] { res = base::fail(closedError("read", "udp", "", self)); }),
        base::recvCase(deadline, [&] { res = base::fail(timeoutError("read", "udp", "", self)); }));
    return res;
  }

  base::Result<size_t> writeTo(std::string_view data, const Addr& to) override {
    std::string self = addr_.toString();
    std::string dest = to.toString();
    if (chanClosed(done_)) return base::fail(closedError("write", "udp", self, dest));
    if (writeDeadline_.passed()) return base::fail(timeoutError("write", "udp", self, dest));
    bool bc = isBroadcast(to);
    if (bc && !broadcast_)
      return base::fail(syscallError("write", "udp", self, dest, "sendto", EACCES));
    Addr from = addr_;
    if (isAny(from.ip)) from.ip = bc || isAny(to.ip) ? "127.0.0.1" : to.ip;
    auto deliver = [&](const Chan<Packet>& q) {
      // Must not wait, as the state's lock is held here: a datagram for a full queue is dropped,
      // as UDP may drop it.
      q.offer(Packet{std::string(data), from}, base::Offer::dropNewest);
    };
    std::lock_guard l(st_->mu);
    if (bc) {
      // Reaches every socket on the port whatever its address, the sender's own included if it has
      // that port.
      for (const auto& q : st_->udp.onPort(to.port)) deliver(q);
    } else if (const Chan<Packet>* q = st_->udp.find(to)) {
      deliver(*q);
    }
    // Success even when nobody is bound there: a UDP sender is not told.
    return data.size();
  }

  base::Result<void> close() override {
    // closeOnce() lets one of several closers through and wakes blocked readers by way of done_;
    // unbind() then ends the delivery of further datagrams.
    if (!done_.closeOnce()) return base::fail(closedError("close", "udp", "", addr_.toString()));
    unbind();
    return {};
  }

  void setDeadline(base::Time t) override {
    readDeadline_.set(t);
    writeDeadline_.set(t);
  }
  void setReadDeadline(base::Time t) override { readDeadline_.set(t); }
  void setWriteDeadline(base::Time t) override { writeDeadline_.set(t); }
  Addr localAddr() const override { return addr_; }

 private:
  void unbind() {
    std::lock_guard l(st_->mu);
    st_->udp.unbind(addr_, id_);
  }

  std::shared_ptr<State> st_;
  Chan<Packet> queue_;
  const uint64_t id_;
  const bool broadcast_;
  Addr addr_;
  Chan<Unit> done_;
  ChanDeadline readDeadline_;
  ChanDeadline writeDeadline_;
};

// A pipe end with the addresses of a TCP connection.
class MemConn final : public Conn {
 public:
  MemConn(ConnPtr end, std::string local, std::string remote)
      : end_(std::move(end)), local_(std::move(local)), remote_(std::move(remote)) {}
  base::Result<size_t> read(std::span<char> buf) override { return end_->read(buf); }
  // writeSome(), writeNow() and writeSomeBefore() keep the defaults of Conn and so end up here.
  base::Result<size_t> write(std::string_view data) override { return end_->write(data); }
  base::Result<void> close() override { return end_->close(); }
  base::Result<void> closeWrite() override { return end_->closeWrite(); }
  void setDeadline(base::Time t) override { end_->setDeadline(t); }
  void setReadDeadline(base::Time t) override { end_->setReadDeadline(t); }
  void setWriteDeadline(base::Time t) override { end_->setWriteDeadline(t); }
  std::string localAddr() const override { return local_; }
  std::string remoteAddr() const override { return remote_; }
  bool peerGone() override { return end_->peerGone(); }

 private:
  ConnPtr end_;
  std::string local_;
  std::string remote_;
};

class MemListener final : public Listener {
 public:
  MemListener(std::shared_ptr<State> st, Chan<ConnPtr> backlog, uint64_t id)
      : st_(std::move(st)), backlog_(std::move(backlog)), id_(id), done_(Chan<Unit>::make()) {}
  ~MemListener() override { shut(); }

  void bound(Addr a) { addr_ = std::move(a); }

  base::Result<ConnPtr> accept() override {
    auto closed = [&] { return closedError("accept", "tcp", "", addr_.toString()); };
    if (chanClosed(done_)) return base::fail(closed());
    base::Result<ConnPtr> res = ConnPtr();
    // backlog_ is drained by shut() but not closed, so c holds a value here.
    base::select(base::recvCase(backlog_, [&](std::optional<ConnPtr> c) { res = std::move(*c); }),
                 base::recvCase(done_, [&] { res = base::fail(closed()); }));
    return res;
  }

  base::Result<void> close() override {
    if (chanClosed(done_)) return base::fail(closedError("close", "tcp", "", addr_.toString()));
    shut();
    return {};
  }

  Addr addr() const override { return addr_; }

 private:
  // Unbinds, then hangs up on the connections nobody accepted: no dial can add one after that.
  void shut() {
    // Reached from close() and from the destructor; the later call ends here.
    if (!done_.closeOnce()) return;
    {
      // Dials make their offer under this same lock, so after the unbind the backlog can only
      // shrink. The leftover connections are closed once the lock is released, which keeps it a
      // leaf lock.
      std::lock_guard l(st_->mu);
      st_->tcp.unbind(addr_, id_);
    }
    while (auto c = backlog_.tryRecv()) (void)(*c)->close();
  }

  std::shared_ptr<State> st_;
  Chan<ConnPtr> backlog_;
  const uint64_t id_;
  Addr addr_;
  Chan<Unit> done_;
};

base::Error inUse(std::string_view network, std::string_view address) {
  return syscallError("listen", network, "", address, "bind", EADDRINUSE);
}

}  // namespace

MemNetwork::MemNetwork(base::Clock& clock) : clock_(clock), state_(std::make_shared<State>()) {}

MemNetwork::~MemNetwork() = default;

base::Clock& MemNetwork::clock() { return clock_; }

base::Result<PacketConnPtr> MemNetwork::listenPacket(std::string_view address, PacketOptions opts) {
  auto a = parseMemAddr("listen", "udp", address);
  if (!a) return base::fail(a.error());
  auto queue = Chan<Packet>::make(kReceiveQueue);
  std::lock_guard l(state_->mu);
  uint64_t id = state_->nextId++;
  auto bound = state_->udp.bind(*a, queue, id);
  if (!bound) return base::fail(inUse("udp", address));
  auto c = std::make_shared<MemPacketConn>(clock_, state_, queue, id, opts.broadcast);
  c->bound(*bound);
  return PacketConnPtr(std::move(c));
}

base::Result<ListenerPtr> MemNetwork::listen(std::string_view address) {
  auto a = parseMemAddr("listen", "tcp", address);
  if (!a) return base::fail(a.error());
  auto backlog = Chan<ConnPtr>::make(kBacklog);
  std::lock_guard l(state_->mu);
  uint64_t id = state_->nextId++;
  auto bound = state_->tcp.bind(*a, backlog, id);
  if (!bound) return base::fail(inUse("tcp", address));
  auto lis = std::make_shared<MemListener>(state_, backlog, id);
  lis->bound(*bound);
  return ListenerPtr(std::move(lis));
}

base::Result<ConnPtr> MemNetwork::dial(std::string_view address, base::Duration) {
  auto a = parseMemAddr("dial", "tcp", address);
  if (!a) return base::fail(a.error());
  if (isAny(a->ip)) a->ip = "127.0.0.1";  // Go dials the local system for an empty host
  std::string dest = a->toString();
  auto [client, server] = pipe(clock_);
  // Held from the lookup to the offer, so the listener found cannot shut down in between and miss
  // this connection.
  std::lock_guard l(state_->mu);
  const Chan<ConnPtr>* backlog = state_->tcp.find(*a);
  // The client's port is only a label, counted up from 49152 and back to it after 65535; nothing
  // is bound for it.
  Addr local{a->isV6() ? "::1" : "127.0.0.1", state_->nextEphemeral};
  state_->nextEphemeral =
      state_->nextEphemeral == 65535 ? kFirstFreePort : state_->nextEphemeral + 1;
  auto accepted = std::make_shared<MemConn>(server, dest, local.toString());
  if (!backlog || !backlog->offer(accepted, base::Offer::reportFull))
    return base::fail(syscallError("dial", "tcp", "", dest, "connect", ECONNREFUSED));
  return ConnPtr(std::make_shared<MemConn>(client, local.toString(), dest));
}

}  // namespace talvor::net
