// Reloading the open project from disk, making a new layout and importing a project file.
//
// Each replaces the open project in the two halves of every switch. New and import write their
// file while holding the central lock, so no other save can slip in between the write and the
// switch; the reload reads the file before taking the lock. The portal is asked outside it.
#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "base/thread_annotations.h"
#include "gleisgeometrie/planwerte.h"
#include "project/bilder.h"
#include "project/container.h"
#include "project/normalize.h"
#include "server/antwort.h"
#include "server/bus/bus.h"
#include "server/lok/lok.h"
#include "server/projekt/api.h"
#include "server/projekt/api_intern.h"
#include "server/projekt/lauf.h"
#include "server/server.h"
#include "server/sicherung/sicherung.h"
#include "server/staende/arbeiter.h"
#include "server/projekt/workspace.h"

namespace talvor::server {

// An empty hint is left out of the JSON, while both flags are written even when false, so a client
// can read them without checking for presence.
TALVOR_JSON_FIELDS(anlegenSicherung, TALVOR_FIELD(Eingerichtet, "eingerichtet"),
                   TALVOR_FIELD(Gesichert, "gesichert"),
                   TALVOR_FIELD(Hinweis, "hinweis", json::kOmitEmpty));

namespace projekt_api_detail {

// The backup flag has three states, and handleProjectNew treats each differently: true asks the
// portal, false writes a section into the project that switches the backup off, and blank does
// neither.
struct NeuAnfrage {
  std::string name;
  std::string gauge;
  std::optional<bool> sicherung;
};
TALVOR_JSON_DECLARE(NeuAnfrage);
TALVOR_JSON_FIELDS(NeuAnfrage, TALVOR_FIELD(name, "name"), TALVOR_FIELD(gauge, "gauge"),
                   TALVOR_FIELD(sicherung, "sicherung"));

// The path is where the layout was really written, which for a blank name is the place of the
// layout open before. The backup part is missing when no backup was asked for or none could be
// offered.
struct NeuAntwort {
  project::File project;
  std::string path;
  std::optional<anlegenSicherung> sicherung;
};
TALVOR_JSON_DECLARE(NeuAntwort);
TALVOR_JSON_FIELDS(NeuAntwort, TALVOR_FIELD(project, "project"), TALVOR_FIELD(path, "path"),
                   TALVOR_FIELD(sicherung, "sicherung", json::kOmitEmpty));

// The section a new layout gets when it is not to be backed up online.
struct SicherungAus {
  // The default carries the meaning: a plain SicherungAus{} is written as {"aus": true}.
  bool aus = true;
};
TALVOR_JSON_DECLARE(SicherungAus);
TALVOR_JSON_FIELDS(SicherungAus, TALVOR_FIELD(aus, "aus"));

}  // namespace projekt_api_detail

using namespace projekt_api_detail;

namespace {

// The name check gets this time for itself; setting up the backup and its first run share a second
// one. Creating one layout therefore budgets at most 10 + 10 = 20 seconds for the portal.
constexpr base::Duration kPortalFrist = std::chrono::seconds(10);

// The new-layout request never fails to decode: a body that is no JSON counts as empty, a
// member of the wrong type stays blank.
base::Result<NeuAnfrage> neuAnfrageLesen(http::Request& r) {
  base::Result<std::string> body = r.body(kKleinerKoerper);
  // Too large is the one read error passed on, so that the handler can answer it. Any other read
  // error counts as an empty request.
  if (!body && body.error().is(http::kBodyTooLarge)) return base::fail(body.error());
  if (!body) return NeuAnfrage{};
  json::Value gueltig;
  if (!json::unmarshal(*body, gueltig)) return NeuAnfrage{};
  NeuAnfrage a;
  (void)json::unmarshal(*body, a);
  // The decoder leaves a flag of the wrong type present (and false); it stays blank instead.
  const json::Value* sicherung = gueltig.find("sicherung");
  if (sicherung && !sicherung->isBool()) a.sicherung.reset();
  return a;
}

// A form value from the query or, failing that, from the upload's text fields.
std::string formWert(const http::Request& r, const projektUpload& upload, std::string_view key) {
  // A key present in the query wins even with a blank value: "?name=" yields an empty name
  // although the upload carries a name field.
  const http::Values query = r.query();
  if (query.has(key)) return query.get(key);
  auto it = upload.felder.find(std::string(key));
  return it == upload.felder.end() ? std::string() : it->second;
}

// The switch's part names the central lock through its own reference to the server, which the
// lock analysis cannot equate with this one's.
void einsetzenLocked(Server& s, project::File projekt, const std::string& path)
    TALVOR_REQUIRES(s.mu) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  // Checks at run time what the switched-off lock analysis can no longer check for this body.
  s.mu.assertHeld();
  s.projektLauf().projektEinsetzenLocked(std::move(projekt), path);
}

}  // namespace

