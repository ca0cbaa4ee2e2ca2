/*
 * Answers the language and call-out requests of the user interface and takes the layout's language
 * over into this computer's store. A POST has its body checked through koerperLesen before
 * anything is acted on, so a malformed one gets 400 wherever it comes from. Language answers start
 * from a SprachStand read from sprache_, which stand and alsWert turn into JSON. A call-out
 * bypasses the store and goes straight to the stream multiplexer. startAnlageFehltLocked must be
 * set before spracheEinmalUebernehmen runs, since an empty slot counts as a start project that
 * loaded.
 */
#include "server/zustand/oberflaeche.h"

#include <filesystem>

#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/zustand/sitzung.h"
#include "server/zustand/stroeme.h"

namespace talvor::server {

// Records of this file only (their codecs need names outside an unnamed namespace).
namespace ui_oberflaeche_intern {

constexpr size_t kSpracheKoerperMax = 1024;
constexpr size_t kZeigeKoerperMax = 4096;
constexpr std::string_view kKaputt = "kaputtes JSON";

struct spracheAntwort {
  bool ok = false;
  bool geaendert = false;
  std::string gewaehlt;
  std::string system;
  std::string gilt;
  std::string sprache;
  bool lokal = false;
  bool mitOk = false;  // GET answers carry neither "ok" nor "geaendert"
};

json::Value alsWert(const spracheAntwort& a) {
  json::Value::Object o{{"gewaehlt", a.gewaehlt},
                        {"system", a.system},
                        {"gilt", a.gilt},
                        {"sprache", a.sprache},
                        {"lokal", a.lokal}};
  if (a.mitOk) {
    o.emplace("ok", a.ok);
    o.emplace("geaendert", a.geaendert);
  }
  return json::Value(std::move(o));
}

// Leaves ok, geaendert and mitOk false, so a POST answer has to set them afterwards. "sprache"
// repeats the value of "gilt".
spracheAntwort stand(const SprachStand& s, bool lokal) {
  return {.gewaehlt = s.gewaehlt,
          .system = s.system,
          .gilt = s.gilt,
          .sprache = s.gilt,
          .lokal = lokal};
}

struct spracheKoerper {
  std::string sprache;
};
TALVOR_JSON_DECLARE(spracheKoerper);
TALVOR_JSON_FIELDS(spracheKoerper, TALVOR_FIELD(sprache, "sprache"));

struct zeigeKoerper {
  std::string art;
  std::string id;
  // Chosen by the sender and passed on unchanged; unrelated to whether the request is local.
  bool lokal = false;
};
TALVOR_JSON_DECLARE(zeigeKoerper);
TALVOR_JSON_FIELDS(zeigeKoerper, TALVOR_FIELD(art, "art"), TALVOR_FIELD(id, "id"),
                   TALVOR_FIELD(lokal, "lokal"));

struct zeigeUi {
  std::string kind;
  std::string art;
  std::string id;
  bool lokal = false;
};
TALVOR_JSON_DECLARE(zeigeUi);
TALVOR_JSON_FIELDS(zeigeUi, TALVOR_FIELD(kind, "kind"), TALVOR_FIELD(art, "art"),
                   TALVOR_FIELD(id, "id"), TALVOR_FIELD(lokal, "lokal"));

struct zeigeEreignis {
  zeigeUi ui;
};
TALVOR_JSON_DECLARE(zeigeEreignis);
TALVOR_JSON_FIELDS(zeigeEreignis, TALVOR_FIELD(ui, "ui"));

// Reads a JSON body of at most `max` bytes; a longer one is answered 413 with the route's
// text, a broken one 400. False when it answered.
template <class T>
bool koerperLesen(http::ResponseWriter& w, http::Request& r, size_t max, T& ziel) {
  base::Result<std::string> body = r.body(max);
  if (koerperZuGross(w, body, kKaputt)) return false;
  // A body that could not be read for another reason than its size also ends in the 400 below.
  if (body && json::unmarshal(*body, ziel)) return true;
  textAntwort(w, 400, kKaputt);
  return false;
}

std::string sprachPfad(const std::string& konfigOrdner) {
  // Without this, an empty folder would yield the relative path "sprache.json" in the working
  // directory.
  if (konfigOrdner.empty()) return "";
  return (std::filesystem::path(konfigOrdner) / "sprache.json").string();
}

}  // namespace ui_oberflaeche_intern

using namespace ui_oberflaeche_intern;

Oberflaeche::Oberflaeche(Server& s)
    : lokal(amAnlagenrechner),
      s_(s),
      sprache_(std::make_unique<SprachAblage>(sprachPfad(s.konfigOrdner()), [env = s.umgebung()] {
        return AusSprachliste(systemSprachen(env));
      })) {}

void Oberflaeche::handleUiSpracheSkript(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET" && r.method != "HEAD") return methodeNichtErlaubt(w);
  json::Value::Object o{{"rechner", false}};
  // A browser elsewhere gets {"rechner":false} without "gilt", so it learns nothing here that
  // could override its own language.
  if (lokal(r)) {
    o["rechner"] = true;
    o["gilt"] = sprache_->Lesen().gilt;
  }
  base::Result<std::string> text = json::marshal(json::Value(std::move(o)));
  w.header().set("Content-Type", "application/javascript; charset=utf-8");
  // The choice can change between two page loads; a cached script would bring back the old
  // language.
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(200);
  if (r.method == "GET" && text) (void)w.write("window.DRAVO_SPRACHE=" + *text + ";\n");
}

void Oberflaeche::handleUiSprache(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "GET") return writeJSON(w, alsWert(stand(sprache_->Lesen(), lokal(r))));
  if (r.method != "POST") return methodeNichtErlaubt(w);
  spracheKoerper k;
  if (!koerperLesen(w, r, kSpracheKoerperMax, k)) return;
  // From elsewhere the POST still succeeds, but stores nothing: "ok" is true, "geaendert" false,
  // and the state is the unchanged one.
  if (!lokal(r)) {
    spracheAntwort a = stand(sprache_->Lesen(), false);
    a.mitOk = a.ok = true;
    return writeJSON(w, alsWert(a));
  }
  base::Result<bool> geaendert = sprache_->Waehlen(k.sprache);
  if (!geaendert) {
    s_.logf("Sprache dieses Rechners nicht gespeichert: %v", geaendert.error());
    return textAntwort(w, 500, "Die Sprache konnte nicht gespeichert werden.");
  }
  // Read again after the choice, so that the log line and the answer show what now applies.
  SprachStand neu = sprache_->Lesen();
  // Choosing the language already set is a success too, but neither logs nor greets the followers
  // again.
  if (*geaendert) {
    s_.logf("Sprache dieses Rechners: %s — alle seine Fenster stellen um.",
            neu.gilt == "en" ? "Englisch" : "Deutsch");
    if (followerBroadcastHelloBeiAenderung) followerBroadcastHelloBeiAenderung();
  }
  spracheAntwort a = stand(neu, true);
  a.mitOk = a.ok = true;
  a.geaendert = *geaendert;
  writeJSON(w, alsWert(a));
}

