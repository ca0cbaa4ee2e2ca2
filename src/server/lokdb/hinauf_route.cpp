// The upload view's route: GET shows the rows the project could send, POST sends the ticked
// fields in one sync up and sorts the reply per vehicle. Nothing of the project changes; the
// database's answer comes back through the next comparison or sync pass.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/lokdb/hinauf.h"
#include "server/lokdb/lokdb.h"
#include "server/lokdb/sync.h"
#include "server/lokdb/sync_hinauf.h"
#include "server/portal/portal.h"

namespace talvor::server {

namespace {

// 262144 bytes are 256 KiB, the size limit handed to koerperLesen for the POST body.
constexpr size_t kHinaufKoerper = 262144;

// One vehicle's ticks: its project id and the "feld" keys from the GET answer. Values are not part
// of the request.
struct hinaufWahl {
  std::string locoId;
  json::List<std::string> felder;
};
TALVOR_JSON_DECLARE(hinaufWahl);
TALVOR_JSON_FIELDS(hinaufWahl, TALVOR_FIELD(locoId, "locoId"), TALVOR_FIELD(felder, "felder"));

struct hinaufAnfrage {
  json::List<hinaufWahl> aenderungen;
};
TALVOR_JSON_DECLARE(hinaufAnfrage);
TALVOR_JSON_FIELDS(hinaufAnfrage, TALVOR_FIELD(aenderungen, "aenderungen"));

// The id stays a json::Value because lokLocalID turns it into text later. The same holds for the
// accepted ids in hochAntwort.
struct hochAbgelehnt {
  json::Value localSyncId;
  json::Value fields;
};
TALVOR_JSON_DECLARE(hochAbgelehnt);
TALVOR_JSON_FIELDS(hochAbgelehnt, TALVOR_FIELD(localSyncId, "local_sync_id"),
                   TALVOR_FIELD(fields, "fields"));

struct hochAntwort {
  json::List<json::Value> hochgeladen;
  json::List<hochAbgelehnt> abgelehnt;
  std::string serverZeit;
};
TALVOR_JSON_DECLARE(hochAntwort);
TALVOR_JSON_FIELDS(hochAntwort, TALVOR_FIELD(hochgeladen, "uploaded_local_ids"),
                   TALVOR_FIELD(abgelehnt, "rejected"), TALVOR_FIELD(serverZeit, "server_time"));

struct fzNamen {
  int64_t lokId = 0;
  std::string name;
};

// One sent change: whose it is.
struct gesendet {
  std::string localId;
  std::string fzId;
};

// The elements are already JSON text and are joined as they are; no elements give "[]".
std::string ergebnisListe(const std::vector<std::string>& elemente) {
  return "[" + base::join(elemente, ",") + "]";
}

// True only for a JSON object with at least one member. Empty text, unreadable text, an array and
// {} all give false, so a group without content does not become a change record.
bool hatMitglieder(const json::Raw& daten) {
  json::Value v;
  return !daten.isEmpty() && json::unmarshal(daten.text(), v) && v.isObject() &&
         !v.asObject().empty();
}

}  // namespace

// The upload view and the "hinaufOffen" counts of the other views share this filtered list, so
// their numbers agree. The POST handler starts from the unfiltered rows instead.
std::vector<lokHinaufZeile> LokDb::hinaufZeilenOffen(const lokDbSeite& seite, const lokDbDaten& d) {
  return sync().lokHinaufOhneAbgeglichenes(
      lokHinaufZeilen(seite.fahrzeuge, seite.eintraege, d.fkeys, d.userId), seite.fahrzeuge);
}

void LokDb::handleLokDbHinauf(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "GET") return lokDbHinaufZeigen(w, r);
  if (r.method == "POST") return lokDbHinaufSchicken(w, r);
  methodeNichtErlaubt(w);
}

void LokDb::lokDbHinaufZeigen(http::ResponseWriter& w, http::Request& r) {
  // On failure lokDbHolen returns a function that writes the refusal. It has to be checked before
  // any other member of d is used.
  const lokDbDaten d = lokDbHolen(r);
  if (d.fehler) return d.fehler(w);
  const lokDbSeite seite = lokDbFahrzeugeUndEintraege(lokDbArtAus(r), d);
  const std::vector<lokHinaufZeile> zeilen = hinaufZeilenOffen(seite, d);
  int64_t ohneRecht = 0;
  for (const lokHinaufZeile& z : zeilen) ohneRecht += z.Schreib ? 0 : 1;
  writeJSONKodiert(w, 200,
                   geordnet()
                       .mit("zeilen", json::List<lokHinaufZeile>(zeilen))
                       .mit("ohneRecht", ohneRecht)
                       .mit("auswahl", auswahlText(d.auswahl))
                       .fertig());
}