// Checks the gauge against the table before touching the project, so an unknown name leaves the
// project unchanged. A blank gauge succeeds and changes nothing. Only outer blanks are forgiven;
// the rest must match a table name exactly, including case.
base::Result<void> projektSpurweiteSetzen(project::File& projekt, std::string_view gauge) {
  const std::string name(base::trimSpace(gauge));
  if (name.empty()) return {};
  const std::span<const project::Spurweite> tabelle = project::Spurweiten();
  if (std::none_of(tabelle.begin(), tabelle.end(),
                   [&](const project::Spurweite& s) { return s.name == name; })) {
    std::string bekannt;
    for (const std::string& n : bekannteSpurweiten()) bekannt += (bekannt.empty() ? "" : ", ") + n;
    return base::fail(base::sprintf("unbekannte Spurweite %q — bekannt sind %s", name, bekannt));
  }
  json::Value& model = projekt.TrackPlan.Model;
  // A model or settings value that is no object is replaced by an empty one, because a member can
  // only be set on an object. An existing object keeps its other members.
  if (!model.isObject()) model = json::Value(json::Value::Object{});
  json::Value& settings = model["settings"];
  if (!settings.isObject()) settings = json::Value(json::Value::Object{});
  settings["gauge"] = name;
  return {};
}

// Sorts a copy of the table by descending nenner. The stable sort keeps table order among equals:
// entries with 87, 160, 87 come out as 160, then the two 87s in the order they had.
std::vector<std::string> bekannteSpurweiten() {
  std::vector<project::Spurweite> tabelle(project::Spurweiten().begin(),
                                          project::Spurweiten().end());
  std::stable_sort(
      tabelle.begin(), tabelle.end(),
      [](const project::Spurweite& a, const project::Spurweite& b) { return a.nenner > b.nenner; });
  std::vector<std::string> namen;
  for (const project::Spurweite& s : tabelle) namen.emplace_back(s.name);
  return namen;
}

// Reads the layout about to be replaced, and only if the import lacks locked pictures that it
// might supply. It must run before the new file is written, as the old content is gone afterwards.
std::optional<project::File> ersetzteAnlageLesen(const std::string& target,
                                                 const project::File& imported) {
  if (fehlendeGesperrteBilder(imported) == 0) return std::nullopt;
  return anlageAmOrtLesen(target);
}

// Fills missing pictures from up to two sources: the open layout, then the replaced file in
// `read`. The caller holds the central lock and must not have switched yet, since s_.project has
// to be the old layout still.
void ProjektApi::importBilderUebernehmenLocked(const std::string& target, project::File& imported,
                                               const std::optional<project::File>& read) {
  int zahl = 0;
  const int64_t nummer = sicherungProjektIDVon(&imported);
  const bool offen = !s_.projectPath.empty();
  // The open layout counts as the same one if it lies at the target or carries the same backup
  // number. The number must be above 0; otherwise two layouts without a number would match as 0 ==
  // 0 and exchange pictures.
  if (offen && ((!base::trimSpace(s_.projectPath).empty() && gleicherOrt(target, s_.projectPath)) ||
                (nummer > 0 && nummer == sicherungProjektIDVon(&s_.project))))
    zahl += project::GesperrteBilderUebernehmen(&s_.project, &imported);
  if (read) zahl += project::GesperrteBilderUebernehmen(&*read, &imported);
  if (zahl > 0)
    s_.logf(
        "Projekt-Import: %d Lok-Bild(er) aus der lokalen Anlage übernommen (CS3/ECoS-Bilder "
        "verlassen den Rechner nie).",
        zahl);
}

