/*
 * Handles the operator's manual changes to speed curves: setting or discarding one step, deleting
 * or remeasuring a train's curve, switching learning on or off, and editing a loco's own speed
 * table. Changes to a train's curve run through einmessHandgriffFuerZug, which informs the
 * follower engine first, then changes the project and writes the logbook under the central lock
 * `s.mu`, and afterwards schedules the save and replies. What differs between those actions
 * travels in a `handgriff`. A loco that leads no train is changed without the engine, and the lock
 * is not held while the engine is being contacted.
 */
#include "server/kurven/bearbeiten.h"

#include <functional>
#include <optional>

#include "base/format.h"
#include "base/http/recorder.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "einheit/einheit.h"
#include "kennlinie/vertrauen.h"
#include "project/kurven.h"
#include "project/zug.h"
#include "server/antwort.h"
#include "server/fahrstrasse/geaendert.h"
#include "server/follower/follower.h"
#include "server/kurven/kurven.h"
#include "server/logbuch/logbuch.h"
#include "server/projekt/lauf.h"
#include "traktion/ziel.h"

namespace talvor::server {

namespace {

constexpr size_t kKurveKoerper = 1 << 20;
constexpr size_t kSchalterKoerper = 64 << 10;
constexpr double kCmSGrenze = 600;
// The highest speed step of any protocol; a larger number would become a curve key.
constexpr int64_t kHoechsteStufe = 126;
// The table index runs from 0 to 127, unlike the step of a learned curve, which runs from 1 to
// 126.
constexpr int64_t kGateIndexMax = 127;
// In tenths of km/h, so 9999 is the 999.9 km/h that locoKennlinieGrenzeText names in the refusal.
constexpr int64_t kKmh10Max = 9999;
constexpr const char* kKeineKurve = "keine Kennlinie vorhanden";

struct stufeAnfrage {
  std::string trainId;
  std::string locoId;
  int64_t step = 0;
  // A positive speed sets the step by hand. An absent value or 0 discards the step.
  std::optional<double> cmS;
};
TALVOR_JSON_DECLARE(stufeAnfrage);
TALVOR_JSON_FIELDS(stufeAnfrage, TALVOR_FIELD(trainId, "trainId"), TALVOR_FIELD(locoId, "locoId"),
                   TALVOR_FIELD(step, "step"), TALVOR_FIELD(cmS, "cmS"));

struct zugAnfrage {
  std::string trainId;
};
TALVOR_JSON_DECLARE(zugAnfrage);
TALVOR_JSON_FIELDS(zugAnfrage, TALVOR_FIELD(trainId, "trainId"));

// If both ids are given, the loco is switched and the train is ignored.
struct einlernAnfrage {
  std::string trainId;
  std::string locoId;
  bool on = false;
};
TALVOR_JSON_DECLARE(einlernAnfrage);
TALVOR_JSON_FIELDS(einlernAnfrage, TALVOR_FIELD(trainId, "trainId"), TALVOR_FIELD(locoId, "locoId"),
                   TALVOR_FIELD(on, "on"));

struct gateAnfrage {
  std::string locoId;
  std::string dir;
  // Index and value are optional because 0 is valid for both and must stay distinct from a missing
  // field.
  std::optional<int64_t> index;
  std::optional<int64_t> kmh10;
};
TALVOR_JSON_DECLARE(gateAnfrage);
TALVOR_JSON_FIELDS(gateAnfrage, TALVOR_FIELD(locoId, "locoId"), TALVOR_FIELD(dir, "dir"),
                   TALVOR_FIELD(index, "index"), TALVOR_FIELD(kmh10, "kmh10"));

struct gateAntwort {
  bool ok = true;
  std::string locoId;
  // Stays false when the table already held the value; then no save is scheduled either.
  bool geaendert = false;
  project::LocoSpeedCurve speedCurve;
};
TALVOR_JSON_DECLARE(gateAntwort);
TALVOR_JSON_FIELDS(gateAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(locoId, "locoId"),
                   TALVOR_FIELD(geaendert, "geaendert"), TALVOR_FIELD(speedCurve, "speedCurve"));

// What a change under the central lock leaves: logbook text, log line and reply (each empty
// for the action's default), or a refusal with its status.
struct aenderung {
  std::string logbuch;
  std::string zeile;
  std::optional<json::Value> antwort;
  int code = 0;
  // A non-empty text is what marks a refusal. A `code` left at 0 is then answered as 409.
  std::string fehler;
};

struct handgriff {
  // Must not take the central lock itself, and must not keep the train reference beyond the call.
  std::function<aenderung(Server& s, const project::Train& t)> aendern;  // central lock held
  std::string beschaeftigt;
  std::string logbuchText;
  std::string zeileFormat;  // one "%s" for the train's name
  json::Value antwort;
};

// Discarding a step where no curve exists has nothing left to do, so it is answered as a success
// with a hint. Setting a step there is refused with 409 instead.
json::Value okHinweis() { return json::Value::Object{{"ok", true}, {"hinweis", kKeineKurve}}; }

template <class M>
void stufeAusMap(M& m, const std::string& k) {
  m.erase(k);
}

// Sets or discards one step and removes everything else stored for it. The caller holds the
// central lock and reports the curve change through KurvenGeaendert. With a null curve it returns
// a 409 refusal; otherwise the log line, logbook text and reply are filled in.
aenderung curveStufeEingriff(const std::string& name, project::TrainLearnedCurve* c, int64_t step,
                             std::optional<double> cmS) {
  aenderung a;
  if (c == nullptr) {
    a.code = 409;
    a.fehler = kKeineKurve;
    return a;
  }
  const std::string k = std::to_string(step);
  // Kept before the change so that the log line can name the replaced value.
  std::optional<double> alt;
  if (auto it = c->CmPerS.find(k); it != c->CmPerS.end()) alt = it->second;
  int64_t hops = 0;
  // `hops` counts the hop tables that really held the step: if two of three contain "28", it is 2.
  // The sample counts removed in the next loop are not included.
  for (auto& [hop, werte] : c->Hops) hops += static_cast<int64_t>(werte.erase(k));
  for (auto& [hop, n] : c->HopSamples) n.erase(k);
  // These entries belong to the value being replaced or discarded, so they go in both cases.
  stufeAusMap(c->BlockBelege, k);
  stufeAusMap(c->MessRichtung, k);
  stufeAusMap(c->Uebernommen, k);
  std::string tat;
  if (cmS && *cmS > 0) {
    tat = "von Hand gesetzt";
    // The tables may still be null, so they are made real ones before entries are written.
    c->CmPerS.setNotNull();
    c->Samples.setNotNull();
    c->Hand.setNotNull();
    c->CmPerS[k] = *cmS;
    // A step set by hand counts as having at least one sample: a missing entry becomes 1, while an
    // existing 5 stays 5. The Hand mark tells it apart from a measured one.
    if (c->Samples[k] < 1) c->Samples[k] = 1;
    c->Hand[k] = true;
    a.logbuch = base::sprintf(
        "FS %d von Hand auf %.2f cm/s gesetzt — danach wird gefahren, gemessen ist sie damit nicht",
        step, *cmS);
  } else {
    tat = "geworfen";
    c->CmPerS.erase(k);
    c->Samples.erase(k);
    c->Hand.erase(k);
    a.logbuch =
        base::sprintf("FS %d aus der Kennlinie geworfen — die Stufe wird neu gemessen", step);
  }
  // The source of adopted values is forgotten once no step is marked as adopted any more. If only
  // step 28 was marked, editing 28 clears it; if 40 is marked too, it stays.
  bool uebernommen = false;
  for (const auto& [key, ja] : c->Uebernommen) uebernommen = uebernommen || ja;
  if (!uebernommen) c->UebernommenVon.clear();
  a.zeile = alt ? base::sprintf(
                      "Kennlinie: %s FS %d %s (war %.2f cm/s; %d Hop-Werte derselben "
                      "Stufe fielen mit).",
                      name, step, tat, *alt, hops)
                : base::sprintf("Kennlinie: %s FS %d %s (%d Hop-Werte derselben Stufe fielen mit).",
                                name, step, tat, hops);
  a.antwort = json::Value::Object{{"ok", true}, {"step", step}, {"tat", tat}, {"hops", hops}};
  return a;
}

// Finds the train this loco leads, which means it is the first in the train's list; a loco further
// back does not count. A train standing on a block is preferred, otherwise the first match in the
// list is taken. The pointer refers into the project and is valid only while the central lock is
// held.
const project::Train* leitZugLocked(const project::File& p, const std::string& lok) {
  const project::Train* erster = nullptr;
  for (const project::Train& t : p.Trains) {
    if (t.Locos.empty() || t.Locos.front().ID != lok) continue;
    if (t.Placement && !t.Placement->BlockID.empty()) return &t;
    if (erster == nullptr) erster = &t;
  }
  return erster;
}

const project::Loco* lokLocked(const project::File& p, const std::string& id) {
  for (const project::Loco& l : p.Locos)
    if (l.ID == id) return &l;
  return nullptr;
}

void einmessHandgriffFuerZug(Server& s, http::ResponseWriter& w, const std::string& trainID,
                             const handgriff& h) {
  {
    // An unknown train is turned away before the engine is told to remeasure anything.
    base::MutexLock lock(s.mu);
    if (project::zugMit(s.project, trainID) == nullptr)
      return textAntwort(w, 404, "Zug nicht gefunden");
  }
  follower::followerInput m;
  m.remeasure = trainID;
  // The engine is informed before the project is touched, so a 503 leaves the curve as it was,
  // which is what the `beschaeftigt` texts tell the operator.
  if (!s.kurven().einmessEngineMelden(std::move(m))) return textAntwort(w, 503, h.beschaeftigt);
  aenderung a;
  std::string name;
  {
    base::MutexLock lock(s.mu);
    // The lock was released in between and the train may be gone, so it is looked up again. The
    // name is copied because it is needed after the lock is released.
    const project::Train* t = project::zugMit(s.project, trainID);
    if (t == nullptr) return textAntwort(w, 404, "Zug nicht gefunden");
    name = t->Name;
    a = h.aendern(s, *t);
    // The logbook entry is written under the same lock as the change, and a refused change leaves
    // none.
    if (a.fehler.empty())
      s.logbuch().logbuchAnhaengenLocked("einmess", name,
                                         a.logbuch.empty() ? h.logbuchText : a.logbuch, 2, {});
  }
  if (!a.fehler.empty()) return textAntwort(w, a.code > 0 ? a.code : 409, a.fehler);
  if (s.projektLauf().scheduleFollowerSave) s.projektLauf().scheduleFollowerSave();
  followerRoutesGeaendert(s);
  // An action that returns an empty `aenderung` gets the default line and reply of its
  // `handgriff`.
  s.logf("%s", a.zeile.empty() ? base::sprintf(h.zeileFormat, name) : a.zeile);
  writeJSON(w, a.antwort ? *a.antwort : h.antwort);
}

void einmessHandgriffAusfuehren(Server& s, http::ResponseWriter& w, http::Request& r,
                                const handgriff& h) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  zugAnfrage a;
  if (!koerperLesen(w, r, a, kKurveKoerper)) return;
  const std::string id(base::trimSpace(a.trainId));
  if (id.empty()) return textAntwort(w, 400, "trainId fehlt");
  einmessHandgriffFuerZug(s, w, id, h);
}

// The loco curve edited directly, for a loco that leads no train.
void lokStufeDirekt(Server& s, http::ResponseWriter& w, const std::string& lokID, int64_t step,
                    std::optional<double> cmS) {
  aenderung a;
  std::string name;
  bool kurve = false;
  {
    base::MutexLock lock(s.mu);
    const project::Loco* l = lokLocked(s.project, lokID);
    // The loco may have disappeared since the caller's check; its id then serves as the name.
    name = l != nullptr ? traktion::traktionLokName(*l) : lokID;
    project::TrainLearnedCurve* c = project::LokKurve(&s.project, lokID);
    // Remembered as a flag because the curve pointer must not be used once the lock is released.
    kurve = c != nullptr;
    if (kurve) {
      project::KurvenGeaendert(s.project);
      a = curveStufeEingriff(name, c, step, cmS);
      s.logbuch().logbuchAnhaengenLocked("einmess", name, a.logbuch, 2, {});
    }
  }
  if (!kurve) {
    if (cmS && *cmS > 0) return textAntwort(w, 409, kKeineKurve);
    return writeJSON(w, okHinweis());
  }
  if (s.projektLauf().scheduleFollowerSave) s.projektLauf().scheduleFollowerSave();
  s.logf("%s", a.zeile);
  // The reply is present here, since curveStufeEingriff fills it whenever it is given a curve.
  writeJSON(w, *a.antwort);
}

}  // namespace

