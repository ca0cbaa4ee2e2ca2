#include "server/projekt/api.h"
#include "server/sicherung/sicherung.h"
#include "server/zubehoer/zubehoer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/http/multipart.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "base/time.h"
#include "gleisgeometrie/planwerte.h"
#include "project/container.h"
#include "project/datei.h"
#include "project/fahrzeug.h"
#include "project/normalize.h"
#include "project/ordner.h"
#include "project/zug.h"
#include "server/analog/analog.h"
#include "server/antwort.h"
#include "server/decoder/decoder.h"
#include "server/lokdb/lokdb.h"
#include "server/lokdb/sync.h"
#include "server/fahren/modus.h"
#include "server/follower/follower.h"
#include "server/lok/lok.h"
#include "server/modellzeit/modellzeit.h"
#include "server/projekt/api_intern.h"
#include "server/projekt/lauf.h"
#include "server/projekt/lok_adressen.h"
#include "server/projekt/workspace.h"
#include "server/server.h"
#include "server/sirdal/betrieb.h"
#include "server/staende/arbeiter.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/zugriff/sitzung.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {

TALVOR_JSON_DECLARE(projectFileInfo);
TALVOR_JSON_FIELDS(projectFileInfo, TALVOR_FIELD(Name, "name"), TALVOR_FIELD(Path, "path"),
                   TALVOR_FIELD(Size, "size"), TALVOR_FIELD(Modified, "modified"),
                   TALVOR_FIELD(Current, "current"),
                   TALVOR_FIELD(Folder, "folder", json::kOmitEmpty));

// Request and answer records of the routes; a named namespace, so the half of each codec that
// goes unused stays unnoticed.
namespace projekt_api_detail {

struct ListeAntwort {
  std::string dir;
  std::string currentPath;
  bool inWorkspace = false;
  json::List<projectFileInfo> files = json::List<projectFileInfo>::makeEmpty();
};
TALVOR_JSON_DECLARE(ListeAntwort);
TALVOR_JSON_FIELDS(ListeAntwort, TALVOR_FIELD(dir, "dir"), TALVOR_FIELD(currentPath, "currentPath"),
                   TALVOR_FIELD(inWorkspace, "inWorkspace"), TALVOR_FIELD(files, "files"));

struct DirAnfrage {
  std::string dir;
};
TALVOR_JSON_DECLARE(DirAnfrage);
TALVOR_JSON_FIELDS(DirAnfrage, TALVOR_FIELD(dir, "dir"));

struct DirAntwort {
  bool ok = true;
  std::string dir;
};
TALVOR_JSON_DECLARE(DirAntwort);
TALVOR_JSON_FIELDS(DirAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(dir, "dir"));

struct Ziel {
  std::string name;
  bool belegt = false;
  std::string vorschlag;
};
TALVOR_JSON_DECLARE(Ziel);
TALVOR_JSON_FIELDS(Ziel, TALVOR_FIELD(name, "name"), TALVOR_FIELD(belegt, "belegt"),
                   TALVOR_FIELD(vorschlag, "vorschlag"));

struct PruefAntwort {
  bool ok = true;
  project::Summary summary;
  Ziel ziel;
};
TALVOR_JSON_DECLARE(PruefAntwort);
TALVOR_JSON_FIELDS(PruefAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(summary, "summary"),
                   TALVOR_FIELD(ziel, "ziel"));

TALVOR_JSON_FIELDS(OkAntwort, TALVOR_FIELD(ok, "ok"));
TALVOR_JSON_FIELDS(PfadAnfrage, TALVOR_FIELD(path, "path"));
TALVOR_JSON_FIELDS(ProjektAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(project, "project"),
                   TALVOR_FIELD(path, "path"));

// The save's answer: ProjektAntwort and the warnings on readdressed locomotives.
struct SpeicherAntwort {
  bool ok = true;
  project::File project;
  std::string path;
  json::List<satz::Satz> warnungen;
};
TALVOR_JSON_DECLARE(SpeicherAntwort);
TALVOR_JSON_FIELDS(SpeicherAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(project, "project"),
                   TALVOR_FIELD(path, "path"), TALVOR_FIELD(warnungen, "warnungen", json::kOmitEmpty));
TALVOR_JSON_FIELDS(ProjektOrtAntwort, TALVOR_FIELD(project, "project"), TALVOR_FIELD(path, "path"));

bool simVerlassen(Server& s, http::ResponseWriter& w, std::string_view grund) {
  StaendeNachbarn& nachbarn = s.staende().nachbarn;
  if (!nachbarn.simVorProjektwechsel) return true;
  if (base::Result<void> ok = nachbarn.simVorProjektwechsel(grund); !ok) {
    writeJSONError(w, 409, "sim_aktiv", ok.error().message());
    return false;
  }
  return true;
}

std::optional<std::string> arbeitsPfad(Server& s, http::ResponseWriter& w, http::Request& r) {
  PfadAnfrage anfrage;
  if (!koerperLesen(w, r, anfrage, kKleinerKoerper)) return std::nullopt;
  std::string dir;
  {
    base::MutexLock lock(s.mu);
    dir = s.workspaceDir;
  }
  base::Result<std::string> pfad = resolveWorkspacePath(dir, anfrage.path);
  if (!pfad) {
    writeJSONError(w, 400, "bad_path", "Diese Datei liegt nicht im Projekte-Ordner.");
    return std::nullopt;
  }
  return *pfad;
}

}  // namespace projekt_api_detail

