// /api/modellzeit: the anchor and the time sources (GET), and setting the time, the tempo, the
// running flag and the master device, or taking over the master's time at once (POST).
#include <cmath>

#include "base/http/handler.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/bus/bus.h"
#include "server/modellzeit/modellzeit.h"
#include "server/projekt/lauf.h"
#include "server/server.h"

namespace talvor::server {

namespace {

struct modellzeitAntwort {
  ModellzeitAnker anker;
  json::List<ModellzeitQuelle> quellen;
};
TALVOR_JSON_FIELDS(modellzeitAntwort, TALVOR_FIELD(anker, "anker"),
                   TALVOR_FIELD(quellen, "quellen"));

struct modellzeitGestellt {
  ModellzeitAnker anker;
  bool ok = true;
};
TALVOR_JSON_FIELDS(modellzeitGestellt, TALVOR_FIELD(anker, "anker"), TALVOR_FIELD(ok, "ok"));

// The optionals separate an absent field from a real 0 or false: tempo 0 and laeuft false are
// valid requests.
struct modellzeitKoerper {
  std::optional<int64_t> sekundeDesTages;
  std::optional<double> faktor;
  std::optional<bool> laeuft;
  std::optional<std::string> fuehrung;
  std::optional<std::string> master;
  bool uebernehmen = false;
};
TALVOR_JSON_FIELDS(modellzeitKoerper, TALVOR_FIELD(sekundeDesTages, "sekundeDesTages"),
                   TALVOR_FIELD(faktor, "faktor"), TALVOR_FIELD(laeuft, "laeuft"),
                   TALVOR_FIELD(fuehrung, "fuehrung"), TALVOR_FIELD(master, "master"),
                   TALVOR_FIELD(uebernehmen, "uebernehmen"));

constexpr size_t kModellzeitKoerper = 65536;

}  // namespace

// Returns the error text, or nothing if the master is acceptable. Empty is allowed and means
// automatic choice. The id must match exactly, so the caller trims it first. Whether the interface
// has a reachable clock is not checked; modellzeitQuelleGeraet picks another device in that case.
std::optional<std::string> modellzeitMasterFehler(std::string_view master,
                                                  const std::vector<project::Interface>& itfs) {
  if (master.empty()) return std::nullopt;
  for (const project::Interface& i : itfs)
    if (i.ID == master) return std::nullopt;
  return std::string(kModellzeitMasterFremd);
}

void Modellzeit::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/modellzeit",
             [this](http::ResponseWriter& w, http::Request& r) { handleModellzeit(w, r); });
}

// GET answers with the anchor stored by the last step and does not read a device clock for it.
void Modellzeit::handleModellzeit(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "GET") {
    modellzeitAntwort a;
    a.anker = ModellzeitAnkerJetzt();
    a.quellen = ModellzeitQuellen();
    return writeJSON(w, a);
  }
  if (r.method == "POST") return handleModellzeitStellen(w, r);
  methodeNichtErlaubt(w);
}

// The range checks come before the master is stored, so a bad time or tempo leaves the project
// unchanged.
void Modellzeit::handleModellzeitStellen(http::ResponseWriter& w, http::Request& r) {
  modellzeitKoerper k;
  if (!koerperLesen(w, r, k, kModellzeitKoerper)) return;
  // Tests for presence, not value: second 0 (midnight) counts as setting the time.
  const bool stellen = k.sekundeDesTages || k.faktor || k.laeuft || k.uebernehmen;
  if (!stellen && !k.fuehrung && !k.master) return textAntwort(w, 400, "nichts zu stellen");
  if (k.sekundeDesTages && (*k.sekundeDesTages < 0 || *k.sekundeDesTages > 86399))
    return textAntwort(w, 400, "Die Uhrzeit liegt außerhalb eines Tages.");
  // Written as a negated range so that NaN, which fails both comparisons, is rejected too. Both 0
  // and 1000 are accepted.
  if (k.faktor && !(*k.faktor >= 0 && *k.faktor <= 1000))
    return textAntwort(w, 400, "Das Tempo muss zwischen 0 und 1000 liegen.");
  if (k.master) {
    const std::string master(base::trimSpace(*k.master));
    std::optional<std::string> fehler;
    {
      // The id is checked and stored under one lock, so the interface list cannot change in
      // between.
      base::MutexLock lock(s_.mu);
      fehler = modellzeitMasterFehler(master, s_.project.Interfaces);
      if (!fehler) s_.project.ModelTime.Master = master;
    }
    if (fehler) return textAntwort(w, 400, *fehler);
    if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
    if (master.empty())
      s_.logf(
          "Modellzeit: Master automatisch (Haken „Modellzeit-Master“, sonst das erste Gerät mit "
          "Uhr).");
    else
      s_.logf("Modellzeit: Master ist jetzt %s.", modellzeitName(master));
  }
  // Evaluated after the lock above is released, because the function takes the project lock
  // itself.
  const bool systemzeit = modellzeitSystemzeitGilt();
  if (stellen && systemzeit)
    return writeJSONError(
        w, 409, "systemzeit",
        "Es gilt die Systemzeit — sie lässt sich hier nicht stellen. Für eine eigene Anlagenzeit "
        "oben als Zeitquelle „Modellzeit“ wählen; sie läuft auch ohne ein Gerät mit Modelluhr.");
  // Only a master or a leader under the system time: the master is stored, and nothing is
  // pushed or recorded while the system time is what applies.
  if (systemzeit) {
    const ModellzeitAnker a = modellzeitSystemzeitTakt();
    modellzeitFunken(a);
    return writeJSON(w, modellzeitGestellt{a, true});
  }
  // One deadline covers taking over the master's time and the setting that follows.
  base::WithCancel frist = base::withTimeout(r.context(), kModellzeitAnfrageFrist, s_.clock());
  // Taking over copies the master's reading into the own clock, and the given fields are then
  // applied on top. With uebernehmen and faktor 10, the master's second is kept and only the tempo
  // changes. Loading first matters because a failed read falls back to the own clock.
  if (k.uebernehmen) {
    modellzeitEigenLaden();
    modellzeitFolgen(frist.ctx);
  }
  // Also reached when only the master changed. The three fields are then empty, and the running
  // own time is sent to the devices, the new master included.
  const ModellzeitAnker a =
      modellzeitJetztStellen(frist.ctx, k.sekundeDesTages, k.faktor, k.laeuft);
  frist.cancel();
  modellzeitFunken(a);
  writeJSON(w, modellzeitGestellt{a, true});
}

}  // namespace talvor::server
