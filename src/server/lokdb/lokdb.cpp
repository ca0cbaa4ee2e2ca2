/*
 * Answers the database views and keeps the steps they share. ansichtHolen checks the method, has
 * lokDbHolen gather account, selection, entries, project vehicles and function keys, and then
 * narrows the result to locos or wagons. The selection has two layers: a section in the open
 * project overrides the default in lokdb.json. Project data is touched only under s_.mu, and that
 * lock is released before any portal call or access to lokdb.json. Failures travel as a ready
 * function in lokDbDaten::fehler, which callers check first.
 */
#include "server/lokdb/lokdb.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

#include "base/chan.h"
#include "base/format.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "safefile/safefile.h"
#include "server/antwort.h"
#include "server/lokdb/paarung.h"
#include "server/lokdb/sync.h"
#include "server/portal/portal.h"
#include "server/projekt/lauf.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(lokDbAuswahl, TALVOR_FIELD(alle, "alle"),
                   TALVOR_FIELD(tags, "tags", json::kOmitEmpty));
// The layout of lokdb.json. Empty tags and an empty time are left out of the file.
TALVOR_JSON_FIELDS(lokDbStand, TALVOR_FIELD(version, "version"), TALVOR_FIELD(alle, "alle"),
                   TALVOR_FIELD(tags, "tags", json::kOmitEmpty),
                   TALVOR_FIELD(seit, "seit", json::kOmitEmpty));

namespace {

// The project section for the selection. Reading and writing must use the same key, or a saved
// selection would not be found again.
constexpr std::string_view kAbschnitt = "lokdb/v1";
// 16384 bytes are 16 KiB, the size limit for the body of a selection request.
constexpr size_t kAuswahlKoerper = 16384;

struct auswahlAnfrage {
  bool alle = false;
  json::List<int64_t> tags;
};
TALVOR_JSON_DECLARE(auswahlAnfrage);
TALVOR_JSON_FIELDS(auswahlAnfrage, TALVOR_FIELD(alle, "alle"), TALVOR_FIELD(tags, "tags"));

// A vehicle that is neither linked nor has a suggested entry.
struct ohneTreffer {
  std::string locoId;
  std::string locoName;
};
TALVOR_JSON_DECLARE(ohneTreffer);
TALVOR_JSON_FIELDS(ohneTreffer, TALVOR_FIELD(locoId, "locoId"), TALVOR_FIELD(locoName, "locoName"));

// The state used when there is no readable lokdb.json: everything reachable, no time of a last
// sync.
lokDbStand standard() {
  lokDbStand st;
  st.alle = true;
  return st;
}

std::string artText(bool wagen) { return wagen ? "wagen" : "loks"; }

}  // namespace

// An empty folder name gives an empty path, meaning "no place to store". The reader then falls
// back to the default and the writer fails.
std::string lokDbStandPfad(const std::string& konfigOrdner) {
  if (base::trimSpace(konfigOrdner).empty()) return "";
  return (std::filesystem::path(konfigOrdner) / "lokdb.json").string();
}

// A missing folder name, an unreadable file and broken JSON all give the default state. On a parse
// error the partly filled st is thrown away.
lokDbStand lokDbStandLesen(const std::string& konfigOrdner) {
  const std::string pfad = lokDbStandPfad(konfigOrdner);
  if (pfad.empty()) return standard();
  base::Result<std::string> text = safefile::ReadFile(pfad);
  if (!text) return standard();
  lokDbStand st;
  if (!json::unmarshal(*text, st)) return standard();
  return st;
}

// The folder must exist before the write, so it is created first. The version is set here whatever
// the caller passed, and mode 0600 lets only the owner read and write the file.
base::Result<void> lokDbStandSchreiben(const std::string& konfigOrdner, lokDbStand st) {
  const std::string pfad = lokDbStandPfad(konfigOrdner);
  if (pfad.empty()) return base::fail("lokdb.json: file does not exist");
  if (base::Result<void> ok = konfigUnterordnerAnlegen(konfigOrdner); !ok) return ok;
  st.version = 1;
  base::Result<std::string> text = json::marshalIndent(st, "", "  ");
  if (!text) return base::fail(text.error());
  return safefile::Write(pfad, *text + "\n", 0600, ".lokdb-*.json");
}