std::string locoKennlinieGrenzeText() {
  // The limit is stored in km/h and converted for display when US units are set. The decimal point
  // becomes a comma, so without conversion the number reads "999,9".
  const double wert = einheit::IstUS() ? 999.9 / einheit::kKmhProMph : 999.9;
  std::string zahl = base::sprintf("%.1f", wert);
  for (char& c : zahl)
    if (c == '.') c = ',';
  return zahl + " " + einheit::TempoEinheit();
}

void handleFollowerCurveStep(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  stufeAnfrage a;
  if (!koerperLesen(w, r, a, kKurveKoerper)) return;
  std::string zug(base::trimSpace(a.trainId));
  const std::string lok(base::trimSpace(a.locoId));
  if (zug.empty() && lok.empty()) return textAntwort(w, 400, "trainId fehlt");
  // A request without a step arrives as 0 and is refused here as well.
  if (a.step <= 0 || a.step > kHoechsteStufe)
    return textAntwort(w, 400, "step fehlt oder ist keine Fahrstufe");
  if (a.cmS && (*a.cmS < 0 || *a.cmS > kCmSGrenze))
    return textAntwort(w, 400, "cmS außerhalb der Grobschranke");
  // A train named in the request takes precedence. With only a loco, the train it leads is used,
  // so that the follower engine learns of the change; a loco leading no train is edited directly.
  if (zug.empty()) {
    bool lokDa = false;
    {
      base::MutexLock lock(s.mu);
      lokDa = lokLocked(s.project, lok) != nullptr;
      if (const project::Train* t = leitZugLocked(s.project, lok)) zug = t->ID;
    }
    if (!lokDa) return textAntwort(w, 404, "Lok nicht gefunden");
    if (zug.empty()) return lokStufeDirekt(s, w, lok, a.step, a.cmS);
  }
  bool kurve = false;
  {
    base::MutexLock lock(s.mu);
    const project::Train* t = project::zugMit(s.project, zug);
    if (t == nullptr) return textAntwort(w, 404, "Zug nicht gefunden");
    // Checked before the engine is involved, so a train without a loco or curve does not set off a
    // remeasurement.
    kurve = !t->Locos.empty() && project::LokKurve(&s.project, t->Locos.front().ID) != nullptr;
  }
  if (!kurve) {
    if (a.cmS && *a.cmS > 0) return textAntwort(w, 409, kKeineKurve);
    return writeJSON(w, okHinweis());
  }
  const int64_t step = a.step;
  const std::optional<double> cmS = a.cmS;
  handgriff h;
  h.beschaeftigt = "Follower-Engine antwortet nicht — Stufe unverändert";
  h.aendern = [step, cmS](Server& srv, const project::Train& t) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    // The lambda is excluded from the static lock analysis, so the lock is checked at run time
    // instead.
    srv.mu.assertHeld();
    // The curve is looked up afresh because the lock was free since the earlier check. If it has
    // gone, curveStufeEingriff returns the 409 refusal.
    project::TrainLearnedCurve* c =
        t.Locos.empty() ? nullptr : project::LokKurve(&srv.project, t.Locos.front().ID);
    project::KurvenGeaendert(srv.project);
    return curveStufeEingriff(t.Name, c, step, cmS);
  };
  einmessHandgriffFuerZug(s, w, zug, h);
}

