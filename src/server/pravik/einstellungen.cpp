// The settings card of a node device: the device-wide settings byte with the turnout limit,
// switch-on behaviour, global delay and dimming; the device's own model clock; and every LED
// module of the device at once, by day curve or by fixed levels.
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/pravik/bearbeiten.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

// Bounds the context handed to modellzeitUebernehmen in handleTime; the driver calls before it run
// under the request's own context.
constexpr base::Duration kModellzeitFrist = std::chrono::seconds(15);

// The settings as the card shows and sends them.
struct konfigWerte {
  // 0 or 1. In a POST only 1 sets the bus's bit, so another number has the same effect as 0.
  int64_t bus1 = 0;
  // 0, 1 or 2, held in two separate bits of the settings byte: 1 is 0x02, 2 is 0x04.
  int64_t bus2 = 0;
  int64_t switchConfig = 0;
  int64_t switchInit = 0;
  int64_t globalDelay = 0;
  int64_t globalDimm = 0;
};
TALVOR_JSON_FIELDS(konfigWerte, TALVOR_FIELD(bus1, "bus1"), TALVOR_FIELD(bus2, "bus2"),
                   TALVOR_FIELD(switchConfig, "switchConfig"),
                   TALVOR_FIELD(switchInit, "switchInit"), TALVOR_FIELD(globalDelay, "globalDelay"),
                   TALVOR_FIELD(globalDimm, "globalDimm"));

struct konfigKoerper {
  std::string id;
  konfigWerte w;
  // Optional because a body without it must leave the device's bit 0x10 as it was; a plain bool
  // could not tell "off" from "not sent".
  std::optional<bool> noScan;
};
TALVOR_JSON_FIELDS(konfigKoerper, TALVOR_FIELD(id, "id"), TALVOR_EMBED(w),
                   TALVOR_FIELD(noScan, "noScan"));

struct konfigAntwort {
  bool ok = true;
  konfigWerte w;
  bool noScan = false;
};
TALVOR_JSON_FIELDS(konfigAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_EMBED(w),
                   TALVOR_FIELD(noScan, "noScan"));

struct zeitKoerper {
  std::string id;
  // In 2-second steps, not seconds; handleTime wraps it into 0..43199. When it is missing the
  // device's time is not touched.
  std::optional<int64_t> time;
  std::optional<int64_t> tempo;
};
TALVOR_JSON_FIELDS(zeitKoerper, TALVOR_FIELD(id, "id"), TALVOR_FIELD(time, "time"),
                   TALVOR_FIELD(tempo, "tempo"));

struct zeitAntwort {
  bool ok = true;
  int64_t time = 0;
  int64_t tempo = 0;
  int64_t savedTempo = 0;
  bool stopped = false;
};
TALVOR_JSON_FIELDS(zeitAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(time, "time"),
                   TALVOR_FIELD(tempo, "tempo"), TALVOR_FIELD(savedTempo, "savedTempo"),
                   TALVOR_FIELD(stopped, "stopped"));

struct ledGlobalKoerper {
  std::string id;
  // Handed to raumlichtSetzen. It may come together with the four levels, which are then written
  // after it.
  std::optional<int64_t> curve;
  // Levels 0..1023. They count only as a set of four: if one is missing, handleLedGlobal neither
  // checks nor sends the others.
  std::optional<int64_t> r, g, b, w;
};
TALVOR_JSON_FIELDS(ledGlobalKoerper, TALVOR_FIELD(id, "id"), TALVOR_FIELD(curve, "curve"),
                   TALVOR_FIELD(r, "r"), TALVOR_FIELD(g, "g"), TALVOR_FIELD(b, "b"),
                   TALVOR_FIELD(w, "w"));

struct ledsAntwort {
  bool ok = true;
  int64_t leds = 0;
};
TALVOR_JSON_FIELDS(ledsAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(leds, "leds"));

bool byteGut(int64_t v) { return v >= 0 && v <= 255; }

// The device clock counts the day in 2-second steps.
constexpr int64_t kZeitSchritteTag = 43200;

}  // namespace

