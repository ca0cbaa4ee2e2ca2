/*
 * Finds stations by sending a Ping and judging the members that answer. Ping dials a host itself,
 * while ScanSubnets gets open connections from hostsAbsuchen; both hand the connection to
 * pingUeber, which does the exchange and closes it. Probe and the scan then accept a host only if
 * IsCS3 holds for one of its members, and Found carries host and members on to the device record.
 */
#include "sirdal/drivers/cs3/suche.h"

#include "base/format.h"
#include "base/net/absuchen.h"
#include "base/net/addr.h"
#include "base/net/zu_am_ende.h"
#include "netzadresse/nachbarn.h"
#include "sirdal/driver/device.h"

namespace talvor::sirdal::drivers::cs3 {

namespace {

// Holds 39 whole frames and a part of the next; a split frame is completed by the following read.
constexpr size_t kPingPuffer = 512;

bool stationDabei(const std::vector<Member>& m) {
  for (const Member& x : m)
    if (IsCS3(x)) return true;
  return false;
}

}  // namespace

bool IsCS3(const Member& m) {
  // The UID is compared by its upper half: 0x63730001 matches whatever its device type.
  return m.DeviceType == 0xFFFF || m.DeviceType == 0x0050 || (m.UID >> 16) == 0x6373;
}

std::string Found::Version() const {
  for (const Member& m : Members)
    if (m.DeviceType == 0xFFFF) return base::sprintf("%d.%d", m.SWMajor, m.SWMinor);
  // Reached for stations recognised by type 0x0050 or by UID, where no member has type 0xFFFF.
  if (Members.empty()) return "";
  return base::sprintf("%d.%d", Members.front().SWMajor, Members.front().SWMinor);
}

dravo::Device Found::Device() const {
  dravo::Device d;
  d.IP = IP;
  d.Port = kPort;
  d.DeviceID = driver::kProduktCS3;
  d.DeviceName = "Märklin CS3";
  d.Version = Version();
  d.Transport = "tcp";
  d.Capabilities = dravo::CapabilitiesFor(driver::kProduktCS3);
  return d;
}

namespace {

// The Ping exchange on a connection that stands; closes it.
base::Result<std::vector<Member>> pingUeber(const net::ConnPtr& conn, std::string_view host,
                                            base::Duration frist, base::Clock& uhr) {
  net::ZuAmEnde zu(*conn);
  const base::Time ende = uhr.now().add(frist);
  // Bounds the write as well; the loop then sets a shorter deadline for each read.
  conn->setDeadline(ende);
  const Rahmen ping = BuildPing();
  if (base::Result<size_t> w = conn->write(alsText(ping)); !w) return base::fail(w.error());
  std::vector<Member> mitglieder;
  Bytes rest;
  char puffer[kPingPuffer];
  while (uhr.now().before(ende)) {
    base::Time bis = uhr.now().add(kPingStille);
    // The quiet period never reaches past the total: with 1 s allowed, a read starting at 0.9 s
    // waits 0.1 s, not 0.3 s.
    if (ende.before(bis)) bis = ende;
    conn->setReadDeadline(bis);
    base::Result<size_t> n = conn->read(puffer);
    // A read that times out is the normal end of the exchange, so the answers collected so far
    // still count.
    if (!n) break;
    rest.insert(rest.end(), puffer, puffer + *n);
    Zerlegt z = ParseFrames(rest);
    // Bytes of an unfinished frame wait for the next read: 20 bytes give one frame and keep 7.
    rest = std::move(z.rest);
    for (const Frame& f : z.frames)
      if (std::optional<Member> m = ParseMember(f)) mitglieder.push_back(*m);
    // A station that answers alone does not end the loop, which leaves other members the quiet
    // period to report.
    if (mitglieder.size() >= 2 && stationDabei(mitglieder)) break;
  }
  if (mitglieder.empty())
    return base::fail(base::errorf("keine CAN-Mitglieder-Antwort von %s", host));
  return mitglieder;
}

}  // namespace

base::Result<std::vector<Member>> Ping(std::string_view host, base::Duration frist,
                                       net::Network& netz) {
  // Connecting and the exchange each get the full frist, so a call can take up to about twice as
  // long.
  base::Result<net::ConnPtr> c = netz.dial(net::joinHostPort(host, std::to_string(kPort)), frist);
  if (!c) return base::fail(c.error());
  return pingUeber(*c, host, frist, netz.clock());
}

base::Result<dravo::Device> Probe(std::string_view host, int64_t, net::Network& netz) {
  base::Result<std::vector<Member>> m = Ping(host, kProbeFrist, netz);
  if (!m) return base::fail(m.error());
  // Tells a host with other CAN members from one that did not answer, which already failed in
  // Ping.
  if (!stationDabei(*m))
    return base::fail(base::errorf("Gerät auf %s antwortet, ist aber keine CS2/CS3", host));
  return Found{std::string(host), std::move(*m)}.Device();
}

std::vector<std::string> localSubnetHosts(const std::vector<netzadresse::Adapter>& adapter) {
  return netzadresse::hosts24(adapter);
}

std::vector<netzadresse::Adapter> maschinenAdapter() {
  base::Result<std::vector<netzadresse::Adapter>> a = netzadresse::systemAdapter();
  if (!a) return {};
  return std::move(*a);
}

std::vector<Found> ScanSubnets(base::Duration frist,
                               const std::vector<netzadresse::Adapter>& adapter,
                               net::Network& netz) {
  // frist bounds the scan's starts, kScanPingFrist the single exchange. A host that accepts the
  // connection but proves to be no station is left out without an error.
  return net::hostsAbsuchen<Found>(
      localSubnetHosts(adapter), kPort, frist, kScanGleichzeitig, kScanPingFrist, netz,
      [&netz](const std::string& host, const net::ConnPtr& c) -> std::optional<Found> {
        base::Result<std::vector<Member>> m = pingUeber(c, host, kScanPingFrist, netz.clock());
        if (!m || !stationDabei(*m)) return std::nullopt;
        return Found{host, std::move(*m)};
      });
}

}  // namespace talvor::sirdal::drivers::cs3
