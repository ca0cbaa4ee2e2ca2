/*
 * Feeds the raw frames of the driver library into the flight recorder and, while it is switched
 * on, the live capture, and serves both over HTTP. Frames arrive through a process-wide tap that
 * initProtocolLog installs; gTapBesitzer, guarded by gTapMu, says whose it is. The connection
 * records live in a store of their own, which exists only after initVerbindungsakten. Handlers
 * that need an interface fetch a copy by id, so the central lock is not held while they answer.
 */
#include "server/diagnose/diagnose.h"

#include <mutex>

#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/zustand/stroeme.h"

namespace talvor::server {

namespace diagnose_intern {

struct ProtokollStand {
  bool recording = false;
  json::List<ProtocolFrame> frames;
};
TALVOR_JSON_DECLARE(ProtokollStand);
TALVOR_JSON_FIELDS(ProtokollStand, TALVOR_FIELD(recording, "recording"),
                   TALVOR_FIELD(frames, "frames"));

struct Aufnahme {
  bool recording = false;
};
TALVOR_JSON_DECLARE(Aufnahme);
TALVOR_JSON_FIELDS(Aufnahme, TALVOR_FIELD(recording, "recording"));

struct Schalter {
  bool on = false;
};
TALVOR_JSON_DECLARE(Schalter);
TALVOR_JSON_FIELDS(Schalter, TALVOR_FIELD(on, "on"));

struct Geleert {
  bool ok = true;
};
TALVOR_JSON_DECLARE(Geleert);
TALVOR_JSON_FIELDS(Geleert, TALVOR_FIELD(ok, "ok"));

// platz tells the client the recorder's capacity, which is also the upper limit for "max" in a
// request.
struct FlugAuszug {
  json::List<ProtocolFrame> frames;
  int64_t platz = static_cast<int64_t>(kFlugPlatz);
};
TALVOR_JSON_DECLARE(FlugAuszug);
TALVOR_JSON_FIELDS(FlugAuszug, TALVOR_FIELD(frames, "frames"), TALVOR_FIELD(platz, "platz"));

// Starts from an empty, non-null list so that no frames appear in the JSON as [] and not as null.
json::List<ProtocolFrame> alsListe(const std::vector<geteilterRahmen>& rahmen) {
  json::List<ProtocolFrame> l = json::List<ProtocolFrame>::makeEmpty();
  l.reserve(rahmen.size());
  for (const geteilterRahmen& f : rahmen) l.push_back(*f);
  return l;
}

json::List<ProtocolFrame> alsListe(std::vector<ProtocolFrame> rahmen) {
  json::List<ProtocolFrame> l(std::move(rahmen));
  // An empty vector is to give [] here as well.
  l.setNotNull();
  return l;
}

// The server whose tap is installed; a server that goes away removes only its own.
std::mutex gTapMu;
const protokollAufnahme* gTapBesitzer = nullptr;

}  // namespace diagnose_intern

using namespace diagnose_intern;

void protokollAufnahme::rahmenMerken(dravo::FrameEvent ev) {
  // Stamped with the server's clock on arrival, replacing whatever time the event carried.
  ev.At = uhr.now();
  // The recorder keeps the event itself when the capture does not need it afterwards.
  if (!log.liveOn()) {
    (void)flug.merken(std::move(ev));
    return;
  }
  // The event is copied here because the capture still needs it. Both get the recorder's number,
  // so a frame has the same number in the live stream and in the recorder.
  const int64_t nr = flug.merken(ev);
  log.record(nr, ev);
}

Diagnose::Diagnose(Server& s) : s_(s), aufnahme_(std::make_shared<protokollAufnahme>(s.clock())) {}

Diagnose::~Diagnose() {
  std::lock_guard lock(gTapMu);
  // If a second server has installed its tap since, the owner is no longer this one, and the
  // second server's tap stays in place.
  if (gTapBesitzer != aufnahme_.get()) return;
  dravo::SetFrameTap({});
  gTapBesitzer = nullptr;
}

void Diagnose::initProtocolLog() {
  std::lock_guard lock(gTapMu);
  // The tap holds its own share of aufnahme_, so a frame arriving while this object is being
  // destroyed still has somewhere to go.
  dravo::SetFrameTap([a = aufnahme_](dravo::FrameEvent ev) { a->rahmenMerken(std::move(ev)); });
  gTapBesitzer = aufnahme_.get();
  dravo::EnableFrameTap();
}

// Has to run before connections can end: loading sets the running number above those already in
// the file.
void Diagnose::initVerbindungsakten() {
  akten_ = std::make_unique<verbindungsAkten>(s_, *this, aktenDateipfad(s_.umgebung()));
  akten_->aktenLaden();
}

void Diagnose::stop() {
  // The store is missing when initVerbindungsakten was not called.
  if (akten_) akten_->stop();
}

// Takes the central lock itself, so the caller must not hold it. The result is a copy that stays
// valid when the project changes; an unknown id gives none.
std::optional<project::Interface> Diagnose::interfaceKopie(std::string_view id) {
  base::MutexLock lock(s_.mu);
  for (const project::Interface& itf : s_.project.Interfaces)
    if (itf.ID == id) return itf;
  return std::nullopt;
}

// The handlers capture this, so the object must outlive the serving of these routes.
void Diagnose::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/diagnostics/protocol",
             [this](http::ResponseWriter& w, http::Request& r) { handleProtocol(w, r); });
  mux.handle("/api/diagnostics/protocol/record",
             [this](http::ResponseWriter& w, http::Request& r) { handleProtocolRecord(w, r); });
  mux.handle("/api/diagnostics/protocol/clear",
             [this](http::ResponseWriter& w, http::Request& r) { handleProtocolClear(w, r); });
  mux.handle("/api/diagnostics/protocol/stream",
             [this](http::ResponseWriter& w, http::Request& r) { handleProtocolStream(w, r); });
  mux.handle("/api/diagnostics/flugschreiber",
             [this](http::ResponseWriter& w, http::Request& r) { handleFlugschreiber(w, r); });
  mux.handle("/api/diagnostics/verbindungen",
             [this](http::ResponseWriter& w, http::Request& r) { handleVerbindungen(w, r); });
  mux.handle("/api/diagnostics/paket",
             [this](http::ResponseWriter& w, http::Request& r) { handlePaket(w, r); });
}

