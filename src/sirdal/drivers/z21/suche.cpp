/*
 * Finds Z21 stations over UDP, either by broadcast or by asking one host. ScanAn broadcasts the
 * serial-number request in two passes, collects the answers by sender IP and then lets
 * einzelheiten ask the stations found for hardware and firmware. Probe takes the same path for one
 * host, with Ping deciding whether a station is there at all. Receiving goes through leseBis,
 * which blocks until its deadline, a read error or a callback that returns true. The details are
 * optional: a station that gave only its serial number is still reported, under a general name.
 */
#include "sirdal/drivers/z21/suche.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "base/clock.h"
#include "base/format.h"
#include "base/task_group.h"
#include "dravo/discovery.h"
#include "sirdal/driver/device.h"

namespace talvor::sirdal::drivers::z21 {
namespace {

// Upper limit of one broadcast pass; a third of the search time applies if that is shorter. A
// search of 3 s listens 1 s per pass, one of 6 s only 1.2 s.
constexpr base::Duration kPassMax = std::chrono::milliseconds(1200);
// Time for the detail answers of one station. In Probe it comes after the ping, so a probe can
// wait about 1.9 s in all.
constexpr base::Duration kDetailFrist = std::chrono::milliseconds(700);
constexpr base::Duration kProbePing = std::chrono::milliseconds(1200);
// Far more stations than one network holds; a flood of answers cannot start a task each.
constexpr size_t kScanMax = 256;

// A socket to one station, which logs off and closes when it goes.
struct EinmalSocket {
  net::PacketConnPtr conn;
  net::Addr ziel;