// Takes the project by value and hands it back, with pictures added if the open layout has the
// same backup number. Without a number or without missing pictures it returns before taking the
// lock.
project::File ProjektApi::oeffnenBilderUebernehmen(project::File geoeffnet, const std::string& pfad) {
  const int64_t nummer = sicherungProjektIDVon(&geoeffnet);
  if (nummer <= 0 || fehlendeGesperrteBilder(geoeffnet) == 0) return geoeffnet;
  int zahl = 0;
  {
    // One lock spans the comparison and the copying, so both see the same open project. It is
    // released before the file is written.
    base::MutexLock lock(s_.mu);
    if (!s_.projectPath.empty() && sicherungProjektIDVon(&s_.project) == nummer)
      zahl = project::GesperrteBilderUebernehmen(&s_.project, &geoeffnet);
  }
  if (zahl == 0) return geoeffnet;
  s_.logf(
      "Projekt öffnen: %d Lok-Bild(er) aus der bisher offenen Anlage übernommen (CS3/ECoS-Bilder "
      "verlassen den Rechner nie).",
      zahl);
  // A failed save is only logged: the returned project has the pictures in memory, and opening
  // goes on.
  if (base::Result<void> ok = project::Save(pfad, geoeffnet); !ok)
    s_.logf("Projekt öffnen: die übernommenen Bilder ließen sich nicht speichern (%v).", ok.error());
  return geoeffnet;
}

// Has three kinds of outcome: ready for setup, a name conflict that stops the creation, or a hint
// that lets it go on without a backup. An empty result means that no backup was asked for or that
// the program cannot offer one, and the user is told nothing.
anlegenSicherungsPruefung ProjektApi::anlegenSicherungPruefen(bool wanted, std::string_view name) {
  const std::string gesucht(base::trimSpace(name));
  const AnlegenNachbarn& n = anlegenNachbarn;
  if (!wanted || gesucht.empty()) return {};
  // All four functions are checked here because anlegenSicherungEinrichten calls the last two
  // without checking them again. It may therefore run only after this check has reported the
  // portal ready.
  if (!n.portalToken || !n.portalProjekte || !n.sicherungEinrichten || !n.sichernUeber) return {};
  const std::string token(base::trimSpace(n.portalToken()));
  if (token.empty()) return {};
  base::WithCancel frist = base::withTimeout(base::Context::background(), kPortalFrist, s_.clock());
  base::Result<std::vector<std::string>> projekte = n.portalProjekte(frist.ctx, token);
  frist.cancel();
  if (!projekte)
    return {false, std::nullopt,
            "Online-Sicherung nicht eingerichtet — das Portal ist gerade nicht erreichbar (" +
                projekte.error().message() + "). Von Hand geht es mit „Jetzt sichern“."};
  for (const std::string& p : *projekte) {
    // Case and outer blanks do not tell names apart: " Bergbahn" in the account collides with a
    // new "bergbahn". The message quotes the name as the account has it.
    if (!base::equalFold(base::trimSpace(p), gesucht)) continue;
    return {false,
            "Im Kaspen-Konto gibt es schon eine Anlage „" + p +
                "“, vermutlich von einem anderen Rechner. Eine neue Anlage hängt sich nicht an "
                "deren Sicherungen — bitte einen anderen Namen wählen oder „Diese Anlage online "
                "sichern“ abwählen.",
            std::nullopt};
  }
  return {true, std::nullopt, std::nullopt};
}

