/*
 * Serves locomotive pictures from the portal's picture database to the browser and keeps chosen
 * ones in a folder below the configuration folder. Searches, filter lists and previews pass
 * through without storing a picture; lokbildAblegen fetches, checks and stores one, either when
 * the user asks or when a picture used by the project is missing on this PC. For that second case
 * the maps under nachMu_ ensure one running fetch per id and a pause after a failure. The filter
 * lists are cached under stammMu_, with the channel stammToken_ letting one request at a time
 * refresh them. None of these locks is held during a portal call, though the turn on stammToken_
 * is.
 */
#include "server/portal/lokbilder.h"

#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/http/datei.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "safefile/safefile.h"
#include "server/antwort.h"
#include "server/gleisplan/bild_aufbereiten.h"
#include "server/lokdb/lokdb.h"
#include "server/portal/client.h"
#include "server/portal/portal.h"

namespace talvor::server {

namespace {

// Limit for a picture's bytes, 4 MiB, for previews and stored pictures alike; a longer reply fails
// instead of being cut.
constexpr size_t kBildMax = 4u << 20;
constexpr size_t kHolenKoerper = 4096;
// How long lokbildDateiOderNachholen leaves an id alone after a failed fetch. The log message
// there names the ten minutes in words, so change both together.
constexpr base::Duration kPause = std::chrono::minutes(10);
constexpr base::Duration kStammDauer = std::chrono::minutes(10);

struct bildKurz {
  int64_t id = 0;
  std::string name;
};
TALVOR_JSON_DECLARE(bildKurz);
TALVOR_JSON_FIELDS(bildKurz, TALVOR_FIELD(id, "id"), TALVOR_FIELD(name, "name"));

// The details of a single picture; the owner goes into the log and the reply so that the picture's
// author is named.
struct bildInfo {
  int64_t id = 0;
  std::string name;
  std::string owner;
};
TALVOR_JSON_DECLARE(bildInfo);
TALVOR_JSON_FIELDS(bildInfo, TALVOR_FIELD(id, "id"), TALVOR_FIELD(name, "name"), TALVOR_FIELD(owner, "owner"));

struct bildZahl {
  int64_t count = 0;
};
TALVOR_JSON_DECLARE(bildZahl);
TALVOR_JSON_FIELDS(bildZahl, TALVOR_FIELD(count, "count"));

struct holenAnfrage {
  int64_t id = 0;
};
TALVOR_JSON_DECLARE(holenAnfrage);
TALVOR_JSON_FIELDS(holenAnfrage, TALVOR_FIELD(id, "id"));

// The text is copied out first because `f` is moved in the same call. The detail carried along is
// what alsLokbildFehler finds again.
base::Error lokbildError(lokbildFehler f) {
  std::string text = f.text;
  return base::Error::withDetail(std::move(text), std::move(f));
}

// A missing or unreadable id becomes 0, which the callers treat like any other invalid id.
int64_t idAus(const http::Request& r) {
  std::optional<int64_t> id = base::parseDecimal(base::trimSpace(r.query().get("id")));
  return id.value_or(0);
}

// A value outside 1..2000 is replaced by the default, not cut to the nearest limit: a width of
// 2001 becomes 320 in the preview.
int64_t zahlOder(const std::string& text, int64_t standard) {
  std::optional<int64_t> v = base::parseDecimal(base::trimSpace(text));
  if (!v || *v < 1 || *v > 2000) return standard;
  return *v;
}

// Passes on only the listed parameters and drops blank ones, so other query members never reach
// the portal. Without `mitSeite` the paging is left out, because the count must cover all matches
// and not one page.
PortalAbfrage bildFilter(const http::Values& q, bool mitSeite) {
  PortalAbfrage f;
  for (std::string_view k : {"name", "company", "epoche", "category", "owner", "limit", "offset"}) {
    if (!mitSeite && (k == "limit" || k == "offset")) continue;
    const std::string v(base::trimSpace(q.get(k)));
    if (!v.empty()) f[std::string(k)] = {v};
  }
  return f;
}

// Only picture types leave through the preview: a body the portal declares as a page would
// otherwise be served as a page of this program's own origin.
std::string bildTyp(std::string_view typ) {
  // Parameters after ";" and upper case are ignored: "Image/PNG; x=1" gives "image/png". With no
  // ";" the search result npos makes substr take the whole text.
  const std::string t = base::klein(base::trimSpace(typ.substr(0, typ.find(';'))));
  if (t == "image/png" || t == "image/jpeg" || t == "image/gif") return t;
  return "image/jpeg";
}

}  // namespace

const lokbildFehler* alsLokbildFehler(const base::Error& e) { return e.as<lokbildFehler>(); }

std::string lokbildVerzeichnis(const std::string& konfigOrdner) {
  if (base::trimSpace(konfigOrdner).empty()) return "";
  return (std::filesystem::path(konfigOrdner) / "lokbilder").string();
}

// Looks for the .jpg before the .png, and lokbildAblegen relies on knowing both names. An empty
// result stands for an invalid id, no folder or no such file.
std::string lokbildDatei(const std::string& konfigOrdner, int64_t id) {
  const std::string ordner = lokbildVerzeichnis(konfigOrdner);
  if (id <= 0 || ordner.empty()) return "";
  for (const char* ext : {".jpg", ".png"}) {
    const std::filesystem::path p = std::filesystem::path(ordner) / (std::to_string(id) + ext);
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(p, ec);
    if (!ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st)) return p.string();
  }
  return "";
}

