// The automation's HTTP routes under "/api/ablauf".
#include <chrono>

#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/ablauf/ablauf.h"
#include "server/antwort.h"
#include "server/follower/follower.h"

namespace talvor::server {

namespace ablauf_http_intern {

// Answers the plan editor's requests and keeps the momentary plan buttons. Each handler checks the
// method first, gathers its data through other Ablauf methods and writes one of the answer structs
// declared here as JSON. A POST of plans runs through ablaufSpeichern and answers with the
// findings for what was stored. A button press goes through ablaufTasteSetzen into tasten_ with a
// deadline; tastenGehaltenLocked later reads it out and drops what has expired. plaene_ and
// tasten_ are guarded by s_.mu: methods ending in Locked expect the caller to hold it, the
// handlers must be entered without it.
struct ablaufPost {
  json::List<ablauf::Plan> plaene;
};
TALVOR_JSON_DECLARE(ablaufPost);
TALVOR_JSON_FIELDS(ablaufPost, TALVOR_FIELD(plaene, "plaene"));

struct tastePost {
  std::string baustein;
  // Optional so that a missing field can be told from false: handleAblaufTaste takes a missing one
  // as pressed.
  std::optional<bool> an;
};
TALVOR_JSON_DECLARE(tastePost);
TALVOR_JSON_FIELDS(tastePost, TALVOR_FIELD(baustein, "baustein"), TALVOR_FIELD(an, "an"));

struct tasteAntwort {
  bool ok = true;
  bool an = false;
  // True when the id was a latched switch of a plan in force, false when it was handled as a
  // momentary button, even an unknown one.
  bool schalter = false;
};
TALVOR_JSON_DECLARE(tasteAntwort);
TALVOR_JSON_FIELDS(tasteAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(an, "an"),
                   TALVOR_FIELD(schalter, "schalter"));

struct ablaufAnsicht {
  json::List<ablauf::Plan> plaene;
  json::List<ablaufBefund> befunde;
  json::Map<std::string, int64_t> rechner;
  json::List<ablaufSpurZeile> spur;
  json::Map<std::string, bool> schalter;
  json::List<ablauf::Bindung> bindungen;
  json::Value seq;
};
TALVOR_JSON_DECLARE(ablaufAnsicht);
TALVOR_JSON_FIELDS(ablaufAnsicht, TALVOR_FIELD(plaene, "plaene"), TALVOR_FIELD(befunde, "befunde"),
                   TALVOR_FIELD(rechner, "rechner"), TALVOR_FIELD(spur, "spur"),
                   TALVOR_FIELD(schalter, "schalter"), TALVOR_FIELD(bindungen, "bindungen"),
                   TALVOR_FIELD(seq, "seq"));

struct speicherAntwort {
  bool ok = true;
  json::List<ablaufBefund> befunde;
  json::List<ablauf::Bindung> bindungen;
  json::Value seq;
};
TALVOR_JSON_DECLARE(speicherAntwort);
TALVOR_JSON_FIELDS(speicherAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(befunde, "befunde"),
                   TALVOR_FIELD(bindungen, "bindungen"), TALVOR_FIELD(seq, "seq"));

struct artenAntwort {
  json::List<ablauf::ArtInfo> arten;
};
TALVOR_JSON_DECLARE(artenAntwort);
TALVOR_JSON_FIELDS(artenAntwort, TALVOR_FIELD(arten, "arten"));

struct objekteAntwort {
  json::Map<std::string, json::List<ablaufObjekt>> objekte;
  json::Map<std::string, ablaufBlockBild> bloecke;
};
TALVOR_JSON_DECLARE(objekteAntwort);
TALVOR_JSON_FIELDS(objekteAntwort, TALVOR_FIELD(objekte, "objekte"),
                   TALVOR_FIELD(bloecke, "bloecke"));

struct bindungenAntwort {
  std::string objekt;
  json::List<ablauf::Bindung> bindungen;
  json::Value seq;
};
TALVOR_JSON_DECLARE(bindungenAntwort);
TALVOR_JSON_FIELDS(bindungenAntwort, TALVOR_FIELD(objekt, "objekt"),
                   TALVOR_FIELD(bindungen, "bindungen"), TALVOR_FIELD(seq, "seq"));

}  // namespace ablauf_http_intern

using namespace ablauf_http_intern;

namespace {

constexpr size_t kPlaeneHoechstens = 4 << 20;
constexpr size_t kTasteHoechstens = 4096;
// A press holds for 30 seconds, so a lost release ends by itself and a longer hold needs the press
// to be sent again.
constexpr base::Duration kTasteHalten = std::chrono::seconds(30);

}  // namespace

// The routes are registered without a method, so each handler has to refuse the wrong ones itself.
// The lambdas keep this, so the object must outlive the mux's use of them.
void Ablauf::registerAblaufRoutes(http::ServeMux& mux) {
  mux.handle("/api/ablauf",
             [this](http::ResponseWriter& w, http::Request& r) { handleAblauf(w, r); });
  mux.handle("/api/ablauf/taste",
             [this](http::ResponseWriter& w, http::Request& r) { handleAblaufTaste(w, r); });
  mux.handle("/api/ablauf/bindungen",
             [this](http::ResponseWriter& w, http::Request& r) { handleAblaufBindungen(w, r); });
  mux.handle("/api/ablauf/arten",
             [this](http::ResponseWriter& w, http::Request& r) { handleAblaufArten(w, r); });
  mux.handle("/api/ablauf/objekte",
             [this](http::ResponseWriter& w, http::Request& r) { handleAblaufObjekte(w, r); });
}

void Ablauf::handleAblauf(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "GET") {
    ablaufAnsicht a;
    // One copy serves the list, the findings and the bindings, so all three describe the same
    // plans even if a save comes in between.
    const std::vector<ablauf::Plan> plaene = ablaufPlaeneSnapshot();
    if (!plaene.empty()) a.plaene = plaene;
    a.befunde = ablaufPruefen(plaene);
    a.rechner = ablaufDiagnose();
    if (std::vector<ablaufSpurZeile> spur = ablaufSpurLesen(); !spur.empty()) a.spur = spur;
    {
      // schalterStandLocked asserts that s_.mu is held and only reads, so the shared lock is
      // enough.
      base::ReadOnlyLock lock(s_.mu);
      if (nachbarn.schalterStandLocked)
        if (std::map<std::string, bool> s = nachbarn.schalterStandLocked(); !s.empty())
          a.schalter = s;
    }
    a.bindungen = ablauf::Bindungen(plaene);
    a.seq = s_.follower().seq().stand();
    return writeJSON(w, a);
  }
  if (r.method != "POST") return methodeNichtErlaubt(w);
  ablaufPost p;
  if (!koerperLesen(w, r, p, kPlaeneHoechstens)) return;
  // A 400 comes only from what ablaufSpeichern refuses; a plan with findings is stored all the
  // same and reported below.
  if (base::Result<void> ok = ablaufSpeichern(p.plaene); !ok)
    return writeJSONError(w, 400, "ablauf_ungueltig", ok.error().message());
  speicherAntwort a;
  // Read back instead of taken from the post, because ablaufSpeichern passes the plans through
  // Angleichen before storing them.
  a.befunde = ablaufPruefen(ablaufPlaeneSnapshot());
  // Counts plans whose Fehler is set; warnings alone do not raise it.
  int64_t mitFehler = 0;
  for (const ablaufBefund& b : a.befunde)
    if (b.Fehler) ++mitFehler;
  s_.logf("Ablaufsteuerung: %d Plan/Pläne gespeichert (%d mit Befund).",
          static_cast<int64_t>(p.plaene.size()), mitFehler);
  a.bindungen = ablauf::Bindungen(p.plaene);
  a.seq = s_.follower().seq().stand();
  writeJSON(w, a);
}

