// The LED modules of a node device: a module is reached through its room-light node (command
// type 254 on its outputs), which the module view finds or creates; the channels, effects,
// start value and the three day curves go straight to the module.
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/pravik/bearbeiten.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

constexpr int64_t kRaumlichtKommando = 254;
constexpr int64_t kHoechstStufe = 1023;
// Curve times count in 2-second units: 43200 of them are 86400 seconds, the midnight that ends the
// day. A point may lie exactly there.
constexpr int64_t kTagEnde = 43200;
constexpr int64_t kMindestAbstand = 300;  // 10 minutes in 2-second units
// The device counts a curve's points in four bits: a sixteenth would store the curve as empty.
constexpr size_t kHoechstPunkte = 15;

// Body of a POST to handleLedRgbw. As in the other bodies here, addr is the node address that
// handleLed reports for the module.
struct rgbwKoerper {
  std::string id;
  int64_t addr = 0;
  int64_t r = 0, g = 0, b = 0, w = 0;
};
TALVOR_JSON_FIELDS(rgbwKoerper, TALVOR_FIELD(id, "id"), TALVOR_FIELD(addr, "addr"),
                   TALVOR_FIELD(r, "r"), TALVOR_FIELD(g, "g"), TALVOR_FIELD(b, "b"),
                   TALVOR_FIELD(w, "w"));

struct effekteKoerper {
  std::string id;
  int64_t addr = 0;
  drv::LEDEffects effects;
};
TALVOR_JSON_FIELDS(effekteKoerper, TALVOR_FIELD(id, "id"), TALVOR_FIELD(addr, "addr"),
                   TALVOR_FIELD(effects, "effects"));

struct startKoerper {
  std::string id;
  int64_t addr = 0;
  drv::LEDStart start;
};
TALVOR_JSON_FIELDS(startKoerper, TALVOR_FIELD(id, "id"), TALVOR_FIELD(addr, "addr"),
                   TALVOR_FIELD(start, "start"));

// Body of a curve write. kurveFehler must pass it before it goes to the driver: nr from 1 to 3,
// and points in ascending order of time.
struct kurveKoerper {
  std::string id;
  int64_t addr = 0;
  int64_t nr = 0;
  std::string name;
  json::List<drv::LEDStart> points;
};
TALVOR_JSON_FIELDS(kurveKoerper, TALVOR_FIELD(id, "id"), TALVOR_FIELD(addr, "addr"),
                   TALVOR_FIELD(nr, "nr"), TALVOR_FIELD(name, "name"),
                   TALVOR_FIELD(points, "points"));

// Answer to a curve read. handleLedCurve fills it by position, so the order of these fields must
// match its initialiser.
struct kurveAntwort {
  bool ok = true;
  int64_t nr = 0;
  std::string name;
  json::List<drv::LEDStart> points;
};
TALVOR_JSON_FIELDS(kurveAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(nr, "nr"),
                   TALVOR_FIELD(name, "name"), TALVOR_FIELD(points, "points"));

// What handleLed could find out about the module. start and effects stay unset when their read
// fails and are then left out of the JSON, so a client can tell an unread value from a zero one.
// firmware and state have no such mark: they fall back to an empty text and 0.
struct ledAntwort {
  bool ok = true;
  int64_t addr = 0;
  int64_t state = 0;
  std::string firmware;
  std::optional<drv::LEDStart> start;
  std::optional<drv::LEDEffects> effects;
};
TALVOR_JSON_FIELDS(ledAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(addr, "addr"),
                   TALVOR_FIELD(state, "state"), TALVOR_FIELD(firmware, "firmware"),
                   TALVOR_FIELD(start, "start", json::kOmitEmpty),
                   TALVOR_FIELD(effects, "effects", json::kOmitEmpty));

bool stufeGut(int64_t v) { return v >= 0 && v <= kHoechstStufe; }

// The first rule a curve to be written breaks; none for a good one.
std::optional<pvAntwort> kurveFehler(const kurveKoerper& k) {
  // The count has to be checked first: the next rule reads points[0], which an empty list does not
  // have.
  if (k.nr < 1 || k.nr > 3 || k.points.empty() || k.points.size() > kHoechstPunkte)
    return pvFehler(400, "Kurve 1..3 mit 1..15 Stützpunkten");
  if (k.points[0].Time != 0) return pvFehler(400, "Stützpunkt 1 liegt fest bei 00:00 (Zeit 0).");
  for (size_t i = 0; i < k.points.size(); ++i) {
    const drv::LEDStart& p = k.points[i];
    if (p.Time < 0 || p.Time > kTagEnde || !stufeGut(p.R) || !stufeGut(p.G) || !stufeGut(p.B) ||
        !stufeGut(p.W))
      return pvFehler(400, "ungültiger Stützpunkt");
    // This also forces ascending order and rules out equal times. After a point at 600 (00:20) the
    // next may come at 900 (00:30) or later; 899 gives the 409.
    if (i > 0 && p.Time < k.points[i - 1].Time + kMindestAbstand)
      return pvFehler(409, "Mindestabstand 10 Minuten zwischen Stützpunkten.");
  }
  return std::nullopt;
}

}  // namespace