// An existing folder is left as it is, permissions included. For a new one a failed creation is an
// error, but a failure to set the mode is ignored because the folder can already be used.
base::Result<void> konfigUnterordnerAnlegen(const std::string& ordner) {
  std::error_code ec;
  if (std::filesystem::is_directory(ordner, ec)) return {};
  std::filesystem::create_directories(ordner, ec);
  if (ec) return base::fail(base::sprintf("mkdir %s: %s", ordner, ec.message()));
  std::filesystem::permissions(ordner, std::filesystem::perms(0755), ec);
  return {};
}

// The set drops duplicates and sorts, and ids of zero or less are left out: {5, 0, 3, 5, -1}
// becomes {3, 5}.
std::vector<int64_t> saubereTagIDs(const std::vector<int64_t>& ids) {
  std::set<int64_t> s;
  for (int64_t id : ids)
    if (id > 0) s.insert(id);
  return {s.begin(), s.end()};
}

// A project's own selection replaces the default as a whole, flag and tags together; only the time
// comes from the default in both cases.
lokDbStand lokDbAuswahlWirksam(const lokDbStand& standard, bool eigene, bool alle,
                               const std::vector<int64_t>& tags) {
  lokDbStand st;
  st.version = 1;
  st.seit = standard.seit;
  st.alle = eigene ? alle : standard.alle;
  std::vector<int64_t> t = saubereTagIDs(eigene ? tags : standard.tags);
  // No usable tag means everything, not nothing: alle = false with tags {0} is cleaned to an empty
  // list and ends as alle = true. A result with alle = false therefore has at least one tag.
  if (st.alle || t.empty()) {
    st.alle = true;
  } else {
    st.tags = json::List<int64_t>(std::move(t));
  }
  return st;
}

std::string auswahlText(const lokDbStand& st) {
  if (st.alle) return "alle erreichbaren Fahrzeuge";
  std::vector<std::string> t;
  for (int64_t id : st.tags) t.push_back(std::to_string(id));
  return "Tags " + base::join(t, ", ");
}

// Fetches the entries page by page until a page is not full. If one page fails, the pages read
// before are dropped and the error is returned, so callers never work with part of the list.
base::Result<std::vector<lokDbEintrag>> lokDbAlleLoks(const base::Context& ctx,
                                                      const portalClient& c,
                                                      const PortalAbfrage& abfrage,
                                                      const std::string& token) {
  std::vector<lokDbEintrag> alle;
  for (int i = 0; i < kLokDbSeiten; ++i) {
    // Each page starts from a copy of the caller's query, so the tag filter stays the same and
    // only limit and offset are set.
    PortalAbfrage q = abfrage;
    q["limit"] = {std::to_string(kLokDbSeite)};
    q["offset"] = {std::to_string(i * kLokDbSeite)};
    json::List<lokDbEintrag> seite;
    if (base::Result<void> ok = c.get(ctx, "/loks", q, token, portalZiel(seite)); !ok)
      return base::fail(ok.error());
    const size_t n = seite.size();
    alle.insert(alle.end(), std::make_move_iterator(seite.begin()),
                std::make_move_iterator(seite.end()));
    // A short page is the last one. If the number of entries is an exact multiple of the page
    // size, one more request returns an empty page and ends the loop here.
    if (n < static_cast<size_t>(kLokDbSeite)) return alle;
  }
  // Running out of pages is an error, because a list cut short would make linked vehicles look as
  // if their entries were gone.
  return base::fail(base::sprintf("mehr als %d Fahrzeuge in der Datenbank — Abruf abgebrochen",
                                  kLokDbSeiten * kLokDbSeite));
}

// On false the refusal has already been written, so the caller must return without answering
// again.
bool nurMethode(http::ResponseWriter& w, const http::Request& r, std::string_view methode) {
  if (r.method == methode) return true;
  methodeNichtErlaubt(w);
  return false;
}

// Only "wagen" selects wagons. A missing parameter or any other value means locos.
bool lokDbArtAus(const http::Request& r) { return r.query().get("art") == "wagen"; }

lokDbSeite lokDbFahrzeugeUndEintraege(bool wagen, const lokDbDaten& d) {
  lokDbSeite s;
  s.fahrzeuge = wagen ? lokdbAusWagen(d.wagen) : lokdbAusLoks(d.loks);
  // Entries of the other kind are removed, so a loco is never compared or paired with a wagon
  // entry.
  for (const lokDbEintrag& e : d.eintraege)
    if (istWagenKategorie(e.CategoryID) == wagen) s.eintraege.push_back(e);
  return s;
}