// Runs when the new layout is already on disk and open, so a failure becomes a hint in the answer
// and not an error of the request. The first backup is tried only after the setup succeeded.
anlegenSicherung ProjektApi::anlegenSicherungEinrichten(const std::string& name) {
  const AnlegenNachbarn& n = anlegenNachbarn;
  base::WithCancel frist = base::withTimeout(base::Context::background(), kPortalFrist, s_.clock());
  anlegenSicherung a;
  if (base::Result<void> ok = n.sicherungEinrichten(frist.ctx, name); !ok) {
    s_.logf("Online-Sicherung beim Anlegen nicht eingerichtet: %v", ok.error());
    a.Hinweis = "Online-Sicherung nicht eingerichtet: " + ok.error().message() +
                ". Von Hand geht es mit „Jetzt sichern“.";
  } else if (base::Result<SicherungErgebnis> lauf = n.sichernUeber(frist.ctx, "beim Anlegen");
             !lauf) {
    s_.logf("Online-Sicherung (beim Anlegen) nicht möglich: %v", lauf.error());
    // The setup itself worked and only the first upload failed, so the backup still counts as set
    // up.
    a.Eingerichtet = true;
    a.Hinweis = "Die erste Online-Fassung ging nicht hoch (" + lauf.error().message() +
                ") — sie folgt beim nächsten Schließen.";
  } else if (lauf->Konflikt) {
    a.Eingerichtet = true;
    a.Hinweis = "Die erste Online-Fassung wurde nicht gesichert: " + lauf->Konflikt->text() + ".";
  } else {
    a.Eingerichtet = true;
    // A run that did nothing because nothing had changed also counts as backed up. Any other
    // reason for doing nothing leaves the flag false.
    a.Gesichert = lauf->Getan || lauf->Grund == "unverändert";
  }
  frist.cancel();
  return a;
}

// Returns the workspace folder, or nothing once the refusal has been written to `w`; the caller
// then just returns. A blank name means writing to the open layout's place, which is refused if
// that layout lies in the workspace.
std::optional<std::string> ProjektApi::arbeitsordnerFuer(http::ResponseWriter& w,
                                                         const std::string& name,
                                                         std::string_view fehltText) {
  if (name.empty() && s_.projektLauf().projektImArbeitsordner()) {
    writeJSONError(w, 400, "name_fehlt", fehltText);
    return std::nullopt;
  }
  base::MutexLock lock(s_.mu);
  return s_.workspaceDir;
}

// Saves and switches for both new and import. An empty result means the error answer has already
// been sent. A null `bilderVon` takes over no pictures, whereas a pointer to an empty optional
// still lets the open layout supply them. Pictures go into the caller's `projekt`, so its answer
// contains them too.
std::optional<std::string> ProjektApi::schreibenUndWechseln(
    http::ResponseWriter& w, project::File& projekt, std::string ziel,
    const std::optional<project::File>* bilderVon, const std::string& grund) {
  // Must be settled before a blank target is filled with the open path below; after that the two
  // cases look alike.
  const bool benannt = !ziel.empty();
  {
    base::MutexLock lock(s_.mu);
    if (!benannt) ziel = s_.projectPath;
    // Comes before the save so that the file contains the pictures, and before the switch so that
    // the old layout is still there to take them from.
    if (bilderVon) importBilderUebernehmenLocked(ziel, projekt, *bilderVon);
    const base::Result<void> ok =
        benannt ? project::Save(ziel, projekt) : project::SaveAt(s_.ortLocked(), projekt);
    // Leaving here keeps the old project open with its bus states, as both are touched only after
    // a successful write.
    if (!ok) {
      textAntwort(w, 500, ok.error().message());
      return std::nullopt;
    }
    // The bus states belong to the old layout and are cleared under the same lock as the switch,
    // so nobody holding the lock sees the new layout with old states.
    s_.bus().dravoBusStatesLeerenLocked();
    einsetzenLocked(s_, projekt, ziel);
  }
  // The second half of the switch runs after the lock is released and works on the project just
  // put in place.
  s_.lok().reconcileLocoStreams();
  s_.projektLauf().projektLaufzeitNachladen(grund);
  // Without a name the path has not changed, so there is nothing new to remember.
  if (benannt) s_.projektLauf().rememberCurrentProjectPath(ziel);
  return ziel;
}