// GET puts the card together from three driver interfaces, POST needs only the configurer. Read
// failures answer 504, failed writes 502, unusable input or a device without the interface 400.
void Pravik::handleConfig(http::ResponseWriter& w, http::Request& r) {
  const base::Context& ctx = r.context();
  if (r.method == "GET") {
    std::optional<drv::Device> dev = pravikDevice(w, r.query().get("id"));
    if (!dev) return;
    std::shared_ptr<drv::pravikConfigurer> cfg = pravikConfigurerFor(*dev);
    std::shared_ptr<drv::pravikSwitcher> sw = pravikSwitcherFor(*dev);
    std::shared_ptr<drv::pravikWriter> writer = pravikWriterFor(*dev);
    // The switcher is needed for the global delay and the writer for the dimming, so a device
    // lacking either gets no card.
    if (!cfg || !sw || !writer) return textAntwort(w, 400, "Gerät unterstützt keine Einstellungen");
    base::Result<drv::GeraeteEinstellung> e = cfg->DeviceConfig(ctx, *dev);
    if (!e) return textAntwort(w, 504, e.error().message());
    konfigAntwort a;
    a.w.bus1 = e->flags & 0x01 ? 1 : 0;
    // 0x02 is tested first and wins if both bits are set. Example: flags 0x14 give bus1 = 0, bus2
    // = 2 and noScan = true.
    a.w.bus2 = e->flags & 0x02 ? 1 : e->flags & 0x04 ? 2 : 0;
    a.w.switchConfig = e->schaltKonfig, a.w.switchInit = e->schaltInit;
    a.noScan = (e->flags & 0x10) != 0;
    // The device tells its global delay only through the nodes that use it.
    if (base::Result<std::vector<drv::PravikNode>> nodes = sw->NodeConfig(ctx, *dev))
      for (const drv::PravikNode& n : *nodes)
        if (n.DelayRaw == 0) {
          // A raw delay of 0 marks a node that uses the global one, so the first such node is
          // enough. The unit is 20 ms: DelayMs 400 gives 20. With no such node, or a failed node
          // read, the card shows 0.
          a.w.globalDelay = n.DelayMs / 20;
          break;
        }
    // A failed dimming read does not fail the request; globalDimm then stays 0 in the answer.
    if (base::Result<drv::DimmStand> d = writer->DimmGet(ctx, *dev)) a.w.globalDimm = d->global;
    return writeJSON(w, a);
  }
  if (r.method != "POST") return methodeNichtErlaubt(w);
  konfigKoerper k;
  if (!koerperLesen(w, r, k)) return;
  const std::string id(base::trimSpace(k.id));
  std::optional<drv::Device> dev = pravikDevice(w, id);
  if (!dev) return;
  std::shared_ptr<drv::pravikConfigurer> cfg = pravikConfigurerFor(*dev);
  if (!cfg) return textAntwort(w, 400, "Gerät unterstützt keine Einstellungen");
  // Each goes to the device as one byte: a larger value would arrive cut short.
  if (!byteGut(k.w.switchConfig) || !byteGut(k.w.switchInit) || !byteGut(k.w.globalDelay))
    return textAntwort(w, 400, "ungültige Werte");
  // SetDeviceConfig replaces the whole byte, and two of its bits come from the device rather than
  // the form. Without this read they would be lost, so a failure here stops before anything is
  // written.
  base::Result<drv::GeraeteEinstellung> alt = cfg->DeviceConfig(ctx, *dev);
  if (!alt) {
    s_.logf(
        "Pravik Geräte-Einstellungen: Konfig-Byte vor dem Schreiben nicht lesbar (%v) — nichts "
        "geschrieben.",
        alt.error());
    return textAntwort(w, 504, "Geräte-Einstellungen vorher nicht lesbar — nichts geschrieben");
  }
  // Keeps 0x08 and 0x10 and rebuilds the bus bits from the request. Example: flags 0x1D leave
  // 0x18; bus1 = 1 and bus2 = 2 make it 0x1D again, and noScan = false then clears 0x10, giving
  // 0x0D.
  int64_t byte = alt->flags & 0x18;
  if (k.w.bus1 == 1) byte |= 0x01;
  if (k.w.bus2 == 1) byte |= 0x02;
  if (k.w.bus2 == 2) byte |= 0x04;
  if (k.noScan) byte = *k.noScan ? byte | 0x10 : byte & ~int64_t{0x10};
  if (base::Result<void> s =
          cfg->SetDeviceConfig(ctx, *dev, byte, k.w.switchConfig, k.w.globalDelay, k.w.switchInit);
      !s)
    return textAntwort(w, 502, s.error().message());
  // The byte is written: the bus modes and the nodes' delays are read anew whatever follows.
  pravikBoardsVerwerfen(id);
  pravikNodesCacheVerwerfenMit(id, false);
  // A value outside 0..64 is not sent and the device keeps its dimming. If the send fails the
  // answer is 502, although the settings byte above is already written.
  if (k.w.globalDimm >= 0 && k.w.globalDimm <= 64)
    if (base::Result<void> s = cfg->SetGlobalDimm(ctx, *dev, k.w.globalDimm); !s)
      return textAntwort(w, 502, "Global-Dimm: " + s.error().message());
  s_.logf(
      "Pravik Geräte-Einstellungen geschrieben (Bus1=%d Bus2=%d MaxWeichen=%d Init=%d Delay=%d "
      "Dimm=%d).",
      k.w.bus1, k.w.bus2, k.w.switchConfig, k.w.switchInit, k.w.globalDelay, k.w.globalDimm);
  // Tests the byte as sent, so the message is also right when the request left out noScan and the
  // old bit was kept.
  s_.logf(byte & 0x10 ? "Pravik Geräte-Einstellungen: Bus-Prüfung beim Start abgeschaltet."
                      : "Pravik Geräte-Einstellungen: Bus-Prüfung beim Start eingeschaltet.");
  pvOk().schreiben(w);
}