using namespace projekt_api_detail;

namespace {

struct eintragStand {
  bool ok = false;
  bool ordner = false;
  int64_t size = 0;
  base::Time modified;
};

eintragStand statVon(const std::string& pfad) {
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0) return {};
  return {true, S_ISDIR(st.st_mode), static_cast<int64_t>(st.st_size),
          base::Time::fromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

std::string zeitText(base::Time t) { return base::formatRFC3339(t.local()); }

std::vector<std::string> eintraegeSortiert(const std::string& ordner) {
  std::vector<std::string> namen;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(ordner, ec), ende; !ec && it != ende;
       it.increment(ec))
    namen.push_back(it->path().filename().string());
  if (ec) return {};
  std::sort(namen.begin(), namen.end());
  return namen;
}

std::string verbinden(const std::string& ordner, const std::string& name) {
  return (std::filesystem::path(ordner) / name).string();
}

}  // namespace

ordnerStand folderStand(const std::string& folder) {
  ordnerStand stand;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return stand;
  std::optional<base::Time> juengste;
  for (std::filesystem::directory_iterator ende; !ec && it != ende; it.increment(ec)) {
    const eintragStand e = statVon(it->path().string());
    if (!e.ok || e.ordner) continue;
    stand.size += e.size;
    if (!juengste || *juengste < e.modified) juengste = e.modified;
  }
  if (juengste) stand.modified = zeitText(*juengste);
  return stand;
}

base::Result<projektUpload> projektUploadLesen(http::Request& r) {
  base::Result<std::string> body = r.body(kProjektKoerper);
  if (!body) return base::fail(body.error());
  const std::string typ = r.header.get("Content-Type");
  if (!typ.starts_with("multipart/form-data")) return projektUpload{std::move(*body), {}};
  base::Result<std::map<std::string, http::FormTeil>> form =
      http::MultipartUebernehmen(typ, std::move(*body), "file");
  if (!form) return base::fail(form.error());
  auto datei = form->find("file");
  if (datei == form->end()) return base::fail("keine Datei „file“ im Formular");
  projektUpload upload{std::move(datei->second.daten), {}};
  for (auto& [name, teil] : *form)
    if (name != "file") upload.felder.emplace(name, std::move(teil.daten));
  return upload;
}

base::Result<std::string> readProjectUpload(http::Request& r) {
  base::Result<projektUpload> upload = projektUploadLesen(r);
  if (!upload) return base::fail(upload.error());
  return std::move(upload->datei);
}

ProjektApi::ProjektApi(Server& s)
    : s_(s),
      ladeMeldungen_(project::LadeMeldungenAnmelden(
          [&s](const std::string& meldung) { s.logf("%s", meldung); })) {}

ProjektApi::~ProjektApi() { project::LadeMeldungenAbmelden(ladeMeldungen_); }