LokDb::LokDb(Server& s) : s_(s), sync_(std::make_unique<LokSync>(s)) {}
// The background tasks capture this, so they are stopped before the members they use are
// destroyed.
LokDb::~LokDb() { stop(); }
void LokDb::stop() { tasks_.stop(); }
void LokDb::syncStarten() {
  // The ticker is made before the task starts, so its first interval counts from this call and not
  // from the moment the task gets to run.
  const base::Ticker takt = s_.clock().newTicker(kLokSyncTakt);
  tasks_.go([this, takt](base::Context ctx) { sync_->lokSyncSchleife(ctx, takt); });
}

// The project's selection counts only if a project is open and its section can be read and exists.
// In any other case eigene stays false and the default from lokdb.json applies.
lokDbStand LokDb::lokDbAuswahlLesen() {
  bool eigene = false;
  lokDbAuswahl a;
  {
    base::MutexLock l(s_.mu);
    if (!s_.projectPath.empty()) {
      base::Result<bool> gelesen = s_.project.ReadSection(kAbschnitt, a);
      eigene = gelesen && *gelesen;
    }
  }
  return lokDbAuswahlWirksam(lokDbStandLesen(s_.konfigOrdner()), eigene, a.alle, a.tags);
}

// Unlike lokDbAuswahlLesen this does not fall back to lokdb.json. An empty result means that the
// project itself names no tags: none open, no section, or everything selected.
std::vector<int64_t> LokDb::lokDbEigeneTags() {
  lokDbAuswahl a;
  base::MutexLock l(s_.mu);
  if (s_.projectPath.empty()) return {};
  base::Result<bool> gelesen = s_.project.ReadSection(kAbschnitt, a);
  if (!gelesen || !*gelesen || a.alle) return {};
  return saubereTagIDs(a.tags);
}

// Saving no usable tag is saved as "everything", the same rule that lokDbAuswahlWirksam applies
// when reading.
base::Result<lokDbStand> LokDb::lokDbAuswahlSchreiben(bool alle, const std::vector<int64_t>& tags) {
  lokDbAuswahl a;
  std::vector<int64_t> t = saubereTagIDs(tags);
  a.alle = alle || t.empty();
  if (!a.alle) a.tags = json::List<int64_t>(std::move(t));
  {
    // The open project is checked under the same lock as the write, so it cannot be closed between
    // the two.
    base::MutexLock l(s_.mu);
    if (s_.projectPath.empty()) return base::fail("es ist keine Anlage geöffnet");
    if (base::Result<void> ok = s_.project.PutSection(kAbschnitt, a); !ok)
      return base::fail(ok.error());
  }
  s_.projektLauf().FlushFollowerSaveNow();
  // Passing true for eigene returns the selection as the project now defines it, with only the
  // time taken from lokdb.json.
  return lokDbAuswahlWirksam(lokDbStandLesen(s_.konfigOrdner()), true, a.alle, a.tags);
}