void ProjektApi::handleProjectLoad(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  const Taetigkeit taetigkeit(s_, "Lädt das Projekt");
  if (!simVerlassen(s_, w, "Projekt laden")) return;
  // Both backups come before the switch, while the state in memory that the reload will discard
  // still exists.
  s_.staende().staendeBeiGelegenheit("vor dem Laden");
  s_.sicherung().sicherungBeiGelegenheit("vor dem Laden");
  std::string pfad;
  {
    base::MutexLock lock(s_.mu);
    pfad = s_.projectPath;
  }
  // A file that cannot be read leaves the open project, its location and the calibration's
  // measurements as they are: putting an empty project in its place would let the next save
  // overwrite the layout on disk.
  base::Result<project::File> geladen = project::Load(pfad);
  if (!geladen)
    return writeJSONError(w, 400, "load_failed",
                          "Projekt konnte nicht geladen werden: " + geladen.error().message());
  project::Normalize(*geladen, s_.appVersion, s_.clock().now());
  s_.projektLauf().einmessResetOnProjectSwitch();
  // The original is moved into the server below. This copy serves the address check and the
  // answer, so neither needs the central lock.
  project::File kopie = *geladen;
  {
    base::MutexLock lock(s_.mu);
    // A reload keeps the module-bus states.
    einsetzenLocked(s_, std::move(*geladen), pfad);
  }
  s_.lok().rcAdressenDoppeltMelden(kopie.Locos, kopie.Trains);
  s_.lok().reconcileLocoStreams();
  s_.projektLauf().projektLaufzeitNachladen("Projekt laden");
  s_.logf("Projekt geladen: %s", pfad);
  writeJSON(w, ProjektOrtAntwort{std::move(kopie), pfad});
}

// Conflicts over the name, the target file and the portal account are refused first, before the
// simulation is left or a snapshot is taken. The portal is asked early for the same reason, but
// the backup is set up only once the layout exists.
void ProjektApi::handleProjectNew(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  const Taetigkeit taetigkeit(s_, "Legt ein neues Projekt an");
  const base::Result<NeuAnfrage> gelesen = neuAnfrageLesen(r);
  if (koerperZuGross(w, gelesen)) return;
  const NeuAnfrage& anfrage = *gelesen;
  const std::string name(base::trimSpace(anfrage.name));
  if (!nameAnnehmbar(w, name)) return;
  const std::optional<std::string> dir = arbeitsordnerFuer(
      w, name,
      "Bitte einen Namen für die neue Anlage angeben — ohne Namen würde die geöffnete Anlage "
      "überschrieben.");
  if (!dir) return;
  // A blank name has no workspace file of its own to collide with; arbeitsordnerFuer has already
  // dealt with that case.
  if (!name.empty() && workspaceNameBelegt(*dir, name))
    return writeJSONError(
        w, 409, "ziel_belegt",
        zielBelegtText(*dir, name,
                       "Eine neue Anlage ersetzt keine vorhandene — bitte einen anderen Namen "
                       "wählen.",
                       s_.clock().now().local()));
  const anlegenSicherungsPruefung pruefung =
      anlegenSicherungPruefen(anfrage.sicherung.value_or(false), name);
  if (pruefung.konflikt) return writeJSONError(w, 409, "konto_name_belegt", *pruefung.konflikt);

  if (!simVerlassen(s_, w, "Neue Anlage")) return;
  s_.staende().staendeBeiGelegenheit("vor einer neuen Anlage");
  s_.sicherung().sicherungBeiGelegenheit("vor einer neuen Anlage");
  s_.projektLauf().einmessResetOnProjectSwitch();

  project::File neu = project::Default(s_.appVersion, s_.clock().now());
  if (base::Result<void> ok = projektSpurweiteSetzen(neu, anfrage.gauge); !ok)
    return writeJSONError(w, 400, "spurweite_unbekannt", ok.error().message());
  // True only for an explicit false. A missing flag compares unequal to false and leaves the
  // project without this section.
  if (anfrage.sicherung == false) {
    if (base::Result<void> ok = neu.PutSection("sicherung/v1", SicherungAus{}); !ok)
      return textAntwort(
          w, 500, "Sicherungs-Einstellung konnte nicht gesetzt werden: " + ok.error().message());
  }
  std::string ziel;
  // With a blank name the target stays empty, which tells schreibenUndWechseln to write to the
  // open layout's place.
  if (!name.empty()) {
    neu.Project.Name = name;
    ziel = workspaceFilePath(*dir, name);
    s_.staende().staendeVorDemErsetzen(ziel);
  }
  const std::optional<std::string> ort =
      schreibenUndWechseln(w, neu, ziel, nullptr, "Neues Projekt");
  if (!ort) return;
  s_.logf("Neues Projekt angelegt: %s", *ort);
  s_.lok().rcAdressenDoppeltMelden(neu.Locos, neu.Trains);

  // The project is moved into the answer here, so whatever still reads `neu` has to come before
  // this line.
  NeuAntwort a{std::move(neu), *ort, std::nullopt};
  if (pruefung.portalBereit) {
    a.sicherung = anlegenSicherungEinrichten(name);
  } else if (pruefung.hinweis) {
    s_.logf("%s", *pruefung.hinweis);
    // The portal could not be reached during the check. The layout has been created all the same,
    // and the answer says why it has no backup.
    a.sicherung = anlegenSicherung{false, false, *pruefung.hinweis};
  }
  writeJSON(w, a);
}