void ProjektApi::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/project/list",
             [this](http::ResponseWriter& w, http::Request& r) { handleProjectList(w, r); });
  mux.handle("/api/project/workspace",
             [this](http::ResponseWriter& w, http::Request& r) { handleProjectWorkspace(w, r); });
  mux.handle("/api/project/inspect",
             [this](http::ResponseWriter& w, http::Request& r) { handleProjectInspect(w, r); });
  mux.handle("/api/project/delete",
             [this](http::ResponseWriter& w, http::Request& r) { handleProjectDelete(w, r); });
  mux.handle("/api/project/open",
             [this](http::ResponseWriter& w, http::Request& r) { handleProjectOpen(w, r); });
  mux.handle("/api/project/save",
             [this](http::ResponseWriter& w, http::Request& r) { handleProjectSave(w, r); });
  mux.handle("/api/project/export",
             [this](http::ResponseWriter& w, http::Request& r) { handleProjectExport(w, r); });
  mux.handle("/api/project/saveas",
             [this](http::ResponseWriter& w, http::Request& r) { handleProjectSaveAs(w, r); });
  mux.handle("/api/project/rename",
             [this](http::ResponseWriter& w, http::Request& r) { handleProjectRename(w, r); });
  mux.handle("/api/project/convert",
             [this](http::ResponseWriter& w, http::Request& r) { handleProjectConvert(w, r); });
  mux.handle("/api/project/load",
             [this](http::ResponseWriter& w, http::Request& r) { handleProjectLoad(w, r); });
  mux.handle("/api/project/new",
             [this](http::ResponseWriter& w, http::Request& r) { handleProjectNew(w, r); });
  mux.handle("/api/project/import",
             [this](http::ResponseWriter& w, http::Request& r) { handleProjectImport(w, r); });
}

void ProjektApi::handleProjectList(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  ListeAntwort a;
  {
    base::MutexLock lock(s_.mu);
    a.dir = s_.workspaceDir;
    a.currentPath = s_.projectPath;
  }
  const std::string ort = project::pfadSauber(a.currentPath);
  const std::vector<std::string> namen = eintraegeSortiert(a.dir);
  std::vector<std::string> ordnerNamen;
  for (const std::string& name : namen) {
    const std::string pfad = verbinden(a.dir, name);
    if (!project::IsProjectFolder(pfad)) continue;
    const ordnerStand st = folderStand(pfad);
    a.files.push_back(
        projectFileInfo{name, pfad, st.size, st.modified, project::pfadSauber(pfad) == ort, true});
    ordnerNamen.push_back(name);
  }
  for (const std::string& name : namen) {
    const std::string pfad = verbinden(a.dir, name);
    if (!project::istContainerName(name) || isProjektOrdner(pfad)) continue;
    const std::string kurz(project::ohneContainerEndung(name));
    if (std::find(ordnerNamen.begin(), ordnerNamen.end(), kurz) != ordnerNamen.end()) continue;
    projectFileInfo info{kurz, pfad, 0, "", project::pfadSauber(pfad) == ort, false};
    if (const eintragStand e = statVon(pfad); e.ok) {
      info.Size = e.size;
      info.Modified = zeitText(e.modified);
    }
    a.files.push_back(std::move(info));
  }
  a.inWorkspace = isInsideDir(a.dir, a.currentPath);
  writeJSON(w, a);
}

void ProjektApi::handleProjectWorkspace(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  DirAnfrage anfrage;
  if (!koerperLesen(w, r, anfrage, kKleinerKoerper)) return;
  const std::string dir(base::trimSpace(anfrage.dir));
  if (dir.empty()) return writeJSONError(w, 400, "no_dir", "Bitte einen Ordner angeben.");
  // The system calls would cut the path at a NUL and use the folder above.
  if (base::hatSteuerzeichen(dir))
    return writeJSONError(w, 400, "bad_dir",
                          "Ordner nicht nutzbar: der Pfad enthält Steuerzeichen.");
  std::error_code ec;
  // New folders get the usual mode under the umask; an existing folder keeps its own.
  std::filesystem::create_directories(dir, ec);
  if (ec || !isProjektOrdner(dir))
    return writeJSONError(
        w, 400, "bad_dir",
        "Ordner nicht nutzbar: " + (ec ? ec.message() : std::string("kein Ordner: ") + dir));
  std::string einstellung, ort;
  {
    base::MutexLock lock(s_.mu);
    s_.workspaceDir = dir;
    einstellung = s_.workspaceConfigPath;
    ort = s_.projectPath;
  }
  if (base::Result<void> ok = saveWorkspaceConfig(einstellung, dir, ort); !ok)
    s_.logf("Workspace-Ordner nicht gespeichert: %v", ok.error());
  s_.logf("Projekte-Ordner geändert: %s", dir);
  writeJSON(w, DirAntwort{true, dir});
}

