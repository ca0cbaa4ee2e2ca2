/*
 * Serves the station list: reads it, takes it over whole while none has been kept yet, and applies
 * single upserts and deletes. A changing request is parsed first; then the central lock covers the
 * checks, the change to project.Stations, the dropped lookup cache and the raised change counter,
 * so that the four agree. What the answer needs is copied out before the lock is released. Only
 * after that does a stored change go through nachAenderung, which requests the save, sends the new
 * counter to the streams and pushes the map recomputation. A request that changes nothing skips
 * that step.
 */
#include "server/follower/bahnhof_http.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/fahren/bahnhoefe.h"
#include "server/follower/follower.h"
#include "server/projekt/lauf.h"
#include "server/zustand/stream_mux.h"
#include "server/zustand/stroeme.h"

namespace talvor::server {

namespace {

// Sent with status 409 once the list has an entry or the change counter has left 0.
constexpr std::string_view kImportSchonGefuehrt =
    "Der Sirdal führt die Bahnhofsliste selbst — Komplettlisten nimmt es nur zur Erst-Übernahme "
    "(leerer Bestand) an. Einzeländerungen laufen über /api/stations/op. Kommt dieser Fehler aus "
    "einem Browser-Fenster, ist das Fenster veraltet — bitte neu laden.";

// The station's stable identity: its "id" when that is a non-empty string.
std::string stationId(const json::Value& v) {
  const json::Value* id = v.isObject() ? v.find("id") : nullptr;
  return id != nullptr && id->isString() ? id->asString() : std::string();
}

// Returns the name untrimmed, and empty when it is missing or no string; callers trim it where
// they compare it with others.
std::string stationName(const json::Value& v) {
  const json::Value* n = v.isObject() ? v.find("name") : nullptr;
  return n != nullptr && n->isString() ? n->asString() : std::string();
}

// The station's block list as the form sends it: ids or the names the plan shows, each once.
// Every text becomes the id of the block it names (an id first, then a unique name); a text that
// names no block of the plan, or a name two blocks share, is refused unless the stored station
// already had it (a block since removed from the plan does not keep the station from being
// edited). Requires: the plan model read under the central lock.
base::Result<json::Value::Array> bloeckeAufloesen(const json::Value& modell,
                                                  const json::Value* eingabe,
                                                  const json::Value* vorher) {
  std::vector<std::pair<std::string, std::string>> plan;  // id, name
  if (const json::Value* b = modell.isObject() ? modell.find("blocks") : nullptr; b && b->isArray())
    for (const json::Value& x : b->asArray()) {
      const json::Value* id = x.isObject() ? x.find("id") : nullptr;
      // A block without a usable id has nothing that could be stored for it, so its name cannot be
      // chosen either.
      if (!id || !id->isString() || base::trimSpace(id->asString()).empty()) continue;
      const json::Value* n = x.find("name");
      plan.emplace_back(id->asString(), n && n->isString() ? std::string(base::trimSpace(n->asString())) : "");
    }
  // What the stored station already lists is accepted again below without asking the plan.
  std::set<std::string> alt;
  if (vorher && vorher->isArray())
    for (const json::Value& x : vorher->asArray())
      if (x.isString()) alt.insert(x.asString());
  json::Value::Array aus;
  std::set<std::string> drin;
  // Keeps the order of first mention. With block B1 named "Gleis 1", the input "B1", "Gleis 1",
  // "B2" gives B1, B2.
  const auto dazu = [&](const std::string& id) {
    if (drin.insert(id).second) aus.emplace_back(id);
  };
  // A missing list is no error here; the caller refuses the empty result.
  if (!eingabe || !eingabe->isArray()) return aus;
  for (const json::Value& x : eingabe->asArray()) {
    if (!x.isString()) continue;
    const std::string text(base::trimSpace(x.asString()));
    if (text.empty()) continue;
    // Ids are compared exactly and before any name, so a text that is the id of one block and the
    // name of another means the first.
    if (std::any_of(plan.begin(), plan.end(), [&](const auto& b) { return b.first == text; }) ||
        alt.contains(text)) {
      dazu(text);
      continue;
    }
    std::vector<std::string> treffer;
    // Names are compared without regard to case, and all hits are collected so that the refusal
    // below can list the ids to choose from.
    for (const auto& [id, name] : plan)
      if (!name.empty() && base::equalFold(name, text)) treffer.push_back(id);
    if (treffer.size() == 1) {
      dazu(treffer.front());
      continue;
    }
    if (treffer.empty())
      return base::fail(base::sprintf(
          "Einen Block „%s“ gibt es im Gleisplan nicht — bitte einen Block des Plans wählen.",
          text));
    return base::fail(base::sprintf(
        "„%s“ heißen mehrere Blöcke (%s) — bitte den Block im Plan anklicken oder seine Kennung "
        "eintragen.",
        text, base::join(treffer, ", ")));
  }
  return aus;
}

json::Value liste(const json::List<json::Value>& stations) {
  return json::Value(json::Value::Array(stations.begin(), stations.end()));
}

// After a stored change: save, event and map recomputation, outside the central lock.
void nachAenderung(Server& s, int64_t seq, const std::string& grund) {
  // The save callback may be unset, in which case the event and the recomputation still follow.
  if (s.projektLauf().scheduleFollowerSave) s.projektLauf().scheduleFollowerSave();
  broadcastStationsSeq(s, seq);
  s.follower().karteAnstossen(grund);
}

// List and counter are copied in one hold of the lock, so the reader gets the counter that belongs
// to this list; the answer is written after the release. Thread safety analysis is off for this
// function, so the lock scope has to be kept right by hand.
void stationsLesen(Server& s, http::ResponseWriter& w) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  json::Value stations;
  int64_t seq = 0;
  {
    base::ReadOnlyLock lock(s.mu);
    stations = liste(s.project.Stations);
    seq = s.bahnhoefe().stationsSeqLocked();
  }
  writeJSONKodiert(w, 200, geordnet().mit("stations", stations).mit("seq", seq).fertig());
}

void stationsImport(Server& s, http::ResponseWriter& w,
                    http::Request& r) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  json::Value body;
  const json::Value* roh = nullptr;
  const base::Result<void> koerper = koerperLesen(r, body, kBahnhofListeHoechstens);
  if (koerperZuGross(w, koerper)) return;
  if (koerper) roh = body.find("stations");
  if (roh == nullptr || !roh->isArray())
    return textAntwort(w, 400, "erwarte {\"stations\": [...]}");
  // Entries without an id are dropped without an error, because later changes find a station by
  // its id alone. The "count" in the answer covers the kept entries only.
  json::List<json::Value> behalten = json::List<json::Value>::makeEmpty();
  for (const json::Value& v : roh->asArray())
    if (!stationId(v).empty()) behalten.push_back(v);
  const auto anzahl = static_cast<int64_t>(behalten.size());
  int64_t seq = 0;
  {
    base::MutexLock lock(s.mu);
    // An empty list alone does not permit the import. After one station is created and deleted
    // again the list is empty but the counter is above 0, so an old full list cannot bring back
    // what was deleted.
    if (!s.project.Stations.empty() || s.bahnhoefe().stationsSeqLocked() > 0)
      return textAntwort(w, 409, kImportSchonGefuehrt);
    s.project.Stations = std::move(behalten);
    s.bahnhoefe().stationsVergessenLocked();
    // An import that keeps nothing leaves the counter as it was, so a real import can still
    // follow.
    seq = anzahl > 0 ? s.bahnhoefe().stationsSeqHochLocked() : s.bahnhoefe().stationsSeqLocked();
  }
  if (anzahl > 0) {
    nachAenderung(s, seq, "Bahnhöfe übernommen");
    s.logf("Bahnhöfe übernommen (Erst-Migration aus Alt-Bestand): %d (Seq %d).", anzahl, seq);
  }
  writeJSONKodiert(w, 200,
                   geordnet().mit("ok", true).mit("count", anzahl).mit("seq", seq).fertig());
}

}  // namespace