// Sends the ticked fields in one call. The request only names vehicles and field keys; values come
// from rows computed here from a new fetch, so a field that has become equal in the meantime drops
// out silently. The reply is matched to the vehicles through the local ids.
void LokDb::lokDbHinaufSchicken(http::ResponseWriter& w, http::Request& r) {
  hinaufAnfrage a;
  if (!koerperLesen(r, a, kHinaufKoerper)) {
    writeJSONError(w, 400, "bad_json", "Anfrage nicht lesbar");
    return;
  }
  // The account is read here too, although lokDbHolen checks it again, because the token and user
  // id are needed below.
  const portalKonto konto = s_.portal().portalKontoLesen();
  if (base::trimSpace(konto.Token).empty()) {
    writeJSONError(w, 428, "nicht_angemeldet", "Nicht am Portal angemeldet.");
    return;
  }
  const lokDbDaten d = lokDbHolen(r);
  if (d.fehler) return d.fehler(w);
  const lokDbSeite seite = lokDbFahrzeugeUndEintraege(lokDbArtAus(r), d);

  // Vehicle id, then field key, to the offered field. The pointers lead into zeilen, which must
  // not change until the records are built.
  std::map<std::string, std::map<std::string, const lokHinaufFeld*>> angeboten;
  const std::vector<lokHinaufZeile> zeilen =
      lokHinaufZeilen(seite.fahrzeuge, seite.eintraege, d.fkeys, konto.UserID);
  for (const lokHinaufZeile& z : zeilen)
    for (const lokHinaufFeld& f : z.Felder) angeboten[z.LocoID][f.Feld] = &f;
  std::unordered_map<std::string, fzNamen> fz;
  for (const lokdbFahrzeug& f : seite.fahrzeuge) fz[f.ID] = {f.LokID, f.Name};

  std::vector<std::string> aenderungen;
  // Gets one element for each record in aenderungen, so that records the reply does not mention
  // can be found at the end.
  std::vector<gesendet> reihe;
  std::map<std::string, std::string> gruppeVon;  // local sync id of a group change → vehicle
  std::map<std::string, std::vector<std::string>> labels;
  for (const hinaufWahl& wahl : a.aenderungen) {
    auto felder = angeboten.find(wahl.locoId);
    auto namen = fz.find(wahl.locoId);
    // Vehicles that are unknown, unlinked or have nothing to offer are skipped without an error.
    if (felder == angeboten.end() || namen == fz.end() || namen->second.lokId == 0) continue;
    const int64_t lokId = namen->second.lokId;
    // Plain fields of one vehicle are gathered here and leave as a single record after the loop. A
    // vector keeps the order in which they were ticked.
    std::vector<std::pair<std::string, std::string>> daten;
    for (const std::string& key : wahl.felder) {
      auto it = felder->second.find(key);
      if (it == felder->second.end()) continue;
      const lokHinaufFeld& f = *it->second;
      bool genommen = false;
      if (!f.ApiFeld.empty()) {
        // If two keys lead to the same API field, or a key is sent twice, the later value replaces
        // the earlier one. The object would otherwise hold the same member twice.
        auto gleich = std::find_if(daten.begin(), daten.end(),
                                   [&](const auto& p) { return p.first == f.ApiFeld; });
        if (gleich != daten.end())
          gleich->second = f.Wert.text();
        else
          daten.emplace_back(f.ApiFeld, f.Wert.text());
        genommen = true;
      } else if (!f.Typ.empty() && hatMitglieder(f.Daten)) {
        // A group change is a record of its own, so its id needs the field key as well: vehicle
        // "a1" with field "x" gives "a1|x", while the plain fields of that vehicle go under "a1".
        const std::string localId = wahl.locoId + "|" + f.Feld;
        aenderungen.push_back(lokAenderungText(lokId, f.Typ, f.Aktion.empty() ? "update" : f.Aktion,
                                               f.Daten.text(), localId));
        reihe.push_back({localId, wahl.locoId});
        gruppeVon[localId] = wahl.locoId;
        genommen = true;
      }
      // Only fields that went into a record are labelled; one with neither an API field nor usable
      // group data is passed over.
      if (genommen) labels[wahl.locoId].push_back(f.Label);
    }
    if (!daten.empty()) {
      geordnet o;
      for (const auto& [k, v] : daten) o.mitRoh(k, v);
      aenderungen.push_back(lokAenderungText(lokId, "lok", "update", o.fertig(), wahl.locoId));
      reihe.push_back({wahl.locoId, wahl.locoId});
    }
  }
  // With nothing left to send, the portal is not called and the answer is three empty lists.
  if (aenderungen.empty()) {
    writeJSONKodiert(w, 200, std::string(R"({"uebernommen":[],"abgelehnt":[],"uebergangen":[]})"));
    return;
  }

  hochAntwort antwort;
  auto [ctx, cancel] = base::withTimeout(r.context(), kPortalZeit, s_.clock());
  base::Result<void> ok = s_.portal().client(true).jsonAufruf(
      ctx, "POST", "/sync/up", base::Result<std::string>(lokAenderungenKoerper(aenderungen)),
      konto.Token, portalZiel(antwort));
  cancel();
  // A failed call fails the whole request: nothing is sorted per vehicle and the stored time stays
  // as it was.
  if (!ok) {
    s_.prozessLog("Lokdatenbank: Hinaufschicken gescheitert: " + ok.error().message());
    return portalDurchreichen(w, ok.error(), kKaspenPortal);
  }

  // Leads a local id back to its vehicle: "a1|x" is found in gruppeVon and gives "a1", any other
  // id already is the vehicle id. The lookup also works if a vehicle id contains a bar.
  auto fahrzeugVon = [&](const std::string& localId) {
    auto g = gruppeVon.find(localId);
    return g != gruppeVon.end() ? g->second : localId;
  };
  auto nameVon = [&](const std::string& fzId) {
    auto n = fz.find(fzId);
    return n == fz.end() ? std::string() : n->second.name;
  };
  auto kopf = [&](const std::string& fzId) {
    geordnet o;
    o.mit("locoId", fzId).mit("locoName", nameVon(fzId));
    return o;
  };
  // Collects every id the reply names, accepted or rejected. It must be complete before the loop
  // over reihe below.
  std::set<std::string> genannt;
  std::vector<std::string> uebernommen, abgelehnt, uebergangen;
  for (const json::Value& v : antwort.hochgeladen) {
    const std::string id = lokLocalID(v);
    genannt.insert(id);
    const std::string fzId = fahrzeugVon(id);
    auto l = labels.find(fzId);
    uebernommen.push_back(
        kopf(fzId)
            .mit("felder", json::List<std::string>(l == labels.end() ? std::vector<std::string>{}
                                                                     : l->second))
            .fertig());
  }
  for (const hochAbgelehnt& x : antwort.abgelehnt) {
    const std::string id = lokLocalID(x.localSyncId);
    genannt.insert(id);
    // Reasons that are not an object are replaced by {}, so the page receives an object in either
    // case.
    const std::string gruende = x.fields.isObject() ? *json::marshal(x.fields) : "{}";
    abgelehnt.push_back(kopf(fahrzeugVon(id)).mitRoh("gruende", gruende).fertig());
  }
  // Whatever was sent but not named in the reply counts as passed over: of 5 records with 3
  // accepted and 1 rejected, 1 ends up here.
  for (const gesendet& g : reihe)
    if (!genannt.contains(g.localId)) uebergangen.push_back(kopf(g.fzId).fertig());

  // The state is read first and only its time replaced, so the stored default selection survives.
  // A failed write is ignored because the changes have already been sent and their result still
  // has to be reported.
  if (!antwort.serverZeit.empty()) {
    lokDbStand st = lokDbStandLesen(s_.konfigOrdner());
    st.seit = antwort.serverZeit;
    (void)lokDbStandSchreiben(s_.konfigOrdner(), st);
  }
  s_.logf(
      "Lokdatenbank: %d Änderungen geschickt — %d übernommen, %d abgelehnt, %d übergangen "
      "(vermutlich ohne "
      "Schreibrecht).",
      static_cast<int64_t>(aenderungen.size()), static_cast<int64_t>(antwort.hochgeladen.size()),
      static_cast<int64_t>(antwort.abgelehnt.size()), static_cast<int64_t>(uebergangen.size()));
  writeJSONKodiert(w, 200,
                   geordnet()
                       .mitRoh("uebernommen", ergebnisListe(uebernommen))
                       .mitRoh("abgelehnt", ergebnisListe(abgelehnt))
                       .mitRoh("uebergangen", ergebnisListe(uebergangen))
                       .fertig());
}

}  // namespace talvor::server
