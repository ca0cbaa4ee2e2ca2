#include "sirdal/drivers/lenz/suche.h"

#include "base/format.h"
#include "sirdal/driver/device.h"
#include "sirdal/drivers/lenz/verbindung.h"

namespace talvor::sirdal::drivers::lenz {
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

base::Result<Found> befragen(const std::string& host, base::Duration frist, net::Network& netz) {
  base::Result<net::ConnPtr> c = netz.dial(zielAdresse(host), frist);
  if (!c) return base::fail(c.error());
  struct Schliessen {
    net::ConnPtr c;
    ~Schliessen() { (void)c->close(); }
  } schliessen{*c};
  Leser l;
  base::Clock& uhr = netz.clock();
  base::Result<Telegramm> iv = frageEinmal(*c, uhr, l, Telegramm{0xF1, {0x02}, false}, frist);
  if (!iv) return base::fail(iv.error());
  if (iv->Kopf != 0xF2 || iv->Daten.size() != 2 || iv->Daten[0] != 0x02)
    return base::fail(base::sprintf("lenz: unerwartete Interface-Antwort %s", iv->String()));
  Found f;
  f.IP = host;
  f.InterfaceVersion = iv->Daten[1];
  base::Result<Telegramm> zv = frageEinmal(*c, uhr, l, Telegramm{0x21, {0x21}, false}, frist);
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

}  // namespace talvor::sirdal::drivers::lenz