void broadcastStationsSeq(Server& s, int64_t seq) {
  // At 0 no change has been counted yet, so there is nothing to announce.
  if (seq <= 0) return;
  streamMux* mux = s.stroeme().mux();
  if (mux == nullptr) return;
  mux->dispatch("stations", base::sprintf("{\"stations\":{\"seq\":%d}}", seq));
}

void handleStations(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method == "GET") return stationsLesen(s, w);
  if (r.method == "POST") return stationsImport(s, w, r);
  methodeNichtErlaubt(w);
}

// Checks the form of the request without the lock, then finds, checks and changes the station in
// one hold of it. Every refusal inside the lock returns before the list is touched.
void handleStationOp(Server& s, http::ResponseWriter& w,
                     http::Request& r) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  json::Value body;
  const base::Result<void> koerper = koerperLesen(r, body, kBahnhofListeHoechstens);
  if (koerperZuGross(w, koerper)) return;
  if (!koerper || !body.isObject())
    return textAntwort(
        w, 400,
        "erwarte {\"op\":\"upsert\",\"station\":{…}} oder {\"op\":\"delete\",\"id\":\"…\"}");
  const json::Value* opWert = body.find("op");
  const std::string op = opWert != nullptr && opWert->isString() ? opWert->asString() : "";
  if (op != "upsert" && op != "delete")
    return textAntwort(w, 400, base::sprintf("unbekannte Op %q (upsert|delete)", op));
  const json::Value* station = body.find("station");
  std::string id;
  if (op == "upsert") {
    if (station == nullptr || !station->isObject())
      return textAntwort(w, 400, "upsert braucht \"station\"");
    id = stationId(*station);
  } else {
    const json::Value* i = body.find("id");
    id = i != nullptr && i->isString() ? i->asString() : "";
  }
  if (id.empty()) return textAntwort(w, 400, "ohne stabile ID nicht speicherbar");

  bool geaendert = false;
  std::string verb;
  std::string name;
  int64_t seq = 0;
  int64_t bestand = 0;
  json::Value stations;
  {
    // Held from the search to the copy for the answer: two requests at once could otherwise both
    // pass the check for a free name and store it twice.
    base::MutexLock lock(s.mu);
    json::List<json::Value>& liste_ = s.project.Stations;
    auto it = liste_.begin();
    while (it != liste_.end() && stationId(*it) != id) ++it;
    if (op == "delete") {
      // Deleting an unknown id is no error; the answer then says "changed": false.
      if (it != liste_.end()) {
        // Read before the erase, which invalidates the iterator; the log line needs the name
        // later.
        name = stationName(*it);
        s.automatik().betrieb().sbhArbeitetVergessenLocked(id);
        liste_.erase(it);
        verb = "gelöscht";
        geaendert = true;
      }
    } else {
      json::Value neu = *station;
      const json::Value* alt = it != liste_.end() ? &*it : nullptr;
      name = std::string(base::trimSpace(stationName(neu)));
      // Compared as sent and as stored, both untrimmed. An unchanged name skips the checks below,
      // so a station stored with an empty or doubled name can still have its other fields edited.
      const bool nameNeu = alt == nullptr || stationName(*alt) != stationName(neu);
      if (nameNeu && name.empty())
        return textAntwort(w, 400, "Der Bahnhof braucht einen Namen.");
      // The station itself is left out by its id, so "nord" may become "Nord" there, while another
      // station called " NORD " leads to a 409.
      if (nameNeu)
        for (const json::Value& x : liste_)
          if (stationId(x) != id && base::equalFold(base::trimSpace(stationName(x)), name))
            return textAntwort(
                w, 409,
                base::sprintf("Einen Bahnhof „%s“ gibt es schon — bitte einen anderen Namen wählen.",
                              name));
      if (nameNeu) neu.asObject()["name"] = name;
      // The stored blocks go in as well, so that a block since removed from the plan does not
      // refuse the edit.
      base::Result<json::Value::Array> bloecke = bloeckeAufloesen(
          s.project.TrackPlan.Model, neu.find("blocks"), alt ? alt->find("blocks") : nullptr);
      if (!bloecke) return textAntwort(w, 400, bloecke.error().message());
      if (bloecke->empty())
        return textAntwort(w, 400, "Der Bahnhof braucht mindestens einen Block.");
      // From here on the entry holds block ids only, whatever mix of ids and names the form sent.
      neu.asObject()["blocks"] = json::Value(std::move(*bloecke));
      // Points at a local of this branch and must not be used after it.
      station = &neu;
      // A new station goes to the end; an existing one keeps its place and is overwritten only
      // when the resolved entry differs. Sending the same station twice therefore counts as one
      // change.
      if (it == liste_.end()) {
        liste_.push_back(*station);
        verb = "angelegt";
        geaendert = true;
      } else if (!(*it == *station)) {
        *it = *station;
        verb = "geändert";
        geaendert = true;
      }
    }
    // Cache and counter follow the list within the same hold, so no reader under the lock meets
    // the new list with the old counter.
    if (geaendert) {
      s.bahnhoefe().stationsVergessenLocked();
      s.bahnhoefe().stationsSeqHochLocked();
    }
    seq = s.bahnhoefe().stationsSeqLocked();
    bestand = static_cast<int64_t>(liste_.size());
    // The answer carries the whole list, also when nothing changed, so the sender can match its
    // own copy to "seq".
    stations = liste(liste_);
  }
  if (geaendert) {
    nachAenderung(s, seq, "Bahnhof " + verb);
    s.logf("Bahnhof %s %s (Einzel-Op; Bestand: %d, Seq %d).", name.empty() ? id : name, verb,
           bestand, seq);
  }
  writeJSONKodiert(w, 200,
                   geordnet()
                       .mit("ok", true)
                       .mit("changed", geaendert)
                       .mit("seq", seq)
                       .mit("stations", stations)
                       .fertig());
}

void registerBahnhofRoutes(Server& s, http::ServeMux& mux) {
  mux.handle("/api/stations",
             [&s](http::ResponseWriter& w, http::Request& r) { handleStations(s, w, r); });
  mux.handle("/api/operate/bahnhof-start",
             [&s](http::ResponseWriter& w, http::Request& r) { handleBahnhofStart(s, w, r); });
  mux.handle("/api/stations/op",
             [&s](http::ResponseWriter& w, http::Request& r) { handleStationOp(s, w, r); });
}

}  // namespace talvor::server
