// The user's answers to the sync's questions and the status the browsers show them in.
//
// Every answer ends in lokSyncFrageAblegen, which removes the question, changes the state,
// writes the logbook and saves. The vehicle itself is changed in a short section under the
// central lock; portal calls, picture fetches and pushes happen without it.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/json_record.h"
#include "base/text_trim.h"
#include "project/zug.h"
#include "server/fahrzeugimport/fahrzeugimport.h"
#include "server/lokdb/lokdb.h"
#include "server/lokdb/sync.h"
#include "server/lokdb/sync_felder.h"
#include "server/portal/portal.h"
#include "server/zustand/stream_mux.h"
#include "server/zustand/stroeme.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(lokSyncStand, TALVOR_FIELD(Angemeldet, "angemeldet"),
                   TALVOR_FIELD(Zuletzt, "zuletzt"), TALVOR_FIELD(Loks, "loks"),
                   TALVOR_FIELD(Wagen, "wagen"), TALVOR_FIELD(Konflikte, "konflikte"));

namespace {

// How long a decided field stays protected, so that an older browser copy of the project does not
// bring the former value back.
constexpr base::Duration kSchutzDauer = std::chrono::minutes(30);

const char* const kKeineAnlage = "es ist keine Anlage geöffnet";
const char* const kFahrzeugWeg = "Das Fahrzeug gibt es nicht mehr, oder es ist inzwischen verbunden.";
const char* const kUnbekannt = "unbekannte Entscheidung";

// Ids of 0 or below become the empty text, which is how the link field spells "not linked"; 42
// becomes "42".
std::string dezimal(int64_t id) { return id > 0 ? std::to_string(id) : std::string(); }

// The resting pair of a question left unchanged: "lokal", one NUL, "drueben".
std::string ruhePaar(const lokSyncKonflikt& k) { return k.Lokal + '\0' + k.Drueben; }

// The question's own label wins; the one from the field table fills in when the question has none.
std::string labelVon(const lokSyncKonflikt& k, const lokSyncFeld& f) {
  return k.Label.empty() ? std::string(f.Label) : k.Label;
}

// Forgets when the field began to differ here; the vehicle's map goes with its last entry.
void lokalSeitVergessen(lokSyncAnlage& st, const std::string& fzId, const std::string& feld) {
  // Looked up with find, as the index operator would create an empty map for a vehicle that has
  // none.
  auto it = st.LokalSeit.find(fzId);
  if (it == st.LokalSeit.end()) return;
  it->second.erase(feld);
  if (it->second.empty()) st.LokalSeit.erase(it);
}

// Both the id and the link must match: a vehicle linked differently since the question was asked
// is not found, and `lokId` 0 asks for one that is still unlinked. The pointer leads into the
// project's list, so it may be used only while s_.mu is held and the list keeps its elements in
// place.
template <class T>
T* fahrzeugMit(json::List<T>& liste, const std::string& id, int64_t lokId) {
  for (T& x : liste)
    if (x.ID == id && x.LokID == lokId) return &x;
  return nullptr;
}

}  // namespace

void LokSync::zurufSenden(const std::string& zuruf) {
  if (zuruf.empty()) return;
  if (streamMux* m = s_.stroeme().mux()) m->dispatchFluechtig("ui", zuruf);
}

