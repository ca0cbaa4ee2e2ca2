/*
 * Puts model-railway devices online and offline for HTTP requests and keeps the project, the
 * status table and the hardware-online flag in step. A switch-on works in phases: under the
 * central lock it marks interfaces "connecting" and copies them, then it probes the copies without
 * the lock, then it locks again to enter each outcome that is still wanted. Saving is split the
 * same way: the write order is prepared under the lock and written after it is released. Going
 * offline runs the other way round: trains are halted first, then the shared state changes, and
 * the devices are told last.
 */
#include "server/treiber/hardware.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <tuple>

#include "base/format.h"
#include "base/json_record.h"
#include "base/net/errors.h"
#include "base/text_trim.h"
#include "dravo/discovery.h"
#include "dravo/packet.h"
#include "project/container.h"
#include "project/normalize.h"
#include "server/antwort.h"
#include "server/projekt/lauf.h"
#include "server/sirdal/betrieb.h"
#include "server/treiber/suche.h"
#include "server/zustand/stroeme.h"
#include "server/zustand/zustand.h"
#include "sirdal/driver/device.h"
#include "sirdal/drivers/cs3/suche.h"
#include "sirdal/drivers/ecos/suche.h"
#include "sirdal/drivers/lenz/suche.h"
#include "sirdal/drivers/z21/suche.h"

