/*
 * Carries out maintenance on a single bus module per request: decode and check the input, find
 * station and module, refuse while the bus is held, then talk to the device. The helpers along
 * this path write the HTTP answer themselves when they fail, so a handler returns at once on an
 * empty or false result and must not answer again. Bad input gives 400, a busy bus 409 and a
 * failed bus request 502. The name and configuration handlers store the changed module in a copy
 * of the bus state and answer with both. The temperature calibration changes no module entry
 * directly; its switch-off step has the booster's outputs refreshed instead.
 */
#include "server/bus/wartung.h"

#include <memory>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/firmware/firmware.h"
#include "server/treiber/hardware.h"
#include "sirdal/dravobus/client.h"

namespace talvor::server {

namespace db = sirdal::dravobus;
using namespace std::chrono_literals;

namespace {

struct dravoBusModuleNameRequest {
  std::string id;
  int64_t address = 0;
  std::string name;
};
TALVOR_JSON_FIELDS(dravoBusModuleNameRequest, TALVOR_FIELD(id, "id"),
                   TALVOR_FIELD(address, "address"), TALVOR_FIELD(name, "name"));

struct dravoBusBoosterConfigRequest {
  std::string id;
  int64_t address = 0;
  // Optional because the read route shares this request and needs no configuration; the write
  // route answers 400 without one.
  std::optional<db::BoosterConfig> config;
};
TALVOR_JSON_FIELDS(dravoBusBoosterConfigRequest, TALVOR_FIELD(id, "id"),
                   TALVOR_FIELD(address, "address"), TALVOR_FIELD(config, "config"));

struct dravoBusWartungRequest {
  std::string id;
  int64_t address = 0;
  // The user's consent to switch a running booster off first. Without it, a booster that is on is
  // refused with 409.
  bool ausschalten = false;
};
TALVOR_JSON_FIELDS(dravoBusWartungRequest, TALVOR_FIELD(id, "id"), TALVOR_FIELD(address, "address"),
                   TALVOR_FIELD(ausschalten, "ausschalten"));

struct modulAntwort {
  db::State state;
  db::Module module;
};
TALVOR_JSON_FIELDS(modulAntwort, TALVOR_FIELD(state, "state"), TALVOR_FIELD(module, "module"));

struct konfigAntwort {
  db::State state;
  db::Module module;
  db::BoosterConfig config;
};
TALVOR_JSON_FIELDS(konfigAntwort, TALVOR_FIELD(state, "state"), TALVOR_FIELD(module, "module"),
                   TALVOR_FIELD(config, "config"));

struct konfigSchreibAntwort {
  db::State state;
  db::Module module;
  db::BoosterConfig config;
  // Empty once the read-back confirmed the values. Otherwise it says why not, while the answer
  // still counts as a success because the write itself was accepted.
  std::string warning;
};
TALVOR_JSON_FIELDS(konfigSchreibAntwort, TALVOR_FIELD(state, "state"),
                   TALVOR_FIELD(module, "module"), TALVOR_FIELD(config, "config"),
                   TALVOR_FIELD(warning, "warning"));

// The booster's own report on the calibration: warAnA and warAnB tell whether it saw output A or B
// switched on while it calibrated.
struct tempCalErgebnis {
  bool gemeldet = false;
  bool warAnA = false;
  bool warAnB = false;
};
TALVOR_JSON_FIELDS(tempCalErgebnis, TALVOR_FIELD(gemeldet, "gemeldet"),
                   TALVOR_FIELD(warAnA, "warAnA"), TALVOR_FIELD(warAnB, "warAnB"));

struct tempCalAntwort {
  bool ok = true;
  tempCalErgebnis ergebnis;
};
TALVOR_JSON_FIELDS(tempCalAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(ergebnis, "ergebnis"));

bool nurPost(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "POST") return true;
  textAntwort(w, 405, "Methode nicht erlaubt");
  return false;
}

// The body as one value; 400 with the decoder's text, or for a blank "id" (trimmed here).
template <class T>
bool wartungKoerper(http::ResponseWriter& w, http::Request& r, T& req) {
  if (!koerperLesen(w, r, req, kKoerperKlein)) return false;
  // The trimmed id replaces the sent one, so lookups, log and storage all work with the same key:
  // " a1 " is handled as "a1".
  req.id = std::string(base::trimSpace(req.id));
  if (req.id.empty()) {
    textAntwort(w, 400, "Interface-ID fehlt");
    return false;
  }
  return true;
}

// The state with the first module of the address replaced, stamped now and stored.
Bus::StatePtr modulSpeichern(Server& s, const modulZiel& z, const db::Module& m) {
  db::State kopie = z.state ? *z.state : db::State{.InterfaceID = z.ziel.itf.ID};
  // An address without an entry leaves the list as it is; then only the time stamp changes.
  for (db::Module& alt : kopie.Modules)
    if (alt.Address == m.Address) {
      alt = m;
      break;
    }
  kopie.Updated = s.clock().now();
  // From here on the state is const and shared, so readers that hold it need no lock; a later
  // change has to build another copy.
  auto geteilt = std::make_shared<const db::State>(std::move(kopie));
  s.bus().storeDravoBusState(z.ziel.itf.ID, geteilt);
  return geteilt;
}

// The module's own flag and the type table must both call it configurable. The check for Booster
// also carries the handlers below, which write through m.Booster without testing it again.
bool requireConfigurableBooster(http::ResponseWriter& w, const db::Module& m) {
  const db::Definition d = db::DefinitionFor(static_cast<int>(m.Type));
  // The fallback row of an unknown type says nothing configurable.
  if (m.Booster && m.BoosterConfigurable && d.Type == m.Type && d.BoosterConfigurable) return true;
  textAntwort(w, 400, "Dieses Dravo-Bus-Gerät verwendet keine Booster-Grundkonfiguration");
  return false;
}

// Checks of the name alone come first, then the lookup in the stored inventory, then the busy
// check, and only then the bus request.
void handleModuleName(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (!nurPost(w, r)) return;
  dravoBusModuleNameRequest req;
  if (!wartungKoerper(w, r, req)) return;
  // The name goes to the module, whose display would cut it at a NUL.
  if (std::optional<std::string> fehler = steuerzeichenFehler(req.name))
    return textAntwort(w, 400, *fehler);
  // Input the module could never take is the request's fault, answered before the bus is asked.
  constexpr size_t kMax = sirdal::dravobus::kModulnameMax;
  // Counts bytes, not characters, after trimming: in UTF-8 an "ü" takes two, so five of them
  // already count as ten.
  if (base::trimSpace(req.name).size() > kMax)
    return textAntwort(w, 400, base::sprintf("Modulname darf höchstens %d Bytes lang sein", kMax));
  std::optional<modulZiel> z = dravoBusModuleForConfig(s, w, req.id, req.address);
  if (!z || !busFreiFuerWartung(s, w, req.id)) return;
  const std::string name = s.bus().interfaceName(req.id);
  base::Result<std::string> gesetzt =
      z->ziel.client->SetModuleName(z->ziel.endpoint(), {.Address = req.address, .Name = req.name});
  if (!gesetzt) {
    s.logf("Modulname %s Adr.%d fehlgeschlagen: %v", name, req.address, gesetzt.error());
    return textAntwort(w, 502, gesetzt.error().message());
  }
  db::Module m = z->modul;
  // Stores the name that SetModuleName returned rather than the requested one, so state, log and
  // answer agree on it.
  m.Name = *gesetzt;
  Bus::StatePtr st = modulSpeichern(s, *z, m);
  s.logf("Modulname %s Adr.%d auf %q gesetzt.", name, req.address, m.Name);
  writeJSON(w, modulAntwort{*st, m});
}

// Decoding for both configuration routes. The configuration stays optional here, and the write
// handler does its own check for it.
std::optional<std::tuple<std::string, int64_t, std::optional<db::BoosterConfig>>>
decodeDravoBusBoosterConfigRequest(http::ResponseWriter& w, http::Request& r) {
  dravoBusBoosterConfigRequest req;
  if (!wartungKoerper(w, r, req)) return std::nullopt;
  return std::tuple{req.id, req.address, req.config};
}

void handleBoosterConfigRead(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (!nurPost(w, r)) return;
  auto req = decodeDravoBusBoosterConfigRequest(w, r);
  if (!req) return;
  const auto& [id, adresse, _] = *req;
  std::optional<modulZiel> z = dravoBusModuleForConfig(s, w, id, adresse);
  // The order matters: each check runs only if the one before it passed, so exactly one error is
  // answered, and the busy check stands directly before the bus request.
  if (!z || !requireConfigurableBooster(w, z->modul) || !busFreiFuerWartung(s, w, id)) return;
  base::Result<db::BoosterConfig> c =
      z->ziel.client->ReadBoosterConfig(z->ziel.endpoint(), adresse);
  if (!c) {
    s.logf("Booster-Konfiguration %s Adr.%d konnte nicht gelesen werden: %v",
           s.bus().interfaceName(id), adresse, c.error());
    return textAntwort(w, 502, c.error().message());
  }
  db::Module m = z->modul;
  // Booster is set here because requireConfigurableBooster let only such modules through. The rest
  // of the entry stays as it was in the inventory.
  m.Booster->Config = *c;
  Bus::StatePtr st = modulSpeichern(s, *z, m);
  writeJSON(w, konfigAntwort{*st, m, *c});
}

// Writes first and then reads back, since an accepted write does not yet prove that the booster
// shows the new values. After the write there is no error answer left: an unconfirmed result is
// stored and answered with a warning.
void handleBoosterConfigWrite(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (!nurPost(w, r)) return;
  auto req = decodeDravoBusBoosterConfigRequest(w, r);
  if (!req) return;
  const auto& [id, adresse, wunsch] = *req;
  if (!wunsch) return textAntwort(w, 400, "Booster-Konfiguration fehlt");
  std::optional<modulZiel> z = dravoBusModuleForConfig(s, w, id, adresse);
  if (!z || !requireConfigurableBooster(w, z->modul)) return;
  // The raw limit counts steps of 0.05 A, so 1 stands for 0.05 A and 20 for 1.00 A. For this type
  // a missing value is refused as well; other types may leave it out.
  if (z->modul.Type == 10 &&
      (!wunsch->MaxCurrentRaw || *wunsch->MaxCurrentRaw < 1 || *wunsch->MaxCurrentRaw > 20))
    return textAntwort(w, 400,
                       "Beim Prograv braucht der Maximalstrom einen Wert von 0,05 bis 1,00 A — 0 "
                       "hieße dort „Überstrom ab der ersten Last“.");
  // An empty current limit stays empty in the command, and the read-back then does not compare it.
  const db::BoosterConfigCommand cmd{.Address = adresse,
                                     .Sensitivity = wunsch->Sensitivity,
                                     .ShutdownSeconds = wunsch->ShutdownSeconds,
                                     .AutomaticStart = wunsch->AutomaticStart,
                                     .RailCom = wunsch->RailCom,
                                     .MaxCurrentRaw = wunsch->MaxCurrentRaw};
  // A value out of its range is the user's input, refused before the bus is asked.
  if (base::Result<std::vector<uint8_t>> p = db::boosterConfigNutzlast(cmd); !p)
    return textAntwort(w, 400, p.error().message());
  // Placed after all input checks, so a wrong value gets its 400 even while an update holds the
  // bus.
  if (!busFreiFuerWartung(s, w, id)) return;
  const std::string name = s.bus().interfaceName(id);
  const db::Endpoint ep = z->ziel.endpoint();
  // On failure the handler leaves before storing, and the cached configuration keeps its old
  // values.
  if (base::Result<void> ok = z->ziel.client->SetBoosterConfig(ep, cmd); !ok) {
    s.logf("Booster-Konfiguration %s Adr.%d konnte nicht gespeichert werden: %v", name, adresse,
           ok.error());
    return textAntwort(w, 502, ok.error().message());
  }
  ruecklesen rl = boosterConfigRuecklesen(*z->ziel.client, ep, cmd, s.clock());
  db::BoosterConfig cfg;
  std::string warnung;
  // Three outcomes: confirmed takes the values the booster reported; a config without confirmation
  // means it answered, but still with other values; no config means that not one read succeeded.
  if (rl.bestaetigt) {
    cfg = *rl.config;
  } else if (rl.config) {
    // Stores the requested values, not the old ones the booster last reported, because the write
    // was accepted.
    cfg = boosterConfigFromRequest(*wunsch, s.clock());
    s.logf("Booster-Konfiguration %s Adr.%d geschrieben, nach %d Leseversuchen nicht bestätigt.",
           name, adresse, kRuecklesenVersuche);
    warnung =
        "Konfiguration wurde geschrieben, das Gerät meldet aber noch den alten Stand — bitte "
        "später „Erneut lesen“ oder den Booster kurz aus- und einschalten.";
  } else {
    cfg = boosterConfigFromRequest(*wunsch, s.clock());
    // Without a config every read has failed and left its error, so the substitute text is only a
    // fallback for an empty optional.
    const base::Error fehler = rl.fehler.value_or(base::Error("unbekannter Fehler"));
    s.logf("Booster-Konfiguration %s Adr.%d geschrieben, Rücklesen fehlgeschlagen: %v", name,
           adresse, fehler);
    warnung = "Konfiguration wurde geschrieben, konnte aber nicht zurückgelesen werden: " +
              fehler.message();
  }
  db::Module m = z->modul;
  m.Booster->Config = cfg;
  Bus::StatePtr st = modulSpeichern(s, *z, m);
  s.logf("Booster-Konfiguration %s Adr.%d gespeichert.", name, adresse);
  writeJSON(w, konfigSchreibAntwort{*st, m, cfg, warnung});
}

// Switches the booster off before its calibration. Status 0: it reports both outputs off.
std::pair<int, std::string> boosterVorKalibrierenAus(Server& s, const busZiel& z, int64_t adresse,
                                                     int64_t a, int64_t b,
                                                     const std::string& name) {
  (void)kanalAusVorab(s, z.itf.ID, adresse, 0, 0);
  // From the announcement on, the outputs as they are reach the browsers and the power model,
  // whatever happens next, and before the calibration goes out.
  struct nachziehen {
    // Both references belong to the caller, which keeps them alive past the end of this function.
    Server& s;
    const busZiel& z;
    // Runs on each of the three returns below, after the result is built and before the caller
    // goes on. Moved to the end of the function as a plain call, it would miss the early returns.
    ~nachziehen() { boosterStandNachziehen(s, *z.client, z.itf); }
  } nachher{s, z};
  const db::Endpoint ep = z.endpoint();
  // A failed switch-off ends here, so no calibration is sent to a booster that may still be on.
  if (base::Result<void> ok = z.client->SetBoosterChannels(ep, {.Address = adresse}); !ok) {
    s.logf(
        "Booster-Temperatur %s Adr.%d: Ausschalten vor dem Kalibrieren fehlgeschlagen, nichts "
        "kalibriert: %v",
        name, adresse, ok.error());
    return {502, "Der Booster ließ sich nicht ausschalten — nichts kalibriert."};
  }
  s.logf(
      "Booster-Temperatur %s Adr.%d: Booster war an (A %d, B %d) — vor dem Kalibrieren "
      "ausgeschaltet.",
      name, adresse, a, b);
  // Looks up to six times, 250 ms apart, so the waits add up to at most 1.5 s plus the reads. A
  // failed read counts like "still on" and uses up one try; the first report with both outputs at
  // 0 ends the wait.
  for (int i = 0; i < 6; ++i) {
    s.clock().sleep(250ms);
    base::Result<std::pair<int64_t, int64_t>> k = z.client->BoosterKanaele(ep, adresse);
    if (k && k->first == 0 && k->second == 0) return {0, ""};
  }
  s.logf(
      "Booster-Temperatur %s Adr.%d: meldet sich nach dem Ausschalten nicht als aus — nichts "
      "kalibriert.",
      name, adresse);
  // The switch-off was sent, only its effect was not seen in time. That makes it a 409 worth
  // repeating rather than a bus error.
  return {409,
          "Der Booster meldet sich noch nicht als aus — nichts kalibriert. Bitte gleich noch "
          "einmal versuchen."};
}

// Calibrates only after the booster itself has reported both outputs off, either at the first read
// or after the switch-off. Everything that can be refused without the bus is refused before that
// read.
void handleBoosterTempCal(Server& s, http::ResponseWriter& w, http::Request& r) {
  std::optional<wartungAnfrage> req = decodeWartungRequest(w, r);
  if (!req) return;
  std::optional<modulZiel> z = dravoBusModuleForConfig(s, w, req->id, req->address);
  if (!z) return;
  if (!db::TempCalSupported(z->modul))
    return textAntwort(w, 400,
                       "Temperatur kalibrieren gibt es nur beim Dravo-Booster ab Firmware 4.02.");
  if (!busFreiFuerWartung(s, w, req->id)) return;
  const std::string name = s.bus().interfaceName(req->id);
  const db::Endpoint ep = z->ziel.endpoint();
  // Asks the booster instead of using the stored state, which may be older than the last
  // switching.
  base::Result<std::pair<int64_t, int64_t>> k = z->ziel.client->BoosterKanaele(ep, req->address);
  if (!k) {
    s.logf("Booster-Temperatur %s Adr.%d: Kanalstand nicht lesbar, nichts gesendet: %v", name,
           req->address, k.error());
    return textAntwort(w, 502,
                       "Der Zustand des Boosters ließ sich gerade nicht lesen — nichts gesendet. "
                       "Bitte noch einmal versuchen.");
  }
  // One live output is enough: A 1 and B 0 is refused without consent, or switched off with it.
  if (k->first != 0 || k->second != 0) {
    if (!req->ausschalten)
      return textAntwort(w, 409,
                         "Beide Ausgänge des Boosters müssen aus sein — erst ausschalten, dann "
                         "kalibrieren.");
    // Last look before the layout is affected: if the client has gone, nothing is switched, and no
    // answer is written since nobody waits for it.
    if (r.context().err()) {
      s.logf(
          "Booster-Temperatur %s Adr.%d: der Browser hat nicht mehr gewartet — nichts "
          "ausgeschaltet, nichts kalibriert.",
          name, req->address);
      return;
    }
    auto [status, text] =
        boosterVorKalibrierenAus(s, z->ziel, req->address, k->first, k->second, name);
    // Status 0 is no HTTP status here but the sign to go on; the others are passed to the browser
    // with their text.
    if (status != 0) return textAntwort(w, status, text);
  }
  // An error here does not prove that nothing happened, because the command may have arrived and
  // only its confirmation been lost. The log and the answer therefore call the result open.
  base::Result<db::TempCalResult> e = z->ziel.client->CalibrateBoosterTemperature(ep, req->address);
  if (!e) {
    s.logf("Booster-Temperatur %s Adr.%d: Kalibrierung nicht bestätigt (Ergebnis offen): %v", name,
           req->address, e.error());
    return textAntwort(w, 502,
                       "Der Booster hat die Kalibrierung nicht bestätigt — ob er kalibriert hat, "
                       "ist offen. Solange er kalt ist, kannst du es einfach noch einmal "
                       "versuchen.");
  }
  // The booster may report an output as on although the check before saw both off. The answer
  // keeps ok = true even then, and the two flags carry the warning to the browser.
  if (e->WarAnA || e->WarAnB)
    s.logf(
        "⚠ Booster-Temperatur %s Adr.%d kalibriert, aber der Booster meldet: er war dabei "
        "EINGESCHALTET (A %v, B %v) — kalt neu kalibrieren.",
        name, req->address, e->WarAnA, e->WarAnB);
  else
    s.logf(
        "Booster-Temperatur %s Adr.%d kalibriert (fest auf 24 °C) — der Booster hat beide "
        "Ausgänge ausgeschaltet.",
        name, req->address);
  writeJSON(w, tempCalAntwort{.ergebnis = {e->Gemeldet, e->WarAnA, e->WarAnB}});
}

}  // namespace