Lokbilder::Lokbilder(Server& s) : s_(s) {}

bool Lokbilder::vorhanden(int64_t id) const { return !lokbildDatei(s_.konfigOrdner(), id).empty(); }

std::string Lokbilder::token() { return s_.portal().portalKontoLesen().Token; }

// Fetches the details and then the picture, and stores it only after all checks. Failures found
// here carry a lokbildFehler with status and code; portal failures are passed on unchanged, so
// handleLokbildHolen can answer each in its own way. The id must be positive, which both callers
// check beforehand.
base::Result<lokbildAbgelegt> Lokbilder::lokbildAblegen(const base::Context& ctx, int64_t id) {
  const std::string ordner = lokbildVerzeichnis(s_.konfigOrdner());
  if (ordner.empty())
    return base::fail(lokbildError({500, "kein_ablageort", "Kein Ablageort für Bilder gefunden"}));
  const portalClient c = s_.portal().client(true);
  // Read once, so both portal calls go out under the same account even if the user signs in or out
  // meanwhile.
  const std::string tok = token();
  bildInfo info;
  if (base::Result<void> ok = c.get(ctx, "/lokimages/" + std::to_string(id), {}, tok, portalZiel(info)); !ok)
    return base::fail(ok.error());
  base::Result<portalClient::Roh> roh = c.getRoh(ctx, "/lokimages/" + std::to_string(id) + "/gfx",
                                                  {{"width", {"360"}}, {"height", {"360"}}}, tok, kBildMax);
  if (!roh) return base::fail(roh.error());
  // Checked before the header so that an empty reply gets its own code instead of "kein_bild".
  if (roh->body.empty()) return base::fail(lokbildError({502, "leeres_bild", "Das Portal lieferte kein Bild"}));
  // Judged by its header, as every picture the program takes, before anything is stored: a
  // page, a script or a drawing never lies in the store, nor a picture too large to decode.
  // What the portal declares does not count.
  base::Result<BildKopf> kopf = bildKopfPruefen(roh->body);
  if (!kopf) return base::fail(lokbildError({502, "kein_bild", kopf.error().message()}));
  // Decoded whole, as the project picture is: a picture cut short or with damaged data behind a
  // sound header is no picture either.
  base::Result<RGBABild> bild = bildDekodieren(roh->body);
  if (!bild) return base::fail(lokbildError({502, "kein_bild", bild.error().message()}));
  if (kopf->typ == "image/gif") {
    // The store serves PNG and JPEG: a GIF's first frame is kept as PNG.
    base::Result<std::string> alsPng = pngKodieren(*bild);
    if (!alsPng) return base::fail(lokbildError({502, "kein_bild", alsPng.error().message()}));
    roh->body = std::move(*alsPng);
    // The type has to follow the converted bytes, since the file's extension is chosen from it
    // below.
    kopf->typ = "image/png";
  }
  const bool png = kopf->typ == "image/png";
  if (base::Result<void> ok = konfigUnterordnerAnlegen(ordner); !ok)
    return base::fail(lokbildError({500, "ablage_fehler", ok.error().message()}));
  const std::filesystem::path basis = std::filesystem::path(ordner) / std::to_string(id);
  std::error_code ec;
  // Removes the picture's other form. If 7.jpg stayed beside a new 7.png, lokbildDatei would keep
  // returning the old .jpg.
  std::filesystem::remove(basis.string() + (png ? ".jpg" : ".png"), ec);
  if (base::Result<void> ok = safefile::Write(basis.string() + (png ? ".png" : ".jpg"), roh->body, 0644, ".lokbild-*.tmp");
      !ok)
    return base::fail(lokbildError({500, "ablage_fehler", ok.error().message()}));
  s_.logf("Lokbild %d aus der Bilddatenbank geholt (%s, %d Bytes) — Urheber: %s", id, kopf->typ,
          static_cast<int64_t>(roh->body.size()), info.owner);
  return lokbildAbgelegt{id, info.name, info.owner, std::string(kLokbildAdresse) + std::to_string(id)};
}

