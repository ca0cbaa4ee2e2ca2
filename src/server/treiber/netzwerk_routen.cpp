// The routes of the devices' network settings: reading and writing a configured interface's
// settings, this computer's adapter list, programming a device by broadcast, and the address
// check and suggestion. Errors are plain text.
#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "dravo/identity.h"
#include "netzadresse/ip.h"
#include "server/antwort.h"
#include "server/treiber/hardware.h"
#include "server/treiber/suche.h"
#include "sirdal/driver/device.h"

namespace talvor::server {

struct netzLesenAntwort {
  bool ok = true;
  dravo::NetInfo network;
};
TALVOR_JSON_DECLARE(netzLesenAntwort);
TALVOR_JSON_FIELDS(netzLesenAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(network, "network"));

struct okAntwort {
  bool ok = true;
};
TALVOR_JSON_DECLARE(okAntwort);
TALVOR_JSON_FIELDS(okAntwort, TALVOR_FIELD(ok, "ok"));

// The body of the write to a configured interface ("id") and of the broadcast programming
// ("localIp", "broadcast"); each route reads the members it needs.
struct netzAnfrage {
  std::string id, localIp, broadcast, name, ip, netmask, gateway, mac;
  int64_t port = 0;

  dravo::NetInfo info() const {
    return dravo::NetInfo{.IP = ip,
                          .Netmask = netmask,
                          .Gateway = gateway,
                          .MAC = mac,
                          .Port = port,
                          .Flag = 0,
                          .Name = name};
  }
};
TALVOR_JSON_DECLARE(netzAnfrage);
TALVOR_JSON_FIELDS(netzAnfrage, TALVOR_FIELD(id, "id"), TALVOR_FIELD(localIp, "localIp"),
                   TALVOR_FIELD(broadcast, "broadcast"), TALVOR_FIELD(name, "name"),
                   TALVOR_FIELD(ip, "ip"), TALVOR_FIELD(netmask, "netmask"),
                   TALVOR_FIELD(gateway, "gateway"), TALVOR_FIELD(mac, "mac"),
                   TALVOR_FIELD(port, "port"));

struct nic {
  std::string Name, IP, Netmask, Broadcast;
};
TALVOR_JSON_DECLARE(nic);
TALVOR_JSON_FIELDS(nic, TALVOR_FIELD(Name, "name"), TALVOR_FIELD(IP, "ip"),
                   TALVOR_FIELD(Netmask, "netmask"), TALVOR_FIELD(Broadcast, "broadcast"));

struct nicAntwort {
  json::List<nic> interfaces;
};
TALVOR_JSON_DECLARE(nicAntwort);
TALVOR_JSON_FIELDS(nicAntwort, TALVOR_FIELD(interfaces, "interfaces"));

struct progAntwort {
  bool ok = true;
  bool acked = false;
};
TALVOR_JSON_DECLARE(progAntwort);
TALVOR_JSON_FIELDS(progAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(acked, "acked"));

struct pruefAnfrage {
  std::string ip;
};
TALVOR_JSON_DECLARE(pruefAnfrage);
TALVOR_JSON_FIELDS(pruefAnfrage, TALVOR_FIELD(ip, "ip"));

struct pruefAntwort {
  std::string ip;
  bool free = false;
};
TALVOR_JSON_DECLARE(pruefAntwort);
TALVOR_JSON_FIELDS(pruefAntwort, TALVOR_FIELD(ip, "ip"), TALVOR_FIELD(free, "free"));

struct vorschlagAnfrage {
  std::string base, own;
};
TALVOR_JSON_DECLARE(vorschlagAnfrage);
TALVOR_JSON_FIELDS(vorschlagAnfrage, TALVOR_FIELD(base, "base"), TALVOR_FIELD(own, "own"));

struct vorschlagAntwort {
  std::string ip;
};
TALVOR_JSON_DECLARE(vorschlagAntwort);
TALVOR_JSON_FIELDS(vorschlagAntwort, TALVOR_FIELD(ip, "ip"));

void Geraetesuche::registerRoutes(http::ServeMux& mux) {
  auto route = [&](std::string_view pfad,
                   void (Geraetesuche::*h)(http::ResponseWriter&, http::Request&)) {
    mux.handle(std::string(pfad),
               [this, h](http::ResponseWriter& w, http::Request& r) { (this->*h)(w, r); });
  };
  route("/api/scan", &Geraetesuche::handleScan);
  route("/api/probe", &Geraetesuche::handleProbe);
  route("/api/interfaces/add", &Geraetesuche::handleInterfaceAdd);
  route("/api/interfaces/network", &Geraetesuche::handleInterfaceNetwork);
  route("/api/network/interfaces", &Geraetesuche::handleNetworkInterfaces);
  route("/api/network/ip/check", &Geraetesuche::handleNetworkIPCheck);
  route("/api/network/ip/suggest", &Geraetesuche::handleNetworkIPSuggest);
  route("/api/network/progip", &Geraetesuche::handleNetworkProgIP);
}

std::pair<std::string, bool> Geraetesuche::interfaceHost(const std::string& id) {
  base::MutexLock lock(s_.mu);
  for (const project::Interface& i : s_.project.Interfaces)
    if (i.ID == id) return {std::string(base::trimSpace(i.Host)), true};
  return {"", false};
}

std::string Geraetesuche::netzSchreibenGesperrt(const std::string& id) {
  base::MutexLock lock(s_.mu);
  for (const project::Interface& i : s_.project.Interfaces) {
    if (i.ID != id) continue;
    if (dravo::PravikVortellNV(i.DeviceID, i.Firmware))
      return "Der Dravo-Pravik-Vortell NV wird über seine Geräte-Oberfläche eingestellt (dort "
             "unter "
             "System). TALVOR schreibt ihm keine Netzwerkdaten — das würde DHCP ausschalten.";
    return "";
  }
  return "";
}

void Geraetesuche::handleInterfaceNetwork(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "GET") return handleInterfaceNetworkRead(w, r);
  if (r.method == "POST") return handleInterfaceNetworkWrite(w, r);
  methodeNichtErlaubt(w);
}

