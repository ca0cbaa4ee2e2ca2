/*
 * Takes gate events into the bus state, converts their speeds and serves the two gate routes. A
 * stored bus state is never changed in place: the event intake and the cache update copy it under
 * the central lock, change the copy and store that as a new shared pointer. The route handlers
 * decode the body, find the station, talk to the gate and touch the cached entry only after the
 * gate has accepted the command. The scale preset instead works on a state handed in by value and
 * returns it without storing or sending it.
 */
#include "server/bus/tachrin.h"

#include <cmath>
#include <memory>
#include <optional>

#include "base/format.h"
#include "base/json_record.h"
#include "einheit/einheit.h"
#include "kennlinie/vertrauen.h"
#include "server/antwort.h"
#include "server/bus/bus.h"
#include "server/bus/endpunkte.h"
#include "server/einmessen/einmessen.h"
#include "server/messfahrt/messfahrt.h"

namespace talvor::server {

namespace db = sirdal::dravobus;
namespace drv = sirdal::driver;

namespace {

constexpr size_t kTachrinKoerper = 4096;

// An empty optional means "keep what the gate has". A request with only lenActive changes the
// length measuring, while scale, language and tolerance go back to the gate as they were read.
struct tachrinEinstellAnfrage {
  std::string id;
  // The default 0 counts as missing: koerper refuses an address below 1.
  int64_t address = 0;
  std::optional<int64_t> scaleX10;
  std::optional<int64_t> language;
  std::optional<bool> lenActive;
  std::optional<bool> tolActive;
};
TALVOR_JSON_FIELDS(tachrinEinstellAnfrage, TALVOR_FIELD(id, "id"), TALVOR_FIELD(address, "address"),
                   TALVOR_FIELD(scaleX10, "scaleX10"), TALVOR_FIELD(language, "language"),
                   TALVOR_FIELD(lenActive, "lenActive"), TALVOR_FIELD(tolActive, "tolActive"));

struct tachrinEinstellAntwort {
  bool ok = true;
  // The cached entry after the merge, or the data read from the gate with the changes when no
  // cached entry was updated.
  db::TachrinData tachrin;
};
TALVOR_JSON_FIELDS(tachrinEinstellAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(tachrin, "tachrin"));

struct tachrinAktivAnfrage {
  std::string id;
  int64_t address = 0;
  bool on = false;
};
TALVOR_JSON_FIELDS(tachrinAktivAnfrage, TALVOR_FIELD(id, "id"), TALVOR_FIELD(address, "address"),
                   TALVOR_FIELD(on, "on"));

struct tachrinAktivAntwort {
  bool ok = true;
  bool on = false;
};
TALVOR_JSON_FIELDS(tachrinAktivAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(on, "on"));

int64_t rundeHalbWeg(double v) { return static_cast<int64_t>(std::round(v)); }

// Takes s.mu itself to read the project, so it must be called without the lock.
// tachrinScaleX10Locked does the same calculation for callers that already hold it.
int64_t wunschSkala(Server& s) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  base::MutexLock lock(s.mu);
  return rundeHalbWeg(kennlinie::anlagenNenner(s.project) * 10);
}

// After the central lock: the interface's state to its bus stream and all states to the
// follower browsers.
void nachLock(Server& s, const std::string& itf, const Bus::StatePtr& st) {
  // A null state skips only the bus stream; the follower push still goes out.
  if (st) s.bus().broadcastBus(itf, st);
  s.bus().followerBroadcastBooster();
}

// Shared entry check of both handlers. False means the answer is already written and the handler
// has only to return. The text in fehlt serves both an unreadable body and a missing id or
// address.
template <class T>
bool koerper(http::ResponseWriter& w, http::Request& r, T& out, std::string_view fehlt) {
  base::Result<std::string> body = r.body(kTachrinKoerper);
  if (!body) {
    if (!koerperZuGross(w, body.error())) textAntwort(w, 400, fehlt);
    return false;
  }
  if (base::Result<void> ok = json::unmarshal(*body, out); !ok) {
    textAntwort(w, 400, ok.error().message());
    return false;
  }
  if (out.id.empty() || out.address <= 0) {
    textAntwort(w, 400, fehlt);
    return false;
  }
  return true;
}

// The gate takes its four settings in one command, so the handler first reads the current ones,
// lays the requested ones over them and writes the whole set back.
void handleTachrinSettings(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  tachrinEinstellAnfrage req;
  if (!koerper(w, r, req, "erwarte {id, address, …}")) return;
  // The wire carries the scale in 16 bits and the language in 8: a value outside would write
  // another one.
  if (req.scaleX10 && (*req.scaleX10 < 1 || *req.scaleX10 > 65535))
    return textAntwort(w, 400, "scaleX10 muss zwischen 1 und 65535 liegen");
  if (req.language && (*req.language < 0 || *req.language > 255))
    return textAntwort(w, 400, "language muss zwischen 0 und 255 liegen");
  std::optional<busZiel> z = ostrelForBus(s, w, req.id);
  if (!z) return;
  // Two layers: a failed result is a bus error and answers 502, while an empty optional inside a
  // good result is no error and lets the merge start from default values.
  base::Result<std::optional<db::TachrinData>> gl =
      z->client->ReadTachrinConfig(z->endpoint(), req.address);
  if (!gl) return textAntwort(w, 502, gl.error().message());
  db::TachrinData t = *gl ? **gl : db::TachrinData{};
  if (req.scaleX10) t.ScaleX10 = *req.scaleX10;
  if (req.language) t.Language = *req.language;
  if (req.lenActive) t.LenActive = *req.lenActive;
  if (req.tolActive) t.TolActive = *req.tolActive;
  // The range checks above let the casts keep a requested value whole: 65535 still fits 16 bits
  // and 255 fits 8.
  if (base::Result<void> ok = z->client->SetTachrinSettings(
          z->endpoint(), req.address, static_cast<uint16_t>(t.ScaleX10),
          static_cast<uint8_t>(t.Language), t.LenActive, t.TolActive);
      !ok)
    return textAntwort(w, 502, ok.error().message());
  // Preset with the merged data because the callback below may not run at all, namely without a
  // stored state or without a module of this address.
  db::TachrinData geschrieben = t;
  // Copies the four settings one by one instead of assigning t. An event may have stored a newer
  // speed or sensor state since the read, and a full assignment would put the older values back.
  updateTachrinConfig(s, z->itf.ID, req.address, [&](db::TachrinData& d) {
    d.ScaleX10 = t.ScaleX10;
    d.Language = t.Language;
    d.LenActive = t.LenActive;
    d.TolActive = t.TolActive;
    geschrieben = d;
  });
  s.logf(
      "Tachrin (Adresse %d): Einstellungen geschrieben — Maßstab 1:%.1f, Länge %v, Toleranz "
      "%v.",
      req.address, static_cast<double>(t.ScaleX10) / 10, t.LenActive, t.TolActive);
  writeJSON(w, tachrinEinstellAntwort{.ok = true, .tachrin = geschrieben});
}

void handleTachrinActive(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  tachrinAktivAnfrage req;
  if (!koerper(w, r, req, "erwarte {id, address, on}")) return;
  std::optional<busZiel> z = ostrelForBus(s, w, req.id);
  if (!z) return;
  if (base::Result<void> ok = z->client->SetTachrinActive(z->endpoint(), req.address, req.on); !ok)
    return textAntwort(w, 502, ok.error().message());
  // Reached only after the gate accepted the switch, so a 502 leaves the cached flag as it was.
  updateTachrinConfig(s, z->itf.ID, req.address, [&](db::TachrinData& d) { d.Active = req.on; });
  if (req.on)
    s.logf(
        "Tachrin (Adresse %d): Messung SCHARF — Events laufen über die gehaltene "
        "Ostrel-Verbindung ein.",
        req.address);
  else
    s.logf("Tachrin (Adresse %d): Messung aus.", req.address);
  writeJSON(w, tachrinAktivAntwort{.ok = true, .on = req.on});
}

}  // namespace