namespace {

// The curve reset of a train: the follower drops its measuring, the loco curve goes.
handgriff kurveLoeschenHandgriff() {
  handgriff h;
  h.beschaeftigt = "Follower-Engine antwortet nicht — Kennlinie unverändert";
  h.logbuchText = "Kennlinie gelöscht — misst neu: Mitte, Hälfte, 1,5-fach";
  h.zeileFormat =
      "KENNLINIE: %s gelöscht — Einlernen wieder AN, der Zug misst die Stützpunkte neu (Mitte, "
      "Hälfte, 1,5-fach).";
  h.antwort = json::Value::Object{{"ok", true}, {"einlernen", true}};
  h.aendern = [](Server& srv, const project::Train& t) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    srv.kurven().zentralGehalten();
    srv.kurven().kurveLoeschenLocked(&t);
    // Empty on purpose: the default texts and reply set above are used.
    return aenderung{};
  };
  return h;
}

}  // namespace

// Runs the same steps as the reset route, but for callers inside the server: the reply goes into a
// recorder and comes back as status and text. Success is {0, ""}; an unknown train gives 404 and
// "Zug nicht gefunden", with trailing line breaks removed. It takes the central lock itself, so
// the caller must not hold it.
std::pair<int, std::string> zugKurveZuruecksetzen(Server& s, const std::string& trainID) {
  http::Recorder rec;
  einmessHandgriffFuerZug(s, rec, trainID, kurveLoeschenHandgriff());
  if (rec.status() == 200) return {0, ""};
  std::string text = rec.body();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return {rec.status(), text};
}

