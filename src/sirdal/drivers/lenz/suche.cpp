/*
 * Finds out which Lenz interface and station answer at a host, and searches the local networks for
 * them. The asking is done by befragen: it dials, asks for the interface's version, then for the
 * station's, and fills a Found. Probe runs it for one given host; ScanSubnets first builds the
 * host list from the adapters and runs it for hosts that accept a connection. Found then turns the
 * raw bytes into names and a device record.
 */
#include "sirdal/drivers/lenz/suche.h"

#include <algorithm>
#include <bit>
#include <set>
#include <span>

#include "base/format.h"
#include "base/net/absuchen.h"
#include "netzadresse/ip.h"
#include "sirdal/driver/device.h"
#include "sirdal/drivers/lenz/verbindung.h"

namespace talvor::sirdal::drivers::lenz {
// The test for an answer comes first because a silent station leaves both bytes at 0, which would
// otherwise read as an LZ100/LZV100. With identity 0 the version decides: 0x36 (3.6) gives
// LZ100/LZV100, 0x38 (3.8) and above LZV200.
std::string Found::Name() const {
  if (!ZentraleGeantwortet) return "XpressNet-Zentrale (antwortet nicht)";
  if (ZentraleKennung == 1) return "Lenz LH200";
  if (ZentraleKennung == 2) return "Lenz Compact/Commander";
  if (ZentraleKennung != 0)
    return base::sprintf("XpressNet-Zentrale (Kennung 0x%02X)", unsigned{ZentraleKennung});
  return ZentraleVersion < 0x38 ? "Lenz LZ100/LZV100" : "Lenz LZV200";
}

std::string Found::VersionText() const {
  if (ZentraleGeantwortet)
    return base::sprintf("XpressNet %s (Interface %s)", versionsText(ZentraleVersion),
                         versionsText(InterfaceVersion));
  return "Interface " + versionsText(InterfaceVersion);
}

dravo::Device Found::Device() const {
  dravo::Device d;
  d.IP = IP;
  d.Port = kPort;
  d.DeviceID = driver::kProduktLenz;
  d.DeviceName = Name();
  d.Version = VersionText();
  d.Transport = "tcp";
  d.Capabilities = {"drive", "switch", "feedback", "booster"};
  return d;
}

base::Result<Found> befragen(const std::string& host, base::Duration frist, net::Network& netz,
                             std::optional<base::Time> ende) {
  base::Clock& uhr = netz.clock();
  // The scan's budget bounds the second question too.
  const auto fristJetzt = [&] {
    // What is left until `ende`, at most `frist` and never negative: with 300 ms left and a
    // `frist` of 1500 ms it gives 300 ms, past the end 0.
    if (!ende) return frist;
    return std::clamp(ende->sub(uhr.now()), base::Duration::zero(), frist);
  };
  base::Result<net::ConnPtr> c = netz.dial(zielAdresse(host), fristJetzt());
  if (!c) return base::fail(c.error());
  struct Schliessen {
    net::ConnPtr c;
    ~Schliessen() { (void)c->close(); }
  } schliessen{*c};
  // Both questions share one reader, so bytes that came in behind the first answer are not lost to
  // the second.
  Leser l;
  base::Result<Telegramm> iv =
      frageEinmal(*c, uhr, l, Telegramm{0xF1, {0x02}, false}, fristJetzt());
  if (!iv) return base::fail(iv.error());
  if (iv->Kopf != 0xF2 || iv->Daten.size() != 2 || iv->Daten[0] != 0x02)
    return base::fail(base::sprintf("lenz: unerwartete Interface-Antwort %s", iv->String()));
  Found f;
  f.IP = host;
  f.InterfaceVersion = iv->Daten[1];
  base::Result<Telegramm> zv =
      frageEinmal(*c, uhr, l, Telegramm{0x21, {0x21}, false}, fristJetzt());
  // A time-out or an odd reply here is no error: ZentraleGeantwortet stays false and the interface
  // is still reported.
  if (zv && zv->Kopf == 0x63 && zv->Daten.size() == 3 && zv->Daten[0] == 0x21) {
    f.ZentraleVersion = zv->Daten[1];
    f.ZentraleKennung = zv->Daten[2];
    f.ZentraleGeantwortet = true;
  }
  return f;
}

base::Result<dravo::Device> Probe(std::string_view host, int64_t port, net::Network& netz) {
  if (port != 0 && port != kPort)
    return base::fail(base::sprintf("lenz: Port %d, erwartet %d", port, kPort));
  base::Result<Found> f = befragen(std::string(host), kProbeFrist, netz);
  if (!f) return base::fail(f.error());
  return f->Device();
}

namespace {

// Leading one bits of a mask of 4 bytes (or 16, of which the last 4 count); 0 when the ones do
// not form one run.
int praefix(const std::vector<uint8_t>& maske) {
  std::span<const uint8_t> m(maske);
  if (m.size() == 16) m = m.subspan(12);
  if (m.size() != 4) return 0;
  const uint32_t wert =
      (uint32_t{m[0]} << 24) | (uint32_t{m[1]} << 16) | (uint32_t{m[2]} << 8) | m[3];
  const int laenge = std::countl_one(wert);
  // The full mask is tested first, as shifting a 32-bit value by 32 is undefined. FFFFFF00 has 24
  // leading ones and nothing behind them, so 24; FF00FF00 has 8 and more ones later, so 0.
  return laenge == 32 || (wert << laenge) == 0 ? laenge : 0;
}

}  // namespace

std::vector<std::string> localSubnetHosts(const std::vector<netzadresse::Schnittstelle>& adapter) {
  std::vector<std::string> hosts;
  std::set<std::string> gesehen;
  std::vector<std::pair<netzadresse::IPv4, int>> eigene;
  std::set<std::string> eigeneText;
  for (const netzadresse::Schnittstelle& s : adapter) {
    if (!s.oben || s.loopback || !s.adressenLesbar) continue;
    for (const netzadresse::RohAdresse& a : s.adressen) {
      std::optional<netzadresse::IPv4> ip = netzadresse::alsIPv4(a.ip);
      if (!ip || !a.maske) continue;
      // Wider networks shrink to the /24 around the address, so a /16 adds at most 254 hosts; a
      // mask that praefix rates 0 is treated the same.
      const int laenge = std::max(praefix(*a.maske), 24);
      if (laenge > 30) continue;
      eigene.emplace_back(*ip, laenge);
      eigeneText.insert(ip->text());
    }
  }
  // This needs a second pass, since an own address of a later adapter may lie in the /24 of an
  // earlier one and must be known before hosts are listed.
  for (const auto& [ip, laenge] : eigene) {
    const auto& b = ip.b;
    for (int i = 1; i <= 254; ++i) {
      std::string host = base::sprintf("%d.%d.%d.%d", b[0], b[1], b[2], i);
      if (eigeneText.contains(host) || !gesehen.insert(host).second) continue;
      hosts.push_back(std::move(host));
    }
  }
  return hosts;
}

base::Duration scanVerbindungsFrist(base::Duration budget) {
  return std::clamp<base::Duration>(budget / 4, std::chrono::milliseconds(120),
                                    std::chrono::milliseconds(400));
}

std::vector<Found> ScanSubnets(base::Duration budget,
                               const std::vector<netzadresse::Schnittstelle>& adapter,
                               net::Network& netz) {
  const std::vector<std::string> hosts = localSubnetHosts(adapter);
  if (hosts.empty()) return {};
  base::Clock& uhr = netz.clock();
  const base::Time ende = uhr.now().add(budget);
  // A station that takes the connection is asked its versions within what is left. A connect
  // may still start at the very end of the budget (none after it).
  return net::hostsAbsuchen<Found>(
      hosts, kPort, budget + base::Duration(1), kScanGleichzeitig, scanVerbindungsFrist(budget),
      netz, [&](const std::string& host, const net::ConnPtr& c) -> std::optional<Found> {
        (void)c->close();
        // The first connection only showed that the port is open. befragen dials again, with the
        // time left measured afresh because connecting used some of it.
        const base::Duration rest = ende.sub(uhr.now());
        if (rest <= base::Duration::zero()) return std::nullopt;
        base::Result<Found> f = befragen(host, std::min(rest, kScanFrageFrist), netz, ende);
        if (!f) return std::nullopt;
        return std::move(*f);
      });
}

}  // namespace talvor::sirdal::drivers::lenz
