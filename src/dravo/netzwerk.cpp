#include "dravo/netzwerk.h"

#include <array>
#include <cctype>

#include "base/clock.h"
#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "dravo/frame_tap.h"
#include "dravo/wire.h"
#include "netzadresse/ip.h"

namespace talvor::dravo {

TALVOR_JSON_FIELDS(NetInfo, TALVOR_FIELD(IP, "ip"), TALVOR_FIELD(Netmask, "netmask"),
                   TALVOR_FIELD(Gateway, "gateway"), TALVOR_FIELD(MAC, "mac"),
                   TALVOR_FIELD(Port, "port"), TALVOR_FIELD(Flag, "flag"),
                   TALVOR_FIELD(Name, "name"));

namespace {

constexpr size_t kNetzKopf = 22;

std::string vierer(std::span<const uint8_t> b) {
  return base::sprintf("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

int hexZiffer(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Groups of `breite` hex digits between separators `trenner`.
bool gruppenLesen(std::string_view text, size_t breite, char trenner, std::vector<uint8_t>& aus) {
  size_t i = 0;
  for (;;) {
    if (i + breite > text.size()) return false;
    for (size_t k = 0; k < breite; k += 2) {
      const int hi = hexZiffer(text[i + k]), lo = hexZiffer(text[i + k + 1]);
      if (hi < 0 || lo < 0) return false;
      aus.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    i += breite;
    if (i == text.size()) return true;
    if (text[i] != trenner) return false;
    ++i;
  }
}

base::Result<std::array<uint8_t, 4>> vier(std::string_view text) {
  std::optional<netzadresse::IPv4> a = netzadresse::parseIPv4(base::trimSpace(text));
  if (!a) return base::fail("ungültige IPv4-Adresse (IP/Maske/Gateway)");
  return a->b;
}

}  // namespace

base::Result<NetInfo> parseNetworkInfo(std::span<const uint8_t> p) {
  if (p.size() < kNetzKopf)
    return base::fail(base::sprintf("Netzwerk-Antwort zu kurz (%d Byte)", p.size()));
  NetInfo n;
  n.IP = vierer(p.subspan(0, 4));
  n.Netmask = vierer(p.subspan(4, 4));
  n.Gateway = vierer(p.subspan(8, 4));
  n.MAC = base::sprintf("%02X:%02X:%02X:%02X:%02X:%02X", p[12], p[13], p[14], p[15], p[16], p[17]);
  n.Port = p[18] << 8 | p[19];
  n.Flag = p[20];
  const size_t laenge = p[21];
  if (laenge > 0 && p.size() >= kNetzKopf + laenge)
    n.Name = base::trimSpace(wire::bytesText(p.subspan(kNetzKopf, laenge)));
  return n;
}

base::Result<std::vector<uint8_t>> macLesen(std::string_view text) {
  std::vector<uint8_t> b;
  bool gut = false;
  if (text.size() >= 14 && text[4] == '.')
    gut = gruppenLesen(text, 4, '.', b);
  else if (text.size() >= 17 && (text[2] == ':' || text[2] == '-'))
    gut = gruppenLesen(text, 2, text[2], b);
  if (!gut || b.size() != 6) return base::fail("ungültige MAC-Adresse");
  return b;
}

base::Result<std::vector<uint8_t>> buildNetPayload(std::string_view ip, std::string_view netmask,
                                                   std::string_view gateway, std::string_view mac,
                                                   int64_t port, uint8_t /*flag*/,
                                                   std::string_view name) {
  auto a = vier(ip), m = vier(netmask), g = vier(gateway);
  if (!a || !m || !g) return base::fail("ungültige IPv4-Adresse (IP/Maske/Gateway)");
  base::Result<std::vector<uint8_t>> hw = macLesen(mac);
  if (!hw) return base::fail(hw.error());
  if (port <= 0) port = kProtokollPort;
  const std::string_view n = name.substr(0, kNetzNameMax);
  std::vector<uint8_t> out(kWriteGuard.begin(), kWriteGuard.end());
  out.insert(out.end(), a->begin(), a->end());
  out.insert(out.end(), m->begin(), m->end());
  out.insert(out.end(), g->begin(), g->end());
  out.insert(out.end(), hw->begin(), hw->end());
  out.push_back(static_cast<uint8_t>(port >> 8));
  out.push_back(static_cast<uint8_t>(port));
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(n.size()));
  out.insert(out.end(), n.begin(), n.end());
  return out;
}

namespace {

base::Result<std::vector<uint8_t>> payloadAus(const NetInfo& i) {
  return buildNetPayload(i.IP, i.Netmask, i.Gateway, i.MAC, i.Port, i.Flag, i.Name);
}

}  // namespace

base::Result<NetInfo> ReadNetworkInfo(std::string_view host, base::Duration timeout,
                                      net::Network& net, int port) {
  if (timeout.count() <= 0) timeout = kNetzLesenFrist;
  base::Result<Packet> p = Request(host, port, "udp", kCmdNetzLesen, {}, timeout, net);
  if (!p) return base::fail(p.error());
  return parseNetworkInfo(p->Payload);
}

base::Result<void> WriteNetworkInfoPort(std::string_view host, int port, base::Duration timeout,
                                        const NetInfo& info, net::Network& net) {
  if (timeout.count() <= 0) timeout = kNetzSchreibenFrist;
  base::Result<std::vector<uint8_t>> payload = payloadAus(info);
  if (!payload) return base::fail(payload.error());
  base::Result<Packet> p = Request(host, port, "udp", kCmdNetzSchreiben, *payload, timeout, net);
  if (!p) return base::fail(p.error());
  return {};
}

base::Result<bool> WriteNetworkBroadcast(std::string_view localIP, std::string_view extra,
                                         base::Duration timeout, const NetInfo& info,
                                         const RundrufWeg& weg) {
  base::Result<std::vector<uint8_t>> payload = payloadAus(info);
  if (!payload) return base::fail(payload.error());
  std::optional<netzadresse::IPv4> lokal = netzadresse::parseIPv4(base::trimSpace(localIP));
  if (!lokal) return base::fail("ungültige lokale Schnittstellen-Adresse");
  net::Network& net = weg.net ? *weg.net : net::realNetwork();
  auto sock = net.listenPacket(lokal->text() + ":0", net::PacketOptions{.broadcast = true});
  if (!sock) return base::fail(sock.error());
  net::PacketConn& s = **sock;
  wire::Schliesser<net::PacketConn> schliessen{s};
  if (timeout.count() <= 0) timeout = kNetzSchreibenFrist;
  s.setDeadline(net.clock().now().add(timeout));

  const uint8_t pno = wire::zufallsPno(255);
  const std::string frame = wire::paket(kREQ, kCmdNetzSchreiben, pno, *payload);
  std::vector<std::string> ziele;
  if (!weg.begrenzt.empty()) ziele.push_back(weg.begrenzt);
  if (std::optional<netzadresse::IPv4> e = netzadresse::parseIPv4(base::trimSpace(extra)))
    ziele.push_back(e->text());
  bool gesendet = false;
  for (const std::string& ziel : ziele) {
    if (!s.writeTo(frame, net::Addr{ziel, static_cast<uint16_t>(weg.port)})) continue;
    gesendet = true;
    TapFrame(ziel, weg.port, "udp", "tx", frame);
  }
  if (!gesendet) return base::fail("Broadcast konnte nicht gesendet werden (SO_BROADCAST?)");
  std::array<char, 256> buf;
  for (;;) {
    auto d = s.readFrom(buf);
    if (!d) return false;
    if (d->n >= 3 && static_cast<uint8_t>(buf[0]) == kACK &&
        static_cast<uint8_t>(buf[1]) == kCmdNetzSchreiben && static_cast<uint8_t>(buf[2]) == pno)
      return true;
  }
}

std::string bcastOf(std::span<const uint8_t> ip, std::span<const uint8_t> mask) {
  std::array<uint8_t, 4> b{};
  for (size_t i = 0; i < 4 && i < mask.size() && i < ip.size(); ++i)
    b[i] = static_cast<uint8_t>(ip[i] | static_cast<uint8_t>(~mask[i]));
  return vierer(b);
}

}  // namespace talvor::dravo