void ProjektApi::handleProjectInspect(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  base::Result<std::string> bytes = readProjectUpload(r);
  if (koerperZuGross(w, bytes)) return;
  if (!bytes)
    return textAntwort(w, 400,
                       "Projektdatei fehlt oder ist nicht lesbar: " + bytes.error().message());
  base::Result<project::File> f = project::Decode(*bytes);
  if (!f) return textAntwort(w, 400, f.error().message());
  project::Normalize(*f, s_.appVersion, s_.clock().now());
  std::string dir;
  {
    base::MutexLock lock(s_.mu);
    dir = s_.workspaceDir;
  }
  PruefAntwort a;
  a.summary = project::BuildSummary(&*f);
  a.ziel.name = a.summary.Name;
  a.ziel.belegt = workspaceNameBelegt(dir, a.ziel.name);
  a.ziel.vorschlag = workspaceFreierName(dir, a.ziel.name, s_.clock().now().local());
  writeJSON(w, a);
}

void ProjektApi::handleProjectDelete(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  const std::optional<std::string> pfad = arbeitsPfad(s_, w, r);
  if (!pfad) return;
  std::string ort;
  {
    base::MutexLock lock(s_.mu);
    ort = s_.projectPath;
  }
  // Also a folder that holds the open project somewhere inside.
  if (gleicherOrt(*pfad, ort) || isInsideDir(*pfad, ort))
    return writeJSONError(w, 409, "is_current",
                          "Das gerade geöffnete Projekt kann nicht gelöscht werden.");
  // Only what is a layout goes: a folder holding "anlage.json", or a container file. A folder
  // that merely carries the container's name, or anything else, stays.
  const base::Result<project::Art> art = project::pfadArt(*pfad);
  if (!art)
    return writeJSONError(w, 500, "delete_failed", "Konnte nicht löschen: " + art.error().message());
  const bool ordner = *art == project::Art::kOrdner;
  if ((ordner && !project::IsProjectFolder(*pfad)) || *art == project::Art::kAnderes)
    return writeJSONError(w, 400, "bad_path", "Diese Datei liegt nicht im Projekte-Ordner.");
  const base::Result<void> weg = ordner ? project::baumEntfernen(*pfad) : project::entfernen(*pfad);
  if (!weg)
    return writeJSONError(w, 500, "delete_failed", "Konnte nicht löschen: " + weg.error().message());
  if (ordner) {
    s_.logf("Projektordner gelöscht: %s", *pfad);
  } else {
    (void)project::entfernen(*pfad + ".bak");  // a missing backup is no failure
    s_.logf("Projektdatei gelöscht: %s", *pfad);
  }
  writeJSON(w, OkAntwort{});
}

void ProjektApi::handleProjectOpen(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  const Taetigkeit taetigkeit(s_, "Öffnet ein Projekt");
  // The path is judged first: a refused one leaves the dry run and the snapshots alone.
  const std::optional<std::string> pfad = arbeitsPfad(s_, w, r);
  if (!pfad) return;
  if (!simVerlassen(s_, w, "Projekt öffnen")) return;
  s_.staende().staendeBeiGelegenheit("vor dem Öffnen einer anderen Anlage");
  s_.sicherung().sicherungBeiGelegenheit("vor dem Öffnen einer anderen Anlage");
  base::Result<project::File> geladen = project::Load(*pfad);
  // The open project stays when the chosen one cannot be read.
  if (!geladen)
    return writeJSONError(w, 400, "load_failed",
                          "Projekt konnte nicht geladen werden: " + geladen.error().message());
  project::Normalize(*geladen, s_.appVersion, s_.clock().now());
  *geladen = oeffnenBilderUebernehmen(std::move(*geladen), *pfad);
  s_.projektLauf().projektAktivieren(*geladen, *pfad, "Projekt öffnen");
  s_.logf("Projekt geöffnet: %s", *pfad);
  writeJSON(w, ProjektAntwort{true, std::move(*geladen), *pfad});
}

