// The Ostrel station's settings: "/api/ostrel/config" reads them, POST "/api/ostrel/apply"
// writes them. A write empties the station's locomotive stack, so the apply first compares
// with what the station has and runs, writes nothing when all is equal, writes twice when the
// standard protocol changes (the station takes a new one only from the second write) and then
// resends the functions that are on.
#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/bus/bus.h"
#include "server/lok/lok.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"
#include "sirdal/drivers/ostrel/einstellungen.h"

namespace talvor::server {

namespace drv = sirdal::driver;
using sirdal::drivers::ostrel::laufendesStandardLeser;
using sirdal::drivers::ostrel::OstrelConfig;

// The station the apply body names.
struct ostrelApplyZiel {
  // Comes straight from the body's "interfaceId"; handleOstrelApply trims it before it looks for
  // the device.
  std::string InterfaceID;
};
TALVOR_JSON_DECLARE(ostrelApplyZiel);
TALVOR_JSON_FIELDS(ostrelApplyZiel, TALVOR_FIELD(InterfaceID, "interfaceId"));

namespace {

// The bound handleOstrelApply gives koerperLesen for the request body.
inline constexpr size_t kKonfigKoerperHoechstens = 4096;
constexpr std::string_view kKeinOstrel = "kein Dravo-Ostrel als Fahrinterface gefunden";

// The member a decoder takes for the key (exact first, then ignoring case); null when none.
const json::Value* mitglied(const json::Value::Object& o, std::string_view key) {
  // With both "CDE" and "cde" in a body, a lookup of "CDE" gets the first of them, whatever the
  // order of the members.
  if (auto it = o.find(std::string(key)); it != o.end()) return &it->second;
  for (const auto& [k, v] : o)
    if (base::equalFold(k, key)) return &v;
  return nullptr;
}

// Decides whether an apply may leave the station alone. A setting that is to cause a write when it
// alone changes has to be compared here; otherwise the apply answers "unchanged" and the station
// keeps the old value.
bool gleich(const OstrelConfig& a, const OstrelConfig& b) {
  return a.CDE == b.CDE && a.DefaultProtocol == b.DefaultProtocol && a.DCC == b.DCC &&
         a.Motorola == b.Motorola && a.MFX == b.MFX && a.ShortCircuitOff == b.ShortCircuitOff &&
         a.BoosterStartStop == b.BoosterStartStop && a.AccOffset == b.AccOffset;
}

// The station's answer as a record, when it holds every key of one.
std::optional<OstrelConfig> ostrelKonfigVergleichbar(std::string_view antwort) {
  // The answer is parsed twice. The record alone can't show that a key was missing, because the
  // field would simply stay 0 or false and could pass for a real setting; the generic value shows
  // which keys are there.
  json::Value karte;
  OstrelConfig c;
  if (!json::unmarshal(antwort, karte) || !karte.isObject() || !json::unmarshal(antwort, c))
    return std::nullopt;
  for (std::string_view k : sirdal::drivers::ostrel::kOstrelKonfigSchluessel)
    if (!karte.asObject().contains(std::string(k))) return std::nullopt;
  return c;
}

// 2 gives "motorola", 3 gives "mfx", and any other number, 0 and 1 included, gives "dcc".
std::string protokollName(int64_t p) { return p == 2 ? "motorola" : p == 3 ? "mfx" : "dcc"; }

// The result of the comparison in three shapes. Both members at their defaults means the station's
// settings are unknown, so the apply writes twice. A filled `vorher` with `gleich` false means a
// write is needed, and its DefaultProtocol decides between one and two. `gleich` true means
// nothing is written.
struct schonSo {
  bool gleich = false;
  std::optional<OstrelConfig> vorher;
};

// Whether the station already has the wanted settings and runs their standard protocol.
schonSo ostrelKonfigSchonSo(Server& s, const base::Context& ctx,
                            const std::shared_ptr<drv::DeviceConfigurator>& cfg,
                            const drv::Device& dev, const OstrelConfig& soll) {
  // The lock covers the name lookup alone. The station is read after it is released, so a slow
  // answer does not hold up others that need s.mu.
  std::string name;
  {
    base::MutexLock lock(s.mu);
    name = s.bus().interfaceNameLocked(dev.ID);
  }
  base::Result<json::Raw> gelesen = cfg->ReadDeviceConfig(ctx, dev);
  if (!gelesen) {
    s.logf(
        "Ostrel-Konfig: Vorab-Lesen an %s fehlgeschlagen (%v) — wird ohne Vergleich "
        "geschrieben.",
        name, gelesen.error());
    // A failed read does not fail the apply. The empty result makes the caller write without a
    // comparison, and twice, since the old standard protocol is unknown.
    return {};
  }
  std::optional<OstrelConfig> vorher = ostrelKonfigVergleichbar(gelesen->text());
  if (!vorher) {
    s.logf("Ostrel-Konfig: Antwort von %s nicht vergleichbar — wird ohne Vergleich geschrieben.",
           name);
    return {};
  }
  // The old settings go back with the refusal because the caller needs the old standard protocol
  // to choose the number of writes.
  if (!gleich(*vorher, soll)) return {false, vorher};
  // Reading the running protocol is an ability a configurator may lack. Equal stored settings
  // don't prove that the station runs them, so without this ability the answer is "write".
  auto leser = std::dynamic_pointer_cast<laufendesStandardLeser>(cfg);
  if (!leser) {
    s.logf("Ostrel-Konfig: %s meldet das laufende Standardprotokoll nicht — wird geschrieben.",
           name);
    return {false, vorher};
  }
  base::Result<int64_t> laufend = leser->LaufendesStandardprotokoll(ctx, dev);
  if (!laufend) {
    s.logf(
        "Ostrel-Konfig: laufendes Standardprotokoll an %s nicht lesbar (%v) — wird "
        "geschrieben.",
        name, laufend.error());
    return {false, vorher};
  }
  // Stored and running protocol can differ. With 2 stored, 2 wanted and 1 running, the result is
  // false with `vorher` filled: the apply writes once, because the stored value is already the
  // wanted one.
  if (*laufend == soll.DefaultProtocol) return {true, vorher};
  s.logf(
      "Ostrel-Konfig: %s meldet laufendes Standardprotokoll %d (gespeichert %d) — wird neu "
      "geschrieben.",
      name, *laufend, vorher->DefaultProtocol);
  return {false, vorher};
}

}  // namespace

// Passes on the station's own object and not an OstrelConfig, so members the record doesn't know
// reach the client too. A failed read answers 504, an answer that is no JSON object 500.
void Lok::handleOstrelConfig(http::ResponseWriter& w, http::Request& r) {
  std::optional<drv::Device> dev =
      s_.treiber().resolveDevice(w, "drive", base::trimSpace(r.query().get("id")), kKeinOstrel);
  if (!dev) return;
  std::shared_ptr<drv::DeviceConfigurator> cfg =
      drv::MatchDeviceConfigurator(s_.treiber().registry().get(), *dev);
  if (!cfg) return textAntwort(w, 400, "Gerät unterstützt keine Konfiguration");
  base::Result<json::Raw> c = cfg->ReadDeviceConfig(r.context(), *dev);
  if (!c) return textAntwort(w, 504, c.error().message());
  json::Value karte;
  if (base::Result<void> ok = json::unmarshal(c->text(), karte); !ok || !karte.isObject())
    return textAntwort(w, 500, ok ? "Ostrel-Konfig ist kein Objekt" : ok.error().message());
  karte["ok"] = true;
  writeJSON(w, karte);
}

// All checks of method, hardware, body and device come before the first write, so a rejected
// request leaves the station's settings and its locomotive stack as they were.
void Lok::handleOstrelApply(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (!s_.hardware().requireHardwareOnline(w)) return;
  json::Value koerper;
  if (!koerperLesen(w, r, koerper, kKonfigKoerperHoechstens)) return;
  if (!koerper.isObject()) return textAntwort(w, 400, "Ostrel-Konfig muss ein JSON-Objekt sein");
  // A missing key would read as 0 or false and switch the station's protocols off, which
  // empties its locomotive stack: only a complete body is written.
  for (std::string_view k : sirdal::drivers::ostrel::kOstrelKonfigSchluessel)
    if (const json::Value* v = mitglied(koerper.asObject(), k); v == nullptr || v->isNull())
      return textAntwort(w, 400, base::sprintf("Ostrel-Konfig unvollständig: %s fehlt", k));
  // The checked body is turned back into text because two records are read from it: the settings
  // and the target interface.
  base::Result<std::string> text = json::marshal(koerper);
  OstrelConfig soll;
  ostrelApplyZiel ziel;
  if (!text) return textAntwort(w, 400, text.error().message());
  if (base::Result<void> ok = json::unmarshal(*text, soll); !ok)
    return textAntwort(w, 400, ok.error().message());
  if (base::Result<void> ok = json::unmarshal(*text, ziel); !ok)
    return textAntwort(w, 400, ok.error().message());

  std::optional<drv::Device> dev =
      s_.treiber().resolveDevice(w, "drive", base::trimSpace(ziel.InterfaceID), kKeinOstrel);
  if (!dev) return;
  std::shared_ptr<drv::DeviceConfigurator> cfg =
      drv::MatchDeviceConfigurator(s_.treiber().registry().get(), *dev);
  if (!cfg) return textAntwort(w, 400, "Gerät unterstützt keine Gleisprotokoll-Konfiguration");

  // Copies the settings into the options kept for the interface, with the standard protocol as a
  // name. It runs after the station is known to have the settings, so a failed write leaves the
  // old options in place.
  const auto optionenSchreiben = [&] {
    (void)s_.treiber().updateInterfaceOptions(
        dev->ID, json::Value::Object{{"dcc", soll.DCC},
                                     {"mfx", soll.MFX},
                                     {"motorola", soll.Motorola},
                                     {"defaultProtocol", protokollName(soll.DefaultProtocol)},
                                     {"cde", soll.CDE}});
  };
  const schonSo vergleich = ostrelKonfigSchonSo(s_, r.context(), cfg, *dev, soll);
  if (vergleich.gleich) {
    // The options are written even though the station is left alone, since they may still hold
    // other values than the station does.
    optionenSchreiben();
    s_.logf(
        "Ostrel-Konfig unverändert (CDE %d, Standardprotokoll %d) — nichts geschrieben, der "
        "Lok-Stapel des Ostrels bleibt.",
        soll.CDE, soll.DefaultProtocol);
    // No functions are resent on this path: without a write the stack was not emptied.
    return writeJSON(w, json::Value(json::Value::Object{{"ok", true}, {"unchanged", true}}));
  }
  // Made from the record and not from the request body, so "interfaceId" and unknown members are
  // not sent to the station.
  base::Result<std::string> wunsch = json::marshal(soll);
  if (!wunsch) return textAntwort(w, 500, wunsch.error().message());
  if (base::Result<void> ok = cfg->WriteDeviceConfig(r.context(), *dev, json::Raw(*wunsch)); !ok) {
    s_.logf("Ostrel-Konfig (0x99) fehlgeschlagen: %v", ok.error());
    // An error does not prove that the station ignored the write. It may have emptied its stack
    // before the answer got lost, so the functions are resent here as well.
    ostrelNachziehenStarten(*dev);
    return textAntwort(w, 504, ok.error().message());
  }
  // A change from 1 to 3 writes twice, as does an unknown old protocol; a change of AccOffset
  // alone writes once.
  bool zweites = true;
  if (!vergleich.vorher) {
    s_.logf(
        "Ostrel-Konfig: Standardprotokoll vorher unbekannt — zweites Schreiben, damit der "
        "Ostrel das neue sofort übernimmt.");
  } else if (vergleich.vorher->DefaultProtocol != soll.DefaultProtocol) {
    s_.logf(
        "Ostrel-Konfig: Standardprotokoll %d → %d — zweites Schreiben, damit der Ostrel es "
        "sofort übernimmt (beim ersten startet er noch mit dem alten).",
        vergleich.vorher->DefaultProtocol, soll.DefaultProtocol);
  } else {
    // Also reached when just the running protocol was wrong. The wanted one is already stored, so
    // the restart after the first write picks it up.
    zweites = false;
  }
  if (zweites) {
    if (base::Result<void> ok = cfg->WriteDeviceConfig(r.context(), *dev, json::Raw(*wunsch));
        !ok) {
      s_.logf("Ostrel-Konfig (0x99, zweites Schreiben) fehlgeschlagen: %v", ok.error());
      ostrelNachziehenStarten(*dev);
      return textAntwort(w, 504, ok.error().message());
    }
  }
  optionenSchreiben();
  s_.logf("Ostrel-Konfig gesetzt (CDE %d, Standardprotokoll %d).", soll.CDE, soll.DefaultProtocol);
  // Started after the last write and not between the two, because the second write would empty the
  // stack again and lose what had been resent.
  ostrelNachziehenStarten(*dev);
  writeJSON(w, json::Value(json::Value::Object{{"ok", true}}));
}

}  // namespace talvor::server