// Starts one task per id and waits for all of them. An id whose request failed is missing from the
// map, while an entry without keys has an empty list; callers rely on that difference. The tasks
// use this function's locals by reference, so it must not return before the last one has reported.
lokFkeyKarte LokDb::lokFkeysHolen(const base::Context& ctx, const std::string& token,
                                  const std::vector<int64_t>& ids) {
  lokFkeyKarte karte;
  if (ids.empty() || token.empty()) return karte;
  const portalClient c = s_.portal().client(true);
  std::mutex mu;
  int fehler = 0;
  // Works as a counter of free places: a send takes one and blocks while kFkeyGleichzeitig
  // requests are running, a receive gives it back.
  auto plaetze = base::Chan<base::Unit>::make(kFkeyGleichzeitig);
  // There is room for one message per id, so no send blocks, not even the one this thread makes
  // itself when a task could not be started.
  auto fertig = base::Chan<base::Unit>::make(ids.size());
  size_t gestartet = 0;
  for (int64_t id : ids) {
    if (id <= 0) continue;
    // Counted before the start, because a refused start also sends its message. Skipped ids are
    // not counted, or the wait below would never end.
    ++gestartet;
    base::Result<void> los = tasks_.tryGo([&, id](base::Context) {
      bool frei = false;
      // Waiting for a place ends when the context does. frei then stays false, no request is made
      // and the vehicle counts as failed.
      base::select(base::sendCase(plaetze, base::Unit{}, [&] { frei = true; }),
                   base::recvCase(ctx.done(), [](auto&&...) {}));
      json::List<lokFkey> keys;
      bool gut = false;
      if (frei) {
        gut = c.get(ctx, "/loks/" + std::to_string(id) + "/fkeys", {}, token, portalZiel(keys))
                  .has_value();
        (void)plaetze.recv();
      }
      {
        // Tasks finish side by side, so the map and the error count are changed only under mu.
        std::lock_guard l(mu);
        if (gut)
          karte[id] = std::move(keys);
        else
          ++fehler;
      }
      (void)fertig.send(base::Unit{});
    });
    // No task will report for this id, so the failure is counted and the message sent here.
    if (!los) {
      std::lock_guard l(mu);
      ++fehler;
      (void)fertig.send(base::Unit{});
    }
  }
  // Takes one message for each counted id. After this no task changes the map or the count any
  // more, so both are read without the lock.
  for (size_t i = 0; i < gestartet; ++i) (void)fertig.recv();
  if (fehler > 0)
    s_.logf(
        "Lokdatenbank: die Funktionstasten von %d Fahrzeugen waren nicht erreichbar — für diese "
        "wird "
        "nichts vorgeschlagen.",
        fehler);
  return karte;
}

// Gathers everything a view needs. If fehler is set the other members may be empty or half filled,
// so the caller has to call it and return. It is a function because no response writer is
// available here.
lokDbDaten LokDb::lokDbHolen(const http::Request& r) {
  lokDbDaten d;
  const portalKonto konto = s_.portal().portalKontoLesen();
  if (base::trimSpace(konto.Token).empty()) {
    d.fehler = [](http::ResponseWriter& w) {
      writeJSONError(w, 428, "nicht_angemeldet", kLokDbNichtAngemeldet);
    };
    return d;
  }
  d.userId = konto.UserID;
  d.auswahl = lokDbAuswahlLesen();
  PortalAbfrage q;
  // Tags 3 and 5 become the filter "3,5". With everything selected no filter is sent at all.
  if (!d.auswahl.alle) {
    std::vector<std::string> t;
    for (int64_t id : d.auswahl.tags) t.push_back(std::to_string(id));
    q["tags"] = {base::join(t, ",")};
  }
  // One time limit covers all pages and the function keys that follow, so cancel may only be
  // called after both, or on the error path.
  auto [ctx, cancel] = base::withTimeout(r.context(), kPortalZeit, s_.clock());
  base::Result<std::vector<lokDbEintrag>> alle =
      lokDbAlleLoks(ctx, s_.portal().client(true), q, konto.Token);
  if (!alle) {
    cancel();
    s_.prozessLog("Lokdatenbank: Abfrage am Portal gescheitert: " + alle.error().message());
    // The error is copied into the function, because that runs after alle is gone.
    d.fehler = [e = alle.error()](http::ResponseWriter& w) {
      portalDurchreichen(w, e, kKaspenPortal);
    };
    return d;
  }
  d.eintraege = std::move(*alle);
  {
    // The vehicles are taken after the fetch, so the lock is not held during a slow request and
    // the list is current when the comparison starts.
    base::MutexLock l(s_.mu);
    d.loks = s_.project.Locos;
    d.wagen = s_.project.Wagons;
  }
  // Keys are fetched for locos and wagons alike, whichever kind the view shows.
  std::vector<int64_t> ids = lokFkeyIDs(lokdbAusLoks(d.loks));
  for (int64_t id : lokFkeyIDs(lokdbAusWagen(d.wagen))) ids.push_back(id);
  d.fkeys = lokFkeysHolen(ctx, konto.Token, ids);
  cancel();
  return d;
}

// An empty result means the answer has already been written, be it a wrong method or a failed
// fetch. Callers only return.
std::optional<LokDb::Ansicht> LokDb::ansichtHolen(http::ResponseWriter& w, const http::Request& r) {
  if (!nurMethode(w, r, "GET")) return std::nullopt;
  Ansicht a;
  a.wagen = lokDbArtAus(r);
  a.daten = lokDbHolen(r);
  if (a.daten.fehler) {
    a.daten.fehler(w);
    return std::nullopt;
  }
  a.seite = lokDbFahrzeugeUndEintraege(a.wagen, a.daten);
  return a;
}