// Decides whether a missing picture may be fetched at all: only an address that a locomotive or
// wagon of the project holds exactly as lokbildAblegen returns it counts. Requests with other ids
// therefore cause no portal traffic. The lock covers just the search and is free again before any
// portal call.
bool Lokbilder::lokbildImProjekt(int64_t id) {
  const std::string adresse = std::string(kLokbildAdresse) + std::to_string(id);
  base::MutexLock l(s_.mu);
  for (const project::Loco& lok : s_.project.Locos)
    if (lok.Image == adresse) return true;
  for (const project::Wagon& w : s_.project.Wagons)
    if (w.Image == adresse) return true;
  return false;
}

// Returns the stored file, or fetches it first when the project uses it. The first caller for an
// id does the fetching and later ones wait for its signal; an empty result means there is no file
// for now. The pause is looked at only after the disk, so a picture stored through
// handleLokbildHolen is served at once.
std::string Lokbilder::lokbildDateiOderNachholen(const base::Context& ctx, int64_t id) {
  if (std::string d = lokbildDatei(s_.konfigOrdner(), id); !d.empty() || id < 1) return d;
  if (!lokbildImProjekt(id)) return "";
  // A nil channel after the locked block means that this caller fetches; otherwise it holds the
  // channel of the fetch already running.
  base::Chan<base::Unit> signal;
  {
    base::MutexLock l(nachMu_);
    if (auto p = pauseBis_.find(id); p != pauseBis_.end() && s_.clock().now().before(p->second)) return "";
    if (auto it = laeuft_.find(id); it != laeuft_.end()) {
      signal = it->second;
    } else {
      signal = base::Chan<base::Unit>::make();
      laeuft_[id] = signal;
      // Set back to nil to mark this caller as the fetcher. The map keeps the real channel, which
      // is closed when the fetch ends.
      signal = base::Chan<base::Unit>();
    }
  }
  if (!signal.isNil()) {
    bool fertig = false;
    // Closing the channel wakes all waiters at once, after success and failure alike, so each
    // looks on the disk for the result. A waiter whose request ends first leaves without one.
    base::select(base::recvCase(signal, [&](auto&&...) { fertig = true; }), base::recvCase(ctx.done()));
    return fertig ? lokbildDatei(s_.konfigOrdner(), id) : "";
  }
  // The fetch has its own time limit and does not hang on the request's context: if this browser
  // goes away, the others waiting for the same id still get their picture.
  auto [eigen, cancel] = base::withTimeout(base::Context::background(), kPortalZeit, s_.clock());
  base::Result<lokbildAbgelegt> ok = lokbildAblegen(eigen, id);
  cancel();
  bool schonGemeldet = false;
  {
    // The end of the fetch and the pause are recorded under one lock. Otherwise a request in
    // between could see neither and start another fetch straight after a failure.
    base::MutexLock l(nachMu_);
    if (auto it = laeuft_.find(id); it != laeuft_.end()) {
      it->second.close();
      laeuft_.erase(it);
    }
    if (!ok) {
      pauseBis_[id] = s_.clock().now().add(kPause);
      // A lasting failure is logged once per id. Failing at 10:00 is logged and blocks fetches
      // until 10:10; failing again then renews the pause silently. A success clears both entries,
      // so a later failure is logged again.
      schonGemeldet = gemeldet_[id];
      gemeldet_[id] = true;
    } else {
      pauseBis_.erase(id);
      gemeldet_.erase(id);
    }
  }
  if (!ok && !schonGemeldet)
    s_.logf("Lokbild %d fehlt auf diesem Rechner und ließ sich nicht aus der Bilddatenbank holen (%v) — neuer "
            "Versuch frühestens in 10 Minuten.",
            id, ok.error());
  return lokbildDatei(s_.konfigOrdner(), id);
}

