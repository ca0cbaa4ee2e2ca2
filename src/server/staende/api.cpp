/*
 * Serves the HTTP routes that list, take, restore, delete, rename and compare the snapshots of a
 * project folder. The four changing routes first pass standAnfrage, which checks the request and
 * yields the folder, and then do their snapshot work inside the worker's staendeVonHand. A
 * comparison instead goes through standVergleichFuer, which consults a mutex-guarded cache that
 * holds results for one folder at a time. Restoring depends most on its order: a dry run is left,
 * the online state checked, the present state saved as a snapshot, and only then are the files
 * replaced and the project activated.
 */
#include "server/staende/api.h"

#include <utility>

#include "ablauf/wunsch.h"
#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "project/container.h"
#include "project/datei.h"
#include "project/normalize.h"
#include "server/antwort.h"
#include "server/projekt/lauf.h"
#include "server/server.h"
#include "server/staende/arbeiter.h"

namespace talvor::server {

TALVOR_JSON_DECLARE(standKopf);
TALVOR_JSON_FIELDS(standKopf, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Zeit, "zeit"),
                   TALVOR_FIELD(Name, "name"), TALVOR_FIELD(Anlass, "anlass"),
                   TALVOR_FIELD(Groesse, "groesse"));
TALVOR_JSON_DECLARE(standDavor);
TALVOR_JSON_FIELDS(standDavor, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Zeit, "zeit"));
TALVOR_JSON_DECLARE(standJetzt);
TALVOR_JSON_FIELDS(standJetzt, TALVOR_EMBED(umfang), TALVOR_FIELD(Zeit, "zeit"));
TALVOR_JSON_DECLARE(standVergleichAntwort);
TALVOR_JSON_FIELDS(standVergleichAntwort, TALVOR_FIELD(OK, "ok"), TALVOR_FIELD(Stand, "stand"),
                   TALVOR_FIELD(Davor, "davor"), TALVOR_FIELD(VergleichDavor, "vergleichDavor"),
                   TALVOR_FIELD(VergleichJetzt, "vergleichJetzt"), TALVOR_FIELD(Jetzt, "jetzt"));

// Request and answer records of the routes; a named namespace, so the half of each codec that
// goes unused stays unnoticed.
namespace staende_api_detail {

struct NameAnfrage {
  std::string name;
};
TALVOR_JSON_DECLARE(NameAnfrage);
TALVOR_JSON_FIELDS(NameAnfrage, TALVOR_FIELD(name, "name"));

struct IDAnfrage {
  std::string id;
};
TALVOR_JSON_DECLARE(IDAnfrage);
TALVOR_JSON_FIELDS(IDAnfrage, TALVOR_FIELD(id, "id"));

struct UmbenennenAnfrage {
  std::string id;
  std::string name;
};
TALVOR_JSON_DECLARE(UmbenennenAnfrage);
TALVOR_JSON_FIELDS(UmbenennenAnfrage, TALVOR_FIELD(id, "id"), TALVOR_FIELD(name, "name"));

struct ListeAntwort {
  bool ok = true;
  std::string ordner;
  int64_t anzahl = 0;
  int64_t bytes = 0;
  std::string letzter;
  // Starts as an empty list, which is what the answer carries when the project has no folder.
  json::List<project::Stand> staende = json::List<project::Stand>::makeEmpty();
};
TALVOR_JSON_DECLARE(ListeAntwort);
TALVOR_JSON_FIELDS(ListeAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(ordner, "ordner"),
                   TALVOR_FIELD(anzahl, "anzahl"), TALVOR_FIELD(bytes, "bytes"),
                   TALVOR_FIELD(letzter, "letzter"), TALVOR_FIELD(staende, "staende"));

struct StandAntwort {
  bool ok = true;
  project::Stand stand;
};
TALVOR_JSON_DECLARE(StandAntwort);
TALVOR_JSON_FIELDS(StandAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(stand, "stand"));

struct OkAntwort {
  bool ok = true;
};
TALVOR_JSON_DECLARE(OkAntwort);
TALVOR_JSON_FIELDS(OkAntwort, TALVOR_FIELD(ok, "ok"));

struct ZurueckAntwort {
  bool ok = true;
  // The snapshot taken just before the restore, so the client can name the way back.
  project::Stand vorher;
  project::File project;
  std::string path;
};
TALVOR_JSON_DECLARE(ZurueckAntwort);
TALVOR_JSON_FIELDS(ZurueckAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(vorher, "vorher"),
                   TALVOR_FIELD(project, "project"), TALVOR_FIELD(path, "path"));

}  // namespace staende_api_detail