lokSyncStand LokSync::lokSyncStandAntwort() {
  // lokSyncLesen takes and releases s_.mu itself, so it has to run before the lock below.
  // Questions and vehicles are therefore two snapshots, and a vehicle may have gone in between.
  const lokSyncAnlage st = lokSyncLesen();
  lokSyncStand a;
  a.Zuletzt = st.Zuletzt;
  std::map<std::string, std::string> namen;
  {
    base::MutexLock l(s_.mu);
    if (!s_.projectPath.empty()) {
      for (const project::Loco& x : s_.project.Locos) {
        namen[x.ID] = x.Name;
        if (x.LokID != 0) ++a.Loks;
      }
      for (const project::Wagon& x : s_.project.Wagons) {
        // Locos are entered first and try_emplace does not overwrite, so a loco's name wins should
        // a wagon carry the same id.
        namen.try_emplace(x.ID, x.Name);
        if (x.LokID != 0) ++a.Wagen;
      }
    }
  }
  // Each question is copied on purpose: the current name goes into the reply, not into the stored
  // state.
  for (lokSyncKonflikt k : st.Konflikte) {
    auto it = namen.find(k.FzID);
    // A vehicle that is gone or has an empty name keeps the name stored with the question.
    if (it != namen.end() && !it->second.empty()) k.Name = it->second;
    a.Konflikte.push_back(std::move(k));
  }
  // A token of blanks counts as not signed in.
  a.Angemeldet = !base::trimSpace(s_.portal().portalKontoLesen().Token).empty();
  return a;
}

base::Result<void> LokSync::lokSyncEntscheidung(const base::Context& ctx, const std::string& wahl,
                                                const lokSyncKonflikt& frage) {
  // Taken once at the start, so the protections count from the user's answer and not from the end
  // of a picture fetch or portal call. Combinations of `Art` and `wahl` not handled below end in
  // the unknown-decision error, and the question stays stored.
  const base::Time jetzt = s_.clock().now();
  if (frage.Art == "feld") {
    const lokSyncFeld* feld = lokSyncFeldVon(frage.Feld);
    // The link is no row of the table: it is never asked about as a field.
    if (feld == nullptr || feld == &lokSyncFeldZuordnung) return base::fail(kUnbekannt);
    if (wahl == "datenbank") {
      lokbildAbgelegt bild;
      // The database took its picture away: nothing to fetch, the project loses it too.
      if (feld->Bild && !frage.Drueben.empty()) {
        // Fetched before lokSyncFeldHerein takes the lock. If it fails, neither the vehicle nor
        // the state has been touched and the question can be answered again.
        base::Result<lokbildAbgelegt> b =
            s_.lokbilder().lokbildAblegen(ctx, syncGanzzahl(frage.Drueben));
        if (!b) return base::fail(b.error().message());
        bild = std::move(*b);
      }
      return lokSyncFeldHerein(bild, frage, *feld, jetzt);
    }
    if (wahl == "projekt") return feldHinauf(ctx, frage, *feld);
    return base::fail(kUnbekannt);
  }
  if (frage.Art == "abgelehnt" && wahl == "ok") {
    lokSyncFrageAblegen(
        [&](lokSyncAnlage& st) {
          // The resting mark holds both values, so it fits this one difference: once either side
          // changes, the pair reads differently. The NUL keeps "1" and "23" apart from "12" and
          // "3".
          st.Ruhe[frage.FzID][frage.Feld] = ruhePaar(frage);
          return std::string();
        },
        frage);
    return {};
  }
  if (frage.Art == "geloescht" && wahl == "erledigt") {
    // The empty message keeps the logbook silent; the question goes and the rest of the state
    // stays.
    lokSyncFrageAblegen([](lokSyncAnlage&) { return std::string(); }, frage);
    return {};
  }
  if (frage.Art == "geloescht" && wahl == "behalten") return lokSyncGeloeschtBehalten(jetzt, frage);
  if (frage.Art == "ohneId") return lokSyncOhneIDEntscheiden(ctx, wahl, jetzt, frage);
  return base::fail(kUnbekannt);
}