// The list decides the outcome and the count is an extra. With 137 matches and a limit of 24,
// "bilder" holds one page while "anzahl" says 137. Both calls share one time limit, so a slow list
// leaves less for the count.
void Lokbilder::handleLokbilder(http::ResponseWriter& w, http::Request& r) {
  if (!nurMethode(w, r, "GET")) return;
  const http::Values q = r.query();
  const std::string tok = token();
  const portalClient c = s_.portal().client(true);
  auto [ctx, cancel] = base::withTimeout(r.context(), kPortalZeit, s_.clock());
  json::List<bildKurz> bilder;
  if (base::Result<void> ok = c.get(ctx, "/lokimages", bildFilter(q, true), tok, portalZiel(bilder)); !ok) {
    cancel();
    return portalDurchreichen(w, ok.error());
  }
  bildZahl zahl;
  // A failed count gives 0 and not an error, so the list still reaches the user; setting it again
  // covers a value half decoded.
  if (!c.get(ctx, "/lokimages/count", bildFilter(q, false), tok, portalZiel(zahl))) zahl.count = 0;
  cancel();
  writeJSONKodiert(w, 200,
                   geordnet()
                       .mit("bilder", bilder)
                       .mit("anzahl", zahl.count)
                       .mit("angemeldet", !base::trimSpace(tok).empty())
                       .fertig());
}

void Lokbilder::handleLokbilderFilter(http::ResponseWriter& w, http::Request& r) {
  if (!nurMethode(w, r, "GET")) return;
  bool gehalten = false;
  // The channel serves as a lock whose wait can be given up: a request that ends while another one
  // is fetching leaves the queue, which a plain mutex would not allow.
  base::select(base::sendCase(stammToken_, base::Unit{}, [&] { gehalten = true; }),
               base::recvCase(r.context().done()));
  if (!gehalten) {
    return portalDurchreichen(w, r.context().err().value_or(base::Error("context canceled")));
  }
  // Takes the unit out again on every way out, including the early returns below. Without this the
  // next request would wait until its own context ends.
  struct Freigabe {
    base::Chan<base::Unit>& t;
    ~Freigabe() { (void)t.recv(); }
  } freigabe{stammToken_};
  {
    base::MutexLock l(stammMu_);
    // Checked only after getting the turn, so requests that queued behind a fetch are answered
    // from its result and do not repeat it.
    if (stammDaten_ && s_.clock().now().before(stammBis_)) return writeJSONKodiert(w, 200, *stammDaten_);
  }
  const std::string tok = token();
  const portalClient c = s_.portal().client(true);
  auto [ctx, cancel] = base::withTimeout(r.context(), kPortalZeit, s_.clock());
  json::Raw companies, epoches, categories;
  // The companies are required: if they fail, the error goes to the browser and the cache stays as
  // it was. The other two lists are optional and become null.
  if (base::Result<void> ok = c.get(ctx, "/companies", {}, tok, portalZiel(companies)); !ok) {
    cancel();
    return portalDurchreichen(w, ok.error());
  }
  if (!c.get(ctx, "/epoches", {}, tok, portalZiel(epoches))) epoches = json::Raw();
  if (!c.get(ctx, "/categories", {}, tok, portalZiel(categories))) categories = json::Raw();
  cancel();
  // mitRoh takes finished JSON text, so an empty value must be spelled "null" to keep the whole
  // reply valid.
  auto roh = [](const json::Raw& v) { return v.isEmpty() ? std::string("null") : *json::marshal(v); };
  const std::string daten = geordnet()
                                .mitRoh("companies", roh(companies))
                                .mitRoh("epoches", roh(epoches))
                                .mitRoh("categories", roh(categories))
                                .fertig();
  {
    base::MutexLock l(stammMu_);
    stammDaten_ = daten;
    stammBis_ = s_.clock().now().add(kStammDauer);
  }
  writeJSONKodiert(w, 200, daten);
}

