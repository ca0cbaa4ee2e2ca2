// The pins: "/api/pins" and their change counter.
#include "base/json_record.h"
#include "project/kennung.h"
#include "server/antwort.h"
#include "server/etag.h"
#include "server/gleisplan/plan.h"
#include "server/projekt/lauf.h"
#include "server/server.h"

namespace talvor::server {

struct PinsListe {
  json::List<json::Value> pins;
  int64_t seq = 0;
};
TALVOR_JSON_DECLARE(PinsListe);
TALVOR_JSON_FIELDS(PinsListe, TALVOR_FIELD(pins, "pins"), TALVOR_FIELD(seq, "seq"));

struct PinsGespeichert {
  bool ok = true;
  int64_t count = 0;
  int64_t seq = 0;
};
TALVOR_JSON_DECLARE(PinsGespeichert);
TALVOR_JSON_FIELDS(PinsGespeichert, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(count, "count"),
                   TALVOR_FIELD(seq, "seq"));

// "seq" is the change counter the window read before it replaced the pins.
struct PinsEingang {
  json::List<json::Value> pins;
  // Optional, so that a request without a counter stays distinct from one that read 0.
  std::optional<uint64_t> seq;
};
TALVOR_JSON_DECLARE(PinsEingang);
TALVOR_JSON_FIELDS(PinsEingang, TALVOR_FIELD(pins, "pins"), TALVOR_FIELD(seq, "seq"));

namespace {

constexpr size_t kPinsKoerperHoechstens = 1u << 20;
constexpr std::string_view kPinsErwartet = R"(erwarte {"pins": [...]})";

// A pin needs a non-empty text as its id. One with a numeric id is dropped from the list, not
// refused.
bool pinBehalten(const json::Value& pin) {
  const json::Value* id = pin.find("id");
  return id != nullptr && id->isString() && !id->asString().empty();
}

}  // namespace

void Gleisplan::registerPinRoutes(http::ServeMux& mux) {
  mux.handle("/api/pins", [this](http::ResponseWriter& w, http::Request& r) { handlePins(w, r); });
}

void Gleisplan::handlePins(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "GET") return pinsLesen(w, r);
  if (r.method == "POST") return pinsSchreiben(w, r);
  methodeNichtErlaubt(w);
}

void Gleisplan::pinsLesen(http::ResponseWriter& w, http::Request& r) {
  int64_t seq = 0;
  std::string etag;
  {
    // The counter and the tag built from it are read under one lock. The pins are copied later
    // under a second one, so a write in between makes the list newer than `seq`, never older. A
    // window is then at worst taken to be behind, and does not overwrite pins it has not seen.
    base::MutexLock lock(s_.mu);
    seq = pinsSeq_;
    etag = s_.etagMitStart(
        base::sprintf("pin:%s:%d", projektKennungLocked(), s_.project.Pins.size()), seq);
  }
  w.header().set("Cache-Control", "no-store");
  w.header().set("ETag", etag);
  if (etagPasst(r.header.get("If-None-Match"), etag)) {
    w.writeHeader(304);
    return;
  }
  PinsListe liste;
  {
    base::MutexLock lock(s_.mu);
    liste.pins = s_.project.Pins;
  }
  liste.pins.setNotNull();
  liste.seq = seq;
  writeJSON(w, liste);
}

void Gleisplan::pinsSchreiben(http::ResponseWriter& w, http::Request& r) {
  base::Result<std::string> body = r.body(kPinsKoerperHoechstens);
  if (koerperZuGross(w, body, kPinsErwartet)) return;
  PinsEingang eingang;
  // A null list is refused, whereas an empty one is valid and removes all pins.
  if (!body || !json::unmarshal(*body, eingang) || eingang.pins.isNull())
    return textAntwort(w, 400, kPinsErwartet);
  json::List<json::Value> behalten = json::List<json::Value>::makeEmpty();
  for (json::Value& pin : eingang.pins) {
    // A null entry is skipped, but any other entry that is not an object refuses the whole
    // request. Nothing has been stored at this point.
    if (!pin.isObject() && !pin.isNull()) return textAntwort(w, 400, kPinsErwartet);
    if (pin.isObject() && pinBehalten(pin)) behalten.push_back(std::move(pin));
  }
  // Counted here because the list is moved into the project below.
  const int64_t anzahl = static_cast<int64_t>(behalten.size());
  int64_t seq = 0;
  std::optional<std::string> veraltet;
  {
    // Check, replacement and count-up share one lock. If two windows both read 4, the first write
    // raises the counter to 5 and the second is compared with 5, not 4.
    base::MutexLock lock(s_.mu);
    // A window that has not seen the latest change would wipe the pins set since.
    veraltet =
        ersetzenVeraltet(eingang.seq, static_cast<uint64_t>(pinsSeq_), "Die Pinnadeln wurden");
    if (!veraltet) {
      s_.project.Pins = std::move(behalten);
      seq = ++pinsSeq_;
    }
  }
  if (veraltet) return textAntwort(w, 409, *veraltet);
  // The save hook may be unset, so it is tested before the call.
  if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
  broadcastPinsSeq(seq);
  s_.logf("Pinnadeln gespeichert: %d (Logbuch — eigener Kanal, der Voll-Save fasst sie nicht an).",
          anzahl);
  writeJSON(w, PinsGespeichert{true, anzahl, seq});
}

void Gleisplan::broadcastPinsSeq(int64_t seq) {
  // The counter starts at 0 in each run, so 0 means no change to announce. A change to 5 sends
  // {"pins":{"seq":5}}.
  if (seq > 0)
    veroeffentlichen("pins", base::sprintf("{\"pins\":{\"seq\":%d}}", seq));
}

}  // namespace talvor::server