// Works in two lock sections: the first checks and changes the vehicle and files its protection,
// the second, inside lokSyncFrageAblegen, records the result. They cannot be joined because
// lokSyncFrageAblegen takes s_.mu itself. Between them `lauf`, held by the caller, keeps a sync
// pass out.
base::Result<void> LokSync::lokSyncFeldHerein(const lokbildAbgelegt& bild,
                                              const lokSyncKonflikt& frage,
                                              const lokSyncFeld& feld, base::Time jetzt) {
  const std::string label = labelVon(frage, feld);
  std::string zuruf;
  {
    base::MutexLock l(s_.mu);
    if (s_.projectPath.empty()) return base::fail(kKeineAnlage);
    project::Loco* lok = nullptr;
    project::Wagon* wagen = nullptr;
    if (frage.Wagen)
      wagen = fahrzeugMit(s_.project.Wagons, frage.FzID, frage.LokID);
    else
      lok = fahrzeugMit(s_.project.Locos, frage.FzID, frage.LokID);
    if (lok == nullptr && wagen == nullptr)
      return base::fail("Das Fahrzeug gibt es nicht mehr, oder es ist anders zugeordnet.");
    // The view of a copy: it points into the list it was made from.
    const std::vector<project::Loco> loks = lok ? std::vector<project::Loco>{*lok}
                                                : std::vector<project::Loco>{};
    const std::vector<project::Wagon> wagons = wagen ? std::vector<project::Wagon>{*wagen}
                                                     : std::vector<project::Wagon>{};
    const std::vector<lokdbFahrzeug> sicht = lok ? lokdbAusLoks(loks) : lokdbAusWagen(wagons);
    // The answer holds for the value the user was shown. If the question said 80 and the vehicle
    // has 90 by now, it is refused before anything is written.
    if (sicht.empty() || feld.lokal(sicht.front()) != frage.Lokal)
      return base::fail(label +
                        " wurde hier inzwischen geändert — die Frage stellt der nächste Abgleich neu.");
    // Collects the keys of the changed project fields for the call-out to the browsers; a picture
    // adds three more.
    std::set<std::string> felder{std::string(feld.Schluessel)};
    if (lok) lokSyncSetzenLok(*lok, frage.Drueben, feld);
    if (wagen) lokSyncSetzenWagen(*wagen, frage.Drueben, feld);
    // URL and owner come from the stored picture, not from the question's text. With an empty
    // `bild` both are cleared, which is how a picture removed in the database disappears here.
    if (feld.Bild) {
      std::string& bildUrl = lok ? lok->Image : wagen->Image;
      std::string& besitzer = lok ? lok->ImageOwner : wagen->ImageOwner;
      bool& gesperrt = lok ? lok->ImageLocked : wagen->ImageLocked;
      bildUrl = bild.URL;
      besitzer = bild.Owner;
      gesperrt = false;
      felder.insert({"image", "imageOwner", "imageLocked"});
    }
    // Filed under the same lock hold as the change, so no incoming project can slip in between and
    // restore the old value unguarded.
    schutzAblegenLocked(frage.FzID, lokSyncSchutz{.Feld = &feld,
                                                  .Vorher = frage.Lokal,
                                                  .Nachher = frage.Drueben,
                                                  .Bild = bild,
                                                  .Bis = jetzt.add(kSchutzDauer)});
    project::ZugLaengenAbleiten(&s_.project);
    // Built under the lock because `lok` and `wagen` point into the project's lists; it is sent
    // after the release.
    zuruf = lokSyncZuruf(frage.FzID, lok, wagen, felder);
  }
  lokSyncFrageAblegen(
      [&](lokSyncAnlage& st) {
        // Both sides now hold the database value, so it becomes the agreed one, and the note of
        // when the field began to differ here is dropped.
        st.Stand[frage.FzID][frage.Feld] = frage.Drueben;
        lokalSeitVergessen(st, frage.FzID, frage.Feld);
        return "Entschieden: " + label + " " + lokSyncFeldText(frage.Lokal, feld) + " → " +
               lokSyncFeldText(frage.Drueben, feld) + " aus der Lokdatenbank.";
      },
      frage);
  zurufSenden(zuruf);
  return {};
}