void LokDb::handleLokDbTags(http::ResponseWriter& w, http::Request& r) {
  if (!nurMethode(w, r, "GET")) return;
  const portalKonto konto = s_.portal().portalKontoLesen();
  const lokDbStand auswahl = lokDbAuswahlLesen();
  // Not being signed in is no error in this view: it answers 200 with an empty tag list and still
  // shows the stored selection.
  if (base::trimSpace(konto.Token).empty()) {
    writeJSONKodiert(
        w, 200,
        geordnet().mit("angemeldet", false).mitRoh("tags", "[]").mit("auswahl", auswahl).fertig());
    return;
  }
  auto [ctx, cancel] = base::withTimeout(r.context(), kPortalZeit, s_.clock());
  json::Raw tags;
  base::Result<void> ok =
      s_.portal().client(true).get(ctx, "/tags", {}, konto.Token, portalZiel(tags));
  cancel();
  if (!ok) return portalDurchreichen(w, ok.error(), kKaspenPortal);
  // The portal's tag list is passed on without being interpreted; an empty reply becomes null.
  writeJSONKodiert(w, 200,
                   geordnet()
                       .mit("angemeldet", true)
                       .mitRoh("tags", tags.isEmpty() ? "null" : *json::marshal(tags))
                       .mit("auswahl", auswahl)
                       .fertig());
}

void LokDb::handleLokDbAuswahl(http::ResponseWriter& w, http::Request& r) {
  if (!nurMethode(w, r, "POST")) return;
  auswahlAnfrage a;
  if (!koerperLesen(r, a, kAuswahlKoerper)) {
    writeJSONError(w, 400, "bad_json", "Auswahl nicht lesbar");
    return;
  }
  // This check gives the missing project its own answer, 409. The project may still be closed
  // before the write, so lokDbAuswahlSchreiben checks again and that case ends as 500.
  bool offen = false;
  {
    base::MutexLock l(s_.mu);
    offen = !s_.projectPath.empty();
  }
  if (!offen) {
    writeJSONError(w, 409, "kein_projekt",
                   "Die Tag-Auswahl gehört zu einer Anlage — es ist keine geöffnet.");
    return;
  }
  base::Result<lokDbStand> st = lokDbAuswahlSchreiben(a.alle, a.tags);
  if (!st) {
    writeJSONError(w, 500, "speichern", st.error().message());
    return;
  }
  s_.logf("Lokdatenbank: Auswahl gesetzt — %s", auswahlText(*st));
  writeJSONKodiert(w, 200, geordnet().mit("auswahl", *st).fertig());
}

void LokDb::handleLokDbAbgleich(http::ResponseWriter& w, http::Request& r) {
  std::optional<Ansicht> a = ansichtHolen(w, r);
  if (!a) return;
  const lokDbDaten& d = a->daten;
  const lokDbSeite& seite = a->seite;
  const bool wagen = a->wagen;
  const std::vector<lokAbgleichZeile> zeilen =
      lokAbgleichZeilen(seite.fahrzeuge, seite.eintraege, d.fkeys);
  // Counted from the rows already built, so the number always fits the list sent with it.
  const int nicht = static_cast<int>(std::count_if(
      zeilen.begin(), zeilen.end(), [](const lokAbgleichZeile& z) { return z.NichtGesehen; }));
  writeJSONKodiert(w, 200,
                   geordnet()
                       .mit("zeilen", json::List<lokAbgleichZeile>(zeilen))
                       .mit("offen", int64_t{lokOffeneZeilen(zeilen)})
                       .mit("nichtGesehen", int64_t{nicht})
                       .mit("hinaufOffen", static_cast<int64_t>(hinaufZeilenOffen(seite, d).size()))
                       .mit("art", artText(wagen))
                       .mit("auswahl", auswahlText(d.auswahl))
                       .mit("zuletzt", d.auswahl.seit)
                       .fertig());
}