// One mm/s is 0.0036 km/h; tenfold for the result and a tenth for the scale cancel out, which
// leaves 36 / 10000. 320 mm/s at scale 870 gives 1002.24, rounded to 1002, that is 100.2 km/h.
int64_t tachrinKmh10(int64_t mms, int64_t scaleX10) {
  return rundeHalbWeg(static_cast<double>(scaleX10) * 36 * static_cast<double>(mms) / 10000);
}

// A scale of 0 or less counts as not set and falls back to the project. It reads s.project, hence
// the lock.
int64_t tachrinScaleX10Locked(Server& s, const db::TachrinData& t) {
  if (t.ScaleX10 > 0) return t.ScaleX10;
  return rundeHalbWeg(kennlinie::anlagenNenner(s.project) * 10);
}

// For kind 1 the value must already be km/h × 10, not the raw mm/s of the event: 1002 is shown as
// 100.2. applyTachrinEvent swaps the value before it calls this.
std::string einmessTsText(const drv::TachrinEvent& ev) {
  std::string t;
  switch (ev.Kind) {
    case 1:
      t = base::sprintf(einheit::Satz("Tempo %.1f km/h"),
                        einheit::Wert(static_cast<double>(ev.Value) / 10));
      break;
    case 2:
      t = base::sprintf("Länge %d mm", ev.Value);
      break;
    case 3:
      t = base::sprintf("Toleranz %d", ev.Value);
      break;
    // An unknown kind is still shown with its raw number and value instead of being dropped.
    default:
      t = base::sprintf("Typ %d, Wert %d", ev.Kind, ev.Value);
  }
  t += ev.Valid ? " · gültig" : " · vorläufig";
  if (ev.InProgress) t += " · misst";
  if (ev.SensorLeft) t += " · Sensor links";
  if (ev.SensorRight) t += " · Sensor rechts";
  return t;
}