// Sends the one field up and tells three results apart. Without an answer the question stays open
// and an error goes back; if the change is accepted, the project value becomes the agreed one; if
// it is refused, the difference is put to rest. The last two both remove the question and count as
// success.
base::Result<void> LokSync::feldHinauf(const base::Context& ctx, const lokSyncKonflikt& frage,
                                       const lokSyncFeld& feld) {
  const std::string token = s_.portal().portalKontoLesen().Token;
  // Without an account the request could only fail, and "not reachable" would mislead.
  if (base::trimSpace(token).empty()) return base::fail(std::string(kLokDbNichtAngemeldet));
  const portalClient c = s_.portal().client(true);
  lokSyncPlanFz plan{.FzID = frage.FzID, .Name = frage.Name, .Wagen = frage.Wagen,
                     .LokID = frage.LokID};
  // `Vorher` is the database value the question showed and `Wert` the one to replace it: with 100
  // over there and 80 here, the row goes from 100 to 80.
  plan.Hinauf.push_back({.Feld = &feld, .Vorher = frage.Drueben, .Wert = frage.Lokal});
  const lokSyncHochErgebnis e = lokSyncHinauf(ctx, c, token, {plan}, {});
  // No answer to the change is no refusal of it: the user's choice must not turn into "keep
  // here for good" because the network was down.
  if (e.gescheitert)
    return base::fail("Die Lokdatenbank ist gerade nicht erreichbar — die Frage bleibt offen.");
  // The upload reports by vehicle id. As the plan holds a single row, the vehicle's id there
  // speaks for this field.
  const bool genommen = e.hochgeladen.contains(frage.FzID);
  const std::string label = labelVon(frage, feld);
  lokSyncFrageAblegen(
      [&](lokSyncAnlage& st) {
        const std::string wert = lokSyncFeldText(frage.Lokal, feld);
        if (genommen) {
          st.Stand[frage.FzID][frage.Feld] = frage.Lokal;
          lokalSeitVergessen(st, frage.FzID, frage.Feld);
          return "Entschieden: " + label + " " + wert + " an die Lokdatenbank geschickt.";
        }
        // The agreed value stays as it was, since the two sides still differ; the pair is merely
        // marked as settled.
        st.Ruhe[frage.FzID][frage.Feld] = ruhePaar(frage);
        return "Entschieden: " + label + " bleibt hier " + wert +
               " — die Lokdatenbank nimmt die Änderung nicht an (Schreibrecht?).";
      },
      frage);
  return {};
}