void ProjektApi::handleProjectImport(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  const Taetigkeit taetigkeit(s_, "Importiert ein Projekt");
  // Held until the handler returns, so it covers the whole import and not just the reading; an
  // import arriving meanwhile is answered with 409.
  const EinzelUpload einzeln(grosserUpload_);
  if (!einzeln.frei()) return textAntwort(w, 409, kProjektUploadLaeuftText);
  // The upload and its name are read first: a refused name leaves the dry run and the
  // snapshots alone.
  base::Result<projektUpload> upload = projektUploadLesen(r);
  if (koerperZuGross(w, upload)) return;
  if (!upload)
    return textAntwort(w, 400,
                       "Projektdatei fehlt oder ist nicht lesbar: " + upload.error().message());
  const std::string name(base::trimSpace(formWert(r, *upload, "name")));
  if (!nameAnnehmbar(w, name)) return;
  if (!simVerlassen(s_, w, "Anlage importieren")) return;
  s_.staende().staendeBeiGelegenheit("vor dem Import");
  s_.sicherung().sicherungBeiGelegenheit("vor dem Import");

  base::Result<project::File> importiert = project::Decode(upload->datei);
  if (!importiert) return textAntwort(w, 400, importiert.error().message());
  // Plan values are checked before normalizing and before the calibration is reset, so a refused
  // file leaves the measurements alone.
  if (std::optional<std::string> f = gleisgeometrie::PlanWerteFehler(importiert->TrackPlan.Model))
    return textAntwort(w, 400, "Projekt nicht importiert: " + *f);
  project::Normalize(*importiert, s_.appVersion, s_.clock().now());
  s_.projektLauf().einmessResetOnProjectSwitch();

  const bool ersetzen = formJa(formWert(r, *upload, "ersetzen"));
  const std::optional<std::string> dir = arbeitsordnerFuer(
      w, name,
      "Bitte einen Namen für die importierte Anlage angeben — ohne Namen würde die geöffnete "
      "Anlage überschrieben.");
  if (!dir) return;
  // An existing layout is replaced only if the request says so, by query or form field; otherwise
  // the client gets 409 and can ask the user.
  if (!name.empty() && !ersetzen && workspaceNameBelegt(*dir, name))
    return writeJSONError(w, 409, "ziel_belegt",
                          "„" + name +
                              "“ gibt es in „Meine Anlagen“ schon. Bitte einen anderen Namen "
                              "wählen — oder das Ersetzen ausdrücklich bestätigen.");
  std::string ziel;
  std::optional<project::File> ersetzte;
  if (!name.empty()) {
    // The chosen name replaces the one inside the file. With a blank name the file's own project
    // name stays.
    importiert->Project.Name = name;
    ziel = workspaceFilePath(*dir, name);
    s_.staende().staendeVorDemErsetzen(ziel);
    // Read here, before the central lock is taken and before schreibenUndWechseln overwrites the
    // file.
    ersetzte = ersetzteAnlageLesen(ziel, *importiert);
  }
  const std::optional<std::string> ort =
      schreibenUndWechseln(w, *importiert, ziel, &ersetzte, "Projekt importiert");
  if (!ort) return;
  s_.logf("Projekt importiert: %s", *ort);
  s_.lok().rcAdressenDoppeltMelden(importiert->Locos, importiert->Trains);
  writeJSON(w, ProjektOrtAntwort{std::move(*importiert), *ort});
}

}  // namespace talvor::server
