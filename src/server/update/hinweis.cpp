// The update hints: the store "update.json", its summary in every state answer, the marks the
// browsers set, the daily automatic check, and the routes of the update page.
#include <filesystem>

#include "base/format.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "safefile/safefile.h"
#include "server/antwort.h"
#include "server/firmware/katalog.h"
#include "server/update/update.h"
#include "server/zustand/zustand.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(updateHinweisAblage, TALVOR_FIELD(Version, "version"),
                   TALVOR_FIELD(Automatisch, "automatisch"),
                   TALVOR_FIELD(LetztePruefung, "letztePruefung", json::kOmitEmpty),
                   TALVOR_FIELD(Verfuegbar, "verfuegbar", json::kOmitEmpty),
                   TALVOR_FIELD(Kanal, "kanal", json::kOmitEmpty),
                   TALVOR_FIELD(Angekuendigt, "angekuendigt", json::kOmitEmpty),
                   TALVOR_FIELD(Gesehen, "gesehen", json::kOmitEmpty));
TALVOR_JSON_FIELDS(UpdateHinweisStand, TALVOR_FIELD(Verfuegbar, "verfuegbar", json::kOmitEmpty),
                   TALVOR_FIELD(Angekuendigt, "angekuendigt", json::kOmitEmpty),
                   TALVOR_FIELD(Gesehen, "gesehen", json::kOmitEmpty),
                   TALVOR_FIELD(Automatisch, "automatisch"));

namespace {

struct markeKoerper {
  std::string Marke;
  std::string Version;
};
TALVOR_JSON_DECLARE(markeKoerper);
TALVOR_JSON_FIELDS(markeKoerper, TALVOR_FIELD(Marke, "marke"), TALVOR_FIELD(Version, "version"));

struct einstellungKoerper {
  std::optional<bool> Automatisch;
};
TALVOR_JSON_DECLARE(einstellungKoerper);
TALVOR_JSON_FIELDS(einstellungKoerper, TALVOR_FIELD(Automatisch, "automatisch"));

constexpr std::string_view kEinstellungFehlt = "Die Update-Einstellung konnte nicht gespeichert werden.";

std::string antwortMit(bool geaendert, const UpdateHinweisStand& stand) {
  return geordnet().mit("ok", true).mit("geaendert", geaendert).mit("update", stand).fertig();
}

}  // namespace

std::string defaultUpdateHinweisPfad(const std::string& konfigOrdner) {
  if (base::trimSpace(konfigOrdner).empty()) return "";
  return (std::filesystem::path(konfigOrdner) / "update.json").string();
}

bool markeDeckt(std::string_view marke, std::string_view version) {
  const std::string_view m = base::trimSpace(marke);
  return !m.empty() && !fwVersionLess(m, version);
}

Update::Update(Server& s, std::string hinweisPfad, UpdateHaken haken)
    : s_(s), haken_(std::move(haken)), pfad_(std::move(hinweisPfad)) {}

Update::~Update() { stop(); }

void Update::stop() {
  StopUpdateAutomatik();
  laeufe_.stop();
}

void Update::ladenLocked() {
  if (geladen_) return;
  geladen_ = true;
  a_ = updateHinweisAblage{};
  if (pfad_.empty()) return;
  base::Result<std::string> text = safefile::ReadFile(pfad_);
  if (!text) return;
  updateHinweisAblage kopie;
  if (json::unmarshal(*text, kopie) && kopie.Version == 1) a_ = kopie;
}

base::Result<void> Update::schreibenLocked() {
  if (pfad_.empty()) return {};
  if (base::Result<void> ok = safefile::OrdnerAnlegen(std::filesystem::path(pfad_).parent_path()); !ok)
    return ok;
  base::Result<std::string> text = json::marshalIndent(a_, "", "  ");
  if (!text) return base::fail(text.error());
  return safefile::Write(pfad_, *text + "\n", 0600, ".update-*.json");
}

std::string Update::sichtbarLocked() {
  const std::string v(base::trimSpace(a_.Verfuegbar));
  if (v.empty() || a_.Kanal != bauUpdateKanal() || !fwVersionLess(installiert(), v)) return "";
  return v;
}

UpdateHinweisStand Update::standLocked() {
  ladenLocked();
  UpdateHinweisStand st;
  st.Verfuegbar = sichtbarLocked();
  if (!st.Verfuegbar.empty()) {
    st.Angekuendigt = markeDeckt(a_.Angekuendigt, st.Verfuegbar);
    st.Gesehen = markeDeckt(a_.Gesehen, st.Verfuegbar);
  }
  st.Automatisch = a_.Automatisch;
  return st;
}

UpdateHinweisStand Update::updateHinweisStand() {
  base::MutexLock l(hmu_);
  return standLocked();
}

bool Update::automatisch() {
  base::MutexLock l(hmu_);
  ladenLocked();
  return a_.Automatisch;
}

void Update::updateErgebnisMerken(const AppUpdateStand& st) {
  if (!st.Fehler.empty()) return;
  base::Result<void> ok;
  {
    base::MutexLock l(hmu_);
    ladenLocked();
    a_.LetztePruefung = base::formatRFC3339(s_.clock().now().utc());
    a_.Verfuegbar = st.Verfuegbar ? std::string(base::trimSpace(st.Neuste)) : "";
    a_.Kanal = st.Kanal;
    ok = schreibenLocked();
  }
  if (!ok) s_.prozessLog(base::sprintf("Update-Hinweis: %s nicht geschrieben: %v", pfad_, ok.error()));
}

