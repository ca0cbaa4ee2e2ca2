#include "sirdal/drivers/ecos/suche.h"

#include "base/format.h"
#include "base/net/addr.h"
#include "base/net/zu_am_ende.h"
#include "sirdal/driver/device.h"
#include "sirdal/drivers/ecos/client.h"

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

base::Result<ecos::Info> Ping(std::string_view host, base::Duration frist, net::Network& netz) {
  base::Result<net::ConnPtr> c = netz.dial(net::joinHostPort(host, std::to_string(kPort)), frist);
  if (!c) return base::fail(c.error());
  net::ConnPtr conn = *c;
  net::ZuAmEnde zu(*conn);
  conn->setDeadline(netz.clock().now().add(frist));
  if (base::Result<size_t> w = conn->write(BuildCmd("get", kObjZentrale, {"info"})); !w)
    return base::fail(w.error());
  zeilenLeser zeilen(*conn, kPingZeileMax);
  BlockLeser leser;
  for (;;) {
    base::Result<std::optional<std::string_view>> z = zeilen.naechste();
    if (!z) return base::fail(z.error());
    if (!*z) return base::fail(base::errorf("keine Antwort von %s", host));
    base::Result<std::optional<Block>> b = leser.Zeile(**z);
    if (!b) return base::fail(b.error());
    if (!*b || (*b)->Event) continue;
    if (std::optional<ecos::Info> info = ParseInfo(**b)) return *info;
    return base::fail(base::errorf("Gerät auf %s antwortet, aber nicht auf get(1, info)", host));
  }
}

base::Result<dravo::Device> Probe(std::string_view host, int64_t, net::Network& netz) {
  base::Result<ecos::Info> info = Ping(host, kProbeFrist, netz);
  if (!info) return base::fail(info.error());
  if (!IstECoS(*info))
    return base::fail(base::errorf("Gerät auf %s antwortet, ist aber keine ECoS (meldet %q)", host,
                                   info->Geraet));
  return Found{std::string(host), *info}.Device();
}

}  // namespace talvor::sirdal::drivers::ecos
