/*
 * Sends one request to a device and waits for the packet that ends it, over TCP or UDP. Request
 * settles the defaults, picks the carriage and, when RequestTiming is set, measures the call and
 * reports it. Both carriages follow the same course: open a socket, set the deadline, send, then
 * read until beendet recognises an ACK or NACK, repeating the packet on BUSY. RequestTiming is
 * global and read without a lock, so it must be set before requests run.
 */
#include "dravo/packet.h"

#include "base/clock.h"
#include "base/format.h"
#include "base/json_record.h"
#include "dravo/frame_tap.h"
#include "dravo/wire.h"

namespace talvor::dravo {

TALVOR_JSON_FIELDS(Packet, TALVOR_FIELD(Type, "type"), TALVOR_FIELD(Cmd, "cmd"),
                   TALVOR_FIELD(Pno, "pno"), TALVOR_FIELD(Payload, "payload"), TALVOR_SKIP(Port));

RequestTimingFunc RequestTiming;

const base::Error& ErrNACK() {
  static const base::Error fehler("vom Gerät abgelehnt (NACK)", kNACKAbgelehnt);
  return fehler;
}

base::Error nackFehler(const Packet& nack) {
  return base::Error::withDetail(
      base::sprintf("NACK für Kommando 0x%02X: %s", nack.Cmd, ErrNACK().message()), nack, nullptr,
      {ErrNACK()});
}

namespace {

// ACK and NACK end a request; the caller repeats on BUSY and skips everything else.
std::optional<base::Result<Packet>> beendet(const Packet& p) {
  if (p.Type == kACK) return p;
  if (p.Type == kNACK) return base::fail(nackFehler(p));
  return std::nullopt;
}

}  // namespace

base::Result<Packet> Request(std::string_view host, int port, std::string_view transport,
                             uint8_t cmd, std::span<const uint8_t> payload, base::Duration timeout,
                             net::Network& net) {
  port = wire::portOder(port);
  // RequestTCP and RequestUDP called directly take the time-out as it comes, so 0 there means a
  // deadline of now.
  if (timeout.count() <= 0) timeout = kStandardTimeout;
  const bool tcp = transport == "tcp";
  if (!RequestTiming) {
    return tcp ? RequestTCP(host, port, cmd, payload, timeout, net)
               : RequestUDP(host, port, cmd, payload, timeout, net);
  }
  base::Duration start = net.clock().monotonic();
  base::Result<Packet> r = tcp ? RequestTCP(host, port, cmd, payload, timeout, net)
                               : RequestUDP(host, port, cmd, payload, timeout, net);
  // The error pointer leads into r and holds only during the call; a hook that keeps the error
  // must copy it.
  RequestTiming(host, cmd, net.clock().monotonic() - start, timeout, r ? nullptr : &r.error());
  return r;
}

base::Result<Packet> RequestTCP(std::string_view host, int port, uint8_t cmd,
                                std::span<const uint8_t> payload, base::Duration timeout,
                                net::Network& net) {
  port = wire::portOder(port);
  auto conn = net.dial(wire::dialAdresse(host, port), timeout);
  if (!conn) return base::fail(conn.error());
  net::Conn& c = **conn;
  // Declared after conn, so it is destroyed first and closes the socket while the connection still
  // exists.
  wire::Schliesser<net::Conn> schliessen{c};
  // Counted from the finished dial, which had its own time-out: with 900 ms, connecting and
  // exchanging can each take that long.
  c.setDeadline(net.clock().now().add(timeout));

  // Draws 0 to 254. Packet and number stay the same for all repeats, so a late answer to an
  // earlier sending still matches.
  const uint8_t pno = wire::zufallsPno(255);
  const std::string pkt = wire::paket(kREQ, cmd, pno, payload);
  auto gerahmt = wire::mitLaenge(pkt);
  if (!gerahmt) return base::fail(gerahmt.error());
  auto senden = [&]() -> base::Result<void> {
    if (auto w = c.write(*gerahmt); !w) return base::fail(w.error());
    TapFrame(host, port, "tcp", "tx", pkt);
    return {};
  };
  if (auto s = senden(); !s) return base::fail(s.error());
  for (;;) {
    auto raw = wire::tcpPaketLesen(c, kMaxTCPPaket);
    if (!raw) return base::fail(raw.error());
    // tcpPaketLesen yields at least 3 bytes, so both indexes exist. Foreign packets are skipped
    // before the tap sees them.
    if (static_cast<uint8_t>((*raw)[1]) != cmd || static_cast<uint8_t>((*raw)[2]) != pno) continue;
    Packet p = wire::lesen(*raw);
    TapFrame(host, port, "tcp", "rx", *raw);
    if (auto e = beendet(p)) return std::move(*e);
    if (p.Type != kBUSY) continue;  // an event that happens to carry the command and number
    // The pause does not move the deadline: at 900 ms about 22 repeats fit, then the next read or
    // write fails and ends the loop.
    net.clock().sleep(kBusyPause);
    if (auto s = senden(); !s) return base::fail(s.error());
  }
}

base::Result<Packet> RequestUDP(std::string_view host, int port, uint8_t cmd,
                                std::span<const uint8_t> payload, base::Duration timeout,
                                net::Network& net) {
  port = wire::portOder(port);
  auto ziel = wire::udpZiel(host, port);
  if (!ziel) return base::fail(ziel.error());
  auto sock = net.listenPacket(":0");
  if (!sock) return base::fail(sock.error());
  net::PacketConn& s = **sock;
  wire::Schliesser<net::PacketConn> schliessen{s};
  s.setDeadline(net.clock().now().add(timeout));

  const uint8_t pno = wire::zufallsPno(255);
  const std::string pkt = wire::paket(kREQ, cmd, pno, payload);
  if (auto w = s.writeTo(pkt, *ziel); !w) return base::fail(w.error());
  TapFrame(host, port, "udp", "tx", pkt);
  std::array<char, 2048> buf;
  for (;;) {
    auto d = s.readFrom(buf);
    if (!d) return base::fail(d.error());
    std::string_view raw(buf.data(), d->n);
    // The size check must come before the indexing below and before lesen, which reads 3 bytes
    // unchecked. The sender's port is not compared.
    if (d->from.ip != host || raw.size() < 3) continue;
    if (static_cast<uint8_t>(raw[1]) != cmd || static_cast<uint8_t>(raw[2]) != pno) continue;
    Packet p = wire::lesen(raw);
    TapFrame(host, port, "udp", "rx", raw);
    if (auto e = beendet(p)) return std::move(*e);
    if (p.Type != kBUSY) continue;
    net.clock().sleep(kBusyPause);
    // A lost repeat is made good by the next BUSY or ends in the deadline.
    if (s.writeTo(pkt, *ziel)) TapFrame(host, port, "udp", "tx", pkt);
  }
}

}  // namespace talvor::dravo