namespace {

using namespace staende_api_detail;

// 64 KiB, the upper limit for the body of each POST route here.
constexpr size_t kKoerperGrenze = 65536;
constexpr std::string_view kKeinOrdner =
    "Diese Anlage ist eine alte Einzeldatei — Stände gibt es nur für Anlagen-Ordner.";

// Ends a marked activity on every way out of a handler.
struct Taetigkeit {
  // Stays empty when nobody tracks activities; calling an empty std::function would throw, hence
  // the check in the destructor. Keep the object as one local: a copy would run the function a
  // second time.
  std::function<void()> ende;
  ~Taetigkeit() {
    if (ende) ende();
  }
};

}  // namespace

// Gives day, month, hour and minute in local time, each padded to two digits: day 7, month 3, 9:05
// becomes "07.03. 09:05". The year is left out, so the text suits names and messages but not keys.
std::string standZeitText(base::Time t) {
  const base::Civil c = base::civil(t.local());
  return base::sprintf("%02d.%02d. %02d:%02d", c.day, c.month, c.hour, c.minute);
}

// ---- Comparison cache ----

void standVergleichSpeicher::fuerLocked(const std::string& folder) {
  // The keys hold no folder, so entries of another folder must go before either map is used. The
  // first call finds folder_ unset and takes the same path. The caller holds mu_.
  if (folder_ && *folder_ == folder) return;
  folder_ = folder;
  davor_.clear();
  jetzt_.clear();
}

// Returns a copy, which stays valid after the lock is released. Even a mere lookup for another
// folder empties the cache.
std::optional<project::StandVergleich> standVergleichSpeicher::davorHolen(const std::string& folder,
                                                                          const std::string& key) {
  base::MutexLock lock(mu_);
  fuerLocked(folder);
  auto it = davor_.find(key);
  if (it == davor_.end()) return std::nullopt;
  return it->second;
}

void standVergleichSpeicher::davorMerken(const std::string& folder, const std::string& key,
                                         const project::StandVergleich& v) {
  base::MutexLock lock(mu_);
  fuerLocked(folder);
  // At the limit the whole map is dropped instead of one entry; that costs a new computation, not
  // a wrong answer.
  if (davor_.size() >= kGrenze) davor_.clear();
  davor_[key] = v;
}

std::optional<standVergleichSpeicher::Jetzt> standVergleichSpeicher::jetztHolen(
    const std::string& folder, const std::string& key) {
  base::MutexLock lock(mu_);
  fuerLocked(folder);
  auto it = jetzt_.find(key);
  if (it == jetzt_.end()) return std::nullopt;
  return it->second;
}

void standVergleichSpeicher::jetztMerken(const std::string& folder, const std::string& key,
                                         const Jetzt& j) {
  base::MutexLock lock(mu_);
  fuerLocked(folder);
  // The key contains the marker of the project files, so entries for earlier markers are no longer
  // asked for and pile up until this limit clears them.
  if (jetzt_.size() >= kGrenze) jetzt_.clear();
  jetzt_[key] = j;
}

// Counts for whichever folder was used last, since it does not switch folders.
size_t standVergleichSpeicher::jetztAnzahl() {
  base::MutexLock lock(mu_);
  return jetzt_.size();
}

// ---- Routes ----

StaendeApi::StaendeApi(Server& s) : s_(s) {}

