/*
 * Turns the project's interface list into what the drivers and web handlers work with: a run-time
 * status per interface, device descriptions, and the choice of station for a role. Choosing goes
 * in two stages: the project must permit the role, then the hardware flag and the station's status
 * must say it is reachable. Both stages read the project and the status map under the central
 * lock, and results leave as copies so that device calls can run without it. After the interface
 * list changes, the status map has to be rebuilt before look-ups see the new entries as online or
 * offline.
 */
#include "server/treiber/treiber.h"

#include <algorithm>

#include "base/json_record.h"
#include "dravo/packet.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "project/container.h"
#include "project/normalize.h"
#include "server/bus/bus.h"
#include "server/melder/melder.h"
#include "server/antwort.h"
#include "server/projekt/lauf.h"
#include "server/zustand/zustand.h"
#include "sirdal/driver/registry.h"
#include "sirdal/drivers/setup.h"

namespace talvor::server {

namespace drv = sirdal::driver;

TALVOR_JSON_FIELDS(InterfaceAbriss, TALVOR_FIELD(Um, "um"), TALVOR_FIELD(Weg, "weg"),
                   TALVOR_FIELD(Text, "text"), TALVOR_FIELD(Nummer, "nummer"));

// Only "abriss" is marked to be left out when empty, so an interface without a recorded break
// carries no such key.
TALVOR_JSON_FIELDS(InterfaceRuntime, TALVOR_FIELD(Status, "status"), TALVOR_FIELD(Online, "online"),
                   TALVOR_FIELD(LastSeen, "lastSeen"), TALVOR_FIELD(Message, "message"),
                   TALVOR_FIELD(Abriss, "abriss", json::kOmitEmpty));

namespace {

// Exact, case-sensitive comparison: "Drive" does not match "drive".
bool enthaelt(const std::vector<std::string>& liste, std::string_view wort) {
  return std::find(liste.begin(), liste.end(), wort) != liste.end();
}

// Whether the project lets `itf` take `role`, online or not. An Ostrel switches only where it
// is marked standard for switching.
bool darfRolle(const project::Interface& itf, std::string_view role) {
  // The extra condition applies to the role "switch" alone. An Ostrel with the capability "switch"
  // but without that word in StandardFor is refused for switching, yet stays available for its
  // other capabilities.
  return itf.Enabled && enthaelt(itf.Capabilities, role) &&
         !(role == "switch" && itf.DeviceID == drv::kProduktOstrel &&
           !enthaelt(itf.StandardFor, role));
}

}  // namespace

// " SIM " gives "sim". The simulation word is tested first, so it wins over whatever the storing
// rule would pick from the other settings.
std::string effectiveTransport(const project::Interface& itf) {
  if (base::equalFold(base::trimSpace(itf.Transport), "sim")) return "sim";
  return project::gespeicherterTransport(itf);
}

// Reads only `itf`, so it needs no lock when given a copy. A member added here must also be added
// to deviceWieInterface, or a changed setting would still compare as the same device.
drv::Device deviceFromInterface(const project::Interface& itf) {
  drv::Device d;
  d.ID = itf.ID;
  d.ProductID = itf.DeviceID;
  d.Host = itf.Host;
  d.Port = itf.Port;
  d.Firmware = itf.Firmware;
  d.Transport = effectiveTransport(itf);
  d.Capabilities = itf.Capabilities;
  d.RxWatchdog = !itf.RxWatchdogOff;
  d.RxWatchdogSec = itf.RxWatchdogSec;
  // A copy of its own: saves and switches replace the project's interfaces while drivers run.
  d.Options = std::make_shared<const json::Value>(itf.Options);
  return d;
}

// Options are compared by value, because each built device owns its own copy and the pointers
// would differ even for equal settings. The null test must stand before the dereference. The
// four-iterator std::equal also returns false when one capability list is merely a prefix of the
// other, and the order of the capabilities counts.
bool deviceWieInterface(const drv::Device& d, const project::Interface& itf) {
  // Every member deviceFromInterface sets, and the ones it leaves at their defaults.
  return d.ID == itf.ID && d.ProductID == itf.DeviceID && d.Host == itf.Host &&
         d.Port == itf.Port && d.Firmware == itf.Firmware &&
         d.Transport == effectiveTransport(itf) &&
         std::equal(d.Capabilities.begin(), d.Capabilities.end(), itf.Capabilities.begin(),
                    itf.Capabilities.end()) &&
         d.RxWatchdog == !itf.RxWatchdogOff && d.RxWatchdogSec == itf.RxWatchdogSec && d.Options &&
         *d.Options == itf.Options && d.FeedbackModules.empty();
}

// Builds a fresh map instead of editing `alt`, so ids that have left the project disappear by
// themselves.
std::map<std::string, InterfaceRuntime> interfaceStatusesFuer(
    const std::vector<project::Interface>& itfs, const std::map<std::string, InterfaceRuntime>& alt,
    bool hardwareOnline) {
  std::map<std::string, InterfaceRuntime> neu;
  for (const project::Interface& itf : itfs) {
    if (!itf.Enabled) {
      neu[itf.ID] = InterfaceRuntime{.Status = "disabled", .Message = "deaktiviert"};
      continue;
    }
    auto it = alt.find(itf.ID);
    // An enabled interface without an earlier entry starts as "idle" even while the hardware is
    // online. The fresh entry also has Online false, no time and no recorded break, so going
    // offline drops those details.
    if (hardwareOnline && it != alt.end())
      neu[itf.ID] = it->second;
    else
      neu[itf.ID] = InterfaceRuntime{.Status = "idle", .Message = "Hardware offline"};
  }
  return neu;
}

namespace {

// The device protocol's one-shot request as the drivers' requester: the answer's payload, or
// the request's error (a refusal wraps the NACK error).
base::Result<std::vector<uint8_t>> dravoAnfrage(const std::string& host, int64_t port,
                                                const std::string& transport, uint8_t command,
                                                const std::vector<uint8_t>& payload,
                                                base::Duration timeout) {
  // Checked before the cast, so the conversion to int cannot lose digits: 70000 is refused here
  // without a request. A negative port is passed on as 0.
  if (port > 65535) return base::fail(base::sprintf("ungültiger Port %d", port));
  base::Result<dravo::Packet> p = dravo::Request(host, port < 0 ? 0 : static_cast<int>(port),
                                                 transport, command, payload, timeout);
  if (!p) return base::fail(p.error());
  return std::vector<uint8_t>(p->Payload.begin(), p->Payload.end());
}

}  // namespace

// The real protocol request is only the default; geraeteAnfrage is a public member and can be
// replaced afterwards.
TreiberLaufzeit::TreiberLaufzeit(Server& s) : geraeteAnfrage(dravoAnfrage), s_(s) {}

json::Raw TreiberLaufzeit::interfaceStatusesRawLocked(bool ohneLastSeen) {
  // Works on a copy, since clearing the times in the member itself would lose them for the live
  // answer. If encoding fails, the caller still gets an empty JSON object and the surrounding
  // answer stays well formed.
  json::Map<std::string, InterfaceRuntime> kopie(interfaceStatuses);
  // The state answer leaves the time out: every liveness probe would change its ETag.
  if (ohneLastSeen)
    for (auto& [id, st] : kopie) st.LastSeen.clear();
  base::Result<std::string> j = json::marshal(kopie);
  return j ? json::Raw(std::move(*j)) : json::Raw("{}");
}

// The registered functions keep `this`, so this object must outlive their use by `zustand`. Each
// call appends another pair, so one call per Zustand is enough.
void TreiberLaufzeit::zustandErgaenzen(Zustand& zustand) {
  // Both run with the central lock held.
  zustand.ergaenzer.push_back([this](StateResponse& st) {
    s_.mu.assertHeld();
    st.interfaceStatuses = interfaceStatusesRawLocked(true);
    st.hardwareOnline = s_.hardwareOnline;
  });
  zustand.liveErgaenzer.push_back([this](LiveResponse& l) {
    s_.mu.assertHeld();
    l.interfaceStatuses = interfaceStatusesRawLocked(false);
    l.hardwareOnline = s_.hardwareOnline;
  });
}

// geraeteAnfrage is looked up at each call and not when the requester is made, so replacing it
// also reaches drivers that already hold this requester. The function keeps `this` and must not be
// called after the object is gone.
drv::Requester TreiberLaufzeit::requester() {
  return [this](const std::string& host, int64_t port, const std::string& transport,
                uint8_t command, const std::vector<uint8_t>& payload,
                base::Duration timeout) -> base::Result<std::vector<uint8_t>> {
    if (!geraeteAnfrage)
      return base::fail(base::sprintf(
          "Geräteanfrage an %s nicht möglich: das Geräteprotokoll ist nicht angebunden", host));
    return geraeteAnfrage(host, port, transport, command, payload, timeout);
  };
}

// A failed set-up is logged and the registry returned all the same, so a non-null result does not
// prove that the drivers were registered.
std::shared_ptr<drv::Registry> TreiberLaufzeit::newDriverRegistry(drv::Requester requester) {
  auto reg = std::make_shared<drv::Registry>();
  if (base::Result<void> r = sirdal::drivers::SetupDefault(*reg, std::move(requester)); !r)
    s_.logf("Treiber nicht registriert: %v", r.error());
  return reg;
}

// The copied shared_ptr keeps the registry alive for the caller even if s_.drivers is replaced
// right after the lock is released.
std::shared_ptr<drv::Registry> TreiberLaufzeit::registry() {
  base::MutexLock lock(s_.mu);
  return s_.drivers;
}

// Three things must hold together: the project permits the role, the hardware is online and the
// station's own status is online. An id missing from the status map counts as offline.
bool TreiberLaufzeit::nutzbarLocked(const project::Interface& itf, std::string_view role) const {
  if (!darfRolle(itf, role) || !s_.hardwareOnline) return false;
  auto it = interfaceStatuses.find(itf.ID);
  return it != interfaceStatuses.end() && it->second.Online;
}

// The result points into the project's interface vector, so any change to that list may invalidate
// it, and it must not be kept past the lock.
const project::Interface* TreiberLaufzeit::interfaceZeigerLocked(std::string_view role,
                                                                 std::string_view id) {
  const std::vector<project::Interface>& itfs = s_.project.Interfaces;
  // A named interface is taken or refused; there is no fallback to another one, so a request for
  // one station never reaches a different one.
  if (!id.empty()) {
    auto it = std::find_if(itfs.begin(), itfs.end(),
                           [&](const project::Interface& i) { return i.ID == id; });
    if (it == itfs.end() || !nutzbarLocked(*it, role)) return nullptr;
    return &*it;
  }
  // With A usable, and B usable and marked standard, B is returned although A comes first. If B
  // goes offline, A is returned.
  const project::Interface* erstes = nullptr;
  for (const project::Interface& itf : itfs) {
    if (!nutzbarLocked(itf, role)) continue;
    if (enthaelt(itf.StandardFor, role)) return &itf;
    if (!erstes) erstes = &itf;
  }
  return erstes;
}

std::optional<project::Interface> TreiberLaufzeit::interfaceByRoleOrIDLocked(std::string_view role,
                                                                             std::string_view id) {
  if (const project::Interface* itf = interfaceZeigerLocked(role, id)) return *itf;
  return std::nullopt;
}

std::string TreiberLaufzeit::standardInterfaceIDLocked(std::string_view role) {
  const auto darf = [&](const project::Interface& i) { return darfRolle(i, role); };
  // Asks only what the project permits, so an interface marked standard is returned even while it
  // is offline.
  for (const project::Interface& i : s_.project.Interfaces)
    if (darf(i) && enthaelt(i.StandardFor, role)) return i.ID;
  if (const project::Interface* i = interfaceZeigerLocked(role, "")) return i->ID;
  // Reached when no permitted interface is marked standard and none is usable now; list order then
  // decides.
  for (const project::Interface& i : s_.project.Interfaces)
    if (darf(i)) return i.ID;
  return "";
}

std::optional<project::Interface> TreiberLaufzeit::interfaceByRoleOrID(std::string_view role,
                                                                       std::string_view id) {
  base::MutexLock lock(s_.mu);
  return interfaceByRoleOrIDLocked(role, id);
}

// On nullopt the 400 answer has already been written, so the handler must return without writing
// another.
std::optional<drv::Device> TreiberLaufzeit::resolveDevice(http::ResponseWriter& w,
                                                          std::string_view role,
                                                          std::string_view id,
                                                          std::string_view message) {
  std::optional<project::Interface> itf = interfaceByRoleOrID(role, base::trimSpace(id));
  if (!itf) {
    // `fort` is a named local because the string_view passed to textAntwort points into it.
    const std::string fort = unerreichbarText(role, id);
    textAntwort(w, 400, fort.empty() ? message : std::string_view(fort));
    return std::nullopt;
  }
  return deviceFromInterface(*itf);
}

std::string TreiberLaufzeit::unerreichbarText(std::string_view role, std::string_view id) {
  id = base::trimSpace(id);
  base::MutexLock lock(s_.mu);
  // With the hardware switched off no single station is to blame, so the empty result lets
  // resolveDevice use the caller's own message.
  if (!s_.hardwareOnline) return "";
  // The one a request would take if every station were online: the named one, else the one
  // marked standard for the role, else the first that may take it.
  const project::Interface* gemeint = nullptr;
  for (const project::Interface& i : s_.project.Interfaces) {
    if (!darfRolle(i, role)) continue;
    if (!id.empty()) {
      if (i.ID == id) gemeint = &i;
      continue;
    }
    if (enthaelt(i.StandardFor, role)) {
      gemeint = &i;
      break;
    }
    if (!gemeint) gemeint = &i;
  }
  if (!gemeint) return "";
  auto st = interfaceStatuses.find(gemeint->ID);
  // The station is reachable after all, so the refusal must not be explained by it being offline.
  if (st != interfaceStatuses.end() && st->second.Online) return "";
  const std::string_view name = base::trimSpace(gemeint->Name);
  return base::sprintf("%s ist nicht erreichbar.", name.empty() ? gemeint->ID : std::string(name));
}

// Returns the devices in project order, built under the lock with their own option copies, so
// callers can use them after it is released.
std::vector<drv::Device> TreiberLaufzeit::geraeteMit(std::string_view capability) {
  std::vector<drv::Device> aus;
  base::MutexLock lock(s_.mu);
  if (!s_.hardwareOnline) return aus;
  for (const project::Interface& itf : s_.project.Interfaces) {
    if (!itf.Enabled || !enthaelt(itf.Capabilities, capability)) continue;
    auto it = interfaceStatuses.find(itf.ID);
    if (it != interfaceStatuses.end() && it->second.Online) aus.push_back(deviceFromInterface(itf));
  }
  return aus;
}

std::vector<drv::Device> TreiberLaufzeit::driveDevices() { return geraeteMit("drive"); }

std::vector<drv::Device> TreiberLaufzeit::feedbackDevices() { return geraeteMit("feedback"); }

// Hands out the live map and not a copy; the reference may be used only while the lock stays held.
std::map<std::string, InterfaceRuntime>& TreiberLaufzeit::statusesLocked() {
  s_.mu.assertHeld();
  return interfaceStatuses;
}

// The new map is complete before it replaces the old one it was built from. The kept times are
// pruned next, against the new ids; a disabled interface is still in the map, so its time
// survives. The bus and the melder come last and thus see the rebuilt state, still under the lock.
void TreiberLaufzeit::syncInterfaceRuntimeLocked() {
  s_.mu.assertHeld();
  interfaceStatuses =
      interfaceStatusesFuer(s_.project.Interfaces, interfaceStatuses, s_.hardwareOnline);
  for (auto it = lebenszeichen_.begin(); it != lebenszeichen_.end();)
    it = interfaceStatuses.contains(it->first) ? std::next(it) : lebenszeichen_.erase(it);
  s_.bus().busStaendeAbgleichenLocked(interfaceStatuses);
  s_.melder().karteZentralenPruefenLocked();
}

// A status with "12:00:05" stores that time; a later one without a time gets "12:00:05" back. If
// the device never answered, LastSeen stays empty.
void TreiberLaufzeit::lebenszeichenLocked(const std::string& id, InterfaceRuntime& st) {
  s_.mu.assertHeld();
  if (!st.LastSeen.empty()) {
    lebenszeichen_[id] = st.LastSeen;
  } else if (auto it = lebenszeichen_.find(id); it != lebenszeichen_.end()) {
    st.LastSeen = it->second;
  }
}

// Unknown ids are ignored, so a late answer from a removed interface leaves no entry behind. For a
// station that is not online the time is remembered, but its shown status is left alone.
void TreiberLaufzeit::gehoertLocked(const std::string& id) {
  s_.mu.assertHeld();
  auto st = interfaceStatuses.find(id);
  if (st == interfaceStatuses.end()) return;
  const std::string jetzt = base::formatClock(s_.clock().now().local());
  lebenszeichen_[id] = jetzt;
  if (st->second.Online) st->second.LastSeen = jetzt;
}

base::Result<void> TreiberLaufzeit::updateInterfaceOptions(std::string_view id,
                                                           const json::Value::Object& values) {
  // Result needs a starting value; this placeholder error is overwritten under the lock before it
  // is used.
  base::Result<project::Schreibauftrag> auftrag = base::fail("");
  {
    base::MutexLock lock(s_.mu);
    auto& itfs = s_.project.Interfaces;
    auto it = std::find_if(itfs.begin(), itfs.end(),
                           [&](const project::Interface& i) { return i.ID == id; });
    if (it == itfs.end()) return base::fail(base::sprintf("Schnittstelle %q nicht gefunden", id));
    // Merges top-level keys only: {"a":1,"b":2} with {"b":3,"c":4} becomes {"a":1,"b":3,"c":4},
    // and a nested object is replaced whole. Options that are not an object are discarded. Devices
    // built earlier keep their old options.
    json::Value::Object neu;
    if (it->Options.isObject()) neu = it->Options.asObject();
    for (const auto& [k, v] : values) neu.insert_or_assign(k, v);
    it->Options = json::Value(std::move(neu));
    // The bytes are fixed under the lock; the write runs after it is released.
    auftrag = project::Vorbereiten(s_.ortLocked(), s_.project);
  }
  base::Result<void> r = s_.projektLauf().auftragSchreiben(auftrag);
  if (!r) s_.logf("Schnittstellen-Optionen von %s nicht gespeichert: %v", id, r.error());
  return r;
}

}  // namespace talvor::server