void Geraetesuche::handleInterfaceNetworkRead(http::ResponseWriter& w, http::Request& r) {
  const std::string id(base::trimSpace(r.query().get("id")));
  if (id.empty()) return textAntwort(w, 400, "id fehlt");
  auto [host, da] = interfaceHost(id);
  if (!da) return textAntwort(w, 404, "Interface nicht gefunden");
  if (host.empty()) return textAntwort(w, 400, "Interface hat keine Adresse");
  base::Result<dravo::NetInfo> n = netzLesen(host, kNetzRouteFrist);
  if (!n) {
    s_.logf("Netzwerk-Info fehlgeschlagen: %s (%v)", host, n.error());
    return textAntwort(w, 504, n.error().message());
  }
  writeJSON(w, netzLesenAntwort{.network = std::move(*n)});
}

void Geraetesuche::handleInterfaceNetworkWrite(http::ResponseWriter& w, http::Request& r) {
  netzAnfrage req;
  if (!koerperLesen(w, r, req, kKoerperKlein)) return;
  const std::string id(base::trimSpace(req.id));
  if (std::string sperre = netzSchreibenGesperrt(id); !sperre.empty())
    return textAntwort(w, 409, sperre);
  auto [host, da] = interfaceHost(id);
  if (!da) return textAntwort(w, 404, "Interface nicht gefunden");
  if (host.empty()) return textAntwort(w, 400, "Interface hat keine Adresse");
  if (base::Result<void> g = dravo::WriteNetworkInfoPort(host, hw_.bootloaderPort,
                                                         kNetzSchreibFrist, req.info(), *hw_.netz);
      !g) {
    s_.logf("Netzwerk schreiben fehlgeschlagen: %s (%v)", host, g.error());
    return textAntwort(w, 504, g.error().message());
  }
  s_.logf("Netzwerk programmiert: %s → %s (Gerät startet neu)", host, req.ip);
  writeJSON(w, okAntwort{});
}

