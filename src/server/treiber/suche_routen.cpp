// The routes of the search: /api/scan, /api/probe and /api/interfaces/add with their helpers.
// Errors are plain text; successful answers are JSON.
#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <mutex>

#include "base/format.h"
#include "base/json_record.h"
#include "base/net/addr.h"
#include "base/net/errors.h"
#include "base/select.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "dravo/discovery.h"
#include "netzadresse/ip.h"
#include "netzadresse/urlhost.h"
#include "project/container.h"
#include "project/normalize.h"
#include "server/antwort.h"
#include "server/projekt/lauf.h"
#include "server/sirdal/betrieb.h"
#include "server/treiber/hardware.h"
#include "server/treiber/suche.h"
#include "server/zustand/zustand.h"
#include "sirdal/driver/device.h"
#include "sirdal/drivers/cs3/suche.h"
#include "sirdal/drivers/lenz/suche.h"

namespace talvor::server {

namespace drv = sirdal::driver;

// Turns browser requests into device searches, single-address probes and new project interfaces,
// and answers them in JSON or, on failure, in plain text. A found record goes back to the client,
// which may send it to the add route; there gaps are filled, an interface is built from the record
// and it enters the project under the central lock. The small helpers before the handlers check
// addresses and ids, shorten probe errors and derive ids, roles and defaults. Once a handler has
// opened an activity, it has to end it on every path out, so the earlier rejections return before
// one is opened.
struct scanAntwort {
  json::List<dravo::Device> devices;
};
TALVOR_JSON_DECLARE(scanAntwort);
TALVOR_JSON_FIELDS(scanAntwort, TALVOR_FIELD(devices, "devices"));

// A request without a port leaves 0 here, which handleProbe treats as "not given", as it does
// negative values.
struct probeAnfrage {
  std::string host;
  int64_t port = 0;
};
TALVOR_JSON_DECLARE(probeAnfrage);
TALVOR_JSON_FIELDS(probeAnfrage, TALVOR_FIELD(host, "host"), TALVOR_FIELD(port, "port"));

struct probeAntwort {
  dravo::Device device;
};
TALVOR_JSON_DECLARE(probeAntwort);
TALVOR_JSON_FIELDS(probeAntwort, TALVOR_FIELD(device, "device"));

// `warnung` carries the save error when the interface was added in memory but the project could
// not be written; it is left out of the JSON when empty.
struct hinzuAntwort {
  project::File project;
  project::Interface interface;
  std::string warnung;
};
TALVOR_JSON_DECLARE(hinzuAntwort);
TALVOR_JSON_FIELDS(hinzuAntwort, TALVOR_FIELD(project, "project"),
                   TALVOR_FIELD(interface, "interface"),
                   TALVOR_FIELD(warnung, "warnung", json::kOmitEmpty));

namespace {

std::string klein(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which the bytes of an umlaut can be where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool enthaeltEines(const std::string& text, std::initializer_list<std::string_view> teile) {
  return std::any_of(teile.begin(), teile.end(),
                     [&](std::string_view t) { return text.find(t) != std::string::npos; });
}

// A success gives an empty text, so callers can pass a result without testing it first.
std::string fehlerText(const base::Result<dravo::Device>& r) {
  return r ? std::string() : r.error().message();
}

}  // namespace

std::string lenzZiel(std::string_view host, int64_t port) {
  if (port <= 0 || netzadresse::splitHostPort(host)) return std::string(host);
  return net::joinHostPort(host, std::to_string(port));
}

// Matches on lower-cased message text, so a reworded network error falls through to the last line
// and is shown in full with its original case. The "i/o timeout" that handleProbe enters for
// unfinished attempts ends up here as "keine Antwort".
std::string probeFehlerKurz(const base::Error* err) {
  if (!err) return "ok";
  const std::string text = klein(err->message());
  if (enthaeltEines(text, {"connection refused"})) return "Port zu";
  if (enthaeltEines(text, {"i/o timeout", "deadline exceeded", "keine antwort"}))
    return "keine Antwort";
  if (enthaeltEines(text, {"no route to host", "network is unreachable", "host is down"}))
    return "nicht erreichbar";
  return err->message();
}

// The parameter order is the order of the attempts in handleProbe, which passes them by index;
// changing one means changing the other.
std::string probeFehlerSatz(const base::Error* dravo, const base::Error* cs3,
                            const base::Error* ecos, const base::Error* z21,
                            const base::Error* lenz) {
  return base::sprintf("Kein Gerät erreicht — Dravo: %s · CS3: %s · ECoS: %s · Z21: %s · Lenz: %s",
                       probeFehlerKurz(dravo), probeFehlerKurz(cs3), probeFehlerKurz(ecos),
                       probeFehlerKurz(z21), probeFehlerKurz(lenz));
}

std::string interfaceID(const dravo::Device& d) {
  std::string_view art = "device";
  switch (d.DeviceID) {
    case drv::kProduktOstrel:
      art = "ostrel";
      break;
    case drv::kProduktPravik:
      art = "pravik";
      break;
    case drv::kProduktS88:
      art = "s88";
      break;
    case drv::kProduktZ21:
      art = "z21";
      break;
    default:
      break;
  }
  // Besides the separators of an address (".", ":", "-"), anything that is no letter or digit
  // becomes "_" too, so an id is safe wherever it is used (paths, element ids, URLs).
  std::string ip = d.IP;
  std::replace_if(
      ip.begin(), ip.end(),
      [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are tested first, so the outcome for them does not depend on the
        // locale; each byte of a UTF-8 character becomes its own "_".
        return u >= 0x80 || (!std::isalnum(u) && c != '_');
      },
      '_');
  return base::sprintf("if_%s_%s", art, ip);
}

// The port plays no part, so one device type at one host counts as the same interface even on
// another port, while two types at one host may coexist. Case and surrounding spaces of the host
// are ignored.
bool sameDiscoveredInterface(const project::Interface& itf, const dravo::Device& d) {
  return itf.DeviceID == d.DeviceID &&
         base::equalFold(base::trimSpace(itf.Host), base::trimSpace(d.IP));
}

std::vector<std::string> defaultStandards(const std::vector<project::Interface>& vorhanden,
                                          const std::vector<std::string>& caps) {
  // Model time is given to one interface at most; the other roles may be taken by several. With
  // the clock taken, capabilities "booster", "drive", "model_time" give "drive", "booster".
  const bool uhrVergeben = std::any_of(vorhanden.begin(), vorhanden.end(), [](const auto& i) {
    return std::find(i.StandardFor.begin(), i.StandardFor.end(), "model_time") !=
           i.StandardFor.end();
  });
  std::vector<std::string> out;
  // This list fixes both the roles that can be handed out and their order in the result; a
  // capability missing from it is ignored.
  for (std::string_view rolle :
       {"drive", "switch", "feedback", "model_time", "booster", "railcom"}) {
    if (std::find(caps.begin(), caps.end(), rolle) == caps.end()) continue;
    if (rolle == "model_time" && uhrVergeben) continue;
    out.emplace_back(rolle);
  }
  return out;
}

// Values already present are kept, except the transport, which the device type and firmware may
// overrule.
dravo::Device geraetVervollstaendigen(dravo::Device d) {
  if (d.Port < 1) d.Port = dravo::kProtokollPort;
  if (d.DeviceName.empty()) d.DeviceName = dravo::DeviceName(d.DeviceID, d.Major);
  // Has to come before the firmware rule below, which reads the version. Major 1, minor 2, patch 3
  // give "v01.02.03".
  if (d.Version.empty()) d.Version = base::sprintf("v%02d.%02d.%02d", d.Major, d.Minor, d.Patch);
  if (d.Capabilities.empty())
    d.Capabilities = json::List<std::string>(dravo::CapabilitiesFor(d.DeviceID));
  if (d.Transport.empty()) d.Transport = "udp";
  if (d.IsNV) d.Transport = "tcp";
  // Stands last so that a transport prescribed by the firmware wins over the sent one, the "udp"
  // default and the "tcp" of IsNV.
  if (std::optional<std::string> t = project::PravikTransportNachFirmware(d.DeviceID, d.Version))
    d.Transport = *t;
  return d;
}

// Returns the sentence for the client, or nothing when the address is accepted. A port inside the
// address is allowed just for the types that fremdeZentrale names; the others keep theirs in the
// separate port field.
std::optional<std::string> geraeteAdresseFehler(std::string_view host, int64_t typ) {
  const bool mitPort = fremdeZentrale(typ);
  if (netzadresse::geraeteHost(base::trimSpace(host), mitPort)) return std::nullopt;
  return base::sprintf(
      "Ungültige Geräteadresse %q — erwartet wird eine IPv4- oder IPv6-Adresse oder ein "
      "Rechnername%s.",
      host, mitPort ? ", wahlweise mit Port" : " (ohne Port)");
}

std::optional<std::string> interfaceIDFehler(std::string_view id) {
  const bool zeichenGut = std::all_of(id.begin(), id.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && (std::isalnum(u) || c == '_' || c == '-');
  });
  // The empty id needs its own test, since all_of is true for an empty range.
  if (!id.empty() && id.size() <= kInterfaceIdHoechstens && zeichenGut) return std::nullopt;
  return base::sprintf(
      "Ungültige Interface-ID %q — erlaubt sind Buchstaben, Ziffern, „_“ und „-“ (höchstens %d "
      "Zeichen).",
      id.size() > 64 ? std::string(id.substr(0, 64)) + "…" : std::string(id),
      kInterfaceIdHoechstens);
}

// Expects a record that geraetVervollstaendigen has completed, because port, version, transport
// and capabilities are copied as they are. The id set here is provisional until the caller has
// checked it against the project.
project::Interface interfaceAusGeraet(const dravo::Device& d) {
  project::Interface itf;
  itf.ID = interfaceID(d);
  const std::string_view netzName = base::trimSpace(d.NetworkName);
  // The name given in the device's network settings wins over the type name; one made of spaces
  // counts as missing.
  itf.Name = netzName.empty() ? d.DeviceName : std::string(netzName);
  itf.DeviceID = d.DeviceID;
  itf.IsNV = d.IsNV;
  itf.Host = d.IP;
  itf.Port = d.Port;
  itf.Firmware = d.Version;
  itf.Transport = d.Transport;
  itf.Capabilities = d.Capabilities;
  itf.Enabled = true;
  json::Value::Object optionen;
  if (d.DeviceID == drv::kProduktOstrel)
    optionen = {{"useForSwitching", true},
                {"boosterConnected", true},
                {"dcc", true},
                {"mfx", true},
                {"motorola", false},
                {"saveProtocols", true},
                {"defaultProtocol", "dcc"}};
  // Types other than the one above get an empty object rather than no options.
  itf.Options = json::Value(std::move(optionen));
  itf.GeraeteSeite = dravo::GeraeteSeite(d.DeviceID, d.Version, d.IP);
  return itf;
}

void Geraetesuche::handleScan(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET" && r.method != "POST") return methodeNichtErlaubt(w);
  auto ende = s_.sirdal().trackSirdalActivity("Dravo-Netzwerk wird durchsucht");
  s_.logf("Dravo-Netzwerksuche gestartet.");
  // Blocks this request until the search is over, whether it starts one or joins one already
  // running.
  base::Result<std::vector<dravo::Device>> gefunden = performDeviceScan(kSuchFenster);
  if (!gefunden) {
    textAntwort(w, 500, gefunden.error().message());
    return ende();
  }
  // The count is logged before the next line moves the list away.
  s_.logf("Dravo-Netzwerksuche abgeschlossen: %d Gerät(e) gefunden.", gefunden->size());
  writeJSON(w, scanAntwort{.devices = json::List<dravo::Device>(std::move(*gefunden))});
  ende();
}

void Geraetesuche::handleProbe(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  probeAnfrage req;
  if (!koerperLesen(w, r, req, kKoerperKlein)) return;
  const std::string host(base::trimSpace(req.host));
  if (host.empty()) return textAntwort(w, 400, "host fehlt");
  // Two forms of the port are kept. Without one in the request, the Dravo and CS3 attempts use
  // kProtokollPort, while ECoS, Z21 and Lenz receive 0 and so can tell that none was given.
  const int64_t gesendet = req.port < 1 ? 0 : req.port;
  const int64_t port = req.port < 1 ? dravo::kProtokollPort : req.port;
  auto ende = s_.sirdal().trackSirdalActivity(base::sprintf("Prüft Gerät %s:%d", host, port));
  net::Network* netz = &netz_;  // the shutdown ends its waits
  const int bootloader = hw_.bootloaderPort;

  // The makes are tried one after the other on a task of the search; the answer waits for
  // them at most kProbeFrist, so a host that takes connections but never answers costs no
  // more. A make still running then counts as silent, and its late result is dropped.
  struct probeStand {
    std::mutex mu;
    std::vector<base::Result<dravo::Device>> versuche;
  };
  // Shared between the handler and the task, because the task may outlive the request after a
  // timeout. For the same reason the task captures its inputs by value; `netz` points to a member
  // that outlives the task group.
  auto stand = std::make_shared<probeStand>();
  auto fertig = base::Chan<base::Unit>::make(1);
  aufgaben_.go([stand, fertig, host, port, gesendet, netz, bootloader](base::Context ctx) {
    const std::function<base::Result<dravo::Device>()> versuche[] = {
        [&]() -> base::Result<dravo::Device> {
          // Checked before the narrowing to int; a port of 70000 fails this attempt alone and the
          // other makes are still tried.
          if (port > 65535) return base::fail(base::sprintf("ungültiger Port %d", port));
          return dravo::Probe(host, static_cast<int>(port), *netz, bootloader);
        },
        [&] { return sirdal::drivers::cs3::Probe(host, port, *netz); },
        [&] { return probeInterfaceDevice(host, gesendet, drv::kProduktECoS, *netz); },
        [&] { return probeInterfaceDevice(host, gesendet, drv::kProduktZ21, *netz); },
        [&] { return sirdal::drivers::lenz::Probe(lenzZiel(host, gesendet), 0, *netz); },
    };
    for (const auto& versuch : versuche) {
      // Stops between two attempts on shutdown; an attempt already waiting is ended through its
      // network.
      if (ctx.err()) break;
      base::Result<dravo::Device> r = versuch();
      // Remembered before the result is moved into the shared list. The lock covers just that
      // append, so the handler can read the list while an attempt is waiting.
      const bool gefunden = r.has_value();
      {
        std::lock_guard lock(stand->mu);
        stand->versuche.push_back(std::move(r));
      }
      if (gefunden) break;
    }
    // Closing wakes the handler early, also when the loop ended without a success.
    fertig.close();
  });
  (void)base::select(base::recvCase(fertig, [](std::optional<base::Unit>) {}),
                     base::timeoutCase(s_.clock(), kProbeFrist));
  std::vector<base::Result<dravo::Device>> versuche;
  {
    std::lock_guard lock(stand->mu);
    // Copied rather than moved, since after a timeout the task may still append to the shared
    // list.
    versuche = stand->versuche;
  }
  // The loop stops at the first success, so a success can only be the last entry.
  const bool erfolg = !versuche.empty() && versuche.back();
  // Fills up to one entry per make so that the indexes 0 to 4 below are valid. If Dravo and CS3
  // failed and ECoS used up the time, the list holds two entries and gets three timeouts.
  while (!erfolg && versuche.size() < 5)
    versuche.push_back(base::fail(base::Error("i/o timeout", net::kTimeout)));

  if (!erfolg) {
    // Valid only in this branch, where every entry is a failure; the pointers refer into
    // `versuche`, which must not change while they are used.
    auto e = [&](size_t i) { return &versuche[i].error(); };
    // The log gets the full messages, the client the shortened ones.
    s_.logf("Probe %s:%d fehlgeschlagen: %s", host, port,
            base::sprintf("Dravo: %s · CS3: %s · ECoS: %s · Z21: %s · Lenz: %s",
                          fehlerText(versuche[0]), fehlerText(versuche[1]), fehlerText(versuche[2]),
                          fehlerText(versuche[3]), fehlerText(versuche[4])));
    textAntwort(w, 504, probeFehlerSatz(e(0), e(1), e(2), e(3), e(4)));
    return ende();
  }
  dravo::Device d = std::move(*versuche.back());
  netzNameFuellen(d);
  s_.logf("Probe %s:%d -> %s %s (%s)", host, port, d.DeviceName, d.Version, d.Transport);
  writeJSON(w, probeAntwort{.device = std::move(d)});
  ende();
}

void Geraetesuche::handleInterfaceAdd(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  dravo::Device req;
  if (!koerperLesen(w, r, req, kKoerperKlein)) return;
  if (req.IP.empty()) return textAntwort(w, 400, "IP fehlt");
  // The host goes into the project and into every later connect: only an address or a name.
  if (std::optional<std::string> fehler = geraeteAdresseFehler(req.IP, req.DeviceID))
    return textAntwort(w, 400, *fehler);
  const dravo::Device d = geraetVervollstaendigen(std::move(req));
  project::Interface itf = interfaceAusGeraet(d);
  auto ende = s_.sirdal().trackSirdalActivity(base::sprintf("Richtet %s ein", itf.Name));

  project::File kopie;
  // A placeholder, because a result needs a value from the start. It is replaced under the lock
  // unless the device is a duplicate, and in that case it is not read.
  base::Result<project::Schreibauftrag> auftrag = base::fail("");
  std::optional<std::string> schonDa;
  {
    // One hold from the duplicate test to the copy: two additions of one device cannot both
    // succeed.
    base::MutexLock lock(s_.mu);
    auto& itfs = s_.project.Interfaces;
    for (const project::Interface& o : itfs)
      if (!schonDa && sameDiscoveredInterface(o, d)) schonDa = o.Name;
    if (!schonDa) {
      // An interface whose search address changed keeps its id; the new one must not share it.
      const std::string basis = itf.ID;
      // Tries "_2", "_3" and so on after the base: with "if_z21_10_0_0_5" and "if_z21_10_0_0_5_2"
      // taken, the new id ends in "_3".
      for (int n = 2; std::any_of(itfs.begin(), itfs.end(),
                                  [&](const project::Interface& o) { return o.ID == itf.ID; });
           ++n)
        itf.ID = base::sprintf("%s_%d", basis, n);
      itf.StandardFor = json::List<std::string>(defaultStandards(itfs, itf.Capabilities));
      // Appends a copy, so id and roles must be final by now; `itf` itself is kept for the log and
      // the answer.
      itfs.push_back(itf);
      InterfaceRuntime st{.Status = "idle", .Message = "Hardware offline"};
      // While the hardware is online, the new interface is entered as online at once, with the
      // current time as last seen.
      if (s_.hardwareOnline)
        st = InterfaceRuntime{.Status = "online",
                              .Online = true,
                              .LastSeen = base::formatClock(s_.clock().now().local()),
                              .Message = itf.Name + " " + itf.Firmware};
      auto& statuses = s_.treiber().statusesLocked();
      statuses[itf.ID] = st;
      // Passes the entry in the map, not the local `st`, so that changes made there reach the
      // stored status.
      if (st.Online) s_.treiber().lebenszeichenLocked(itf.ID, statuses[itf.ID]);
      // The write order and the copy for the answer are both made under the lock from the same
      // state; writing and sending then happen without holding it.
      auftrag = project::Vorbereiten(s_.ortLocked(), s_.project);
      kopie = cloneProject(s_.project);
    }
  }
  if (schonDa) {
    textAntwort(w, 409, base::sprintf("%s ist bereits als Interface eingerichtet", *schonDa));
    return ende();
  }
  // The interface stays in memory when the save fails; the answer says so.
  std::string warnung;
  // A failed write does not undo the addition: the request still succeeds, with the error text as
  // its warning.
  if (base::Result<void> g = s_.projektLauf().auftragSchreiben(auftrag); !g) {
    warnung = g.error().message();
    s_.logf("Projekt nach dem Hinzufügen nicht gespeichert: %v", g.error());
  }
  // Both slots may be empty, hence the tests. They run after the lock is released because the map
  // check takes the central lock itself.
  if (nachbarn.melderListeAblegen) nachbarn.melderListeAblegen();
  if (nachbarn.karteZentralenPruefen) nachbarn.karteZentralenPruefen();
  s_.logf("Interface hinzugefügt: %s %s", itf.Name, itf.Host);
  writeJSON(w, hinzuAntwort{
                   .project = std::move(kopie), .interface = std::move(itf), .warnung = warnung});
  ende();
}

}  // namespace talvor::server
