/*
 * Asks devices for their version with GetVersion requests and turns the answers into Device
 * records through parseVersionACK, either for a whole network or for one host. The scan runs two
 * activities on one socket: a background task sends the bursts while the calling thread reads, and
 * both work against the same absolute deadline. The probes send a single request per transport and
 * wait for its answer. Time comes from the Network's clock throughout, so a substituted network
 * also controls the waiting.
 */
#include "dravo/discovery.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "base/clock.h"
#include "base/task_group.h"
#include "dravo/wire.h"
#include "netzadresse/ip.h"

namespace talvor::dravo {

int rolleRang(int64_t type) {
  switch (type) {
    case kennung::kTypOstrel:
      return 0;
    case kennung::kTypS88:
      return 1;
    case kennung::kTypPravik:
      return 2;
    default:
      return 9;
  }
}

namespace {

std::string getVersion(uint8_t pno) { return wire::paket(kREQ, kCmdGetVersion, pno, {}); }

}  // namespace

std::vector<std::string> broadcastAddrsAus(
    const std::vector<netzadresse::Schnittstelle>& schnittstellen, std::string_view begrenzt) {
  std::vector<std::string> out;
  if (!begrenzt.empty()) out.emplace_back(begrenzt);
  for (const auto& s : schnittstellen) {
    if (!s.oben || s.loopback) continue;
    for (const auto& a : s.adressen) {
      if (a.ip.size() != 4 || !a.maske || a.maske->size() != 4) continue;
      const auto& m = *a.maske;
      // With a /32 mask the formula below would return the host's own address, which is no
      // broadcast.
      if (m[0] == 255 && m[1] == 255 && m[2] == 255 && m[3] == 255) continue;
      netzadresse::IPv4 bc;
      for (size_t i = 0; i < 4; ++i) bc.b[i] = static_cast<uint8_t>(a.ip[i] | ~m[i]);
      std::string t = bc.text();
      if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
    }
  }
  return out;
}

std::vector<std::string> BroadcastAddrs() {
  auto s = netzadresse::schnittstellenAufzaehlen();
  // If the adapters cannot be listed, the scan still has the limited broadcast address to send to.
  return broadcastAddrsAus(s ? *s : std::vector<netzadresse::Schnittstelle>{});
}

base::Result<std::vector<Device>> ScanUDP(base::Duration timeout, const ScanZiele& ziele) {
  if (timeout.count() <= 0) timeout = kScanFenster;
  net::Network& net = ziele.net ? *ziele.net : net::realNetwork();
  base::Clock& clock = net.clock();
  auto sock = net.listenPacket(":0", net::PacketOptions{.broadcast = true});
  if (!sock) return base::fail(sock.error());
  net::PacketConn& s = **sock;
  wire::Schliesser<net::PacketConn> schliessen{s};
  const base::Time start = clock.now();
  const base::Time deadline = start.add(timeout);
  s.setDeadline(deadline);

  std::vector<net::Addr> ziel;
  for (const std::string& ip : ziele.broadcast ? *ziele.broadcast : BroadcastAddrs())
    for (int port : {ziele.protokollPort, ziele.bootloaderPort})
      ziel.push_back(net::Addr{ip, static_cast<uint16_t>(port)});

  base::TaskGroup sender;
  // The task uses the socket, the target list and the times by reference, so it has to be stopped
  // before this function returns.
  sender.go([&](base::Context ctx) {
    for (base::Duration offset : kScanSchuebe) {
      if (offset >= timeout) return;
      // The wait is measured from the common start, so time spent sending does not push later
      // bursts back: 10 ms after the start, the 450 ms burst waits 440 ms.
      base::Duration warten = start.add(offset).sub(clock.now());
      if (warten.count() > 0 && !clock.sleepCtx(ctx, warten)) return;
      if (!clock.now().before(deadline)) return;
      const std::string pkt = getVersion(wire::zufallsPno(255));
      for (const net::Addr& a : ziel) (void)s.writeTo(pkt, a);  // a network may refuse one
    }
  });

  std::vector<Device> found;
  std::set<std::string> keys;
  std::array<char, 512> buf;
  for (;;) {
    auto d = s.readFrom(buf);
    if (!d) break;  // the window has passed
    auto dev =
        parseVersionACK(d->from.ip, ziele.protokollPort, std::string_view(buf.data(), d->n), "udp");
    if (!dev) continue;
    // Repeated bursts and overlapping broadcast addresses make one device answer several times;
    // the first answer per key is kept.
    std::string key =
        dev->IP + "-" + std::to_string(dev->DeviceID) + "-" + (dev->Bootloader ? "true" : "false");
    if (keys.insert(key).second) found.push_back(std::move(*dev));
  }
  sender.stop();

  // A bootloader answer can arrive before the firmware answer of the same IP, so the filter needs
  // the complete list and cannot run in the read loop.
  std::set<std::string> mitFirmware;
  for (const Device& d : found)
    if (!d.Bootloader) mitFirmware.insert(d.IP);
  std::erase_if(found, [&](const Device& d) { return d.Bootloader && mitFirmware.contains(d.IP); });
  std::stable_sort(found.begin(), found.end(), [](const Device& a, const Device& b) {
    if (rolleRang(a.DeviceID) != rolleRang(b.DeviceID))
      return rolleRang(a.DeviceID) < rolleRang(b.DeviceID);
    return a.IP < b.IP;
  });
  return found;
}

base::Result<Device> ProbeTCP(std::string_view host, int port, base::Duration timeout,
                              net::Network& net) {
  port = wire::portOder(port);
  auto conn = net.dial(wire::dialAdresse(host, port), timeout);
  if (!conn) return base::fail(conn.error());
  net::Conn& c = **conn;
  wire::Schliesser<net::Conn> schliessen{c};
  // The deadline starts after the connection is made, so dialling and the exchange each get the
  // full timeout.
  c.setDeadline(net.clock().now().add(timeout));
  auto gerahmt = wire::mitLaenge(getVersion(wire::zufallsPno(255)));
  if (auto w = c.write(*gerahmt); !w) return base::fail(w.error());
  auto raw = wire::tcpPaketLesen(c, kMaxProbePaket);
  if (!raw) return base::fail(raw.error());
  auto d = parseVersionACK(host, port, *raw, "tcp");
  if (!d) return base::fail("keine gültige GetVersion-Antwort");
  return *d;
}

base::Result<Device> ProbeUDP(std::string_view host, int port, base::Duration timeout,
                              net::Network& net) {
  port = wire::portOder(port);
  auto ziel = wire::udpZiel(host, port);
  if (!ziel) return base::fail(ziel.error());
  auto sock = net.listenPacket(":0");
  if (!sock) return base::fail(sock.error());
  net::PacketConn& s = **sock;
  wire::Schliesser<net::PacketConn> schliessen{s};
  s.setDeadline(net.clock().now().add(timeout));
  if (auto w = s.writeTo(getVersion(wire::zufallsPno(255)), *ziel); !w)
    return base::fail(w.error());
  std::array<char, 512> buf;
  for (;;) {
    auto d = s.readFrom(buf);
    if (!d) return base::fail(d.error());
    // Datagrams from other senders are passed over; the fixed deadline keeps them from prolonging
    // the wait.
    if (d->from.ip != host) continue;
    if (auto dev = parseVersionACK(host, port, std::string_view(buf.data(), d->n), "udp"))
      return *dev;
  }
}

base::Result<Device> Probe(std::string_view host, int port, net::Network& net, int bootloaderPort) {
  port = wire::portOder(port);
  if (auto d = ProbeTCP(host, port, kProbeTimeout, net)) return d;
  auto udp = ProbeUDP(host, port, kProbeTimeout, net);
  if (udp) return udp;
  if (port != bootloaderPort) {
    auto boot = ProbeUDP(host, bootloaderPort, kProbeTimeout, net);
    // A firmware answer on the bootloader port does not count here, and the earlier UDP error is
    // returned.
    if (boot && boot->Bootloader) {
      boot->Port = port;
      return boot;
    }
  }
  return udp;
}

}  // namespace talvor::dravo