// Declared here because wartung.h does not name them; wartungRoutenRegistrieren calls both.
void adressRouteRegistrieren(Server& s, http::ServeMux& mux);
void cvProgRoutenRegistrieren(Server& s, http::ServeMux& mux);

// Registers all maintenance routes with one call. The handlers listed here go through busRoute,
// which is given the server along with each of them.
void wartungRoutenRegistrieren(Server& s, http::ServeMux& mux) {
  const auto route = [&](const char* pfad, busHandler h) { busRoute(s, mux, pfad, h); };
  route("/api/interfaces/dravobus/module/name", handleModuleName);
  route("/api/interfaces/dravobus/booster/config/read", handleBoosterConfigRead);
  route("/api/interfaces/dravobus/booster/config/write", handleBoosterConfigWrite);
  route("/api/interfaces/dravobus/booster/tempcal", handleBoosterTempCal);
  adressRouteRegistrieren(s, mux);
  cvProgRoutenRegistrieren(s, mux);
}

std::optional<modulZiel> dravoBusModuleForConfig(Server& s, http::ResponseWriter& w,
                                                 const std::string& id,
                                                 int64_t address) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  std::optional<busZiel> z = ostrelForBus(s, w, id);
  if (!z) return std::nullopt;
  Bus::StatePtr st;
  {
    // The lock covers only the copy of the shared pointer. The search below needs none, since a
    // stored state is replaced and not changed.
    base::MutexLock lock(s.mu);
    st = s.bus().busStateLocked(id);
  }
  // A missing or empty inventory is a 409, as the module may well exist once the bus has been
  // queried; the 404 below is for a list that does not offer it.
  if (!st || st->Modules.empty()) {
    textAntwort(w, 409, "Dravo-Bus-Modulbestand wurde noch nicht abgefragt");
    return std::nullopt;
  }
  for (const db::Module& m : st->Modules) {
    if (m.Address != address) continue;
    // The first entry with the address decides. If it is unusable, the break leads to the same 404
    // as a missing one.
    if (m.WaitingForAddress || m.Bootloader) break;
    // z may be moved inside the loop because this path returns at once.
    return modulZiel{std::move(*z), st, m};
  }
  textAntwort(w, 404, "Dravo-Bus-Modul nicht konfigurierbar");
  return std::nullopt;
}