void handleFollowerCurveReset(Server& s, http::ResponseWriter& w, http::Request& r) {
  einmessHandgriffAusfuehren(s, w, r, kurveLoeschenHandgriff());
}

void handleFollowerCurveRemeasure(Server& s, http::ResponseWriter& w, http::Request& r) {
  handgriff h;
  h.beschaeftigt = "Follower-Engine antwortet nicht — Kennlinie unverändert";
  h.logbuchText =
      "Neu einmessen — die bisherigen Werte sind nur Startwert bis zur ersten Messung; misst "
      "neu: Mitte, Hälfte, 1,5-fach";
  h.zeileFormat =
      "KENNLINIE: %s wird neu eingemessen — Einlernen wieder AN; die bisherigen Werte sind nur "
      "Startwert bis zur ersten Messung.";
  h.antwort = json::Value::Object{
      {"ok", true},
      {"einlernen", true},
      {"hinweis", "die bisherigen Werte sind nur Startwert bis zur ersten Messung"}};
  // Differs from the reset in calling kurveNeuEinmessenLocked, with texts that tell the operator
  // the old values remain as a starting point.
  h.aendern = [](Server& srv, const project::Train& t) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    srv.kurven().zentralGehalten();
    srv.kurven().kurveNeuEinmessenLocked(&t);
    return aenderung{};
  };
  einmessHandgriffAusfuehren(s, w, r, h);
}

