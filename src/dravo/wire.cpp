/*
 * Turns packets into bytes and back and prepares the addresses they go to. paket writes the 3-byte
 * head and the payload, and mitLaenge puts the TCP length in front; on the way in tcpPaketLesen
 * strips that length and ensures the 3 bytes that lesen reads unchecked. UDP datagrams skip the
 * length steps, so their reader has to check the size itself.
 */
#include "dravo/wire.h"

#include "base/format.h"
#include "base/net/errors.h"
#include "base/rand.h"
#include "netzadresse/ip.h"

namespace talvor::dravo::wire {

int portOder(int port) { return port <= 0 ? kProtokollPort : port; }

std::string dialAdresse(std::string_view host, int port) {
  return net::joinHostPort(host, std::to_string(port));
}

std::string paket(uint8_t type, uint8_t cmd, uint8_t pno, std::span<const uint8_t> payload) {
  std::string p;
  p.reserve(3 + payload.size());
  p.push_back(static_cast<char>(type));
  p.push_back(static_cast<char>(cmd));
  p.push_back(static_cast<char>(pno));
  p.append(bytesText(payload));
  return p;
}

base::Result<std::string> mitLaenge(std::string_view paket) {
  // A longer packet would go out with a wrapped length and garble the stream.
  if (paket.size() > 0xFFFF)
    return base::fail(base::sprintf("Paket zu lang für TCP (%d Byte)", paket.size()));
  std::string out;
  out.reserve(2 + paket.size());
  // High byte first: 300 bytes give 0x01 0x2C.
  out.push_back(static_cast<char>(paket.size() >> 8));
  out.push_back(static_cast<char>(paket.size() & 0xFF));
  out.append(paket);
  return out;
}

Packet lesen(std::string_view raw) {
  Packet p;
  p.Type = static_cast<uint8_t>(raw[0]);
  p.Cmd = static_cast<uint8_t>(raw[1]);
  p.Pno = static_cast<uint8_t>(raw[2]);
  p.Payload.assign(raw.begin() + 3, raw.end());
  return p;
}

namespace {

// A read may bring fewer bytes than asked for, so it goes on at buf + have until n are there; 0
// bytes mean the peer has closed.
base::Result<void> genauLesen(net::Conn& c, char* buf, size_t n) {
  size_t have = 0;
  while (have < n) {
    auto r = c.read(std::span<char>(buf + have, n - have));
    if (!r) return base::fail(r.error());
    if (*r == 0) return base::fail("Verbindung geschlossen");
    have += *r;
  }
  return {};
}

}  // namespace

base::Result<std::string> tcpPaketLesen(net::Conn& c, int max) {
  char len[2];
  if (auto r = genauLesen(c, len, 2); !r) return base::fail(r.error());
  // The casts keep a byte from 0x80 up from turning negative where char is signed.
  int l = (static_cast<uint8_t>(len[0]) << 8) | static_cast<uint8_t>(len[1]);
  // Below 3 there would be no full head for lesen.
  if (l < 3 || l > max) return base::fail(base::sprintf("ungültige TCP-Paketlänge %d", l));
  std::string raw(static_cast<size_t>(l), '\0');
  if (auto r = genauLesen(c, raw.data(), raw.size()); !r) return base::fail(r.error());
  return raw;
}

base::Result<net::Addr> udpZiel(std::string_view host, int port) {
  if (!netzadresse::parseIP(host))
    return base::fail(
        base::sprintf("%q ist keine IP-Adresse: über UDP ist das Gerät nur unter seiner IP-Adresse "
                      "erreichbar, bitte die IP-Adresse angeben",
                      host));
  port = portOder(port);
  // Must precede the cast below, which would turn 65536 into 0.
  if (port > 65535) return base::fail(base::sprintf("ungültiger Port %d", port));
  return net::Addr{std::string(host), static_cast<uint16_t>(port)};
}

// n may be at most 256, as the result has to fit one byte.
uint8_t zufallsPno(unsigned n) { return static_cast<uint8_t>(base::threadRand().uniform(n)); }

}  // namespace talvor::dravo::wire