void Oberflaeche::handleUiZeige(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  zeigeKoerper k;
  if (!koerperLesen(w, r, kZeigeKoerperMax, k)) return;
  std::string art(base::trimSpace(k.art));
  std::string id(base::trimSpace(k.id));
  if (art.empty() || id.empty()) return textAntwort(w, 400, "art und id sind nötig");
  if (streamMux* m = s_.stroeme().mux()) {
    // With art "a" and id "7" the streams get
    // {"ui":{"kind":"zeige","art":"a","id":"7","lokal":false}}.
    base::Result<std::string> daten = json::marshal(zeigeEreignis{{"zeige", art, id, k.lokal}});
    if (daten) m->dispatchFluechtig("ui", std::move(*daten));
  }
  // Also the answer when there is no multiplexer, so 204 does not mean that a stream received the
  // call-out.
  w.writeHeader(204);
}

void Oberflaeche::spracheEinmalUebernehmen() {
  std::string projektSprache;
  bool fehlt = false;
  {
    // Language and load state are taken under one hold of the lock, so they belong together; the
    // store and the log are used after its release.
    base::MutexLock lock(s_.mu);
    projektSprache = s_.project.UI.Language;
    fehlt = startAnlageFehltLocked && startAnlageFehltLocked();
  }
  // Returns before UebernimmEinmal, so the single takeover is not spent on a project that is not
  // the start project.
  if (fehlt) {
    s_.logf(
        "Sprache: die Startanlage ist nicht geladen — die Übernahme aus der Anlagendatei wartet "
        "auf den nächsten Start.");
    return;
  }
  if (sprache_->UebernimmEinmal(projektSprache)) {
    s_.logf(
        "Sprache dieses Rechners: Englisch — einmal aus der Anlagendatei übernommen (ab jetzt "
        "gilt die Wahl des Rechners).");
  }
}

}  // namespace talvor::server