// The common entrance of the POST routes: method, body size, JSON and folder are checked in that
// order. An empty result means the answer has already been written, so the handler must return
// without writing again.
template <class T>
std::optional<std::string> StaendeApi::standAnfrage(http::ResponseWriter& w, http::Request& r,
                                                    T& anfrage) {
  if (r.method != "POST") {
    methodeNichtErlaubt(w);
    return std::nullopt;
  }
  base::Result<std::string> body = r.body(kKoerperGrenze);
  // Comes before the general error path, which would otherwise report an oversized body as a plain
  // 400.
  if (koerperZuGross(w, body)) return std::nullopt;
  // A failed read is carried over as the parse error, so both end in the same 400 answer.
  base::Result<void> gelesen =
      body ? json::unmarshal(*body, anfrage) : base::Result<void>(base::fail(body.error()));
  if (!gelesen) {
    textAntwort(w, 400, gelesen.error().message());
    return std::nullopt;
  }
  std::optional<std::string> folder = s_.staende().staendeOrdner();
  if (!folder) writeJSONError(w, 409, "kein_ordner", kKeinOrdner);
  return folder;
}

void StaendeApi::handleStaendeList(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  ListeAntwort a;
  // A project without a folder is no error here: the answer keeps its defaults, with zero counts
  // and an empty list.
  if (std::optional<std::string> folder = s_.staende().staendeOrdner()) {
    auto liste = project::StaendeLesen(*folder);
    if (!liste) return textAntwort(w, 500, base::sprintf("Stände nicht lesbar: %v", liste.error()));
    a.ordner = project::staendePfad(*folder);
    a.anzahl = static_cast<int64_t>(liste->size());
    for (const project::Stand& s : *liste) a.bytes += s.Bytes;
    // The list runs from newest to oldest, so the front is the latest snapshot. Count, bytes and
    // this time must be read before the list is moved away below.
    if (!liste->empty()) a.letzter = base::formatRFC3339(liste->front().Zeit);
    a.staende = json::List<project::Stand>(std::move(*liste));
  }
  writeJSON(w, a);
}

void StaendeApi::handleStandSichern(http::ResponseWriter& w, http::Request& r) {
  NameAnfrage anfrage;
  std::optional<std::string> folder = standAnfrage(w, r, anfrage);
  if (!folder) return;
  StaendeArbeiter& arbeiter = s_.staende();
  // Runs before the snapshot is taken, so that what it writes can still be part of it. The slot
  // may be unwired.
  if (arbeiter.nachbarn.flushFollowerSaveNow) arbeiter.nachbarn.flushFollowerSaveNow();
  const base::Time jetzt = s_.clock().now().local();
  std::string name(base::trimSpace(anfrage.name));
  if (std::optional<std::string> fehler = steuerzeichenFehler(name))
    return writeJSONError(w, 400, "bad_name", *fehler);
  if (name.empty()) name = "Stand vom " + standZeitText(jetzt);
  // A placeholder failure that the callback overwrites. The result is captured by reference and
  // read right after the call, so staendeVonHand must have finished the callback when it returns.
  base::Result<project::Stand> stand = base::fail("");
  arbeiter.staendeVonHand(*folder,
                          [&] { stand = project::StandAnlegen(*folder, name, "von Hand", jetzt); });
  if (!stand) return textAntwort(w, 500, base::sprintf("Stand nicht abgelegt: %v", stand.error()));
  s_.logf("Stand gesichert: %s.", stand->Name);
  writeJSON(w, StandAntwort{true, *stand});
}

