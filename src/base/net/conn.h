// Connections shaped like Go's net package.
//
// Conn is a byte stream (TCP, or the in-memory pipe of pipe.h), Listener accepts TCP
// connections, PacketConn sends and receives UDP datagrams. They are handed out as shared
// pointers because close() may come from any thread while another thread is blocked in a read
// or write: close() wakes every blocked call at once, which then fails with
// "use of closed network connection" (kClosed); later calls fail the same way. Closing twice
// gives that error too. close() returns once the woken calls have left and the socket is gone,
// so a closed listener refuses connections right away.
//
// Deadlines are instants read against the Clock the socket was made with (the real clock
// unless a caller passes another); a zero Time means no deadline. A deadline applies to calls
// already blocked as well as later ones; a passed deadline fails calls with "i/o timeout"
// (kTimeout) until it is moved. A socket turns the instant into a reading of the clock's
// monotonic time when it is set, so a later step of the wall clock does not move it.
// Sockets on the real network wait in the operating system, so
// they want the real clock; the in-memory pipe waits on channels and runs on a SimClock.
//
// read() returns at least one byte, or fails; the peer's orderly end is the error kEOF ("EOF").
// write() writes every byte unless it fails, and reports how many went out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/net/addr.h"
#include "base/time.h"

namespace talvor::base {
class Clock;
class Context;
}  // namespace talvor::base

namespace talvor::net {

class Conn {
 public:
  virtual ~Conn() = default;
  virtual base::Result<size_t> read(std::span<char> buf) = 0;
  virtual base::Result<size_t> write(std::string_view data) = 0;
  // Writes at least one byte unless it fails, and returns as soon as some went out, so a
  // caller can follow how fast the peer takes them; connections without that write all.
  virtual base::Result<size_t> writeSome(std::string_view data) { return write(data); }
  // Writes what the socket takes at once, possibly nothing, without waiting (a connection that
  // cannot tell waits as writeSome does).
  virtual base::Result<size_t> writeNow(std::string_view data) { return writeSome(data); }
  // Like writeSome, for bytes that more follow at once (an answer's head before its body): the
  // system may hold them back to send them in one packet with what follows.
  virtual base::Result<size_t> writeSomeBefore(std::string_view data) { return writeSome(data); }
  // Like writeSome, for `count` bytes of the file `fd` from `offset`, sent by the kernel
  // without passing through the program; only where canSendFile().
  virtual bool canSendFile() const { return false; }
  virtual base::Result<size_t> sendFile(int, uint64_t, size_t) {
    return base::fail(base::Error("sendfile: not a socket of this machine"));
  }
  virtual base::Result<void> close() = 0;
  // Ends our sending direction (the peer reads EOF) and keeps reading open.
  virtual base::Result<void> closeWrite() = 0;
  virtual void setDeadline(base::Time t) = 0;
  virtual void setReadDeadline(base::Time t) = 0;
  virtual void setWriteDeadline(base::Time t) = 0;
  virtual std::string localAddr() const = 0;
  virtual std::string remoteAddr() const = 0;
  // True when the peer has ended its side or the connection has failed or was closed. Never
  // consumes data and never blocks; a watcher calls it to notice a departed client.
  virtual bool peerGone() = 0;
};
using ConnPtr = std::shared_ptr<Conn>;

class Listener {
 public:
  virtual ~Listener() = default;
  // Blocks until a connection arrives or the listener is closed.
  virtual base::Result<ConnPtr> accept() = 0;
  virtual base::Result<void> close() = 0;
  // The bound address, with the port the system chose for port 0.
  virtual Addr addr() const = 0;
};
using ListenerPtr = std::shared_ptr<Listener>;

struct Datagram {
  size_t n = 0;  // bytes in the caller's buffer (the rest of a longer datagram is dropped)
  Addr from;
};

class PacketConn {
 public:
  virtual ~PacketConn() = default;
  virtual base::Result<Datagram> readFrom(std::span<char> buf) = 0;
  virtual base::Result<size_t> writeTo(std::string_view data, const Addr& to) = 0;
  virtual base::Result<void> close() = 0;
  virtual void setDeadline(base::Time t) = 0;
  virtual void setReadDeadline(base::Time t) = 0;
  virtual void setWriteDeadline(base::Time t) = 0;
  virtual Addr localAddr() const = 0;
};
using PacketConnPtr = std::shared_ptr<PacketConn>;

struct PacketOptions {
  bool broadcast = false;  // may send to broadcast addresses
};

// TCP. "host:port"; an empty host dials the local machine. A timeout of zero means none
// beyond the system's own. The context's cancellation ends a pending dial ("operation was
// canceled"); its deadline counts like the timeout.
base::Result<ConnPtr> dial(std::string_view address, base::Duration timeout = {},
                           base::Clock* clock = nullptr);
base::Result<ConnPtr> dialContext(const base::Context& ctx, std::string_view address,
                                  base::Duration timeout = {}, base::Clock* clock = nullptr);
// Many TCP dials at once on the calling thread: non-blocking connects waited for together, at
// most `gleichzeitig` under way, each with `timeout`, none started once `ende` has passed or the
// context ended (then the ones under way end with "operation was canceled"). `fertig` gets
// each address's index and its connection or error as it ends. Addresses are IP literals with
// a port; a name is looked up first, as dial does.
void dialAlle(const base::Context& ctx, const std::vector<std::string>& adressen,
              base::Duration timeout, size_t gleichzeitig, base::Time ende,
              const std::function<void(size_t, base::Result<ConnPtr>)>& fertig,
              base::Clock* clock = nullptr);

// TCP listen on "host:port"; port 0 picks a free port, an empty host listens on all addresses.
base::Result<ListenerPtr> listen(std::string_view address, base::Clock* clock = nullptr);

// UDP bound to "host:port": a host of an adapter's address binds to that adapter, an empty
// host or "0.0.0.0" to all; port 0 picks a free port.
base::Result<PacketConnPtr> listenPacket(std::string_view address, PacketOptions opts = {},
                                         base::Clock* clock = nullptr);

// An ICMP endpoint for IPv4 of the kind that needs no administrator rights (a datagram ICMP
// socket), listening on 0.0.0.0. Each datagram is one ICMP message without the IP header; the
// system sets the echo identifier and the checksum of what is sent. Fails where the system
// allows no such endpoint to this user.
base::Result<PacketConnPtr> listenICMP(base::Clock* clock = nullptr);

}  // namespace talvor::net
