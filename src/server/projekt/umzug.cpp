// Export, save-as, rename and convert: the open layout leaves as a download, gets another
// name or location, or an older container becomes a project folder.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "base/time.h"
#include "project/container.h"
#include "project/datei.h"
#include "project/format.h"
#include "project/normalize.h"
#include "project/ordner.h"
#include "server/antwort.h"
#include "server/dateiname.h"
#include "server/projekt/api.h"
#include "server/projekt/api_intern.h"
#include "server/projekt/lauf.h"
#include "server/projekt/workspace.h"
#include "server/server.h"
#include "server/staende/arbeiter.h"

namespace talvor::server {

namespace projekt_api_detail {

// Unless `ersetzen` is true, a name taken by another layout is answered with 409.
struct SpeichernUnterAnfrage {
  std::string name;
  bool ersetzen = false;
};
TALVOR_JSON_DECLARE(SpeichernUnterAnfrage);
TALVOR_JSON_FIELDS(SpeichernUnterAnfrage, TALVOR_FIELD(name, "name"),
                   TALVOR_FIELD(ersetzen, "ersetzen"));

struct NameAnfrage {
  std::string name;
};
TALVOR_JSON_DECLARE(NameAnfrage);
TALVOR_JSON_FIELDS(NameAnfrage, TALVOR_FIELD(name, "name"));

// `verschoben` stays false when only the name inside the project changed and its location did not;
// `path` is then the old location.
struct UmbenennenAntwort {
  bool ok = true;
  project::File project;
  std::string path;
  bool verschoben = false;
};
TALVOR_JSON_DECLARE(UmbenennenAntwort);
TALVOR_JSON_FIELDS(UmbenennenAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(project, "project"),
                   TALVOR_FIELD(path, "path"), TALVOR_FIELD(verschoben, "verschoben"));

// `archive` is the path of the converted container, which stays on disk; `current` tells whether
// it was the open project, whose later saves now go to `path`.
struct UmwandelnAntwort {
  bool ok = true;
  std::string path;
  std::string archive;
  bool current = false;
};
TALVOR_JSON_DECLARE(UmwandelnAntwort);
TALVOR_JSON_FIELDS(UmwandelnAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(path, "path"),
                   TALVOR_FIELD(archive, "archive"), TALVOR_FIELD(current, "current"));

// Returns the message for the user, or nothing when the name is acceptable. Control characters are
// looked for first, then the length is measured in characters and in bytes.
std::optional<std::string> nameFehler(std::string_view name) {
  if (std::optional<std::string> fehler = steuerzeichenFehler(name)) return fehler;
  // The longest file made from it (the dry run's copy with its backup) stays within the 255
  // bytes a file name may have.
  const size_t zeichen = static_cast<size_t>(std::count_if(name.begin(), name.end(), [](char c) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), which gives the number
    // of characters: "Größe" has 7 bytes but counts as 5.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
  if (zeichen > kNameHoechstZeichen || name.size() > kNameHoechstBytes)
    return base::sprintf("Der Name ist zu lang (höchstens %d Zeichen).", kNameHoechstZeichen);
  return std::nullopt;
}

// On false the 400 answer is already written, so the caller must return without writing another.
bool nameAnnehmbar(http::ResponseWriter& w, std::string_view name) {
  const std::optional<std::string> fehler = nameFehler(name);
  if (!fehler) return true;
  writeJSONError(w, 400, "bad_name", *fehler);
  return false;
}

}  // namespace projekt_api_detail

using namespace projekt_api_detail;

namespace {

constexpr std::string_view kVorgabeExportName = "Dravo-TALVOR-Projekt";
// The characters RFC 5987 lets stand unencoded in an extended header value.
constexpr std::string_view kAttrZeichen = "!#$&+-.^_`|~";

// Control characters (C0, DEL, C1) removed; an invalid byte becomes U+FFFD, so what remains
// is valid UTF-8.
std::string ohneSteuerzeichen(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    const base::DecodedRune r = base::decodeRune(s);
    s.remove_prefix(r.size);
    if (!base::istSteuerzeichen(r.rune)) base::appendRune(out, r.rune);
  }
  return out;
}

// Spelled out for ASCII instead of using std::isalnum, whose result depends on the locale; a byte
// of a multi-byte character must always be encoded.
bool asciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The path without the extension of its last element (Go's strings.TrimSuffix of
// filepath.Ext).
std::string ohneErweiterung(const std::string& pfad) {
  // A dot before the last slash belongs to a folder: "/a.b/c" stays as it is, while "/a/x.y.z"
  // becomes "/a/x.y".
  const size_t punkt = pfad.rfind('.');
  const size_t schnitt = pfad.rfind('/');
  if (punkt == std::string::npos || (schnitt != std::string::npos && punkt < schnitt)) return pfad;
  return pfad.substr(0, punkt);
}

bool vorhanden(const std::string& pfad) {
  base::Result<project::Art> art = project::pfadArt(pfad);
  return art && *art != project::Art::kFehlt;
}

}  // namespace

// Builds the header value with the name in two forms: a plain ASCII one for clients that do not
// know the extended form, and the exact one percent-encoded as UTF-8. "Bär" gives filename="B_r"
// and filename*=UTF-8''B%C3%A4r. Control characters go first, so a line break in a project name
// cannot end the header.
std::string downloadDisposition(std::string_view dateiname) {
  const std::string name = ohneSteuerzeichen(dateiname);
  std::string ersatz;
  for (std::string_view rest = name; !rest.empty();) {
    const base::DecodedRune r = base::decodeRune(rest);
    rest.remove_prefix(r.size);
    // One underscore stands for a whole character, not for each of its bytes. Quote and backslash
    // are dropped because they have a meaning of their own inside the quoted string.
    if (r.rune >= 0x80)
      ersatz.push_back('_');
    else if (r.rune != '"' && r.rune != '\\')
      ersatz.push_back(static_cast<char>(r.rune));
  }
  std::string kodiert;
  // The bytes are taken as unsigned; a negative char would widen to an int that prints as FFFFFFC3
  // instead of C3.
  for (const unsigned char c : name) {
    if (asciiAlnum(c) || kAttrZeichen.find(static_cast<char>(c)) != std::string_view::npos)
      kodiert.push_back(static_cast<char>(c));
    else
      kodiert += base::sprintf("%%%02X", static_cast<int>(c));
  }
  return "attachment; filename=\"" + ersatz + "\"; filename*=UTF-8''" + kodiert;
}

// Copies the open project under the central lock and does the rest on the copy without it, so
// packing a large project holds up no other request. A refusal or a packing error travels in
// `bytes`; the caller must test it before using the content.
projektZip ProjektApi::projektAlsZip() {
  projektZip z;
  project::File kopie;
  {
    base::MutexLock lock(s_.mu);
    // A project of a newer format is never written, not even as a download.
    if (base::Result<void> sperre = project::FormatSperre(s_.projectPath); !sperre) {
      z.bytes = base::fail(sperre.error());
      return z;
    }
    kopie = s_.project;
    // The dry run's virtual devices are no part of the layout.
    if (s_.simOn) kopie.Interfaces = json::List<project::Interface>(s_.simEchteItfs);
  }
  // Clears locked images in the copy only, so the open project keeps them. The count covers
  // locomotives and wagons together.
  auto ohneGesperrtesBild = [&z](auto& fahrzeuge) {
    for (auto& f : fahrzeuge) {
      if (!f.ImageLocked || f.Image.empty()) continue;
      f.Image.clear();
      ++z.ausgelassen;
    }
  };
  ohneGesperrtesBild(kopie.Locos);
  ohneGesperrtesBild(kopie.Wagons);
  z.bytes = project::EncodeZip(kopie);
  // Trimmed after the control characters are gone, since removing them can expose blanks at the
  // ends. A name of nothing but such characters ends up empty and gets the default.
  std::string name(base::trimSpace(ohneSteuerzeichen(kopie.Project.Name)));
  z.dateiname = safeFileName(name.empty() ? kVorgabeExportName : name) + std::string(kEndung);
  return z;
}

void ProjektApi::handleProjectExport(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  const Taetigkeit taetigkeit(s_, "Exportiert das Projekt");
  projektZip z = projektAlsZip();
  if (z.ausgelassen > 0)
    s_.logf("Projekt-Export: %d gesperrte(s) Lok-Bild(er) (fremder Bestand) ausgelassen.",
            z.ausgelassen);
  // Must be settled before writeHeader, because the status cannot be changed once 200 is sent.
  if (!z.bytes) return textAntwort(w, 500, z.bytes.error().message());
  w.header().set("Content-Type", "application/octet-stream");
  w.header().set("Content-Disposition", downloadDisposition(z.dateiname));
  w.writeHeader(200);
  (void)w.write(*z.bytes);  // a client that went away needs no answer
}

// Input and target are checked first, then the dry run is left, and only then is the disk touched;
// a refused name therefore changes nothing.
void ProjektApi::handleProjectSaveAs(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  const Taetigkeit taetigkeit(s_, "Speichert das Projekt unter neuem Namen");
  SpeichernUnterAnfrage anfrage;
  if (!koerperLesen(w, r, anfrage, kKleinerKoerper)) return;
  const std::string name(base::trimSpace(anfrage.name));
  if (name.empty()) return writeJSONError(w, 400, "no_name", "Bitte einen Dateinamen angeben.");
  if (!nameAnnehmbar(w, name)) return;
  std::string dir;
  {
    base::MutexLock lock(s_.mu);
    dir = s_.workspaceDir;
  }
  if (!anfrage.ersetzen && s_.projektLauf().saveAsZielBelegt(name))
    return writeJSONError(
        w, 409, "ziel_belegt",
        zielBelegtText(dir, name,
                       "Überschreiben nur nach ausdrücklicher Bestätigung — oder einen anderen "
                       "Namen wählen.",
                       s_.clock().now().local()));
  if (!simVerlassen(s_, w, "Speichern unter")) return;

  const std::string ziel = workspaceFilePath(dir, name);
  if (base::Result<void> ok = project::ordnerAnlegen(project::pfadOrdner(ziel)); !ok)
    return textAntwort(w, 500, ok.error().message());
  // Has to run before the save, which replaces what lies at the target.
  s_.staende().staendeVorDemErsetzen(ziel);

  // Copy, write and the change of location form one step: no other save can come between.
  base::Result<void> gespeichert;
  project::File antwort;
  {
    base::MutexLock lock(s_.mu);
    // Name and time are set on a copy, so a failed save leaves the open project with its old name
    // and location.
    project::File kopie = s_.project;
    kopie.Project.Name = name;
    kopie.Project.Modified = base::formatRFC3339(s_.clock().now().local());
    gespeichert = project::Save(ziel, kopie);
    if (gespeichert) {
      s_.projectPath = ziel;
      s_.project = std::move(kopie);
      // Checks at run time that the lock is held and tells the thread-safety analysis so;
      // projektErsetztLocked requires the lock under this part's own name for it.
      s_.projektLauf().zentralGehalten();
      s_.projektLauf().projektErsetztLocked();
      // Copied under the lock so that the answer can be serialised after it is released.
      antwort = s_.project;
    }
  }
  if (!gespeichert) return textAntwort(w, 500, gespeichert.error().message());
  // Takes the central lock itself, so it must be called after the block above has ended.
  s_.projektLauf().rememberCurrentProjectPath(ziel);
  s_.logf("Projekt gespeichert unter: %s", ziel);
  writeJSON(w, ProjektAntwort{true, std::move(antwort), ziel});
}

// Works in two steps: the project is written with its new name at its old location, then the
// folder or file is moved. The second step is left out for a project outside the workspace folder
// or when the file name stays the same.
void ProjektApi::handleProjectRename(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  const Taetigkeit taetigkeit(s_, "Benennt das Projekt um");
  NameAnfrage anfrage;
  if (!koerperLesen(w, r, anfrage, kKleinerKoerper)) return;
  const std::string name(base::trimSpace(anfrage.name));
  if (name.empty()) return writeJSONError(w, 400, "no_name", "Bitte einen Projektnamen angeben.");
  if (!nameAnnehmbar(w, name)) return;
  std::string ort, dir;
  {
    base::MutexLock lock(s_.mu);
    ort = s_.projectPath;
    dir = s_.workspaceDir;
  }
  // A container ending typed by the user is cut off, so that it neither ends up in a folder name
  // nor appears twice in a file name.
  const std::string neuName = safeFileName(project::ohneContainerEndung(name));
  const std::string altName(
      project::ohneContainerEndung(project::pfadName(project::pfadSauber(ort))));
  // Compared without regard to case: renaming "Berg" to "berg" changes the name in the project and
  // leaves the location alone.
  const bool bewegt = projektImArbeitsordner(dir, ort) && !base::equalFold(neuName, altName);
  // What the save below leaves at the location: a location not written yet becomes a folder
  // unless its name is a container's.
  const bool ordner = project::saveAsFolder(ort);
  const std::string neuOrt =
      project::pfadVerbinden(dir, neuName) + (ordner ? "" : std::string(kEndung));
  // The exact target is checked too: a rename onto an existing file would replace it.
  if (bewegt && (workspaceNameBelegt(dir, neuName) || vorhanden(neuOrt)))
    return writeJSONError(w, 409, "ziel_belegt",
                          "„" + neuName +
                              "“ gibt es in „Meine Anlagen“ schon. Bitte einen anderen Namen "
                              "wählen — Vorschlag: „" +
                              workspaceFreierName(dir, neuName, s_.clock().now().local()) + "“.");
  if (!simVerlassen(s_, w, "Anlage umbenennen")) return;

  // The project is serialised with its new name under the lock; the disk is written after.
  base::Result<project::Schreibauftrag> auftrag;
  {
    base::MutexLock lock(s_.mu);
    s_.project.Project.Name = name;
    auftrag = project::VorbereitenPfad(ort, s_.project);
  }
  // Comes before the move because the job was prepared for the old location. auftragSchreiben also
  // takes a failed preparation, so this one test covers both errors.
  if (base::Result<void> ok = s_.projektLauf().auftragSchreiben(auftrag); !ok)
    return textAntwort(w, 500, ok.error().message());

  std::string jetzt = ort;
  if (bewegt) {
    // If the move fails, projectPath still names the old location, where the project has just been
    // written, so later saves keep working there.
    if (base::Result<void> ok = project::umbenennen(ort, neuOrt); !ok) {
      s_.logf("Ordner umbenennen fehlgeschlagen (%s → %s): %v", ort, neuOrt, ok.error());
      return writeJSONError(w, 500, "ordner_bleibt",
                            "Der Projektname ist geändert, der Ordner ließ sich aber nicht "
                            "umbenennen: " +
                                ok.error().message());
    }
    // Only a container file has its backup beside it under its own name plus ".bak"; it follows so
    // that the two still match.
    if (!ordner && vorhanden(ort + ".bak"))
      (void)project::umbenennen(ort + ".bak", neuOrt + ".bak");  // the backup may stay behind
    {
      // Set only after the move succeeded; before that the new path would name a place where
      // nothing lies.
      base::MutexLock lock(s_.mu);
      s_.projectPath = neuOrt;
    }
    s_.projektLauf().rememberCurrentProjectPath(neuOrt);
    jetzt = neuOrt;
  }
  UmbenennenAntwort a;
  a.path = jetzt;
  a.verschoben = bewegt;
  {
    // Read afresh rather than kept from the first step, so the answer shows the project as it is
    // now, including changes other requests made during the disk work.
    base::MutexLock lock(s_.mu);
    a.project = s_.project;
  }
  s_.logf("Projekt umbenannt: %q (%s)", name, jetzt);
  writeJSON(w, a);
}

// Writes the folder beside the container and leaves the container untouched. The folder is made
// from what is on disk, not from the project in memory, so any project in the workspace can be
// converted, open or not.
void ProjektApi::handleProjectConvert(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  const Taetigkeit taetigkeit(s_, "Wandelt ein Projekt in einen Ordner um");
  const std::optional<std::string> pfad = arbeitsPfad(s_, w, r);
  if (!pfad) return;
  if (isProjektOrdner(*pfad))
    return writeJSONError(w, 409, "already_folder", "Das ist bereits ein Projektordner.");
  // A container whose name has no dot keeps its path here, so an existing one finds itself in the
  // next test and is refused with "exists".
  const std::string ziel = ohneErweiterung(*pfad);
  if (vorhanden(ziel))
    return writeJSONError(w, 409, "exists",
                          "Unter diesem Namen gibt es schon einen Projektordner.");
  if (!simVerlassen(s_, w, "In Ordner umwandeln")) return;

  // When the open project is the one converted, its newest state must be on disk first.
  if (const auto& flush = s_.staende().nachbarn.flushFollowerSaveNow; flush) flush();
  base::Result<project::File> geladen = project::Load(*pfad);
  if (!geladen)
    return writeJSONError(w, 400, "load_failed",
                          "Projekt konnte nicht gelesen werden: " + geladen.error().message());
  // Brings an older content into today's form before it is written, so the folder does not start
  // out with the old one.
  project::Normalize(*geladen, s_.appVersion, s_.clock().now());
  if (base::Result<void> ok = project::SaveFolder(ziel, *geladen); !ok)
    return writeJSONError(w, 500, "save_failed",
                          "Projektordner konnte nicht angelegt werden: " + ok.error().message());

  bool offen = false;
  {
    base::MutexLock lock(s_.mu);
    // Decided under the lock only now, since another project may have been opened while the disk
    // worked. Both paths are cleaned first, so two spellings of one location count as equal.
    offen = project::pfadSauber(s_.projectPath) == project::pfadSauber(*pfad);
    // Later saves go to the folder; the project in memory stays as it is.
    if (offen) s_.projectPath = ziel;
  }
  if (offen) s_.projektLauf().rememberCurrentProjectPath(ziel);
  s_.logf("Projekt umgewandelt: %s → Ordner %s (die Originaldatei bleibt als Archiv liegen).",
          *pfad, ziel);
  writeJSON(w, UmwandelnAntwort{true, ziel, *pfad, offen});
}

}  // namespace talvor::server