bool Ablauf::hatTasteLocked(const std::string& id) {
  for (const ablauf::Plan& p : plaene_)
    for (const ablauf::Baustein& b : p.Bausteine)
      if (b.Art == "taste" && b.ID == id) return true;
  return false;
}

// Returns true for a latched switch, false for everything else. One exclusive lock spans lookup
// and write, so a save cannot swap the plans in between.
bool Ablauf::ablaufTasteSetzen(const std::string& id, bool an, base::Time now) {
  base::MutexLock lock(s_.mu);
  // The latch is tried first; it returns false for an id that is no latched switch, which then
  // falls through to the timed buttons.
  if (nachbarn.ablaufSchalterSetzenLocked && nachbarn.ablaufSchalterSetzenLocked(id, an))
    return true;
  if (!an) {
    tasten_.erase(id);
  } else if (hatTasteLocked(id)) {
    // Only buttons of the plans in force are held; any other id is answered alike and forgotten.
    tasten_.insert_or_assign(id, now.add(kTasteHalten));
  }
  return false;
}

// Adds held buttons to the map as true and leaves its other entries alone. It also erases from
// tasten_, so a shared lock is not enough for the caller.
void Ablauf::tastenGehaltenLocked(std::map<std::string, bool>& tasten, base::Time now) {
  for (auto it = tasten_.begin(); it != tasten_.end();) {
    // At the exact deadline a button no longer counts: pressed at 12:00:00, it is held up to but
    // not including 12:00:30.
    if (now.before(it->second)) {
      tasten.insert_or_assign(it->first, true);
      ++it;
    } else {
      it = tasten_.erase(it);
    }
  }
}

void Ablauf::handleAblaufTaste(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  tastePost p;
  if (!koerperLesen(w, r, p, kTasteHoechstens)) return;
  const std::string id(base::trimSpace(p.baustein));
  if (id.empty()) return textAntwort(w, 400, "baustein fehlt");
  const bool an = p.an.value_or(true);
  const bool schalter = ablaufTasteSetzen(id, an, s_.clock().now());
  writeJSON(w, tasteAntwort{true, an, schalter});
}

void Ablauf::handleAblaufArten(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  writeJSONMitETag(w, r, artenAntwort{ablauf::Arten()});
}

void Ablauf::handleAblaufObjekte(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  objekteAntwort a;
  // The returned map lives until the loop ends and belongs to nobody else, so its lists can be
  // moved out.
  for (auto& [k, l] : ablaufObjekte())
    a.objekte.insert_or_assign(k, json::List<ablaufObjekt>(std::move(l)));
  std::map<std::string, ablaufBlockBild> b = ablaufBlockBilder();
  if (!b.empty()) a.bloecke = std::move(b);
  writeJSONMitETag(w, r, a);
}

void Ablauf::handleAblaufBindungen(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  const std::vector<ablauf::Plan> plaene = ablaufPlaeneSnapshot();
  bindungenAntwort a;
  a.objekt = std::string(base::trimSpace(r.query().get("objekt")));
  a.bindungen =
      a.objekt.empty() ? ablauf::Bindungen(plaene) : ablauf::BindungenFuer(plaene, a.objekt);
  // An object without bindings is answered with an empty list instead of null.
  a.bindungen.setNotNull();
  a.seq = s_.follower().seq().stand();
  writeJSON(w, a);
}

}  // namespace talvor::server