// Passes a scaled picture straight through, 320 by 200 unless the query gives usable sizes. It is
// not decoded here, so bildTyp and the nosniff header together keep the browser from treating the
// body as anything but a picture.
void Lokbilder::handleLokbildVorschau(http::ResponseWriter& w, http::Request& r) {
  if (!nurMethode(w, r, "GET")) return;
  const int64_t id = idAus(r);
  if (id <= 0) return writeJSONError(w, 400, "bad_id", "id fehlt");
  const http::Values q = r.query();
  const int64_t breite = zahlOder(q.get("w"), 320);
  const int64_t hoehe = zahlOder(q.get("h"), 200);
  auto [ctx, cancel] = base::withTimeout(r.context(), kPortalZeit, s_.clock());
  base::Result<portalClient::Roh> roh =
      s_.portal().client(true).getRoh(ctx, "/lokimages/" + std::to_string(id) + "/gfx",
                                      {{"width", {std::to_string(breite)}}, {"height", {std::to_string(hoehe)}}},
                                      token(), kBildMax);
  // The body has been read completely by now, so ending the context cuts nothing off.
  cancel();
  if (!roh) return portalDurchreichen(w, roh.error());
  w.header().set("Content-Type", bildTyp(roh->contentType));
  w.header().set("X-Content-Type-Options", "nosniff");
  w.header().set("Cache-Control", "private, max-age=300");
  w.header().set("Content-Length", std::to_string(roh->body.size()));
  w.writeHeader(200);
  (void)w.write(roh->body);
}

void Lokbilder::handleLokbildHolen(http::ResponseWriter& w, http::Request& r) {
  if (!nurMethode(w, r, "POST")) return;
  holenAnfrage a;
  // An unreadable body, one over the limit and an id of 0 or less all get the same answer.
  if (!koerperLesen(r, a, kHolenKoerper) || a.id <= 0) return writeJSONError(w, 400, "bad_id", "id fehlt");
  auto [ctx, cancel] = base::withTimeout(r.context(), kPortalZeit, s_.clock());
  base::Result<lokbildAbgelegt> ok = lokbildAblegen(ctx, a.id);
  cancel();
  if (!ok) {
    // Failures from lokbildAblegen itself bring their own status and code; what remains came from
    // the portal call and is worded by portalDurchreichen.
    if (const lokbildFehler* f = alsLokbildFehler(ok.error())) return writeJSONError(w, f->status, f->code, f->text);
    return portalDurchreichen(w, ok.error());
  }
  writeJSONKodiert(w, 200,
                   geordnet().mit("id", ok->ID).mit("name", ok->Name).mit("owner", ok->Owner).mit("url", ok->URL).fertig());
}

// Serves from the local folder and may wait for a fetch if the project's picture is missing.
void Lokbilder::handleLokbildAusliefern(http::ResponseWriter& w, http::Request& r) {
  if (!nurMethode(w, r, "GET")) return;
  const std::string datei = lokbildDateiOderNachholen(r.context(), idAus(r));
  if (datei.empty()) {
    // The browser may remember the miss for a minute only, so a picture that arrives later soon
    // shows, while a page full of missing pictures does not ask again on every drawing.
    w.header().set("Cache-Control", base::sprintf("private, max-age=%d", 60));
    return http::notFound(w);
  }
  // A found picture may be kept for a day, so after storing the same id again a browser can go on
  // showing the earlier one for that long.
  w.header().set("Cache-Control", "private, max-age=86400");
  w.header().set("X-Content-Type-Options", "nosniff");
  http::serveFile(w, r, datei);
}

// The handlers capture `this`, so the object must outlive the mux and must not be moved after this
// call.
void Lokbilder::registerLokbildRoutes(http::ServeMux& mux) {
  mux.handle("/api/lokbilder", [this](http::ResponseWriter& w, http::Request& r) { handleLokbilder(w, r); });
  mux.handle("/api/lokbilder/filter",
             [this](http::ResponseWriter& w, http::Request& r) { handleLokbilderFilter(w, r); });
  mux.handle("/api/lokbilder/vorschau",
             [this](http::ResponseWriter& w, http::Request& r) { handleLokbildVorschau(w, r); });
  mux.handle("/api/lokbilder/holen", [this](http::ResponseWriter& w, http::Request& r) { handleLokbildHolen(w, r); });
  mux.handle("/api/lokbild", [this](http::ResponseWriter& w, http::Request& r) { handleLokbildAusliefern(w, r); });
}

}  // namespace talvor::server
