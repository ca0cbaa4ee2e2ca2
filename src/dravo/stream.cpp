/*
 * Keeps a TCP connection or UDP socket to one device open and moves packets over it. Both streams
 * send through SendPno, which encodes the packet and taps it after a successful write, and receive
 * through Read, which taps and decodes. Request in both hands over to StreamZugriff::request,
 * which is built from these two, so it would compete with a Read running elsewhere for the same
 * packets.
 */
#include "dravo/stream.h"

#include <array>
#include <atomic>

#include "base/clock.h"
#include "dravo/frame_tap.h"
#include "dravo/wire.h"

namespace talvor::dravo {

namespace {

// Applies to TCP writes: a device that stops reading lets the send buffer fill up, and without a
// limit the write could wait forever.
constexpr base::Duration kSchreibFrist = 2s;

std::atomic<uint32_t> gStreamPno{0};

}  // namespace

// The request shared by both stream kinds.
struct StreamZugriff {
  template <class S>
  static base::Result<Packet> request(S& s, uint8_t cmd, std::span<const uint8_t> payload,
                                      base::Duration timeout, auto& socket) {
    // fetch_add gives the old value, hence the + 1. The cast wraps: request 255 uses 255, request
    // 256 uses 0. The counter is atomic because streams on different tasks share it.
    const auto pno = static_cast<uint8_t>(gStreamPno.fetch_add(1) + 1);
    if (auto r = s.SendPno(cmd, pno, payload); !r) return base::fail(r.error());
    socket.setReadDeadline(s.clock_->now().add(timeout));
    // Clears the deadline on every return below; otherwise a later Read would fail on the expired
    // one.
    struct Frei {
      decltype(socket)& so;
      ~Frei() { so.setReadDeadline(base::Time()); }
    } frei{socket};
    for (;;) {
      auto p = s.Read();
      if (!p) return base::fail(p.error());
      if (p->Cmd != cmd) continue;
      // A late ACK to an earlier request with the same command carries another number and is
      // passed over.
      if (p->Type == kACK && p->Pno == pno) return p;
      // Unlike the one-shot request, nothing is repeated here on BUSY.
      if (p->Type == kBUSY || p->Type == kNACK) return p;
    }
  }
};

base::Result<void> TCPStream::Send(uint8_t cmd, std::span<const uint8_t> payload) {
  // The number is not handed back; a caller that has to recognise the answer uses SendPno with its
  // own.
  return SendPno(cmd, wire::zufallsPno(256), payload);
}

base::Result<void> TCPStream::SendPno(uint8_t cmd, uint8_t pno, std::span<const uint8_t> payload) {
  const std::string pkt = wire::paket(kREQ, cmd, pno, payload);
  auto gerahmt = wire::mitLaenge(pkt);
  if (!gerahmt) return base::fail(gerahmt.error());
  conn_->setWriteDeadline(clock_->now().add(kSchreibFrist));
  if (auto w = conn_->write(*gerahmt); !w) return base::fail(w.error());
  TapFrame(host_, port_, "tcp", "tx", pkt);
  return {};
}

base::Result<Packet> TCPStream::Read() {
  auto raw = wire::tcpPaketLesen(*conn_, kMaxTCPPaket);
  if (!raw) return base::fail(raw.error());
  TapFrame(host_, port_, "tcp", "rx", *raw);
  return wire::lesen(*raw);
}

base::Result<Packet> TCPStream::Request(uint8_t cmd, std::span<const uint8_t> payload,
                                        base::Duration timeout) {
  return StreamZugriff::request(*this, cmd, payload, timeout, *conn_);
}

base::Result<void> TCPStream::Close() { return conn_->close(); }

base::Result<void> UDPStream::Send(uint8_t cmd, std::span<const uint8_t> payload) {
  return SendPno(cmd, wire::zufallsPno(256), payload);
}

base::Result<void> UDPStream::SendPno(uint8_t cmd, uint8_t pno, std::span<const uint8_t> payload) {
  const std::string pkt = wire::paket(kREQ, cmd, pno, payload);
  if (auto w = sock_->writeTo(pkt, ziel_); !w) return base::fail(w.error());
  TapFrame(host_, port_, "udp", "tx", pkt);
  return {};
}

base::Result<Packet> UDPStream::Read() {
  std::array<char, 2048> buf;
  for (;;) {
    auto d = sock_->readFrom(buf);
    if (!d) return base::fail(d.error());
    std::string_view raw(buf.data(), d->n);
    if (d->from.ip != host_ || raw.size() < 3) continue;
    TapFrame(host_, port_, "udp", "rx", raw);
    Packet p = wire::lesen(raw);
    p.Port = d->from.port;
    return p;
  }
}

base::Result<Packet> UDPStream::Request(uint8_t cmd, std::span<const uint8_t> payload,
                                        base::Duration timeout) {
  return StreamZugriff::request(*this, cmd, payload, timeout, *sock_);
}

base::Result<void> UDPStream::Close() { return sock_->close(); }

base::Result<TCPStream> DialTCPStream(std::string_view host, int port, base::Duration timeout,
                                      net::Network& net) {
  port = wire::portOder(port);
  auto c = net.dial(wire::dialAdresse(host, port), timeout);
  if (!c) return base::fail(c.error());
  // The stream keeps a pointer to the network's clock, so that clock must outlive it. The resolved
  // port is stored, so port() does not show 0 or less.
  return TCPStream(std::move(*c), std::string(host), port, net.clock());
}

base::Result<UDPStream> DialUDPStream(std::string_view host, int port, base::Duration,
                                      net::Network& net) {
  port = wire::portOder(port);
  auto ziel = wire::udpZiel(host, port);
  if (!ziel) return base::fail(ziel.error());
  auto s = net.listenPacket(":0");
  if (!s) return base::fail(s.error());
  return UDPStream(std::move(*s), std::move(*ziel), std::string(host), port, net.clock());
}

}  // namespace talvor::dravo