// GET reads the device's clock; POST sets time, tempo or both on the device and then passes the
// accepted values on to the neighbour callback, if one is set.
void Pravik::handleTime(http::ResponseWriter& w, http::Request& r) {
  const base::Context& ctx = r.context();
  if (r.method == "GET") {
    std::optional<drv::Device> dev = pravikDevice(w, r.query().get("id"));
    if (!dev) return;
    std::shared_ptr<drv::pravikConfigurer> cfg = pravikConfigurerFor(*dev);
    if (!cfg) return textAntwort(w, 400, "keine Modellzeit");
    base::Result<drv::SimuZeit> z = cfg->SimuTime(ctx, *dev);
    if (!z) return textAntwort(w, 504, z.error().message());
    // A tempo of 0 is what counts as stopped; gemerkt goes out beside it as savedTempo.
    return writeJSON(w, zeitAntwort{true, z->ticks, z->tempo, z->gemerkt, z->tempo == 0});
  }
  if (r.method != "POST") return methodeNichtErlaubt(w);
  zeitKoerper k;
  if (!koerperLesen(w, r, k)) return;
  std::optional<drv::Device> dev = pravikDevice(w, k.id);
  if (!dev) return;
  std::shared_ptr<drv::pravikConfigurer> cfg = pravikConfigurerFor(*dev);
  if (!cfg) return textAntwort(w, 400, "keine Modellzeit");
  // The tempo goes out as one byte: a value outside it would reach the device as another one.
  if (k.tempo && !byteGut(*k.tempo)) return textAntwort(w, 400, "ungültige Werte");
  // The time of day in 2-second steps, brought into the day as the model time takes it (a
  // negative one counts back from its end); sent raw, it would be cut to two bytes.
  std::optional<int64_t> schritte;
  // The remainder of a negative number is negative in C++, hence the added day and the second
  // remainder. Examples: -1 becomes 43199, which is 23:59:58, and 43200 becomes 0.
  if (k.time) schritte = (*k.time % kZeitSchritteTag + kZeitSchritteTag) % kZeitSchritteTag;
  if (schritte)
    if (base::Result<void> s = cfg->SetSimuTime(ctx, *dev, *schritte); !s)
      return textAntwort(w, 502, s.error().message());
  // Sent after the time. If it fails, the new time already stands on the device, but the callback
  // below is not told of either value.
  if (k.tempo)
    if (base::Result<void> s = cfg->SetSimuTempo(ctx, *dev, *k.tempo); !s)
      return textAntwort(w, 502, s.error().message());
  // Reached only once the device took every value sent. Missing values stay empty for the
  // callback. Example: time 21600 with tempo 0 gives 43200 seconds, no factor and laeuft = false,
  // since a factor of 0 is not passed on.
  if ((k.time || k.tempo) && nachbarn.modellzeitUebernehmen) {
    std::optional<int64_t> sekunden, faktor;
    std::optional<bool> laeuft;
    if (schritte) sekunden = *schritte * 2;
    if (k.tempo && *k.tempo > 0) faktor = *k.tempo;
    if (k.tempo) laeuft = *k.tempo > 0;
    base::WithCancel frist =
        base::withDeadline(ctx, s_.clock().now().add(kModellzeitFrist), s_.clock());
    nachbarn.modellzeitUebernehmen(frist.ctx, sekunden, faktor, laeuft);
    pvOk().schreiben(w);
    // Ends the derived context only after the answer is written; whatever still holds it is
    // cancelled here rather than at the deadline.
    frist.cancel();
    return;
  }
  pvOk().schreiben(w);
}