// Two separate paths: for a loco the switch is written straight into the project, while for a
// train it is sent to the follower engine, whose answer decides the reply.
void handleTrainEinlernen(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  einlernAnfrage a;
  if (!koerperLesen(w, r, a, kSchalterKoerper)) return;
  const std::string zug(base::trimSpace(a.trainId));
  const std::string lok(base::trimSpace(a.locoId));
  if (zug.empty() && lok.empty())
    return textAntwort(w, 400, "trainId oder locoId fehlt");
  if (!lok.empty()) {
    std::string name;
    {
      base::MutexLock lock(s.mu);
      const project::Loco* l = lokLocked(s.project, lok);
      if (l == nullptr) return textAntwort(w, 404, "Lok unbekannt");
      name = traktion::traktionLokName(*l);
      project::TrainLearnedCurve* c = project::LokKurve(&s.project, lok);
      // The switch is stored in the curve, so a loco without one gets an empty curve just to carry
      // it. Its tables are created empty, not null.
      if (c == nullptr) {
        project::TrainLearnedCurve leer;
        leer.CmPerS = project::StufenTabelle<double>::makeEmpty();
        leer.Samples = project::StufenTabelle<int64_t>::makeEmpty();
        leer.Einlernen = a.on;
        project::LokKurveSetzen(&s.project, lok, std::move(leer));
      } else {
        c->Einlernen = a.on;
        project::KurvenGeaendert(s.project);
      }
    }
    s.logf("Einlernen %s: %s (Bediener).", a.on ? "AN" : "AUS", name);
    if (s.projektLauf().scheduleFollowerSave) s.projektLauf().scheduleFollowerSave();
    return writeJSON(
        w, json::Value(json::Value::Object{{"ok", true}, {"locoId", lok}, {"einlernen", a.on}}));
  }
  // Room for one answer lets the engine deliver its reply without blocking, even when this handler
  // has already given up waiting.
  const base::Chan<bool> antwort = base::Chan<bool>::make(1);
  follower::followerInput m;
  m.einlern = follower::followerEinlernMsg{.Train = zug, .On = a.on, .Reply = antwort};
  bool gepostet = false;
  base::select(base::sendCase(s.follower().inbox(), std::move(m), [&] { gepostet = true; }),
               base::timeoutCase(s.clock(), kFollowerPostenFrist));
  // Nothing was handed over when the deadline passed, so the switch is unchanged and the request
  // can simply be repeated.
  if (!gepostet) return textAntwort(w, 503, "follower engine busy");
  std::optional<bool> ok;
  base::select(base::recvCase(antwort, [&](std::optional<bool> v) { ok = v; }),
               base::timeoutCase(s.clock(), kFollowerAntwortFrist));
  // Here the message was delivered but no answer came in time. The engine may still act on it,
  // which is why the text calls the state unconfirmed and does not report a failure.
  if (!ok)
    return textAntwort(
        w, 504, "keine Antwort von der Engine — Haken-Zustand unbestätigt, Ansicht neu laden");
  if (!*ok) return textAntwort(w, 404, "Zug unbekannt");
  writeJSON(w,
            json::Value(json::Value::Object{{"ok", true}, {"trainId", zug}, {"einlernen", a.on}}));
}