void StaendeApi::handleStandZurueck(http::ResponseWriter& w, http::Request& r) {
  IDAnfrage anfrage;
  std::optional<std::string> folder = standAnfrage(w, r, anfrage);
  if (!folder) return;
  StaendeArbeiter& arbeiter = s_.staende();
  const StaendeNachbarn& n = arbeiter.nachbarn;
  // Declared ahead of the refusals below, so the activity ends on those ways out too.
  Taetigkeit taetigkeit;
  if (n.trackSirdalActivity)
    taetigkeit.ende = n.trackSirdalActivity("Geht auf einen früheren Stand zurück");
  if (n.simVorProjektwechsel) {
    if (base::Result<void> sim = n.simVorProjektwechsel("Stand zurück"); !sim)
      return writeJSONError(w, 409, "sim_aktiv", sim.error().message());
    // Leaving a dry run on a copy opens the real project again: the snapshot is taken back in
    // its folder, never in the copy's.
    folder = arbeiter.staendeOrdner();
    // The project reopened after the dry run may be a single file, so the folder found at the
    // start proves nothing any more.
    if (!folder) return writeJSONError(w, 409, "kein_ordner", kKeinOrdner);
  }
  // Copied out under the lock, which is released before any answer is written or file touched.
  bool online;
  {
    base::MutexLock lock(s_.mu);
    online = s_.hardwareOnline;
  }
  if (online)
    return writeJSONError(w, 409, "anlage_online",
                          "Die Anlage ist online — erst offline schalten, dann zurück.");
  // Looked up before anything is saved: an unknown id ends in 404 and leaves no extra snapshot
  // behind.
  base::Result<project::Stand> ziel = project::StandFinden(*folder, anfrage.id);
  if (!ziel) return writeJSONError(w, 404, "kein_stand", ziel.error().message());
  if (n.flushFollowerSaveNow) n.flushFollowerSaveNow();
  const base::Time jetzt = s_.clock().now().local();

  base::Result<project::Stand> vorher = base::fail("");
  base::Result<project::Stand> zurueck = base::fail("");
  // Saving and restoring share one call, and the restore runs only if the present state was saved.
  // If saving fails, zurueck keeps its empty placeholder error, which is why vorher is checked
  // first below.
  arbeiter.staendeVonHand(*folder, [&] {
    // The time in the name is that of the target, not of this moment: going back to a snapshot of
    // 07.03. 09:05 saves the present as "vor dem Zurück auf 07.03. 09:05".
    vorher = project::StandAnlegen(*folder, "vor dem Zurück auf " + standZeitText(ziel->Zeit),
                                   "vor dem Zurück", jetzt);
    if (vorher) zurueck = project::StandZurueck(*folder, ziel->ID);
  });
  if (!vorher)
    return textAntwort(
        w, 500,
        base::sprintf("Der jetzige Stand ließ sich nicht sichern — nichts zurückgenommen: %v",
                      vorher.error()));
  if (!zurueck)
    return textAntwort(w, 500, base::sprintf("Zurück fehlgeschlagen: %v", zurueck.error()));

  // The files are already replaced here. If loading fails, the running project is left as it was,
  // and the former files remain available in the snapshot vorher.
  base::Result<project::File> geladen = project::Load(*folder);
  if (!geladen)
    return textAntwort(
        w, 500, base::sprintf("Der zurückgeholte Stand ist nicht lesbar: %v", geladen.error()));
  project::Normalize(*geladen, s_.appVersion, jetzt);
  // Copies the normalized project before the next line moves it away, so the client receives the
  // same content that is activated.
  ZurueckAntwort a{true, *vorher, *geladen, *folder};
  s_.projektLauf().projektAktivieren(std::move(*geladen), *folder, "Stand zurück");
  s_.logf("Zurück auf den Stand von %s — der Stand davor liegt als %s.", standZeitText(ziel->Zeit),
          vorher->Name);
  writeJSON(w, a);
}

void StaendeApi::handleStandLoeschen(http::ResponseWriter& w, http::Request& r) {
  IDAnfrage anfrage;
  std::optional<std::string> folder = standAnfrage(w, r, anfrage);
  if (!folder) return;
  project::StandGeloescht g;
  s_.staende().staendeVonHand(*folder, [&] { g = project::StandLoeschen(*folder, anfrage.id); });
  // Any failure to delete is answered with 409. Only past this check may g.stand be read.
  if (g.fehler) return writeJSONError(w, 409, "nicht_loeschbar", g.fehler->message());
  s_.logf("Stand gelöscht: %s.", g.stand->Name);
  writeJSON(w, OkAntwort{});
}