// "nurhier" changes the sync state alone, "zuordnen" links to the suggested entry, and "anlegen"
// first creates an entry on the portal and then takes the same linking path. `frage.LokID` is the
// suggested entry here, not a link the vehicle already has.
base::Result<void> LokSync::lokSyncOhneIDEntscheiden(const base::Context& ctx,
                                                     const std::string& wahl, base::Time jetzt,
                                                     const lokSyncKonflikt& frage) {
  if (wahl == "nurhier") {
    lokSyncFrageAblegen(
        [&](lokSyncAnlage& st) {
          st.NurHier[frage.FzID] = true;
          // The suggested entry is set aside along with the vehicle. 0 means there was no
          // suggestion and must not become a key.
          if (frage.LokID != 0) st.Ignoriert[frage.LokID] = true;
          return std::string("Bleibt nur hier — wird nicht mit der Lokdatenbank verbunden.");
        },
        frage);
    return {};
  }
  if (wahl == "zuordnen") {
    // A suggestion needs a positive id; its name arrives in `DruebenText` and is used for the
    // logbook line.
    if (frage.LokID <= 0) return base::fail("Für dieses Fahrzeug gibt es keinen Vorschlag.");
    return lokSyncZuordnen(frage.LokID, frage.DruebenText, jetzt, frage);
  }
  if (wahl != "anlegen") return base::fail(kUnbekannt);

  // The list is copied under the lock so that the checks and portal calls below run without it.
  // The views point into these copies and `f` points into the views, so all of them have to live
  // until the function ends.
  std::vector<project::Loco> loks;
  std::vector<project::Wagon> wagons;
  {
    base::MutexLock l(s_.mu);
    if (!s_.projectPath.empty()) {
      if (frage.Wagen)
        wagons = s_.project.Wagons;
      else
        loks = s_.project.Locos;
    }
  }
  const std::vector<lokdbFahrzeug> sichten = frage.Wagen ? lokdbAusWagen(wagons) : lokdbAusLoks(loks);
  const lokdbFahrzeug* f = nullptr;
  // The vehicle must still be unlinked. If it was linked since the question was asked, creating an
  // entry now would leave a second one on the portal.
  for (const lokdbFahrzeug& x : sichten)
    if (x.ID == frage.FzID && x.LokID == 0) {
      f = &x;
      break;
    }
  if (f == nullptr) return base::fail(kFahrzeugWeg);
  // This check and the next come before the first request, so a vehicle that lacks required data
  // leaves nothing behind on the portal.
  if (base::trimSpace(f->Name).empty())
    return base::fail("Drüben ist der Name Pflicht — bitte erst einen Namen eintragen.");
  if (frage.Wagen && f->Kategorie == 0)
    return base::fail(
        "Für einen Wagen braucht die Datenbank die Bauart — bitte erst am Wagen eintragen.");

  LokDb& db = s_.lokdb();
  const std::string token = s_.portal().portalKontoLesen().Token;
  if (base::trimSpace(token).empty()) return base::fail(std::string(kLokDbNichtAngemeldet));
  const portalClient c = s_.portal().client(true);
  const std::vector<int64_t> tags = db.lokAnhaengbareTags(ctx, c, token);
  base::Result<LokDb::lokAngelegt> neu = db.lokDbEinesAnlegen(ctx, c, token, 0, *f, tags);
  if (!neu) return base::fail(neu.error());
  // An entry without a positive id cannot be linked, as 0 is the mark of an unlinked vehicle.
  if (neu->id <= 0) return base::fail("Das Portal lieferte keine ID");
  // The function keys follow in a separate step because they need the id of the new entry. No
  // result is examined here; the link is made regardless.
  std::vector<json::Raw> tasten = lokFkeyAnlegen(*f);
  if (!tasten.empty()) db.lokTastenNachtragen(ctx, c, token, {{neu->id, std::move(tasten)}});
  // The entry stays on the portal even when the link fails now.
  return lokSyncZuordnen(neu->id, f->Name, jetzt, frage);
}

// Checks that the entry is free, sets the link on the vehicle with its protection, files the
// answer and asks for a full pass. The checks are made afresh under the lock, since "anlegen" gets
// here after portal calls during which the project may have changed.
base::Result<void> LokSync::lokSyncZuordnen(int64_t lokId, const std::string& name,
                                            base::Time jetzt, const lokSyncKonflikt& frage) {
  std::string zuruf;
  {
    base::MutexLock l(s_.mu);
    if (s_.projectPath.empty()) return base::fail(kKeineAnlage);
    // An entry may belong to one vehicle of the project, loco or wagon alike. Both lists are
    // searched, so entry 42 on a wagon also blocks 42 for a loco.
    const std::string* traeger = nullptr;
    for (const project::Loco& x : s_.project.Locos)
      if (x.LokID == lokId) {
        traeger = &x.Name;
        break;
      }
    if (traeger == nullptr)
      for (const project::Wagon& x : s_.project.Wagons)
        if (x.LokID == lokId) {
          traeger = &x.Name;
          break;
        }
    // `traeger` points at a name inside the project, so the message is put together while the lock
    // is still held.
    if (traeger != nullptr)
      return base::fail("Dieser Datenbank-Eintrag ist hier schon mit „" + *traeger +
                        "“ verbunden.");
    // Searching with link 0 leaves alone a vehicle that has been linked in the meantime.
    project::Loco* lok = frage.Wagen ? nullptr : fahrzeugMit(s_.project.Locos, frage.FzID, 0);
    project::Wagon* wagen = frage.Wagen ? fahrzeugMit(s_.project.Wagons, frage.FzID, 0) : nullptr;
    if (lok == nullptr && wagen == nullptr) return base::fail(kFahrzeugWeg);
    // The link passes through the same setters as the other fields, which take text: 42 goes in as
    // "42".
    const std::string wert = std::to_string(lokId);
    if (lok) lokSyncSetzenLok(*lok, wert, lokSyncFeldZuordnung);
    if (wagen) lokSyncSetzenWagen(*wagen, wert, lokSyncFeldZuordnung);
    // The empty `Vorher` stands for the unlinked state an older browser copy still has.
    schutzAblegenLocked(frage.FzID, lokSyncSchutz{.Feld = &lokSyncFeldZuordnung,
                                                  .Vorher = "",
                                                  .Nachher = wert,
                                                  .Bis = jetzt.add(kSchutzDauer)});
    zuruf = lokSyncZuruf(frage.FzID, lok, wagen, {"lokId"});
  }
  lokSyncFrageAblegen(
      [&](lokSyncAnlage& st) {
        // Recorded once the vehicle itself carries the link; the refusals above return before this
        // and leave the question open.
        st.Verbunden[frage.FzID] = lokId;
        return "Mit der Lokdatenbank verbunden: „" + name + "“ (#" + std::to_string(lokId) + ").";
      },
      frage);
  zurufSenden(zuruf);
  // Comes last, after the link is stored, because the fields of a newly linked vehicle have yet to
  // be compared with its entry.
  anstossen(true);
  return {};
}