namespace talvor::server {

namespace drv = sirdal::driver;

struct hardwareAntwort {
  bool ok = true;
  StateResponse state;
  int64_t online = 0;
  int64_t total = 0;
  // Set only by the dry-run branch of the missing switch; the other answers leave it empty.
  std::optional<int64_t> brought{};
};
TALVOR_JSON_DECLARE(hardwareAntwort);
TALVOR_JSON_FIELDS(hardwareAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(state, "state"),
                   TALVOR_FIELD(online, "online"), TALVOR_FIELD(total, "total"),
                   TALVOR_FIELD(brought, "brought", json::kOmitEmpty));

struct zustandAntwort {
  bool ok = true;
  StateResponse state;
};
TALVOR_JSON_DECLARE(zustandAntwort);
TALVOR_JSON_FIELDS(zustandAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(state, "state"));

struct hinweisAntwort {
  bool ok = true;
  StateResponse state;
  std::string hinweis;
};
TALVOR_JSON_DECLARE(hinweisAntwort);
TALVOR_JSON_FIELDS(hinweisAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(state, "state"),
                   TALVOR_FIELD(hinweis, "hinweis"));

// `ok` starts false here, unlike in the other answers, because it reports whether the device is
// online and not whether the request was handled.
struct interfaceOnlineAntwort {
  bool ok = false;
  StateResponse state;
  InterfaceRuntime runtime;
  // True when this request's own outcome was not entered. `runtime` then shows what the status
  // table held instead, so `ok` and `abgebrochen` can both be true if another switch brought the
  // device online meanwhile.
  bool abgebrochen = false;
};
TALVOR_JSON_DECLARE(interfaceOnlineAntwort);
TALVOR_JSON_FIELDS(interfaceOnlineAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(state, "state"),
                   TALVOR_FIELD(runtime, "runtime"), TALVOR_FIELD(abgebrochen, "abgebrochen"));

struct interfaceControlRequest {
  std::string ID;
};
TALVOR_JSON_DECLARE(interfaceControlRequest);
TALVOR_JSON_FIELDS(interfaceControlRequest, TALVOR_FIELD(ID, "id"));

namespace {

constexpr base::Duration kBootloaderFrist = std::chrono::milliseconds(900);
constexpr std::string_view kVerbindet = "Verbindung wird hergestellt";
constexpr std::string_view kSimHinweis =
    "In der Simulation sind alle Geräte virtuell und immer da — es gibt nichts zu verbinden oder "
    "zu trennen. Die echten Geräte schaltest du nach dem Verlassen der Simulation.";

// The text "connecting" is more than display: `sammelEintragen` and `handleInterfaceOnline`
// compare against it before they enter an outcome. If it changed here alone, every probe result
// would be dropped.
InterfaceRuntime verbindend() {
  return InterfaceRuntime{.Status = "connecting", .Message = std::string(kVerbindet)};
}
InterfaceRuntime deaktiviert() {
  return InterfaceRuntime{.Status = "disabled", .Message = "deaktiviert"};
}

// Returns a pointer into the vector, or null when no id matches. It holds only while the central
// lock is held and the list is unchanged, so callers copy the interface before unlocking and look
// it up again after relocking.
project::Interface* findeInterface(std::vector<project::Interface>& itfs, std::string_view id) {
  auto it = std::find_if(itfs.begin(), itfs.end(),
                         [&](const project::Interface& i) { return i.ID == id; });
  return it == itfs.end() ? nullptr : &*it;
}

}  // namespace

bool fremdeZentrale(int64_t typ) {
  return typ == drv::kProduktCS3 || typ == drv::kProduktECoS || typ == drv::kProduktLenz ||
         typ == drv::kProduktZ21;
}

namespace {

// The Windows socket codes of host down and host unreachable.
constexpr int kWsaHostDown = 10064;
constexpr int kWsaHostUnreach = 10065;

}  // namespace

// Both number sets are compared because the Windows socket codes differ from the errno constants
// of the same meaning. An error that carries no system number yields false.
bool istArpSperre(const base::Error& err) {
  const net::SysFehler* f = err.as<net::SysFehler>();
  if (!f) return false;
  const int n = f->nummer;
  return n == EHOSTDOWN || n == EHOSTUNREACH || n == kWsaHostDown || n == kWsaHostUnreach;
}

// Picks the probe by device type; types that are not outside stations fall through to the device
// protocol at the end. The outside drivers receive the port as the full 64-bit value, so the range
// check below covers the device protocol alone.
base::Result<dravo::Device> probeInterfaceDevice(std::string_view hostArg, int64_t port,
                                                 int64_t typ, net::Network& netz) {
  const std::string_view host = base::trimSpace(hostArg);
  if (typ == drv::kProduktZ21) return sirdal::drivers::z21::Probe(host, port, netz);
  // The stored port of a type-108 interface is the device protocol's default, not the LAN port.
  if (typ == drv::kProduktLenz)
    return sirdal::drivers::lenz::Probe(host, port == drv::kDravoStandardPort ? 0 : port, netz);
  if (typ == drv::kProduktECoS) return sirdal::drivers::ecos::Probe(host, port, netz);
  if (typ == drv::kProduktCS3) return sirdal::drivers::cs3::Probe(host, port, netz);
  if (fremdeZentrale(typ))
    return base::fail(
        base::sprintf("Gerätetyp %d: dafür gibt es in diesem Programm noch keinen Treiber — das "
                      "Gerät lässt sich nicht verbinden.",
                      typ));
  // Checked before the narrowing to int, which could otherwise turn a huge value into a
  // valid-looking port. 70000 fails with a message, while -1 is passed on as 0.
  if (port > 65535) return base::fail(base::sprintf("ungültiger Port %d", port));
  return dravo::Probe(host, port < 0 ? 0 : static_cast<int>(port), netz);
}

// Overwrites what the device reports and leaves id, name, host and port alone. Callers pass the
// live project entry, so they hold the central lock.
void updateInterfaceFromDevice(project::Interface& itf, const dravo::Device& d) {
  itf.Firmware = d.Version;
  itf.Transport = d.Transport;
  // A transport derived from device type and firmware wins over the one the device reported, so
  // this has to follow the plain assignment.
  if (std::optional<std::string> t = project::PravikTransportNachFirmware(itf.DeviceID, d.Version))
    itf.Transport = *t;
  // An empty list from the device keeps the stored capabilities instead of erasing them.
  if (!d.Capabilities.empty()) itf.Capabilities = d.Capabilities;
  // Computed last because it reads the firmware assigned above.
  itf.GeraeteSeite = dravo::GeraeteSeite(itf.DeviceID, itf.Firmware, itf.Host);
}

// The probe and scan lambdas reach through `suche_`, which is created at the end of this body, so
// neither may be called before the constructor is done. In return the search receives a Hardware
// whose replaceable members are already set.
Hardware::Hardware(Server& s)
    : netz(&s.netzumfeld().network()),
      bootloaderPort(dravo::kBootloaderPort),
      tempo(std::make_shared<zentraleTempo>(s.clock())),
      s_(s) {
  // Through the search's network: the shutdown ends a probe or a search at once.
  probe = [this](std::string_view host, int64_t port, int64_t typ) {
    return probeInterfaceDevice(host, port, typ, suche_->sucheNetz());
  };
  scan = [this](base::Duration fenster) {
    dravo::ScanZiele ziele;
    ziele.net = &suche_->sucheNetz();
    ziele.broadcast = s_.netzumfeld().rundrufZiele();
    return dravo::ScanUDP(fenster, ziele);
  };
  // The result of the sleep is dropped, so a caller such as `nacheinanderProbieren` goes on to its
  // next probe however the sleep ended.
  pause = [this](base::Duration d) { (void)s_.clock().sleepCtx(aufgaben_.context(), d); };
  // The task group's context is not passed on to `fn`. A background task therefore notices a
  // shutdown only through what it calls, such as the pause or the search's network.
  aufgabeStarten = [this](std::function<void()> fn) {
    aufgaben_.go([fn = std::move(fn)](base::Context) { fn(); });
  };
  suche_ = std::make_unique<Geraetesuche>(s, *this);
}

Hardware::~Hardware() { stop(); }

// The search goes first: probes run on its network, so a background task waiting in one comes back
// before the task group is stopped. The destructor calls this again after an explicit stop, so
// both calls must tolerate repetition.
void Hardware::stop() {
  suche_->stop();
  aufgaben_.stop();
}

// Each route captures `this`, so the Hardware object must outlive the use of the mux.
void Hardware::registerRoutes(http::ServeMux& mux) {
  auto route = [&](std::string_view pfad, void (Hardware::*h)(http::ResponseWriter&,
                                                               http::Request&)) {
    mux.handle(std::string(pfad),
               [this, h](http::ResponseWriter& w, http::Request& r) { (this->*h)(w, r); });
  };
  route("/api/hardware/online", &Hardware::handleHardwareOnline);
  route("/api/hardware/online-missing", &Hardware::handleHardwareOnlineMissing);
  route("/api/hardware/offline", &Hardware::handleHardwareOffline);
  route("/api/interfaces/online", &Hardware::handleInterfaceOnline);
  route("/api/interfaces/offline", &Hardware::handleInterfaceOffline);
  route("/api/interfaces/host", &Hardware::handleInterfaceHost);
  route("/api/interfaces/remove", &Hardware::handleInterfaceRemove);
  route("/api/interfaces/reihenfolge", &Hardware::handleGeraeteReihenfolge);
  route("/api/zentralen/bedarf", &Hardware::handleZentralenBedarf);
  suche_->registerRoutes(mux);
}

// A snapshot: another switch can change the flag as soon as the lock is released, so code that
// acts on it under the lock has to read it again there.
bool Hardware::hardwareIsOnline() {
  base::MutexLock lock(s_.mu);
  return s_.hardwareOnline;
}

bool Hardware::requireHardwareOnline(http::ResponseWriter& w) {
  if (hardwareIsOnline()) return true;
  textAntwort(w, 503, kHardwareOffline);
  return false;
}

// An empty function starts no task, so a caller can pass an optional start without testing it.
void Hardware::starte(std::function<void()> fn) {
  if (fn) aufgabeStarten(std::move(fn));
}

void Hardware::reconcile() {
  if (nachbarn.reconcileLocoStreams) nachbarn.reconcileLocoStreams();
}

void Hardware::schaltenZuruecksetzenLocked() {
  tun(nachbarn.mfxZuruecksetzenLocked);
  tun(nachbarn.buehneAuftraegeVerwerfenLocked);
}

// Prepared under the lock so that the order describes one consistent state of the project. A
// failure is not looked at here; it travels inside the Result to `speichern`.
base::Result<project::Schreibauftrag> Hardware::auftragLocked() {
  return project::Vorbereiten(s_.ortLocked(), s_.project);
}

// Runs without the central lock. A failed save is only logged: the switch stays in effect in
// memory and the HTTP answer does not mention it.
void Hardware::speichern(const base::Result<project::Schreibauftrag>& auftrag,
                         std::string_view wozu) {
  base::Result<void> r = s_.projektLauf().auftragSchreiben(auftrag);
  if (!r) s_.logf("Projekt nach %s nicht gespeichert: %v", wozu, r.error());
}

// `Enabled` is not touched, so the next switch-on finds the same devices to connect. The copy is
// returned so that the caller can notify the devices after the lock is gone.
std::vector<project::Interface> Hardware::ausschalten(const std::set<std::string>& bleiben) {
  std::vector<project::Interface> itfs;
  {
    base::MutexLock lock(s_.mu);
    itfs = s_.project.Interfaces;
    // With one id in `bleiben` the flag stays true, since that station is still connected and has
    // to remain usable.
    s_.hardwareOnline = !bleiben.empty();
    schaltenZuruecksetzenLocked();
    auto& statuses = s_.treiber().statusesLocked();
    for (const project::Interface& itf : itfs) {
      if (bleiben.contains(itf.ID)) continue;
      // Replacing "connecting" also cancels probes still under way: their outcome no longer finds
      // the status it needs and is dropped.
      statuses[itf.ID] = itf.Enabled
                             ? InterfaceRuntime{.Status = "idle", .Message = "Hardware offline"}
                             : deaktiviert();
    }
  }
  reconcile();
  return itfs;
}

// An empty result means that nothing stands in the way, so with no ids or no hook the caller
// simply goes on disconnecting.
trennHalt Hardware::vorDemTrennen(const std::vector<std::string>& ids) {
  if (ids.empty() || !nachbarn.haltVorDemTrennen) return {};
  return nachbarn.haltVorDemTrennen(ids);
}

void Hardware::trennen(const project::Interface& itf) {
  // The notice is a device-protocol command; outside stations end through their drivers.
  if (fremdeZentrale(itf.DeviceID)) return;
  // A port outside 1 to 65535, such as 0 or 70000, goes out as 0, so the cast cannot wrap. The
  // answer is discarded because the device counts as disconnected either way.
  const int port = itf.Port > 0 && itf.Port <= 65535 ? static_cast<int>(itf.Port) : 0;
  (void)dravo::Request(base::trimSpace(itf.Host), port, itf.Transport, kCmdTrennen, {},
                       kTrennFrist, *netz);
}

// May ask the device's bootloader over the network with a 900 ms limit, so it must not be called
// with the central lock held. A device that answers but is not in its bootloader gets the general
// text, as does one that stays silent.
std::string Hardware::unerreichbarMeldung(const project::Interface& itf) {
  if (itf.DeviceID == drv::kProduktOstrel || itf.DeviceID == drv::kProduktPravik ||
      itf.DeviceID == drv::kProduktS88) {
    base::Result<dravo::DeviceVersion> v = dravo::ReadDeviceVersionPort(
        base::trimSpace(itf.Host), bootloaderPort, kBootloaderFrist, *netz);
    if (v && v->Bootloader)
      return base::sprintf(
          "Im Bootloader (%s) — Firmware fehlt oder ist defekt. Gerätekarte → Firmware → Version "
          "installieren.",
          v->Version);
  }
  return "Nicht erreichbar — Gerät aus, im Hochfahren oder IP/Adresse falsch?";
}

// Tells three outcomes apart: no answer, the expected device, and a device of another type at that
// address. The last one gets a `LastSeen` time but still ends as "error" with `Online` false. The
// first can cause a network request, so callers build the status before they lock.
InterfaceRuntime Hardware::ergebnisStatus(const nachfassErgebnis& e, bool einzeln) {
  InterfaceRuntime st;
  // Only a device that answered (the right type or not) was seen now.
  if (!e.err) st.LastSeen = base::formatClock(s_.clock().now().local());
  if (e.err) {
    st.Status = "error";
    st.Message = unerreichbarMeldung(e.itf);
    s_.logf(einzeln ? "Interface nicht erreichbar: %s %s (%v)" : "Interface offline: %s %s (%v)",
            e.itf.Name, e.itf.Host, *e.err);
  } else if (e.device.DeviceID == e.itf.DeviceID) {
    st.Status = "online";
    st.Online = true;
    st.Message = e.device.DeviceName + " " + e.device.Version;
    // A collective switch and a follow-up success write no line here; both callers hand the
    // outcome to `nachfassVermerk` as well.
    if (einzeln && !e.nachgefasst) s_.logf("Interface online: %s %s", e.itf.Name, e.itf.Host);
  } else {
    st.Status = "error";
    st.Message = base::sprintf("falscher Gerätetyp: 0x%02X", e.device.DeviceID);
    s_.logf("Interface-Typ passt nicht: %s erwartet 0x%02X, gefunden 0x%02X", e.itf.Host,
            e.itf.DeviceID, e.device.DeviceID);
  }
  return st;
}

// Called without the lock; it takes the lock itself once the status is ready. False means that the
// device is not online or that the outcome was no longer wanted and changed nothing.
bool Hardware::sammelEintragen(const nachfassErgebnis& e) {
  if (e.abgebrochen) return false;
  const InterfaceRuntime st = ergebnisStatus(e, false);
  project::Interface itf;
  {
    base::MutexLock lock(s_.mu);
    // Everything is checked afresh because the probe ran unlocked: meanwhile the hardware may have
    // gone offline, the dry run begun, or the interface been disabled or removed.
    if (s_.simOn || !s_.hardwareOnline) return false;
    project::Interface* p = findeInterface(s_.project.Interfaces, e.itf.ID);
    if (!p || !p->Enabled) return false;
    auto& statuses = s_.treiber().statusesLocked();
    auto it = statuses.find(e.itf.ID);
    // The first outcome to land replaces "connecting" and later ones are dropped. If two
    // switch-ons probe the same device, the second finds "online" here and leaves the entry alone.
    if (it == statuses.end() || it->second.Status != "connecting") return false;
    it->second = st;
    s_.treiber().lebenszeichenLocked(e.itf.ID, it->second);
    if (st.Online) {
      // Updates the live project entry and not the copy in `e`, so changes made to its other
      // fields during the probe survive. The collective round saves once, in `nachDemProbieren`.
      updateInterfaceFromDevice(*p, e.device);
      tun(nachbarn.karteZentralenPruefenLocked);
    }
    // Copied because `p` must not be used after the lock is released; the hooks below run
    // unlocked.
    itf = *p;
  }
  nachfassVermerk(e);
  if (st.Online) {
    // The hook is tested here because the lambda around it is never empty and `starte` would
    // launch it regardless.
    if (nachbarn.mfxBindungenBeimVerbinden)
      starte([this, itf] { nachbarn.mfxBindungenBeimVerbinden(itf); });
    // Runs in the calling task, unlike the hook above, so in a collective round the next probe
    // waits for it.
    if (nachbarn.weichenBeimVerbinden) nachbarn.weichenBeimVerbinden(itf);
  }
  return st.Online;
}

// Gives {true, false} for a device already online, {false, true} for one now marked and to be
// probed, and {false, false} for one to skip. It looks at the current state and not at the
// caller's copy, because earlier probes in the round may have taken a while.
std::pair<bool, bool> Hardware::zumVerbindenVormerken(const std::string& id) {
  base::MutexLock lock(s_.mu);
  auto& statuses = s_.treiber().statusesLocked();
  auto it = statuses.find(id);
  if (it != statuses.end() && it->second.Online) return {true, false};
  const project::Interface* p = findeInterface(s_.project.Interfaces, id);
  if (s_.simOn || !s_.hardwareOnline || !p || !p->Enabled) return {false, false};
  statuses[id] = verbindend();
  return {false, true};
}

// With `fehlende` false every enabled interface is probed. With it true, those already connected
// are counted but not probed: of three enabled interfaces, one with an active feedback stream, one
// online and one silent, the result is online 2, total 3 and one follow-up case.
std::tuple<int, int, std::vector<nachfassFall>> Hardware::nacheinanderProbieren(
    const std::vector<project::Interface>& itfs, bool fehlende) {
  int online = 0, total = 0;
  std::vector<nachfassFall> faelle;
  bool erste = true;
  for (const project::Interface& itf : itfs) {
    if (!itf.Enabled) continue;
    if (fehlende) {
      // Counted before the skips below, so the total covers all enabled interfaces and not just
      // the probed ones.
      ++total;
      if (nachbarn.feedbackStreamActive && nachbarn.feedbackStreamActive(itf.ID)) {
        ++online;
        continue;
      }
      auto [schon, vorgemerkt] = zumVerbindenVormerken(itf.ID);
      if (schon) ++online;
      if (!vorgemerkt) continue;
    }
    // The gap lies between probes, not before the first, and skipped interfaces cost none: three
    // probes mean two pauses, 500 ms together.
    if (!erste) pause(kProbeAbstand);
    erste = false;
    base::Result<dravo::Device> d = probe(itf.Host, itf.Port, itf.DeviceID);
    if (!fehlende) ++total;
    if (!d) {
      // The status is left at "connecting" on purpose of the check in `sammelEintragen`: an error
      // entered now would keep a later follow-up success from landing.
      faelle.push_back(nachfassFall{itf, d.error()});
      continue;
    }
    if (sammelEintragen(nachfassErgebnis{.itf = itf, .device = *d})) ++online;
  }
  return {online, total, std::move(faelle)};
}

// Saves once for the whole round, after the outcomes have changed the project entries. The logged
// counts come from the first probes, so devices that the follow-up brings in later are not
// included.
void Hardware::nachDemProbieren(int online, int total, std::vector<nachfassFall> faelle,
                                std::string_view zeile, const std::string& text) {
  // A placeholder, since the real order is made inside the locked block and needed after it.
  base::Result<project::Schreibauftrag> auftrag = base::fail("");
  {
    base::MutexLock lock(s_.mu);
    auftrag = auftragLocked();
  }
  speichern(auftrag, "dem Verbinden");
  reconcile();
  s_.logf(zeile, online, total);
  // Runs in this task, while the two light starts below get background tasks of their own.
  tun(nachbarn.pravikNodesVorladen);
  starte(nachbarn.lichtStartAlle);
  starte(nachbarn.raumlichtStartAlle);
  sammelNachfassen(std::move(faelle), text);
}

std::pair<int, int> Hardware::hardwareOnlineAll() {
  std::vector<project::Interface> itfs;
  bool sim = false;
  {
    base::MutexLock lock(s_.mu);
    itfs = s_.project.Interfaces;
    // Set before the probes because `sammelEintragen` drops every outcome while the flag is false.
    s_.hardwareOnline = true;
    schaltenZuruecksetzenLocked();
    auto& statuses = s_.treiber().statusesLocked();
    // Devices already online also go back to "connecting" and are probed again;
    // `handleHardwareOnlineMissing` spares them.
    for (const project::Interface& itf : itfs)
      statuses[itf.ID] = itf.Enabled ? verbindend() : deaktiviert();
    sim = s_.simOn;
  }
  const std::string text = "Aktiviert die Anlagenhardware";
  auto ende = s_.sirdal().trackSirdalActivity(text);
  // In the dry run no real device is probed and nothing is saved; without the hook the counts are
  // 0 and 0.
  if (sim) {
    ende();
    return nachbarn.hardwareOnlineSim ? nachbarn.hardwareOnlineSim(itfs) : std::pair{0, 0};
  }
  auto [online, total, faelle] = nacheinanderProbieren(itfs, false);
  nachDemProbieren(online, total, std::move(faelle),
                   "Hardware online: %d/%d Interface(s) erreichbar.", text);
  ende();
  return {online, total};
}

void Hardware::beimStartVerbinden() {
  starte([this] {
    s_.logf("Option „Geräte beim Start verbinden“ ist an — Anlage wird verbunden.");
    (void)hardwareOnlineAll();
  });
}

// The answer waits until the first round of probes is through, so its snapshot already shows their
// outcomes.
void Hardware::handleHardwareOnline(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  auto [online, total] = hardwareOnlineAll();
  writeJSON(w, hardwareAntwort{.state = s_.zustand().stateSnapshot(), .online = online,
                               .total = total});
}

void Hardware::handleHardwareOnlineMissing(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  std::vector<project::Interface> itfs;
  {
    base::MutexLock lock(s_.mu);
    itfs = s_.project.Interfaces;
    s_.hardwareOnline = true;
    schaltenZuruecksetzenLocked();
    auto& statuses = s_.treiber().statusesLocked();
    for (const project::Interface& itf : itfs) {
      if (!itf.Enabled) {
        statuses[itf.ID] = deaktiviert();
        continue;
      }
      auto it = statuses.find(itf.ID);
      // An interface that is online keeps its entry, including message and last-seen time; the
      // others are marked so that their probe can land.
      if (it == statuses.end() || !it->second.Online) statuses[itf.ID] = verbindend();
    }
  }
  const std::string text = "Schaltet fehlende Interfaces online";
  auto ende = s_.sirdal().trackSirdalActivity(text);
  bool sim = false;
  {
    base::MutexLock lock(s_.mu);
    sim = s_.simOn;
  }
  if (sim) {
    auto [n, m] = nachbarn.hardwareOnlineSim ? nachbarn.hardwareOnlineSim(itfs) : std::pair{0, 0};
    ende();
    writeJSON(w, hardwareAntwort{
                     .state = s_.zustand().stateSnapshot(), .online = n, .total = m, .brought = n});
    return;
  }
  auto [online, total, faelle] = nacheinanderProbieren(itfs, true);
  nachDemProbieren(online, total, std::move(faelle),
                   "Fehlende Hardware online: %d/%d Interface(s) erreichbar.", text);
  ende();
  writeJSON(w,
            hardwareAntwort{.state = s_.zustand().stateSnapshot(), .online = online, .total = total});
}

// A train left at speed with its station disconnected runs on with nobody able to stop it: the
// locomotives get step 0 first, and a station whose halt did not arrive stays connected.
void Hardware::handleHardwareOffline(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  std::vector<std::string> ids;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Interface& itf : s_.project.Interfaces)
      if (itf.Enabled) ids.push_back(itf.ID);
  }
  // Only enabled interfaces are halted, and this comes before `ausschalten`, while the stations
  // are still connected and can take the command.
  const trennHalt halt = vorDemTrennen(ids);
  const std::vector<project::Interface> itfs = ausschalten(halt.bleiben);
  auto ende = s_.sirdal().trackSirdalActivity("Trennt die Anlagenhardware");
  for (const project::Interface& itf : itfs)
    if (itf.Enabled && !halt.bleiben.contains(itf.ID)) trennen(itf);
  // A refusal here can follow a partial switch-off. If A was halted and B was not, A has been
  // disconnected, B keeps its status, the hardware flag stays on, and the client gets 409 with the
  // reason.
  if (!halt.satz.empty()) {
    s_.logf("Hardware nur teilweise offline geschaltet: %s", halt.satz);
    ende();
    return textAntwort(w, 409, halt.satz);
  }
  s_.logf("Alle Hardwareverbindungen offline geschaltet.");
  ende();
  writeJSON(w, zustandAntwort{.state = s_.zustand().stateSnapshot()});
}