void StaendeApi::handleStandUmbenennen(http::ResponseWriter& w, http::Request& r) {
  UmbenennenAnfrage anfrage;
  std::optional<std::string> folder = standAnfrage(w, r, anfrage);
  if (!folder) return;
  // Trimming serves only this blank check; the name itself is passed on as it was sent.
  if (base::trimSpace(anfrage.name).empty())
    return writeJSONError(w, 400, "kein_name", "Ein Stand braucht einen Namen.");
  if (std::optional<std::string> fehler = steuerzeichenFehler(anfrage.name))
    return writeJSONError(w, 400, "bad_name", *fehler);
  base::Result<project::Stand> alt = base::fail("");
  base::Result<project::Stand> neu = base::fail("");
  // The old record is fetched in the same call, both to tell an unknown id (404) from a failed
  // rename (500) and to have the former name for the log.
  s_.staende().staendeVonHand(*folder, [&] {
    alt = project::StandFinden(*folder, anfrage.id);
    if (alt) neu = project::StandUmbenennen(*folder, anfrage.id, anfrage.name);
  });
  if (!alt) return writeJSONError(w, 404, "kein_stand", alt.error().message());
  if (!neu) return textAntwort(w, 500, base::sprintf("Stand nicht umbenannt: %v", neu.error()));
  s_.logf("Stand umbenannt: %s → %s.", alt->Name.empty() ? standZeitText(alt->Zeit) : alt->Name,
          neu->Name);
  writeJSON(w, StandAntwort{true, *neu});
}

// Returns either an answer or an error, never both. The snapshot is compared with its predecessor,
// if there is one, and with the project files as they are now.
StaendeApi::VergleichErgebnis StaendeApi::standVergleichFuer(const std::string& folder,
                                                             const std::string& id) {
  auto fehler = [](standVergleichFall f, base::Error e) {
    return VergleichErgebnis{std::nullopt, standVergleichFehler{f, std::move(e)}};
  };
  auto liste = project::StaendeLesen(folder);
  if (!liste) return fehler(standVergleichFall::kListeNichtLesbar, liste.error());
  size_t i = 0;
  while (i < liste->size() && (*liste)[i].ID != id) ++i;
  // Also reached with an empty list.
  if (i == liste->size())
    return fehler(standVergleichFall::kKeinStand,
                  base::Error(base::sprintf("Stand %s gibt es nicht", id)));
  const project::Stand& s = (*liste)[i];
  standVergleichAntwort a;
  a.Stand = {s.ID, s.Zeit, s.Name, s.Anlass, s.Bytes};
  // Read even when both comparisons are cached, so an unreadable snapshot is reported in either
  // case.
  auto dateien = project::StandDateienLesen(folder, s.ID);
  if (!dateien) return fehler(standVergleichFall::kStandNichtLesbar, dateien.error());

  // The next entry is the older one. With the list C, B, A, asking for B gives i = 1 and
  // predecessor A; asking for A gives i = 2, and 3 < 3 is false, so the oldest snapshot gets no
  // Davor.
  if (i + 1 < liste->size()) {
    const project::Stand& alt = (*liste)[i + 1];
    a.Davor = standDavor{alt.ID, alt.Zeit};
    // Both ids are needed because the predecessor can change: once B is deleted from C, B, A, the
    // key for C turns from "C|B" into "C|A".
    const std::string key = s.ID + "|" + alt.ID;
    a.VergleichDavor = speicher_.davorHolen(folder, key);
    if (!a.VergleichDavor) {
      // An unreadable predecessor does not fail the request. Davor is still sent, only its
      // comparison is absent, and as nothing is cached the next request tries again.
      if (auto altDateien = project::StandDateienLesen(folder, alt.ID)) {
        a.VergleichDavor = project::VergleichStaende(altDateien->anlage, dateien->anlage,
                                                     altDateien->gelernt, dateien->gelernt);
        speicher_.davorMerken(folder, key, *a.VergleichDavor);
      }
    }
  }

  // Taken before the files are read. If they change in between, the result is stored under the old
  // marker and the next request, seeing a new one, computes afresh; the other way round, old
  // content could be kept under the new marker.
  const project::DateienMarke marke = project::AnlageDateienMarke(folder);
  const std::string key = s.ID + "|" + marke.marke;
  std::optional<standVergleichSpeicher::Jetzt> jetzt = speicher_.jetztHolen(folder, key);
  if (!jetzt) {
    auto eigene = project::AnlageDateienLesen(folder);
    if (!eigene) return fehler(standVergleichFall::kAnlageNichtLesbar, eigene.error());
    // Compares from the present project towards the snapshot, while the comparison above runs from
    // the older snapshot to this one. The counts are those of the present project.
    jetzt =
        standVergleichSpeicher::Jetzt{project::VergleichStaende(eigene->anlage, dateien->anlage,
                                                                eigene->gelernt, dateien->gelernt),
                                      project::StandUmfangZaehlen(eigene->anlage, ablauf::istWeichenTyp)};
    speicher_.jetztMerken(folder, key, *jetzt);
  }
  // Moves out of the local copy; the cached entry is untouched.
  a.VergleichJetzt = std::move(jetzt->vergleich);
  a.Jetzt.umfang = jetzt->umfang;
  if (!marke.anlageZeit.isZero()) a.Jetzt.Zeit = base::formatRFC3339(marke.anlageZeit.local());
  return {std::move(a), std::nullopt};
}