// Three cases: a vehicle still linked to the deleted entry is unlinked and protected, one already
// unlinked only gets its marks in the state, and for one that is gone or linked elsewhere just the
// question is removed.
base::Result<void> LokSync::lokSyncGeloeschtBehalten(base::Time jetzt,
                                                     const lokSyncKonflikt& frage) {
  std::string zuruf;
  bool da = false;
  {
    base::MutexLock l(s_.mu);
    if (s_.projectPath.empty()) return base::fail(kKeineAnlage);
    project::Loco* lok =
        frage.Wagen ? nullptr : fahrzeugMit(s_.project.Locos, frage.FzID, frage.LokID);
    project::Wagon* wagen =
        frage.Wagen ? fahrzeugMit(s_.project.Wagons, frage.FzID, frage.LokID) : nullptr;
    if (lok || wagen) {
      if (lok) lokSyncSetzenLok(*lok, "", lokSyncFeldZuordnung);
      if (wagen) lokSyncSetzenWagen(*wagen, "", lokSyncFeldZuordnung);
      // `Vorher` keeps the old id as text, so a browser copy that still carries this link can be
      // recognised until the protection ends.
      schutzAblegenLocked(frage.FzID, lokSyncSchutz{.Feld = &lokSyncFeldZuordnung,
                                                    .Vorher = dezimal(frage.LokID),
                                                    .Nachher = "",
                                                    .Bis = jetzt.add(kSchutzDauer)});
      zuruf = lokSyncZuruf(frage.FzID, lok, wagen, {"lokId"});
      da = true;
    } else {
      // A vehicle that no longer has the question's link still counts if it has none at all. One
      // linked to another entry does not, so it is not marked as staying here only.
      da = frage.Wagen ? fahrzeugMit(s_.project.Wagons, frage.FzID, 0) != nullptr
                       : fahrzeugMit(s_.project.Locos, frage.FzID, 0) != nullptr;
    }
  }
  if (!da) {
    // The vehicle went meanwhile: only the question goes, without a logbook entry.
    lokSyncFrageAblegen([](lokSyncAnlage&) { return std::string(); }, frage);
    return {};
  }
  lokSyncFrageAblegen(
      [&](lokSyncAnlage& st) {
        // Forgetting comes first: the marks set after it stay, whatever it clears for this
        // vehicle.
        st.fahrzeugVergessen(frage.FzID);
        // The id of the deleted entry is set aside too; 0 names no entry and is left out.
        if (frage.LokID != 0) st.Ignoriert[frage.LokID] = true;
        st.NurHier[frage.FzID] = true;
        return std::string("Bleibt hier — in der Lokdatenbank gelöscht, die Verbindung ist gelöst.");
      },
      frage);
  // The text is empty when the vehicle was already unlinked, and then nothing is sent.
  zurufSenden(zuruf);
  return {};
}

}  // namespace talvor::server