void Diagnose::handleProtocol(http::ResponseWriter& w, http::Request&) {
  ProtokollStand stand;
  stand.recording = mitschnitt().liveOn();
  stand.frames = alsListe(mitschnitt().snapshot());
  writeJSON(w, stand);
}

void Diagnose::handleProtocolRecord(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  // A missing or unreadable body switches recording off.
  Schalter schalter;
  base::Result<std::string> body = r.body(kHoechstKoerper);
  // A body that is too large ends the request with the switch left as it was, unlike an unreadable
  // one.
  if (koerperZuGross(w, body)) return;
  if (!body || !json::unmarshal(*body, schalter)) schalter.on = false;
  mitschnitt().setLiveOn(schalter.on);
  s_.logf("Roh-Protokoll-Mitschnitt %s", schalter.on ? "aktiv" : "gestoppt");
  writeJSON(w, Aufnahme{schalter.on});
}

void Diagnose::handleProtocolClear(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  mitschnitt().clear();
  writeJSON(w, Geleert{});
}

void Diagnose::handleProtocolStream(http::ResponseWriter& w, http::Request& r) {
  protocolLog& log = mitschnitt();
  auto [abo, anfang] = log.subscribe();
  // Set up right after subscribing, so the early return below unsubscribes as well; later
  // themaBedienen takes it over for as long as the stream lasts.
  Abmeldung abmelden([&log, abo = abo] { log.unsubscribe(abo); });
  base::Result<std::string> schnappschuss = json::marshal(alsListe(anfang));
  if (!schnappschuss) return textAntwort(w, 500, schnappschuss.error().message());
  themaKopf(w, r);
  // The frames held at subscription go out before any live one, and the flush lets the client see
  // them without waiting for the next frame.
  sseFrame(w, "snapshot", *schnappschuss);
  w.flush();

  s_.stroeme().themaBedienen<geteilterRahmen>(
      w, r, kMitschnittPing, abo,
      [](http::ResponseWriter& w, const geteilterRahmen& f) {
        if (!f) return;
        // A frame that cannot be turned into JSON is left out, and the stream goes on.
        if (base::Result<std::string> daten = json::marshal(*f)) sseFrame(w, "frame", *daten);
        w.flush();
      },
      std::move(abmelden));
}

void Diagnose::handleFlugschreiber(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  const http::Values q = r.query();
  const std::string itfId(base::trimSpace(q.get("interface")));
  const int64_t nach = base::parseDecimal(q.get("nach")).value_or(0);
  int64_t max = base::parseDecimal(q.get("max")).value_or(0);
  // A missing, unreadable or negative "max" ends up as 500; larger requests are cut to the
  // recorder's capacity.
  if (max <= 0) max = 500;
  if (max > static_cast<int64_t>(kFlugPlatz)) max = static_cast<int64_t>(kFlugPlatz);

  FlugAuszug auszug;
  auszug.frames = json::List<ProtocolFrame>::makeEmpty();
  std::string host;
  bool leer = false;
  if (!itfId.empty()) {
    std::optional<project::Interface> itf = interfaceKopie(itfId);
    host = itf ? std::string(base::trimSpace(itf->Host)) : "";
    // An empty host stands for a request without an interface. One that names an unknown
    // interface, or one without a host, must not reach the recorder that way, so it gets an empty
    // list.
    leer = host.empty();
  }
  if (!leer) auszug.frames = alsListe(flug().nach(host, nach, static_cast<int>(max)));
  w.header().set("Cache-Control", "no-store");
  writeJSON(w, auszug);
}

}  // namespace talvor::server