// Copying, changing and storing happen in one hold of the lock, so two events cannot overwrite
// each other's result. An address below 1 is dropped before anything changes.
void applyTachrinEvent(Server& s, const std::string& itf, int64_t addr,
                       const drv::TachrinEvent& ev) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  if (addr < 1) return;
  Bus::StatePtr neu;
  {
    base::MutexLock lock(s.mu);
    Bus::StatePtr alt = s.bus().busStateLocked(itf);
    // Without a stored state the first event starts one that holds just the interface ID.
    db::State st = alt ? *alt : db::State{.InterfaceID = itf};
    db::Module* m = nullptr;
    for (db::Module& x : st.Modules)
      if (x.Address == addr) m = &x;
    // A gate not yet in the inventory is added by its first event. The pointer is taken after
    // push_back because growing the list can move its entries.
    if (!m) {
      st.Modules.push_back(db::Module{.Address = addr, .Type = db::kTypTachrin});
      st.Modules.setNotNull();
      m = &st.Modules.back();
    }
    if (!m->Tachrin) m->Tachrin = db::TachrinData{};
    db::TachrinData& t = *m->Tachrin;
    // Progress, sensors and time follow every event, valid or not; the readings below change only
    // with a valid one.
    t.InProgress = ev.InProgress;
    t.SensorLeft = ev.SensorLeft;
    t.SensorRight = ev.SensorRight;
    t.UpdatedMs = s.clock().now().unixMilli();
    const int64_t skala = tachrinScaleX10Locked(s, t);
    // A provisional value must not replace the last valid reading, so it reaches only the
    // calibration further down.
    if (ev.Valid) {
      if (ev.Kind == 1) {
        t.SpeedRawMMS = ev.Value;
        t.Speed = tachrinKmh10(ev.Value, skala);
      } else if (ev.Kind == 2) {
        t.LengthMM = ev.Value;
      } else if (ev.Kind == 3) {
        t.Tolerance = ev.Value;
      }
    }
    // Moves the state that m and t point into, so neither may be used from here on.
    neu = std::make_shared<const db::State>(std::move(st));
    s.bus().busStateSetzenLocked(itf, neu);
    // Only a speed is converted; length and tolerance pass unchanged. The Valid flag goes along,
    // so provisional values are handed over too.
    einmessTsEvt je{.Kind = ev.Kind,
                    .Value = ev.Kind == 1 ? tachrinKmh10(ev.Value, skala) : ev.Value,
                    .Valid = ev.Valid,
                    .InProgress = ev.InProgress,
                    .SensorL = ev.SensorLeft,
                    .SensorR = ev.SensorRight};
    // The line shows the speed the pass is stored with: the gate reports mm/s.
    drv::TachrinEvent gezeigt = ev;
    gezeigt.Value = je.Value;
    // Still under the lock, so the calibration gets events in the same order as the bus state.
    s.messfahrten().einmessen().einmessEventLocked(itf, addr, je, einmessTsText(gezeigt));
  }
  nachLock(s, itf, neu);
}