void Geraetesuche::handleNetworkInterfaces(http::ResponseWriter& w, http::Request&) {
  nicAntwort a{.interfaces = json::List<nic>::makeEmpty()};
  base::Result<std::vector<netzadresse::Schnittstelle>> liste = s_.netzumfeld().adapterListe();
  // A failed enumeration counts as no adapters.
  if (!liste) liste = std::vector<netzadresse::Schnittstelle>{};
  for (const netzadresse::Schnittstelle& s : *liste) {
    if (!s.oben || s.loopback) continue;
    for (const netzadresse::RohAdresse& adr : s.adressen) {
      if (adr.ip.size() != 4 || !adr.maske || (adr.maske->size() != 4 && adr.maske->size() != 16))
        continue;
      const std::span<const uint8_t> maske(adr.maske->data() + adr.maske->size() - 4, 4);
      const netzadresse::IPv4 ip{{adr.ip[0], adr.ip[1], adr.ip[2], adr.ip[3]}};
      const netzadresse::IPv4 m{{maske[0], maske[1], maske[2], maske[3]}};
      a.interfaces.push_back(nic{.Name = s.name,
                                 .IP = ip.text(),
                                 .Netmask = m.text(),
                                 .Broadcast = dravo::bcastOf(adr.ip, maske)});
    }
  }
  writeJSON(w, a);
}

void Geraetesuche::handleNetworkProgIP(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  netzAnfrage req;
  if (!koerperLesen(w, r, req, kKoerperKlein)) return;
  if (req.netmask.empty()) req.netmask = "255.255.255.0";
  if (req.port <= 0) req.port = dravo::kProtokollPort;
  base::Result<bool> acked = dravo::WriteNetworkBroadcast(
      req.localIp, req.broadcast, kNetzRouteFrist, req.info(),
      dravo::RundrufWeg{
          .begrenzt = s_.netzumfeld().begrenzt, .port = hw_.bootloaderPort, .net = hw_.netz});
  if (!acked) {
    s_.logf("Prog-IP fehlgeschlagen: %v", acked.error());
    return textAntwort(w, 400, acked.error().message());
  }
  s_.logf("Prog-IP gesendet: %q → %s / %s (ACK=%v) — Gerät startet neu.", req.name, req.ip, req.mac,
          *acked);
  writeJSON(w, progAntwort{.acked = *acked});
}

void Geraetesuche::handleNetworkIPCheck(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  pruefAnfrage req;
  // What decoded is used; a missing address is refused below.
  if (koerperZuGross(w, koerperLesen(r, req, kKoerperKlein))) return;
  if (!netzadresse::parseIPv4(req.ip)) return textAntwort(w, 400, "ungültige IPv4-Adresse");
  writeJSON(w, pruefAntwort{.ip = req.ip, .free = !leben.ipBusy(r.context(), req.ip)});
}

void Geraetesuche::handleNetworkIPSuggest(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  vorschlagAnfrage req;
  if (koerperZuGross(w, koerperLesen(r, req, kKoerperKlein))) return;
  std::optional<netzadresse::IPv4> basis = netzadresse::parseIPv4(req.base);
  if (!basis) return textAntwort(w, 400, "ungültige Basis-IP");
  std::optional<netzadresse::IPv4> own = netzadresse::parseIPv4(req.own);
  std::optional<std::string> frei = freieAdresseSuchen(
      r.context(), basis->b, own ? own->text() : std::string(),
      [this](const base::Context& c, const std::string& ip) { return leben.ipBusy(c, ip); });
  if (!frei) return textAntwort(w, 404, "keine freie Adresse gefunden");
  writeJSON(w, vorschlagAntwort{.ip = *frei});
}

}  // namespace talvor::server