ProjektApi::GuardVerbrauch ProjektApi::mergeLocked(project::File& neu, bool admin, bool simGeraet) {
  // Only an administrator's save outside the dry run changes the configured interfaces.
  if (!admin) neu.Interfaces = s_.project.Interfaces;
  if (simGeraet || s_.simOn) {
    s_.logf(
        "Voll-Save im Trockenbetrieb bzw. mit virtuellen Sim-Geräten — Geräteliste des Sirdal "
        "behalten.");
    neu.Interfaces = s_.project.Interfaces;
  }
  // The server owns these while the layout runs; the browser's copies may be stale.
  neu.TrackPlan = s_.project.TrackPlan;
  neu.TurnoutPos = s_.project.TurnoutPos.empty() ? project::LagenKarte() : s_.project.TurnoutPos;
  neu.Stations = s_.project.Stations;
  neu.Pins = s_.project.Pins;
  neu.Logbuch = s_.project.Logbuch;
  neu.Sections = s_.project.Sections;
  neu.GeraeteReihenfolge = s_.project.GeraeteReihenfolge;
  neu.Eingelernt = s_.project.Eingelernt;
  // The lambdas see the lists through references taken under the lock.
  const std::vector<project::Loco>& alteLoks = s_.project.Locos;
  auto alteLok = [&](const std::string& id) -> const project::Loco* {
    for (const project::Loco& l : alteLoks)
      if (l.ID == id) return &l;
    return nullptr;
  };
  auto neueLok = [&](const std::string& id) -> project::Loco* {
    for (project::Loco& l : neu.Locos)
      if (l.ID == id) return &l;
    return nullptr;
  };
  // Train positions follow the layout, not the browser; a turned lead locomotive brings the
  // orientation into line once this save is installed.
  for (project::Train& t : neu.Trains) {
    auto it = std::find_if(s_.project.Trains.begin(), s_.project.Trains.end(),
                           [&](const project::Train& a) { return a.ID == t.ID; });
    if (it == s_.project.Trains.end()) continue;
    if (it->Placement)
      t.Placement = s_.follower().umgedrehteLokVormerken(&*it, &t, *it->Placement);
    else
      t.Placement.reset();
  }
  for (project::Loco& l : neu.Locos) {
    const project::Loco* alt = alteLok(l.ID);
    if (!alt) continue;
    l.SpeedCurve = alt->SpeedCurve;
    l.MfxConfig = project::mfxKatalogBeiUIDWechsel(alt->MfxConfig, alt->DecoderUID, l.DecoderUID);
  }
  GuardVerbrauch verbrauch;
  // A length the calibration run measured wins over the browser's value.
  for (const auto& [id, gemessen] : s_.einmessGuard) {
    project::Loco* l = neueLok(id);
    if (!l) continue;
    if (gemessen.LengthCm > 0 && std::fabs(gemessen.LengthCm - l->LengthCm) > 0.05)
      l->LengthCm = gemessen.LengthCm;
    verbrauch.einmess.push_back(id);
  }
  fahrzeugFelderSchuetzenLocked(neu, verbrauch);
  // A locomotive created on the server that this browser did not know yet stays.
  for (const auto& [id, _] : s_.scanNewLocoGuard) {
    verbrauch.scan.push_back(id);
    if (neueLok(id)) continue;
    if (const project::Loco* alt = alteLok(id)) neu.Locos.push_back(*alt);
  }
  // Each interface keeps its address-counting option: only the counting switch changes it.
  [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    s_.zubehoer().zaehlungSchuetzenLocked(neu);
  }();
  // A locomotive deleted on the server does not come back with a stale browser copy.
  size_t behalten = 0;
  for (size_t i = 0; i < neu.Locos.size(); ++i) {
    if (s_.locoTombstones.contains(neu.Locos[i].ID)) continue;
    if (behalten != i) neu.Locos[behalten] = std::move(neu.Locos[i]);
    ++behalten;
  }
  neu.Locos.resize(behalten);
  project::ZugLaengenAbleiten(&neu);
  neu.Project.Modified = base::formatRFC3339(s_.clock().now().local());
  // The locomotive area remembers the RailCom sender addresses before the save here, for its
  // report after it, when it exists.
  neu.Bilder = s_.project.Bilder;
  return verbrauch;
}