// Runs fn under s.mu, so fn must be short and must not take that lock. Without a stored state it
// returns without calling fn or sending anything.
void updateTachrinConfig(Server& s, const std::string& itf, int64_t addr,
                         const std::function<void(db::TachrinData&)>& fn)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  Bus::StatePtr neu;
  {
    base::MutexLock lock(s.mu);
    Bus::StatePtr alt = s.bus().busStateLocked(itf);
    if (!alt) return;
    db::State st = *alt;
    // There is no early exit: each entry with this address is passed to fn, and one without gate
    // data gets a default record first.
    for (db::Module& m : st.Modules) {
      if (m.Address != addr) continue;
      if (!m.Tachrin) m.Tachrin = db::TachrinData{};
      fn(*m.Tachrin);
    }
    neu = std::make_shared<const db::State>(std::move(st));
    s.bus().busStateSetzenLocked(itf, neu);
  }
  s.bus().broadcastBus(itf, neu);
}

// Writes the project's scale to the gates that differ from it. A failed gate is logged and keeps
// its old scale in the returned state, while the loop goes on to the next.
db::State presetTachrinScale(Server& s, const db::Client& client, const project::Interface& itf,
                             db::State st) {
  const int64_t wunsch = wunschSkala(s);
  const db::Endpoint ep{
      .Host = itf.Host, .Port = static_cast<int>(itf.Port), .Transport = itf.Transport};
  for (db::Module& m : st.Modules) {
    // A gate already at the wanted scale costs no bus request. One without gate data is skipped
    // too, since its language and flags have to be sent along with the scale.
    if (m.Type != db::kTypTachrin || !m.Tachrin || m.Tachrin->ScaleX10 == wunsch) continue;
    db::TachrinData& t = *m.Tachrin;
    base::Result<void> r =
        client.SetTachrinSettings(ep, m.Address, static_cast<uint16_t>(wunsch),
                                  static_cast<uint8_t>(t.Language), t.LenActive, t.TolActive);
    if (!r) {
      s.logf("Tachrin (Adresse %d): Maßstab-Vorbelegung fehlgeschlagen: %v", m.Address, r.error());
      continue;
    }
    const int64_t alt = t.ScaleX10;
    t.ScaleX10 = wunsch;
    s.logf(
        "Tachrin (Adresse %d): Maßstab auf 1:%.1f gestellt (war 1:%.1f) — aus der "
        "Projekt-Spurweite.",
        m.Address, static_cast<double>(wunsch) / 10, static_cast<double>(alt) / 10);
  }
  return st;
}

// The handlers hold the server by reference, so it must outlive the mux.
void tachrinRoutenRegistrieren(Server& s, http::ServeMux& mux) {
  mux.handle("/api/interfaces/dravobus/tachrin/settings",
             [&s](http::ResponseWriter& w, http::Request& r) { handleTachrinSettings(s, w, r); });
  mux.handle("/api/interfaces/dravobus/tachrin/active",
             [&s](http::ResponseWriter& w, http::Request& r) { handleTachrinActive(s, w, r); });
}

}  // namespace talvor::server