// Finds the room-light node among the outputs first to first + span - 1, creates it at first if
// there is none, then asks the module at that node's address for its details. A failed lookup or
// creation ends the request with an error; a failed module read only leaves its field at the
// default.
void Pravik::handleLed(http::ResponseWriter& w, http::Request& r) {
  const http::Values q = r.query();
  const std::string id(base::trimSpace(q.get("id")));
  const int64_t first = pvZahlOderNull(q.get("first"));
  int64_t span = pvZahlOderNull(q.get("span"));
  // A span of 0 or less means eight outputs: first 16 then covers 16 to 23.
  if (span <= 0) span = 8;
  std::optional<pvGeraetSchreiben> g = pravikNodeDeps(*this, w, id);
  if (!g) return;
  std::shared_ptr<drv::pravikLEDDriver> led = pravikLEDFor(g->dev);
  if (!led) return textAntwort(w, 400, "kein Lumra-4-Treiber");
  const base::Context& ctx = r.context();
  // The lambda reports through these two as well as its return value. With knoten set the handler
  // goes on, with verweigert set the session may not write, and with neither a holds the error to
  // send.
  std::optional<drv::PravikNode> knoten;
  bool verweigert = false;
  // The lambda bounds the life of zug: node list, choice of a free address and write all happen
  // while it is held, so the address is picked from a list read under the same zug. It is given
  // back before the slower questions to the module begin.
  pvAntwort a = [&]() -> pvAntwort {
    base::Result<pvKnotenZug> zug = knotenZugNehmen(ctx, id);
    if (!zug) return pvFehler(504, zug.error().message());
    base::Result<std::vector<drv::PravikNode>> nodes = g->switcher->NodeConfig(ctx, g->dev);
    if (!nodes) return pvFehler(504, nodes.error().message());
    for (const drv::PravikNode& n : *nodes)
      if (n.Command == kRaumlichtKommando && n.Output >= first && n.Output < first + span) {
        knoten = n;
        return pvOk();
      }
    // Creating the node is a write: a browser session needs "operate" for it.
    if (std::optional<BrowserSession> s = currentBrowserSession(r); s && !s->capabilities.operate) {
      // The pvOk returned here is never sent; the refusal is written below, once zug has been
      // given back.
      verweigert = true;
      return pvOk();
    }
    const int64_t adresse = pvFreieAdresse(*nodes);
    if (adresse < 0) return pvFehler(504, "keine freie Adresse mehr (alle 256 belegt)");
    base::Result<void> s =
        g->writer->SetNodeConfig(ctx, g->dev, first, kRaumlichtKommando, 0, adresse);
    // Dropped before the result is looked at, since a write that reports an error may still have
    // changed the device. The true announces the change as our own, so the next stored list is not
    // counted as changed from outside.
    pravikNodesCacheVerwerfenMit(id, true);
    if (!s) return pvFehler(504, s.error().message());
    s_.logf("Pravik Lumra-4: Raumlicht-Knoten angelegt (Adr %d, Ausgang %d).", adresse, first);
    // Built from the values just written instead of a second read of the list; the code below
    // needs only the address.
    drv::PravikNode neu;
    neu.Address = adresse, neu.Output = first, neu.Command = kRaumlichtKommando;
    knoten = neu;
    return pvOk();
  }();
  if (verweigert) {
    if (std::optional<BrowserSession> s = currentBrowserSession(r))
      writePermissionDenied(w, r.url.path, *s);
    return;
  }
  if (!knoten) return a.schreiben(w);
  ledAntwort aus;
  aus.addr = knoten->Address;
  // From here on no failure ends the request. An address beyond the end of the status list
  // likewise just leaves state at 0.
  aus.firmware = led->LEDFirmware(ctx, g->dev, aus.addr).value_or("");
  if (base::Result<drv::LEDStart> st = led->LEDStartGet(ctx, g->dev, aus.addr)) aus.start = *st;
  if (base::Result<drv::LEDEffects> e = led->LEDEffectsGet(ctx, g->dev, aus.addr)) aus.effects = *e;
  if (base::Result<std::vector<int64_t>> z = g->switcher->NodeStatus(ctx, g->dev);
      z && aus.addr < static_cast<int64_t>(z->size()))
    aus.state = (*z)[static_cast<size_t>(aus.addr)];
  writeJSON(w, aus);
}