// Includes the method check, so a handler that starts with this does not call nurPost itself.
std::optional<wartungAnfrage> decodeWartungRequest(http::ResponseWriter& w, http::Request& r) {
  if (!nurPost(w, r)) return std::nullopt;
  dravoBusWartungRequest req;
  if (!wartungKoerper(w, r, req)) return std::nullopt;
  return wartungAnfrage{req.id, req.address, req.ausschalten};
}

// The parts name the central lock through their own server reference.
bool busExklusivBelegt(Server& s, const std::string& id) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  // Lock order is s.mu first, then the job's own lock. Code that takes both the other way round
  // could deadlock with this.
  base::MutexLock lock(s.mu);
  // A pause alone is enough, with or without a firmware job.
  if (s.bus().busPollPaused.contains(id)) return true;
  const std::shared_ptr<fwJob>& job = s.firmware().firmwareJob;
  if (!job || !job->active()) return false;
  base::MutexLock j(job->mu);
  // A job on another interface does not block this one.
  return job->ziel == id;
}

bool busFreiFuerWartung(Server& s, http::ResponseWriter& w, const std::string& id) {
  if (!busExklusivBelegt(s, id)) return true;
  textAntwort(w, 409, "Am Ostrel läuft gerade ein Modul-Update — erst danach.");
  return false;
}