void ProjektApi::fahrzeugFelderSchuetzenLocked(project::File& neu, GuardVerbrauch& verbrauch) {
  // The analog and decoder parts name the central lock through their own server references.
  [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.analog().analogLoksOrdnenLocked(neu);
    verbrauch.cvUebernahme = s_.decoder().cvUebernahmeSchuetzenLocked(neu);
    s_.lokdb().sync().lokSyncSchuetzenLocked(neu, s_.clock().now());
  }();
  // A sync pass follows the save; a signal already waiting serves this one too.
  s_.lokdb().sync().anstossen(false);
}

namespace {

// A refusal of a project save: the code of its answer and the text the dedicated route gives.
struct speicherAbsage {
  std::string code;
  std::string text;
};

// The most an id or a name of a vehicle or train may have (bytes).
constexpr size_t kIdHoechstens = 200;
constexpr size_t kFahrzeugNameHoechstens = 200;

// Ids and names of one list of the save: an id twice is refused (a lookup by id finds only the
// first); an id or name new or changed against the open project must be usable as a key (no
// control character, no path step) and fit its bound. `was` is "Lok", "Wagen", "Zug".
template <class T>
std::optional<speicherAbsage> listePruefen(const json::List<T>& alt, const json::List<T>& neu,
                                           std::string_view was) {
  std::set<std::string_view> ids;
  for (const T& o : neu) {
    if (!ids.insert(o.ID).second)
      return speicherAbsage{"bad_id", base::sprintf("%s-ID %q kommt zweimal vor.", was, o.ID)};
    const T* vorher = nullptr;
    for (const T& a : alt)
      if (a.ID == o.ID) vorher = &a;
    if (!vorher) {
      const bool pfadSchritt = o.ID.find('/') != std::string::npos ||
                               o.ID.find('\\') != std::string::npos || o.ID == "." || o.ID == "..";
      if (steuerzeichenFehler(o.ID) || pfadSchritt || o.ID.size() > kIdHoechstens)
        return speicherAbsage{
            "bad_id",
            base::sprintf("Ungültige %s-ID %q — erlaubt sind höchstens %d Zeichen ohne "
                          "Steuerzeichen, „/“ und „\\“.",
                          was, o.ID.size() > 64 ? o.ID.substr(0, 64) + "…" : o.ID, kIdHoechstens)};
    }
    if (vorher && vorher->Name == o.Name) continue;
    if (std::optional<std::string> f = steuerzeichenFehler(o.Name))
      return speicherAbsage{"bad_name", *f};
    if (o.Name.size() > kFahrzeugNameHoechstens)
      return speicherAbsage{
          "bad_name",
          base::sprintf("Der Name darf höchstens %d Zeichen lang sein.", kFahrzeugNameHoechstens)};
  }
  return std::nullopt;
}

// The rules of the dedicated routes for the data a save brings in anew (what the open project
// holds already stays, even when older rules let it in): interfaces' ids, addresses and names
// (only an administrator's save outside the dry run changes them), the model-time master, and
// the block ids of trains new to the layout and of the automation's block list.
std::optional<speicherAbsage> speicherPruefen(const project::File& alt, const project::File& neu,
                                              bool itfsPruefen) {
  auto altItf = [&](const std::string& id) -> const project::Interface* {
    for (const project::Interface& i : alt.Interfaces)
      if (i.ID == id) return &i;
    return nullptr;
  };
  if (std::optional<speicherAbsage> a = listePruefen(alt.Locos, neu.Locos, "Lok")) return a;
  if (std::optional<speicherAbsage> a = listePruefen(alt.Wagons, neu.Wagons, "Wagen")) return a;
  if (std::optional<speicherAbsage> a = listePruefen(alt.Trains, neu.Trains, "Zug")) return a;
  if (itfsPruefen) {
    std::set<std::string_view> itfIDs;
    for (const project::Interface& i : neu.Interfaces) {
      if (!itfIDs.insert(i.ID).second)
        return speicherAbsage{"bad_interface",
                              base::sprintf("Interface-ID %q kommt zweimal vor.", i.ID)};
      if (i.DeviceID < 0)
        return speicherAbsage{
            "bad_interface", base::sprintf("Ungültige Geräteart %d von „%s“.", i.DeviceID, i.Name)};
      const project::Interface* vorher = altItf(i.ID);
      if (!vorher)
        if (std::optional<std::string> f = interfaceIDFehler(i.ID))
          return speicherAbsage{"bad_interface", *f};
      if (!vorher || vorher->Host != i.Host || vorher->DeviceID != i.DeviceID)
        if (std::optional<std::string> f = geraeteAdresseFehler(i.Host, i.DeviceID))
          return speicherAbsage{"bad_interface", *f};
      if (!vorher || vorher->Name != i.Name)
        if (std::optional<std::string> f = steuerzeichenFehler(i.Name))
          return speicherAbsage{"bad_name", *f};
    }
  }
  // As the track plan route refuses it; a plan the open project holds already stays.
  if (!(neu.TrackPlan.Model == alt.TrackPlan.Model))
    if (std::optional<std::string> f = gleisgeometrie::PlanWerteFehler(neu.TrackPlan.Model))
      return speicherAbsage{"bad_trackplan", "Gleisbild nicht gespeichert: " + *f};
  const std::string_view master = base::trimSpace(neu.ModelTime.Master);
  if (master != base::trimSpace(alt.ModelTime.Master))
    if (std::optional<std::string> f =
            modellzeitMasterFehler(master, itfsPruefen ? neu.Interfaces : alt.Interfaces))
      return speicherAbsage{"bad_master", *f};
  auto block = [](std::string_view id) -> std::optional<speicherAbsage> {
    if (std::optional<std::string> f = blockIDFehler(id)) return speicherAbsage{"bad_block", *f};
    return std::nullopt;
  };
  for (const project::Train& t : neu.Trains) {
    // A train the open project has keeps the server's placement (the save's merge).
    if (!t.Placement || std::any_of(alt.Trains.begin(), alt.Trains.end(),
                                    [&](const project::Train& a) { return a.ID == t.ID; }))
      continue;
    for (const std::string* id :
         {&t.Placement->BlockID, &t.Placement->HomeBlockID, &t.Placement->FromBlock})
      if (std::optional<speicherAbsage> a = block(*id)) return a;
  }
  for (const std::string& id : neu.Automation.Blocks) {
    if (std::find(alt.Automation.Blocks.begin(), alt.Automation.Blocks.end(), id) !=
        alt.Automation.Blocks.end())
      continue;
    if (std::optional<speicherAbsage> a = block(id)) return a;
  }
  return std::nullopt;
}

}  // namespace