// Asks for a pravikConfigurer where the other handlers here want a pravikLEDDriver, so the
// channels can also be set on a device that lacks the latter.
void Pravik::handleLedRgbw(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  rgbwKoerper k;
  if (!koerperLesen(w, r, k)) return;
  // pravikDevice has already answered the request when it returns nothing, so the handler must not
  // write a second answer.
  std::optional<drv::Device> dev = pravikDevice(w, k.id);
  if (!dev) return;
  std::shared_ptr<drv::pravikConfigurer> cfg = pravikConfigurerFor(*dev);
  if (!cfg) return textAntwort(w, 400, "keine LED-Steuerung");
  // The driver packs ten bits per channel: a larger level would reach the module cut short.
  if (!stufeGut(k.r) || !stufeGut(k.g) || !stufeGut(k.b) || !stufeGut(k.w))
    return textAntwort(w, 400, "ungültige Werte");
  if (base::Result<void> s = cfg->SetLEDChannels(r.context(), *dev, k.addr, k.r, k.g, k.b, k.w); !s)
    return textAntwort(w, 502, s.error().message());
  pvOk().schreiben(w);
}

void Pravik::handleLedEffects(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  effekteKoerper k;
  if (!koerperLesen(w, r, k)) return;
  std::optional<drv::Device> dev = pravikDevice(w, k.id);
  if (!dev) return;
  std::shared_ptr<drv::pravikLEDDriver> led = pravikLEDFor(*dev);
  if (!led) return textAntwort(w, 400, "kein Lumra-4-Treiber");
  if (base::Result<void> s = led->LEDEffectsSet(r.context(), *dev, k.addr, k.effects); !s)
    return textAntwort(w, 502, s.error().message());
  s_.logf("Pravik Lumra-4 (Adr %d): Effekt-Parameter gespeichert.", k.addr);
  pvOk().schreiben(w);
}

void Pravik::handleLedStart(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  startKoerper k;
  if (!koerperLesen(w, r, k)) return;
  std::optional<drv::Device> dev = pravikDevice(w, k.id);
  if (!dev) return;
  std::shared_ptr<drv::pravikLEDDriver> led = pravikLEDFor(*dev);
  if (!led) return textAntwort(w, 400, "kein Lumra-4-Treiber");
  if (base::Result<void> s = led->LEDStartSet(r.context(), *dev, k.addr, k.start); !s)
    return textAntwort(w, 502, s.error().message());
  s_.logf("Pravik Lumra-4 (Adr %d): Startwert gespeichert.", k.addr);
  pvOk().schreiben(w);
}

// GET reads one curve, POST replaces one. Both accept only the curve numbers 1 to 3 and check them
// before the device is looked up, so a wrong request never reaches the driver.
void Pravik::handleLedCurve(http::ResponseWriter& w, http::Request& r) {
  const base::Context& ctx = r.context();
  if (r.method == "GET") {
    const http::Values q = r.query();
    const int64_t nr = pvZahlOderNull(q.get("nr"));
    if (nr < 1 || nr > 3) return textAntwort(w, 400, "Kurve 1..3");
    std::optional<drv::Device> dev = pravikDevice(w, q.get("id"));
    if (!dev) return;
    std::shared_ptr<drv::pravikLEDDriver> led = pravikLEDFor(*dev);
    if (!led) return textAntwort(w, 400, "kein Lumra-4-Treiber");
    base::Result<drv::LEDKurve> k = led->LEDCurveGet(ctx, *dev, pvZahlOderNull(q.get("addr")), nr);
    if (!k) return textAntwort(w, 504, k.error().message());
    kurveAntwort a{true, nr, k->name, json::List<drv::LEDStart>(k->punkte)};
    // A curve without points is to reach the client as an empty list, not as null.
    a.points.setNotNull();
    return writeJSON(w, a);
  }
  if (r.method != "POST") return methodeNichtErlaubt(w);
  kurveKoerper k;
  if (!koerperLesen(w, r, k)) return;
  // Sends the first broken rule only; a curve with several faults is reported one at a time.
  if (std::optional<pvAntwort> f = kurveFehler(k)) return f->schreiben(w);
  std::optional<drv::Device> dev = pravikDevice(w, k.id);
  if (!dev) return;
  std::shared_ptr<drv::pravikLEDDriver> led = pravikLEDFor(*dev);
  if (!led) return textAntwort(w, 400, "kein Lumra-4-Treiber");
  if (base::Result<void> s =
          led->LEDCurveSet(ctx, *dev, k.addr, k.nr, std::string(base::trimSpace(k.name)), k.points);
      !s)
    return textAntwort(w, 502, s.error().message());
  s_.logf("Pravik Lumra-4 (Adr %d): Kurve %d geschrieben (%d Punkte, verifiziert).", k.addr, k.nr,
          static_cast<int64_t>(k.points.size()));
  pvOk().schreiben(w);
}

}  // namespace talvor::server
