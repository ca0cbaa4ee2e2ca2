#include "sirdal/drivers/ecos/suche.h"

#include "base/format.h"
#include "base/net/absuchen.h"
#include "base/net/addr.h"
#include "base/net/zu_am_ende.h"
#include "netzadresse/nachbarn.h"
#include "sirdal/driver/device.h"
#include "sirdal/drivers/ecos/client.h"
#include "sirdal/drivers/ecos/kurz.h"

namespace talvor::sirdal::drivers::ecos {

dravo::Device Found::Device() const {
  dravo::Device d;
  d.IP = IP;
  d.Port = kPort;
  d.DeviceID = driver::kProduktECoS;
  d.DeviceName = "ESU ECoS";
  d.Version = Info.Firmware;
  d.Transport = "tcp";
  d.Capabilities = dravo::CapabilitiesFor(driver::kProduktECoS);
  return d;
}

namespace {

// The info question on a connection that stands; closes it.
base::Result<ecos::Info> pingUeber(const net::ConnPtr& conn, std::string_view host,
                                   base::Duration frist, base::Clock& uhr) {
  net::ZuAmEnde zu(*conn);
  conn->setDeadline(uhr.now().add(frist));
  if (base::Result<size_t> w = conn->write(BuildCmd("get", kObjZentrale, {"info"})); !w)
    return base::fail(w.error());
  zeilenLeser zeilen(*conn, kPingZeileMax);
  BlockLeser leser;
  base::Result<std::optional<Block>> b = antwortLesen(zeilen, leser);
  if (!b) return base::fail(b.error());
  if (!*b) return base::fail(base::errorf("keine Antwort von %s", host));
  if (std::optional<ecos::Info> info = ParseInfo(**b)) return *info;
  return base::fail(base::errorf("Gerät auf %s antwortet, aber nicht auf get(1, info)", host));
}

}  // namespace

base::Result<ecos::Info> Ping(std::string_view host, base::Duration frist, net::Network& netz) {
  base::Result<net::ConnPtr> c = netz.dial(net::joinHostPort(host, std::to_string(kPort)), frist);
  if (!c) return base::fail(c.error());
  return pingUeber(*c, host, frist, netz.clock());
}

base::Result<dravo::Device> Probe(std::string_view host, int64_t, net::Network& netz) {
  base::Result<ecos::Info> info = Ping(host, kProbeFrist, netz);
  if (!info) return base::fail(info.error());
  if (!IstECoS(*info))
    return base::fail(base::errorf("Gerät auf %s antwortet, ist aber keine ECoS (meldet %q)", host,
                                   info->Geraet));
  return Found{std::string(host), *info}.Device();
}

std::vector<std::string> localSubnetHosts(const std::vector<netzadresse::Adapter>& adapter) {
  return netzadresse::hosts24(adapter, 24);
}

std::vector<Found> ScanSubnets(base::Duration frist,
                               const std::vector<netzadresse::Adapter>& adapter,
                               net::Network& netz) {
  return net::hostsAbsuchen<Found>(
      localSubnetHosts(adapter), kPort, frist, kScanGleichzeitig, kScanPingFrist, netz,
      [&netz](const std::string& host, const net::ConnPtr& c) -> std::optional<Found> {
        base::Result<ecos::Info> info = pingUeber(c, host, kScanPingFrist, netz.clock());
        if (!info || !IstECoS(*info)) return std::nullopt;
        return Found{host, std::move(*info)};
      });
}

}  // namespace talvor::sirdal::drivers::ecos