void ProjektApi::handleProjectSave(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  const Taetigkeit taetigkeit(s_, "Speichert das Projekt");
  const EinzelUpload einzeln(grosserUpload_);
  if (!einzeln.frei()) return writeJSONError(w, 409, "upload_laeuft", kProjektUploadLaeuftText);

  project::File neu;
  if (!koerperLesen(w, r, neu, kProjektKoerper)) return;
  // The name becomes file names later (the dry run's copy, exports): refused before it is kept.
  if (!nameAnnehmbar(w, base::trimSpace(neu.Project.Name))) return;
  bool simGeraet = false;
  for (const project::Interface& itf : neu.Interfaces)
    if (itf.ID.starts_with("if_sim_")) {
      simGeraet = true;
      break;
    }
  for (project::Train& t : neu.Trains) {
    t.AltKurve.reset();
    t.AltEinlernen.reset();
  }
  project::Normalize(neu, s_.appVersion, s_.clock().now());
  const bool bestaetigt = r.query().get("force") == "1";
  // An administrator's save comes from a browser session with "admin", as the session guard
  // attached it; the status window's requests (admin token) carry no session and count as not
  // an administrator's, whatever cookie they bring.
  const std::optional<BrowserSession> sitzung = currentBrowserSession(r);
  const bool admin = sitzung && sitzung->capabilities.admin;

  std::optional<base::Result<project::Schreibauftrag>> auftrag;
  std::optional<std::pair<size_t, size_t>> leer;  // the open project's loco and interface counts
  std::string pfad;
  project::File kopie;
  std::map<std::string, int64_t> senderVorher;
  std::optional<lokAdressFehler> adressFehler;
  std::optional<speicherAbsage> absage;
  std::vector<satz::Satz> warnungen;
  {
    base::MutexLock lock(s_.mu);
    senderVorher = senderAdressenVon(s_.project);
    // The merge keeps the open project's interfaces for any other save.
    absage = speicherPruefen(s_.project, neu, admin && !simGeraet && !s_.simOn);
    adressFehler = absage ? std::nullopt : lokAdressePruefen(s_.project, neu);
    if (absage || adressFehler) {
      // Refused before anything is merged or written.
    } else if (!bestaetigt && neu.Locos.empty() && neu.Interfaces.empty() &&
        (!s_.project.Locos.empty() || !s_.project.Interfaces.empty())) {
      leer = {s_.project.Locos.size(), s_.project.Interfaces.size()};
    } else {
      const GuardVerbrauch verbrauch = mergeLocked(neu, admin, simGeraet);
      warnungen = lokAdressenDoppelt(s_.project, neu, standardFahrInterface(s_));
      // The drive modes of trains this save removes go with them.
      fahrModusBereinigen(neu);
      pfad = s_.projectPath.empty() ? project::DefaultPath() : s_.projectPath;
      auftrag = project::Vorbereiten(s_.ortLocked(), neu);
      // The guards are spent only by a save that goes ahead: a refused one leaves them for the
      // next.
      if (*auftrag) {
        for (const std::string& id : verbrauch.einmess) s_.einmessGuard.erase(id);
        for (const std::string& id : verbrauch.scan) s_.scanNewLocoGuard.erase(id);
        [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
          s_.decoder().cvUebernahmeVerbrauchtLocked(verbrauch.cvUebernahme);
        }();
        s_.project = std::move(neu);
        s_.projektLauf().zentralGehalten();
        s_.projektLauf().projektErsetztLocked();
        s_.treiber().syncInterfaceRuntimeLocked();
        kopie = s_.project;
      }
    }
  }
  if (absage) return writeJSONError(w, 400, absage->code, absage->text);
  if (adressFehler)
    return writeJSONKodiert(w, 400,
                            geordnet()
                                .mit("ok", false)
                                .mit("code", std::string("lok_adresse"))
                                .mit("message", adressFehler->satz.Text)
                                .mit("lok", adressFehler->lokID)
                                .mit("feld", std::string("address"))
                                .mit("satz", adressFehler->satz)
                                .fertig());
  if (leer) {
    s_.logf(
        "Leersave abgewiesen: 0 Loks/0 Schnittstellen über bestehendem Projekt (%d Loks, %d "
        "Schnittstellen).",
        leer->first, leer->second);
    return writeJSONError(w, 409, "empty_overwrite",
                          "Speichern abgebrochen: Das würde alle Loks und Schnittstellen "
                          "löschen. Wenn das wirklich gewollt ist, bitte erneut bestätigen.");
  }
  if (!*auftrag) return textAntwort(w, 500, auftrag->error().message());
  const base::Result<void> geschrieben = s_.projektLauf().vollSaveSchreiben(**auftrag, pfad);
  // Double RailCom numbers and addresses are reported, and locomotives that left a consist
  // stopped (also after a failed write).
  s_.lok().rcAdressenDoppeltMelden(kopie.Locos, kopie.Trains);
  s_.lok().lokAdressenDoppeltMelden();
  s_.lok().senderNachSpeichernAnsprechen(senderVorher, &kopie);
  s_.lok().traktionNachSpeichernStarten();
  // The engine drops the automatic states of removed trains (also after a failed write: the
  // open project has lost them).
  s_.fahrmodi().fahrModusSaatPosten("Speichern");
  if (!geschrieben) return textAntwort(w, 500, geschrieben.error().message());
  writeJSON(w, SpeicherAntwort{true, std::move(kopie), pfad, std::move(warnungen)});
}

}  // namespace talvor::server