// Sets the LEDs by curve, by four fixed levels, or by both in that order, and answers how many
// modules were reached. A body with neither sends nothing and answers 0.
void Pravik::handleLedGlobal(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  ledGlobalKoerper k;
  if (!koerperLesen(w, r, k)) return;
  const std::string id(base::trimSpace(k.id));
  std::optional<drv::Device> dev = pravikDevice(w, id);
  if (!dev) return;
  std::shared_ptr<drv::pravikConfigurer> cfg = pravikConfigurerFor(*dev);
  std::shared_ptr<drv::pravikSwitcher> sw = pravikSwitcherFor(*dev);
  if (!cfg || !sw) return textAntwort(w, 400, "keine LED-Steuerung");
  const bool stufen = k.r && k.g && k.b && k.w;
  // Dereferences without a check, so it may run only behind stufen, as the && below ensures.
  auto gut = [](const std::optional<int64_t>& v) { return *v >= 0 && *v <= 1023; };
  if (stufen && !(gut(k.r) && gut(k.g) && gut(k.b) && gut(k.w)))
    return textAntwort(w, 400, "ungültige Werte");
  const base::Context& ctx = r.context();
  int64_t anzahl = 0;
  if (k.curve) {
    base::Result<raumlichtZahlen> z = raumlichtSetzen(ctx, id, *k.curve);
    if (!z) return textAntwort(w, 502, z.error().message());
    anzahl = z->leds;
  }
  if (stufen) {
    base::Result<std::vector<drv::PravikNode>> nodes = sw->NodeConfig(ctx, *dev);
    if (!nodes) return textAntwort(w, 504, nodes.error().message());
    // With both a curve and levels given, the modules are counted anew, so none is counted twice.
    anzahl = 0;
    for (const drv::PravikNode& n : *nodes) {
      // Only nodes with command 254 take channel levels; the others are neither written nor
      // counted.
      if (n.Command != 254) continue;
      // The first failure ends the loop with 502. Modules already written keep the new levels, and
      // a repeated request writes them again.
      if (base::Result<void> s = cfg->SetLEDChannels(ctx, *dev, n.Address, *k.r, *k.g, *k.b, *k.w);
          !s)
        return textAntwort(w, 502, s.error().message());
      ++anzahl;
    }
  }
  writeJSON(w, ledsAntwort{true, anzahl});
}

}  // namespace talvor::server
