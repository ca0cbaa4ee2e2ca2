// An in-memory network on a Clock: the datagram companion of the in-memory pipe.
//
// Protocol code written against Network runs here on a SimClock: every wait is a channel wait
// and every deadline a timer of the clock, so time-outs and retry timings pass without real time
// passing. Addresses are IP literals only ("127.0.0.1:0" picks a free port; names are refused).
//
// UDP (listenPacket):
//   - binding "0.0.0.0:port" or ":port" receives what is sent to any address of that port, a
//     bound IP only what is sent to it; a second socket on a taken port fails with
//     "bind: address already in use";
//   - a datagram to an address nobody is bound to is dropped without error, as UDP does;
//   - a broadcast address (x.y.z.255, 255.255.255.255) reaches every socket bound to that port,
//     the sender's own included, when the sender set PacketOptions::broadcast; without it
//     writeTo fails with "sendto: permission denied";
//   - each socket queues at most kReceiveQueue datagrams; more are dropped, as a full socket
//     buffer drops them;
//   - a datagram longer than the reader's buffer is cut to it, the rest is lost;
//   - the sender address a receiver sees is the sender's bound address; for a socket bound to
//     any address it is the address the datagram was sent to (127.0.0.1 for a broadcast).
// TCP (listen, dial): connections are in-memory pipes (pipe.h) whose addresses read like real
// ones; dialing a port nobody listens on fails with "connect: connection refused", and so does
// dialing a listener whose backlog of kBacklog unaccepted connections is full.
//
// Sockets stay usable after the MemNetwork is gone; they then reach nobody.
#pragma once

#include <cstddef>
#include <memory>

#include "base/net/network.h"

namespace talvor::net {

class MemNetwork final : public Network {
 public:
  static constexpr size_t kReceiveQueue = 256;
  static constexpr size_t kBacklog = 64;

  explicit MemNetwork(base::Clock& clock);
  ~MemNetwork() override;
  MemNetwork(const MemNetwork&) = delete;
  MemNetwork& operator=(const MemNetwork&) = delete;

  base::Clock& clock() override;
  base::Result<ConnPtr> dial(std::string_view address, base::Duration timeout) override;
  base::Result<ListenerPtr> listen(std::string_view address) override;
  base::Result<PacketConnPtr> listenPacket(std::string_view address,
                                           PacketOptions opts = {}) override;

  struct State;

 private:
  base::Clock& clock_;
  std::shared_ptr<State> state_;
};

}  // namespace talvor::net