  EinmalSocket(net::PacketConnPtr c, net::Addr z) : conn(std::move(c)), ziel(std::move(z)) {}
  // A copy would log off and close the same connection a second time when it is destroyed.
  EinmalSocket(const EinmalSocket&) = delete;
  ~EinmalSocket() {
    (void)conn->writeTo(alsText(Abmelden()), ziel);
    (void)conn->close();
  }
};

base::Result<std::unique_ptr<EinmalSocket>> einmalSocket(net::Network& netz,
                                                         std::string_view host) {
  const std::string adresse = zielAdresse(host);
  base::Result<std::vector<net::Addr>> a = net::resolve("udp", adresse);
  if (!a) return base::fail(a.error());
  // The socket below is bound to the IPv4 wildcard address, so only an IPv4 result can serve as
  // the target; a host without one fails before a socket is opened.
  auto v4 = std::find_if(a->begin(), a->end(), [](const net::Addr& x) { return !x.isV6(); });
  if (v4 == a->end())
    return base::fail(base::sprintf("address %s: no suitable address found", adresse));
  base::Result<net::PacketConnPtr> c = netz.listenPacket("0.0.0.0:0");
  if (!c) return base::fail(c.error());
  return std::make_unique<EinmalSocket>(*c, *v4);
}

// Reads datagrams until `bis` or a read error (the deadline included); each one that splits
// goes to `datagramm` with its sender, until `datagramm` says it has what it waited for.
void leseBis(net::PacketConn& conn, base::Time bis,
             const std::function<bool(const net::Addr& von, const std::vector<Datensatz>&)>&
                 datagramm) {
  std::vector<char> puffer(kEmpfangsPuffer);
  // One fixed deadline for the whole loop, so that a stream of unrelated datagrams cannot prolong
  // the wait.
  conn.setReadDeadline(bis);
  for (;;) {
    base::Result<net::Datagram> r = conn.readFrom(puffer);
    if (!r) return;
    const ByteView dg(reinterpret_cast<const uint8_t*>(puffer.data()), r->n);
    base::Result<std::vector<Datensatz>> saetze = ZerlegeDatagramm(dg, true);
    // A datagram that does not split is dropped and reading goes on. The records point into
    // `puffer`, which the next read overwrites, so the callback must copy what it wants to keep.
    if (saetze && datagramm(r->from, *saetze)) return;
  }
}

}  // namespace

std::string Found::Name() const { return HWBekannt ? HW.Name() : "Z21-Zentrale"; }

std::string Found::FirmwareText() const {
  // The version from the hardware answer wins; the X-Bus version steps in when that answer is
  // absent or has no version text, and may itself be empty.
  return HWBekannt && !HW.Firmware.empty() ? HW.Firmware : Firmware;
}

dravo::Device Found::Device() const {
  dravo::Device d;
  d.IP = IP;
  d.Port = kStationsPort;
  d.DeviceID = driver::kProduktZ21;
  d.DeviceName = Name();
  d.Version = FirmwareText();
  d.Transport = "udp";
  d.Capabilities = dravo::CapabilitiesFor(driver::kProduktZ21);
  return d;
}

base::Result<uint32_t> Ping(std::string_view host, base::Duration w, net::Network& netz) {
  auto s = einmalSocket(netz, host);
  if (!s) return base::fail(s.error());
  EinmalSocket& sock = **s;
  base::Clock& uhr = netz.clock();
  const base::Time frist = uhr.now().add(w);
  std::optional<uint32_t> seriennummer;
  for (int i = 0; i < 2 && !seriennummer; ++i) {
    const base::Time jetzt = uhr.now();
    // The first request goes out even when `w` is zero; the second only if time is left.
    if (i > 0 && !jetzt.before(frist)) break;
    if (base::Result<size_t> wr = sock.conn->writeTo(alsText(AnfrageSeriennummer()), sock.ziel); !wr)
      return base::fail(wr.error());
    // Shares the remaining time among the remaining tries: of 1200 ms the first waits 600 ms and
    // the second gets all that is left. If the first read ends early with an error, the second try
    // waits longer.
    leseBis(*sock.conn, jetzt.add(frist.sub(jetzt) / (2 - i)),
            [&](const net::Addr& von, const std::vector<Datensatz>& saetze) {
              // Only the IP counts: a station may answer from another port.
              if (von.ip != sock.ziel.ip) return false;
              for (const Datensatz& d : saetze) {
                uint32_t sn = 0;
                if (d.Header == kHeaderSeriennummer && LiesSeriennummer(d.Daten, sn)) {
                  seriennummer = sn;
                  return true;
                }
              }
              return false;
            });
  }
  if (seriennummer) return *seriennummer;
  return base::fail(
      base::errorf("keine Z21 auf %s (keine Antwort auf Port %d)", host, kStationsPort));
}

// Reports no failure: without a socket or an answer `f` stays as it was, and the caller goes on
// with the fallback name.
void einzelheiten(Found& f, base::Duration w, net::Network& netz) {
  auto s = einmalSocket(netz, f.IP);
  if (!s) return;
  EinmalSocket& sock = **s;
  (void)sock.conn->writeTo(alsText(AnfrageHWInfo()), sock.ziel);
  (void)sock.conn->writeTo(alsText(AnfrageFirmware()), sock.ziel);
  leseBis(*sock.conn, netz.clock().now().add(w),
          [&](const net::Addr& von, const std::vector<Datensatz>& saetze) {
            if (von.ip != sock.ziel.ip) return false;
            for (const Datensatz& d : saetze) {
              if (d.Header == kHeaderHWInfo) {
                std::optional<HWInfo> hw = LiesHWInfo(d.Daten);
                f.HWBekannt = hw.has_value();
                // An unreadable hardware record also clears what an earlier one set, so HW never
                // holds values while HWBekannt is false.
                f.HW = hw.value_or(HWInfo{});
              } else if (d.Header == kHeaderX) {
                const XTeile x = XInhalt(d.Daten);
                if (x.ok && DeuteX(x.header, x.daten) == XArt::FirmwareVersion)
                  f.Firmware = LiesFirmware(x.daten).value_or(std::string());
              }
            }
            // Hardware info ends the wait because it brings a firmware version of its own. A
            // station that answers only the firmware request is listened to until the deadline.
            return f.HWBekannt;
          });
}

base::Result<dravo::Device> Probe(std::string_view host, int64_t, net::Network& netz) {
  base::Result<uint32_t> sn = Ping(host, kProbePing, netz);
  if (!sn) return base::fail(sn.error());
  Found f;
  f.IP = std::string(host);
  f.Seriennummer = *sn;
  einzelheiten(f, kDetailFrist, netz);
  return f.Device();
}

std::vector<Found> Scan(base::Duration t, net::Network& netz) {
  return ScanAn(dravo::BroadcastAddrs(), t, netz);
}

std::vector<Found> ScanAn(const std::vector<std::string>& broadcastAdressen, base::Duration t,
                          net::Network& netz) {
  base::Result<net::PacketConnPtr> c = netz.listenPacket("0.0.0.0:0", net::PacketOptions{true});
  // Without a socket the result is an empty list, the same as when no station answers.
  if (!c) return {};
  net::PacketConn& conn = **c;
  struct Schliessen {
    net::PacketConn& c;
    ~Schliessen() { (void)c.close(); }
  } schliessen{conn};
  base::Clock& uhr = netz.clock();
  const base::Duration pass = std::min(t / 3, kPassMax);
  // Keyed by sender IP, so a station that answers in both passes appears once, and the result
  // comes out ordered by the IP text.
  std::map<std::string, Found> gefunden;
  // The second pass gives a station another chance when its request or answer was lost in the
  // first.
  for (int p = 0; p < 2; ++p) {
    for (const std::string& ip : broadcastAdressen) {
      base::Result<net::Addr> a = net::parseAddr(ip, kStationsPort);
      if (a) (void)conn.writeTo(alsText(AnfrageSeriennummer()), *a);
    }
    leseBis(conn, uhr.now().add(pass),
            [&](const net::Addr& von, const std::vector<Datensatz>& saetze) {
              for (const Datensatz& d : saetze) {
                // Exactly 4 bytes are asked for here, while LiesSeriennummer also accepts longer
                // payloads.
                if (d.Header != kHeaderSeriennummer || d.Daten.size() != 4) continue;
                // The first answer of an address is kept. Once the limit is reached new addresses
                // are not entered, but they still get the log-off below.
                if (!gefunden.contains(von.ip) && gefunden.size() < kScanMax)
                  gefunden.emplace(von.ip, Found{von.ip, le32(d.Daten, 0)});
                (void)conn.writeTo(alsText(Abmelden()), von);
              }
              // Never satisfied early, since further stations may answer until the pass is over.
              return false;
            });
  }
  // Two stations at a time: the search shares its few threads with the other makes.
  std::vector<Found*> stationen;
  // Pointers to map entries stay valid as long as the entries are not erased, and each index gives
  // a task its own Found to write to.
  for (auto& [ip, f] : gefunden) stationen.push_back(&f);
  // This time comes on top of the two passes: five stations that stay silent take three rounds of
  // 700 ms, about 2.1 s.
  base::jedesMitHoechstens(stationen.size(), 2, base::Context::background(),
                           [&](size_t i) { einzelheiten(*stationen[i], kDetailFrist, netz); });
  std::vector<Found> out;
  out.reserve(gefunden.size());
  for (auto& [ip, f] : gefunden) out.push_back(std::move(f));
  return out;
}

}  // namespace talvor::sirdal::drivers::z21