db::BoosterConfig boosterConfigFromRequest(const db::BoosterConfig& c, base::Clock& uhr) {
  db::BoosterConfig out = c;
  // Rounding removes the noise of the multiplication: raw 3 times 0.05 is 0.15000000000000002 as a
  // double and becomes 0.15. Without a raw value the ampere field stays as requested.
  if (c.MaxCurrentRaw) out.MaxCurrentA = db::round(2, static_cast<double>(*c.MaxCurrentRaw) * 0.05);
  out.Updated = base::formatClock(uhr.now().local());
  return out;
}

// The waits alone add up to 250 ms plus eleven times 400 ms, 4.65 s at worst, with the reads on
// top. It gives up early only on success and hands the caller the last good read together with the
// verdict.
ruecklesen boosterConfigRuecklesen(const db::Client& client, const db::Endpoint& ep,
                                   const db::BoosterConfigCommand& cmd, base::Clock& uhr) {
  const auto bestaetigt = [&](const db::BoosterConfig& c) {
    if (c.Sensitivity != cmd.Sensitivity || c.ShutdownSeconds != cmd.ShutdownSeconds ||
        c.AutomaticStart != cmd.AutomaticStart || c.RailCom != cmd.RailCom)
      return false;
    // The limit counts only if the command carried one. If it did and the booster reports none,
    // the two differ and the read does not confirm.
    return !cmd.MaxCurrentRaw || c.MaxCurrentRaw == cmd.MaxCurrentRaw;
  };
  ruecklesen out;
  uhr.sleep(250ms);
  for (int i = 0; i < kRuecklesenVersuche; ++i) {
    if (i > 0) uhr.sleep(400ms);
    base::Result<db::BoosterConfig> c = client.ReadBoosterConfig(ep, cmd.Address);
    // A failed read uses up its try but does not end the loop, so a booster that is silent for a
    // moment can still confirm later.
    if (!c) {
      out.fehler = c.error();
      continue;
    }
    // Kept even when it does not match, as this is how the caller tells old values from no answer
    // at all.
    out.config = *c;
    if (bestaetigt(*c)) {
      // Drops the error of an earlier failed try, so a confirmed result carries none.
      out.fehler.reset();
      out.bestaetigt = true;
      return out;
    }
  }
  // A failed read after a successful one leaves the outcome unconfirmed, not failed.
  if (out.config) out.fehler.reset();
  return out;
}

}  // namespace talvor::server