// Sorts the vehicles into three groups: linked, suggested, and neither. With 10 vehicles, 6 of
// them linked and 3 of the rest suggested, "schonZugeordnet" is 6 and "ohneTreffer" holds 1.
void LokDb::handleLokDbVorschlag(http::ResponseWriter& w, http::Request& r) {
  std::optional<Ansicht> a = ansichtHolen(w, r);
  if (!a) return;
  const lokDbDaten& d = a->daten;
  const lokDbSeite& seite = a->seite;
  const bool wagen = a->wagen;
  const std::vector<lokVorschlag> vs = lokPaarung(seite.fahrzeuge, seite.eintraege, d.userId);
  std::set<std::string> genannt;
  for (const lokVorschlag& v : vs) genannt.insert(v.LocoID);
  json::List<ohneTreffer> ohne = json::List<ohneTreffer>::makeEmpty();
  int64_t zugeordnet = 0;
  for (const lokdbFahrzeug& f : seite.fahrzeuge) {
    // A link counts even if its entry is not among the fetched ones, for example because the tag
    // selection leaves it out.
    if (f.LokID != 0) {
      ++zugeordnet;
      continue;
    }
    if (!genannt.contains(f.ID)) ohne.push_back({f.ID, f.Name});
  }
  writeJSONKodiert(
      w, 200,
      geordnet()
          .mit("vorschlaege", json::List<lokVorschlag>(vs))
          .mit("ohneTreffer", ohne)
          .mit("neuOffen",
               static_cast<int64_t>(lokNeuZeilen(seite.fahrzeuge, seite.eintraege, vs).size()))
          .mit("inDerDatenbank", static_cast<int64_t>(seite.eintraege.size()))
          .mit("schonZugeordnet", zugeordnet)
          .mit("abgleichOffen", int64_t{lokOffeneRunter(seite.fahrzeuge, seite.eintraege, d.fkeys)})
          .mit("hinaufOffen", static_cast<int64_t>(hinaufZeilenOffen(seite, d).size()))
          .mit("art", artText(wagen))
          .mit("auswahl", auswahlText(d.auswahl))
          .fertig());
}

void LokDb::handleLokDbNeu(http::ResponseWriter& w, http::Request& r) {
  std::optional<Ansicht> a = ansichtHolen(w, r);
  if (!a) return;
  const lokDbDaten& d = a->daten;
  const lokDbSeite& seite = a->seite;
  const bool wagen = a->wagen;
  // The pairing has to run first, because lokNeuZeilen takes the suggestions as input.
  const std::vector<lokVorschlag> vs = lokPaarung(seite.fahrzeuge, seite.eintraege, d.userId);
  writeJSONKodiert(w, 200,
                   geordnet()
                       .mit("zeilen", json::List<lokNeuZeile>(
                                          lokNeuZeilen(seite.fahrzeuge, seite.eintraege, vs)))
                       .mit("art", artText(wagen))
                       .mit("auswahl", auswahlText(d.auswahl))
                       .fertig());
}

// Paths are registered without a method, so the check is left to the handlers. Each handler
// captures this, so the object must live as long as the mux can call them.
void LokDb::registerLokDbRoutes(http::ServeMux& mux) {
  mux.handle("/api/lokdb/tags",
             [this](http::ResponseWriter& w, http::Request& r) { handleLokDbTags(w, r); });
  mux.handle("/api/lokdb/auswahl",
             [this](http::ResponseWriter& w, http::Request& r) { handleLokDbAuswahl(w, r); });
  mux.handle("/api/lokdb/vorschlag",
             [this](http::ResponseWriter& w, http::Request& r) { handleLokDbVorschlag(w, r); });
  mux.handle("/api/lokdb/abgleich",
             [this](http::ResponseWriter& w, http::Request& r) { handleLokDbAbgleich(w, r); });
  mux.handle("/api/lokdb/neu",
             [this](http::ResponseWriter& w, http::Request& r) { handleLokDbNeu(w, r); });
  mux.handle("/api/lokdb/anlegen",
             [this](http::ResponseWriter& w, http::Request& r) { handleLokDbAnlegen(w, r); });
  mux.handle("/api/lokdb/hinauf",
             [this](http::ResponseWriter& w, http::Request& r) { handleLokDbHinauf(w, r); });
  mux.handle("/api/lokdb/abgleich-stand",
             [this](http::ResponseWriter& w, http::Request& r) { handleLokDbAbgleichStand(w, r); });
  mux.handle("/api/lokdb/konflikt",
             [this](http::ResponseWriter& w, http::Request& r) { handleLokDbKonflikt(w, r); });
}

}  // namespace talvor::server