// Changes one entry of the loco's own speed table, not of the learned curve, and answers with the
// whole table. Errors are sent as JSON with a code, unlike the plain texts of the other handlers.
void handleLocoKennlinieStufe(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  gateAnfrage a;
  const base::Result<void> koerper = koerperLesen(r, a, kSchalterKoerper);
  if (koerperZuGross(w, koerper)) return;
  if (!koerper) return writeJSONError(w, 400, "bad_request", koerper.error().message());
  const std::string lok(base::trimSpace(a.locoId));
  if (lok.empty() || !a.index || !a.kmh10)
    return writeJSONError(w, 400, "bad_request", "Lok, Stufe und Wert werden gebraucht.");
  if (a.dir != "fwd" && a.dir != "rev")
    return writeJSONError(w, 400, "bad_request", "Richtung muss vorwärts oder rückwärts sein.");
  if (*a.index < 0 || *a.index > kGateIndexMax)
    return writeJSONError(w, 400, "bad_request", "Diese Fahrstufe gibt es nicht.");
  if (*a.kmh10 < 0 || *a.kmh10 > kKmh10Max)
    return writeJSONError(w, 400, "bad_request",
                          "Der Wert liegt außerhalb von 0 bis " + locoKennlinieGrenzeText() + ".");
  gateAntwort antwort;
  antwort.locoId = lok;
  {
    base::MutexLock lock(s.mu);
    project::Loco* l = nullptr;
    for (project::Loco& x : s.project.Locos)
      if (x.ID == lok) l = &x;
    if (l == nullptr) return writeJSONError(w, 404, "not_found", "Diese Lok gibt es nicht (mehr).");
    project::LocoSpeedCurve& sc = l->SpeedCurve;
    // A loco with one curve for both directions has no reverse table to edit, so the request is
    // refused and the forward table stays as it is.
    if (a.dir == "rev" && !sc.PerDirection)
      return writeJSONError(w, 409, "keine_rueckwaerts_kurve",
                            "Diese Lok fährt beide Richtungen mit einer Kurve — eine eigene "
                            "Rückwärts-Stufe gibt es nicht.");
    json::List<int64_t>& liste = a.dir == "rev" ? sc.Reverse : sc.Forward;
    const size_t i = static_cast<size_t>(*a.index);
    if (i < liste.size()) {
      antwort.geaendert = liste[i] != *a.kmh10;
      liste[i] = *a.kmh10;
    } else if (*a.kmh10 > 0) {
      liste.setNotNull();
      liste.resize(i + 1, 0);
      liste[i] = *a.kmh10;
      antwort.geaendert = true;
    }
    // The source is marked as manual only after a real change; sending the same value again keeps
    // the previous mark.
    if (antwort.geaendert) sc.Quelle = "hand";
    // Copied under the lock so that the reply can be written after its release.
    antwort.speedCurve = sc;
  }
  if (antwort.geaendert && s.projektLauf().scheduleFollowerSave)
    s.projektLauf().scheduleFollowerSave();
  writeJSON(w, antwort);
}

}  // namespace talvor::server