// --- One interface ---

std::optional<std::string> Hardware::decodeInterfaceControl(http::ResponseWriter& w,
                                                            http::Request& r) {
  interfaceControlRequest req;
  // An empty return means the request is finished and the caller writes nothing more. This path
  // sends no answer itself, so it relies on `koerperLesen` having done so.
  if (!koerperLesen(w, r, req, kKoerperKlein)) return std::nullopt;
  if (req.ID.empty()) {
    textAntwort(w, 400, "Interface-ID fehlt");
    return std::nullopt;
  }
  return req.ID;
}

// True means the answer has been written and the caller must return. The lock is released before
// the snapshot is taken, as for the other calls of `stateSnapshot` here.
bool Hardware::simGeraetHinweis(http::ResponseWriter& w) {
  {
    base::MutexLock lock(s_.mu);
    if (!s_.simOn) return false;
  }
  writeJSON(w, hinweisAntwort{.state = s_.zustand().stateSnapshot(),
                              .hinweis = std::string(kSimHinweis)});
  return true;
}

// Enables and saves the interface first, then probes it; if that fails, the follow-up runs within
// the request, so the answer carries the final outcome.
void Hardware::handleInterfaceOnline(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  std::optional<std::string> id = decodeInterfaceControl(w, r);
  if (!id || simGeraetHinweis(w)) return;
  project::Interface kopie;
  base::Result<project::Schreibauftrag> auftrag = base::fail("");
  {
    base::MutexLock lock(s_.mu);
    project::Interface* p = findeInterface(s_.project.Interfaces, *id);
    if (!p) return textAntwort(w, 404, "Interface nicht gefunden");
    // Stored before the probe, so the interface stays enabled in the project even if the device
    // cannot be reached.
    p->Enabled = true;
    kopie = *p;
    s_.hardwareOnline = true;
    schaltenZuruecksetzenLocked();
    s_.treiber().statusesLocked()[*id] = verbindend();
    auftrag = auftragLocked();
  }
  speichern(auftrag, "dem Einschalten");
  auto ende = s_.sirdal().trackSirdalActivity(base::sprintf("Verbindet %s", kopie.Name));

  nachfassErgebnis erg;
  // `nachfassen` gets a list of one case and must return at least one outcome, because `front()`
  // on an empty vector is undefined.
  if (base::Result<dravo::Device> d = probe(kopie.Host, kopie.Port, kopie.DeviceID); d)
    erg = nachfassErgebnis{.itf = kopie, .device = *d};
  else
    erg = nachfassen({nachfassFall{kopie, d.error()}}).front();

  InterfaceRuntime st;
  if (!erg.abgebrochen) st = ergebnisStatus(erg, true);
  bool gelandet = false;
  InterfaceRuntime beantwortet;
  project::Interface itf = kopie;
  {
    base::MutexLock lock(s_.mu);
    // Looked up again: the list may have changed during the probe, and the earlier pointer ended
    // with its lock.
    project::Interface* p = findeInterface(s_.project.Interfaces, *id);
    auto& statuses = s_.treiber().statusesLocked();
    auto it = statuses.find(*id);
    gelandet = !erg.abgebrochen && !s_.simOn && s_.hardwareOnline && p && p->Enabled &&
               it != statuses.end() && it->second.Status == "connecting";
    if (gelandet) {
      it->second = st;
      s_.treiber().lebenszeichenLocked(*id, it->second);
      if (st.Online) {
        updateInterfaceFromDevice(*p, erg.device);
        // The first order predates the firmware and transport just taken over, so a new one is
        // prepared under the same lock.
        auftrag = auftragLocked();
        tun(nachbarn.karteZentralenPruefenLocked);
      }
      itf = *p;
    }
    // Also read when the outcome was dropped, so the client sees the status that holds now, for
    // example "disabled" after an offline request during the probe.
    if (it != statuses.end()) beantwortet = it->second;
  }
  if (gelandet) {
    if (st.Online) speichern(auftrag, "dem Verbinden");
    nachfassVermerk(erg);
    if (st.Online) {
      if (nachbarn.lichtStartFuer) starte([this, id = *id] { nachbarn.lichtStartFuer(id); });
      if (nachbarn.raumlichtStartFuer)
        starte([this, id = *id] { nachbarn.raumlichtStartFuer(id); });
      if (nachbarn.mfxBindungenBeimVerbinden)
        starte([this, itf] { nachbarn.mfxBindungenBeimVerbinden(itf); });
      if (nachbarn.weichenBeimVerbinden) nachbarn.weichenBeimVerbinden(itf);
    }
  }
  reconcile();
  ende();
  writeJSON(w, interfaceOnlineAntwort{.ok = beantwortet.Online,
                                      .state = s_.zustand().stateSnapshot(),
                                      .runtime = beantwortet,
                                      .abgebrochen = !gelandet});
}