void StaendeApi::handleStandVergleich(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  std::optional<std::string> folder = s_.staende().staendeOrdner();
  if (!folder) return writeJSONError(w, 409, "kein_ordner", kKeinOrdner);
  const std::string id(base::trimSpace(r.query().get("stand")));
  VergleichErgebnis e = standVergleichFuer(*folder, id);
  if (e.antwort) return writeJSON(w, *e.antwort);
  const standVergleichFehler& f = *e.fehler;
  // A missing snapshot file is answered with 409, other causes with 500. Only the last two cases
  // below use it.
  const int status = f.grund.is(project::kStandDateiFehlt) ? 409 : 500;
  switch (f.fall) {
    case standVergleichFall::kKeinStand:
      return writeJSONError(w, 404, "kein_stand", base::sprintf("Stand %s gibt es nicht", id));
    case standVergleichFall::kListeNichtLesbar:
      return textAntwort(
          w, 500,
          base::sprintf("Vergleich nicht möglich: die Liste der Stände ist nicht lesbar: %v",
                        f.grund));
    case standVergleichFall::kStandNichtLesbar:
      return writeJSONError(
          w, status, "stand_nicht_lesbar",
          base::sprintf("Vergleich nicht möglich: der Stand ist nicht lesbar: %v", f.grund));
    case standVergleichFall::kAnlageNichtLesbar:
      return writeJSONError(
          w, status, "anlage_nicht_lesbar",
          base::sprintf("Vergleich nicht möglich: die gespeicherte Anlage ist nicht lesbar: %v",
                        f.grund));
  }
}

void StaendeApi::registerRoutes(http::ServeMux& mux) {
  // The lambda keeps this, so the object must outlive the mux. The paths are registered without a
  // method, which is why each handler checks it, directly or through standAnfrage.
  auto route = [&](const char* pfad, void (StaendeApi::*h)(http::ResponseWriter&, http::Request&)) {
    mux.handle(pfad, [this, h](http::ResponseWriter& w, http::Request& r) { (this->*h)(w, r); });
  };
  route("/api/staende", &StaendeApi::handleStaendeList);
  route("/api/staende/sichern", &StaendeApi::handleStandSichern);
  route("/api/staende/zurueck", &StaendeApi::handleStandZurueck);
  route("/api/staende/loeschen", &StaendeApi::handleStandLoeschen);
  route("/api/staende/umbenennen", &StaendeApi::handleStandUmbenennen);
  route("/api/staende/vergleich", &StaendeApi::handleStandVergleich);
}

}  // namespace talvor::server
