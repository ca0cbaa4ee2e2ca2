// Creating database entries for the project's vehicles that have none: one entry per vehicle,
// hung on the project's writable tags, its function keys sent after it in one sync up. Each
// created entry is linked to its vehicle at once (when that still has no link), so an answer
// that never reaches the browser leaves no unlinked entry behind for a duplicate.
#include <cmath>
#include <set>
#include <unordered_map>

#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/decoder/kennung.h"
#include "server/lokdb/hinauf.h"
#include "server/lokdb/lokdb.h"
#include "server/lokdb/paarung.h"
#include "server/portal/portal.h"
#include "server/projekt/lauf.h"

namespace talvor::server {

namespace {

constexpr size_t kAnlegenKoerper = 65536;
// One deadline covers the whole request: the tag lookup, the create calls of all vehicles and the
// final sync up. With a long list the later vehicles may run into it; they then appear under the
// errors, while those created before keep their entries and links.
constexpr base::Duration kAnlegenZeit = std::chrono::seconds(60);

struct anlegenAnfrage {
  json::List<std::string> locoIds;
  int64_t kategorie = 0;
};
TALVOR_JSON_DECLARE(anlegenAnfrage);
TALVOR_JSON_FIELDS(anlegenAnfrage, TALVOR_FIELD(locoIds, "locoIds"),
                   TALVOR_FIELD(kategorie, "kategorie"));

struct angelegtJ {
  std::string locoId;
  std::string locoName;
  int64_t lokId = 0;
  json::List<int64_t> tags = json::List<int64_t>::makeEmpty();
  int64_t tasten = 0;
};
TALVOR_JSON_DECLARE(angelegtJ);
TALVOR_JSON_FIELDS(angelegtJ, TALVOR_FIELD(locoId, "locoId"), TALVOR_FIELD(locoName, "locoName"),
                   TALVOR_FIELD(lokId, "lokId"), TALVOR_FIELD(tags, "tags"),
                   TALVOR_FIELD(tasten, "tasten"));

// locoName stays empty when the ID matches no usable vehicle, and the field is then left out of
// the JSON.
struct anlegenFehlerJ {
  std::string locoId;
  std::string locoName{};
  std::string grund;
};
TALVOR_JSON_DECLARE(anlegenFehlerJ);
TALVOR_JSON_FIELDS(anlegenFehlerJ, TALVOR_FIELD(locoId, "locoId"),
                   TALVOR_FIELD(locoName, "locoName", json::kOmitEmpty),
                   TALVOR_FIELD(grund, "grund"));

// id stays 0 when the portal's answer carries none, which lokDbEinesAnlegen takes as a failure.
struct neuEintragJ {
  int64_t id = 0;
};
TALVOR_JSON_DECLARE(neuEintragJ);
TALVOR_JSON_FIELDS(neuEintragJ, TALVOR_FIELD(id, "id"));

// Only the number of entries in the list matters here, so the elements are read as plain JSON
// values and may be numbers or strings.
struct hochZahlJ {
  json::List<json::Value> ids;
};
TALVOR_JSON_DECLARE(hochZahlJ);
TALVOR_JSON_FIELDS(hochZahlJ, TALVOR_FIELD(ids, "uploaded_local_ids"));

std::string trim(std::string_view s) { return std::string(base::trimSpace(s)); }

// Same range as istWagenKategorie: 6 to 9 are the wagon kinds, 1 to 5 belong to locomotives.
bool istWagenArt(int64_t k) { return k >= 6 && k <= 9; }

// The record's "fkey_nr" when it is an integer, else 0.
int64_t fkeyNr(const json::Raw& daten) {
  json::Value v;
  if (!json::unmarshal(daten.text(), v)) return 0;
  const json::Value* nr = v.find("fkey_nr");
  if (nr == nullptr || !nr->isNumber()) return 0;
  const double d = nr->asNumber();
  // The bound keeps the cast defined: infinity equals its own truncation and would pass the first
  // test, and up to 9.0e15 a double still holds each integer exactly. NaN fails the first test, as
  // it is unequal to itself.
  if (d != std::trunc(d) || std::fabs(d) > 9.0e15) return 0;
  return static_cast<int64_t>(d);
}

}  // namespace

// Builds the body for a new entry. The name goes out in any case, so the caller has to make sure
// it is not blank; the other fields are sent only when they hold something, so empty texts and
// numbers of zero or below are left out instead of being stored as values.
json::Raw lokAnlegenDaten(int64_t kategorie, const lokdbFahrzeug& f) {
  geordnet o;
  o.mit("name", trim(f.Name));
  auto text = [&o](const char* k, std::string v) {
    if (!v.empty()) o.mit(k, v);
  };
  auto positiv = [&o](const char* k, auto v) {
    if (v > 0) o.mit(k, v);
  };
  text("series", trim(f.Class));
  text("number", trim(f.Number));
  positiv("address", f.Address);
  text("protocol", trim(f.Protocol));
  positiv("throttle_mode", f.SpeedSteps);
  // A decoder UID for which lokUID gives 0 is not sent. The 32-bit value is widened to int64_t, so
  // one above 2147483647 stays positive.
  if (const uint32_t uid = lokUID(f.DecoderUID); uid != 0) o.mit("uid", int64_t{uid});
  positiv("image_id", f.ImageID);
  text("railcom", trim(f.RailCom));
  text("decoder", decoderKuerzen(trim(f.Decoder)));
  text("description", kanonLangtext(f.Description));
  // The database keeps lengths in millimetres.
  positiv("length", f.LengthCm * 10);
  positiv("front_offset", f.FrontOffset * 10);
  positiv("rear_offset", f.RearOffset * 10);
  positiv("acceleration", f.AccelS);
  positiv("deceleration", f.DecelS);
  // The vehicle's own kind goes before the one chosen in the request, which only fills the gap. If
  // both are 0, no category is sent.
  positiv("category_id", f.Kategorie > 0 ? f.Kategorie : kategorie);
  return json::Raw(o.fertig());
}

// Tail for the log line: tags 5, 8 and 9 give " und an Tag 5 (und 2 weitere) gehängt", a single
// tag 5 gives " und an Tag 5 gehängt", and no tag gives nothing.
std::string lokTagsText(const std::vector<int64_t>& tags) {
  if (tags.empty()) return "";
  std::string t = " und an Tag " + std::to_string(tags.front());
  if (tags.size() > 1) t += " (und " + std::to_string(tags.size() - 1) + " weitere)";
  return t + " gehängt";
}

// Creates the entry first, because the tag calls need its ID in their path. Once the entry exists
// the method succeeds: a tag that could not be hung is merely absent from the returned list, since
// an error here would make the caller treat a created vehicle as missing and leave it unlinked.
base::Result<LokDb::lokAngelegt> LokDb::lokDbEinesAnlegen(const base::Context& ctx,
                                                          const portalClient& c,
                                                          const std::string& token,
                                                          int64_t kategorie, const lokdbFahrzeug& f,
                                                          const std::vector<int64_t>& tags) {
  neuEintragJ neu;
  if (base::Result<void> ok = c.jsonAufruf(
          ctx, "POST", "/loks", base::Result<std::string>(lokAnlegenDaten(kategorie, f).text()),
          token, portalZiel(neu));
      !ok)
    return base::fail(ok.error());
  // Without a usable ID the entry can be neither tagged nor linked, so this counts as a failure
  // even though the call itself went through.
  if (neu.id <= 0) return base::fail("Das Portal lieferte keine ID");
  lokAngelegt a{.id = neu.id};
  for (int64_t tag : tags) {
    const std::string body = geordnet().mit("tag_id", tag).fertig();
    if (c.jsonAufruf(ctx, "POST", "/loks/" + std::to_string(neu.id) + "/tags",
                     base::Result<std::string>(body), token))
      a.tags.push_back(tag);
  }
  s_.logf("Lokdatenbank: %s als #%d angelegt%s.", f.Name, a.id, lokTagsText(a.tags));
  return a;
}

// Picks the tags for new entries: those of the user's selection that the portal reports as
// editable, in the order of the selection. With "alle" set, nothing selected or the tag list
// unreachable the result is empty, and the vehicles are then created without tags.
std::vector<int64_t> LokDb::lokAnhaengbareTags(const base::Context& ctx, const portalClient& c,
                                               const std::string& token) {
  const lokDbStand auswahl = lokDbAuswahlLesen();
  if (auswahl.alle || auswahl.tags.empty()) return {};
  json::List<lokDbTag> liste;
  if (!c.get(ctx, "/tags", {}, token, portalZiel(liste))) return {};
  std::set<int64_t> schreibbar;
  for (const lokDbTag& t : liste)
    if (t.editable) schreibbar.insert(t.id);
  std::vector<int64_t> aus;
  for (int64_t id : auswahl.tags)
    if (schreibbar.contains(id)) aus.push_back(id);
  return aus;
}

// Sends the keys of all new entries in one call, after the last create. A failure is only logged
// and does not reach the handler's reply, because the entries themselves are already there.
void LokDb::lokTastenNachtragen(const base::Context& ctx, const portalClient& c,
                                const std::string& token,
                                const std::map<int64_t, std::vector<json::Raw>>& tasten) {
  std::vector<std::string> aenderungen;
  for (const auto& [id, liste] : tasten)
    for (const json::Raw& daten : liste)
      aenderungen.push_back(
          lokAenderungText(id, "fkey", "insert", daten.text(),
                           "neu-" + std::to_string(id) + "-f" + std::to_string(fkeyNr(daten))));
  if (aenderungen.empty()) return;
  hochZahlJ antwort;
  base::Result<void> ok = c.jsonAufruf(
      ctx, "POST", "/sync/up", base::Result<std::string>(lokAenderungenKoerper(aenderungen)), token,
      portalZiel(antwort));
  if (!ok) {
    s_.logf(
        "Lokdatenbank: die Funktionstasten der neuen Fahrzeuge konnten nicht geschickt werden (%s) "
        "— die Loks "
        "stehen drüben, die Tasten bietet der nächste Abgleich an.",
        ok.error().message());
    return;
  }
  s_.logf("Lokdatenbank: %d von %d Funktionstasten der neuen Fahrzeuge übernommen.",
          static_cast<int64_t>(antwort.ids.size()), static_cast<int64_t>(aenderungen.size()));
}

// Works through the vehicles one by one and keeps going after a failure, so the reply is 200 with
// two lists, created and failed. A vehicle that already has a link appears in neither.
void LokDb::handleLokDbAnlegen(http::ResponseWriter& w, http::Request& r) {
  if (!nurMethode(w, r, "POST")) return;
  anlegenAnfrage a;
  if (!koerperLesen(r, a, kAnlegenKoerper) || a.locoIds.empty()) {
    writeJSONError(w, 400, "bad_json", "Keine Fahrzeuge genannt");
    return;
  }
  const bool wagen = lokDbArtAus(r);
  const portalKonto konto = s_.portal().portalKontoLesen();
  const std::string token = trim(konto.Token);
  if (token.empty()) {
    writeJSONError(w, 428, "nicht_angemeldet", "Nicht am Portal angemeldet.");
    return;
  }
  std::vector<project::Loco> loks;
  std::vector<project::Wagon> wagenListe;
  std::string pfad;
  {
    // The vehicles are copied so that the lock is not held during the network calls. The path is
    // kept with them, so that verknuepfen can tell whether the same project is still open.
    base::MutexLock l(s_.mu);
    pfad = s_.projectPath;
    if (wagen)
      wagenListe = s_.project.Wagons;
    else
      loks = s_.project.Locos;
  }
  // The views point into the copied vectors and the index points into views, so none of the three
  // may change or go away before the loop is done.
  const std::vector<lokdbFahrzeug> views = wagen ? lokdbAusWagen(wagenListe) : lokdbAusLoks(loks);
  std::unordered_map<std::string, const lokdbFahrzeug*> index;
  for (const lokdbFahrzeug& f : views) index[f.ID] = &f;

  auto [ctx, cancel] = base::withTimeout(r.context(), kAnlegenZeit, s_.clock());
  const portalClient c = s_.portal().client(true);
  const std::vector<int64_t> tags = lokAnhaengbareTags(ctx, c, token);
  json::List<angelegtJ> angelegt = json::List<angelegtJ>::makeEmpty();
  json::List<anlegenFehlerJ> fehler = json::List<anlegenFehlerJ>::makeEmpty();
  std::map<int64_t, std::vector<json::Raw>> tasten;
  // A vehicle named twice is created once.
  std::set<std::string> erledigt;
  for (const std::string& id : a.locoIds) {
    auto it = index.find(id);
    if (it == index.end() || trim(it->second->Name).empty()) {
      fehler.push_back(
          {.locoId = id, .grund = "Fahrzeug ohne Namen — drüben ist der Name Pflicht"});
      continue;
    }
    const lokdbFahrzeug& f = *it->second;
    if (f.LokID != 0 || erledigt.contains(f.ID)) continue;
    // Only wagons are held to this check. A locomotive without a known kind takes the request's
    // category or is created with none.
    if (wagen && f.Kategorie == 0 && !istWagenArt(a.kategorie)) {
      fehler.push_back(
          {.locoId = id,
           .locoName = f.Name,
           .grund = "keine Bauart — am Wagen eintragen oder im Fenster eine Art waehlen"});
      continue;
    }
    base::Result<lokAngelegt> neu = lokDbEinesAnlegen(ctx, c, token, a.kategorie, f, tags);
    if (!neu) {
      fehler.push_back({.locoId = id, .locoName = f.Name, .grund = neu.error().message()});
      continue;
    }
    // Noted only after success, so a vehicle whose creation failed is tried again if the request
    // names it a second time.
    erledigt.insert(f.ID);
    verknuepfen(pfad, wagen, f.ID, neu->id);
    std::vector<json::Raw> keys = lokFkeyAnlegen(f);
    // Counted before the list is moved away. The number says how many keys were prepared, not how
    // many the portal took, since they are sent only after the loop.
    const auto anzahl = static_cast<int64_t>(keys.size());
    tasten[neu->id] = std::move(keys);
    angelegt.push_back({.locoId = id,
                        .locoName = f.Name,
                        .lokId = neu->id,
                        .tags = json::List<int64_t>(neu->tags),
                        .tasten = anzahl});
  }
  lokTastenNachtragen(ctx, c, token, tasten);
  cancel();
  writeJSONKodiert(w, 200, geordnet().mit("angelegt", angelegt).mit("fehler", fehler).fertig());
}

// Writes the new ID into the live project, not into the handler's copy. If the project path is
// empty or has changed since the copy was taken, nothing is written, as a vehicle with the same ID
// could belong to another project.
void LokDb::verknuepfen(const std::string& pfad, bool wagen, const std::string& fzId,
                        int64_t lokId) {
  base::MutexLock l(s_.mu);
  if (s_.projectPath.empty() || s_.projectPath != pfad) return;
  bool geaendert = false;
  auto setzen = [&](auto& liste) {
    for (auto& fz : liste)
      if (fz.ID == fzId && fz.LokID == 0) {
        fz.LokID = lokId;
        geaendert = true;
        return;
      }
  };
  if (wagen)
    setzen(s_.project.Wagons);
  else
    setzen(s_.project.Locos);
  // The save is requested only after a real change, and only if the hook is set. It is called with
  // the central lock still held.
  if (geaendert && s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
}

}  // namespace talvor::server