base::Result<bool> Update::updateMarkeSetzen(std::string_view marke, std::string_view version) {
  const std::string v(base::trimSpace(version));
  base::MutexLock l(hmu_);
  ladenLocked();
  const std::string sichtbar = sichtbarLocked();
  if (sichtbar.empty() || sichtbar != v) return false;
  const updateHinweisAblage vorher = a_;
  if (!markeDeckt(a_.Angekuendigt, sichtbar)) a_.Angekuendigt = sichtbar;
  if (marke == "gesehen" && !markeDeckt(a_.Gesehen, sichtbar)) a_.Gesehen = sichtbar;
  if (a_ == vorher) return false;
  if (base::Result<void> ok = schreibenLocked(); !ok) return base::fail(ok.error());
  return true;
}

base::Result<bool> Update::updateAutomatischSetzen(bool an) {
  base::MutexLock l(hmu_);
  ladenLocked();
  if (a_.Automatisch == an) return false;
  a_.Automatisch = an;
  if (base::Result<void> ok = schreibenLocked(); !ok) {
    a_.Automatisch = !an;
    return base::fail(ok.error());
  }
  return true;
}

void Update::StartUpdateAutomatik() {
  if (automatikGestartet_.exchange(true)) return;
  automatik_.go([this](base::Context ctx) { updateAutomatikSchleife(ctx); });
}

void Update::StopUpdateAutomatik() { automatik_.stop(); }

void Update::updateAutomatikSchleife(const base::Context& ctx) {
  base::Duration warten = kUpdateErsteWartezeit;
  for (bool weiter = true; weiter;) {
    base::select(base::timeoutCase(s_.clock(), warten, [&] { updateAutomatikDurchgang(ctx); }),
                 base::recvCase(ctx.done(), [&] { weiter = false; }));
    warten = kUpdateTaeglich;
  }
}

bool Update::updateAutomatikDurchgang(const base::Context& ctx) {
  if (!automatisch()) return false;
  auto [pruefCtx, abbrechen] = base::withTimeout(ctx, kUpdatePruefFrist, s_.clock());
  const AppUpdateStand st = appUpdatePruefen(pruefCtx);
  abbrechen();
  if (!st.Fehler.empty())
    s_.prozessLog(base::sprintf("Update-Automatik: keine Auskunft (%s) — nächster Versuch in %v",
                                st.Fehler, kUpdateTaeglich));
  updateErgebnisMerken(st);
  return true;
}

void Update::zustandErgaenzen(Zustand& zustand) {
  // The store has a lock of its own, so it is asked before the central lock is taken.
  zustand.vorab.push_back([this](StateResponse& st) {
    base::Result<std::string> j = json::marshal(updateHinweisStand());
    if (j) st.update = json::Raw(std::move(*j));
  });
}

void Update::handleAppUpdate(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  auto [ctx, abbrechen] = base::withTimeout(r.context(), kUpdatePruefFrist, s_.clock());
  const AppUpdateStand st = appUpdatePruefen(ctx);
  abbrechen();
  updateErgebnisMerken(st);
  writeJSON(w, st);
}

void Update::handleUpdateMarke(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  markeKoerper k;
  if (!koerperLesen(w, r, k, kUpdateKoerperMax)) return;
  if (k.Marke != "angekuendigt" && k.Marke != "gesehen")
    return textAntwort(w, 400, "Unbekannte Marke für den Update-Hinweis.");
  base::Result<bool> geaendert = updateMarkeSetzen(k.Marke, k.Version);
  if (!geaendert)
    s_.prozessLog(base::sprintf("Update-Hinweis: Marke nicht gespeichert: %v", geaendert.error()));
  writeJSONKodiert(w, 200, antwortMit(geaendert ? *geaendert : true, updateHinweisStand()));
}

void Update::handleUpdateEinstellung(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  einstellungKoerper k;
  if (!koerperLesen(w, r, k, kUpdateKoerperMax)) return;
  if (!k.Automatisch) return textAntwort(w, 400, "Feld „automatisch“ fehlt.");
  base::Result<bool> geaendert = updateAutomatischSetzen(*k.Automatisch);
  if (!geaendert) {
    s_.prozessLog(base::sprintf("Update-Einstellung nicht gespeichert: %v", geaendert.error()));
    return textAntwort(w, 500, kEinstellungFehlt);
  }
  writeJSONKodiert(w, 200, antwortMit(*geaendert, updateHinweisStand()));
}

void Update::registerRoutes(http::ServeMux& mux) {
  auto bind = [this](void (Update::*h)(http::ResponseWriter&, http::Request&)) {
    return [this, h](http::ResponseWriter& w, http::Request& r) { (this->*h)(w, r); };
  };
  mux.handle("/api/update", bind(&Update::handleAppUpdate));
  mux.handle("/api/update/marke", bind(&Update::handleUpdateMarke));
  mux.handle("/api/update/einstellung", bind(&Update::handleUpdateEinstellung));
  mux.handle("/api/update/install", bind(&Update::handleAppUpdateInstall));
}

}  // namespace talvor::server