void Hardware::handleInterfaceOffline(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  std::optional<std::string> id = decodeInterfaceControl(w, r);
  if (!id || simGeraetHinweis(w)) return;
  {
    base::MutexLock lock(s_.mu);
    // Checked before halting, so an unknown id does not reach the halt hook.
    if (!findeInterface(s_.project.Interfaces, *id))
      return textAntwort(w, 404, "Interface nicht gefunden");
  }
  // Runs unlocked and before any change: on refusal the interface is still enabled, nothing is
  // saved and no disconnect notice goes out.
  if (const trennHalt halt = vorDemTrennen({*id}); !halt.satz.empty()) {
    s_.logf("Interface bleibt verbunden: %s", halt.satz);
    return textAntwort(w, 409, halt.satz);
  }
  project::Interface kopie;
  base::Result<project::Schreibauftrag> auftrag = base::fail("");
  {
    base::MutexLock lock(s_.mu);
    // A second lookup is needed because the interface may have been removed while the trains were
    // being halted.
    project::Interface* p = findeInterface(s_.project.Interfaces, *id);
    if (!p) return textAntwort(w, 404, "Interface nicht gefunden");
    p->Enabled = false;
    kopie = *p;
    schaltenZuruecksetzenLocked();
    s_.treiber().statusesLocked()[*id] = deaktiviert();
    const auto& itfs = s_.project.Interfaces;
    // Switching off the last enabled interface takes the whole hardware offline; while another one
    // is enabled, the flag stays as it is.
    if (std::none_of(itfs.begin(), itfs.end(), [](const project::Interface& i) { return i.Enabled; }))
      s_.hardwareOnline = false;
    auftrag = auftragLocked();
  }
  speichern(auftrag, "dem Ausschalten");
  // The streams are matched to the new state before the device is told to close its session.
  reconcile();
  auto ende = s_.sirdal().trackSirdalActivity(base::sprintf("Trennt %s", kopie.Name));
  trennen(kopie);
  s_.logf("Interface deaktiviert: %s %s", kopie.Name, kopie.Host);
  ende();
  writeJSON(w, zustandAntwort{.state = s_.zustand().stateSnapshot()});
}

}  // namespace talvor::server
