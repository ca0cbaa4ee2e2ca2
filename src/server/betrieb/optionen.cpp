/*
 * Keeps the operating options as one JSON record in a project section, serves the HTTP routes that
 * show or change them, and copies them into the state answer. Reads go through
 * betriebOptionsLocked, which decodes the section text and keeps the result per thread. Changes go
 * through aendern, which reads, edits and stores the record while holding s.mu and flushes the
 * save once the lock is released. The route handlers check the request completely before calling
 * aendern, so a refused request leaves the record untouched. Empty texts are stored as they are
 * and replaced by their defaults only on the way out.
 */
#include "server/betrieb/optionen.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <initializer_list>
#include <optional>

#include "base/format.h"
#include "base/json_record.h"
#include "server/antwort.h"
#include "server/projekt/lauf.h"
#include "server/sim/sim.h"
#include "server/zustand/zustand.h"

namespace talvor::server {

// LightsOnConnect is the one field without kOmitEmpty, so it is written even when false; the
// others are left out while they hold false or an empty text. A missing member must therefore mean
// the same as the zero value, which is why switches that are on by default are stored inverted, as
// StaendeAus and ReissleineWeicheOff are. The quoted names are the stored format: after renaming
// one, a project saved before reads that option as its default.
TALVOR_JSON_FIELDS(betriebOptions, TALVOR_FIELD(LightsOnConnect, "lightsOnConnect"),
                   TALVOR_FIELD(HardwareOnStart, "hardwareOnStart", json::kOmitEmpty),
                   TALVOR_FIELD(RerouteMode, "rerouteMode", json::kOmitEmpty),
                   TALVOR_FIELD(RerouteFullRebook, "rerouteFullRebook", json::kOmitEmpty),
                   TALVOR_FIELD(ReissleineWeicheOff, "reissleineWeicheOff", json::kOmitEmpty),
                   TALVOR_FIELD(SimExakt, "simExakt", json::kOmitEmpty),
                   TALVOR_FIELD(StaendeAus, "staendeAus", json::kOmitEmpty),
                   TALVOR_FIELD(KurzschlussVerhalten, "kurzschlussVerhalten", json::kOmitEmpty),
                   TALVOR_FIELD(RcEichLearn, "rcEichLearn", json::kOmitEmpty),
                   TALVOR_FIELD(ReglerStop, "reglerStop", json::kOmitEmpty),
                   TALVOR_FIELD(HaltStandard, "haltStandard", json::kOmitEmpty));

namespace {

// Limit handed to r.body for an option request; the bodies expected here hold one or two short
// members.
constexpr size_t kOptionKoerper = 4096;

using Objekt = json::Value::Object;

// The comparison is exact, so "Fast" does not match "fast", and an empty text matches only where
// the list names it.
bool einVon(std::string_view wert, std::initializer_list<std::string_view> erlaubt) {
  return std::find(erlaubt.begin(), erlaubt.end(), wert) != erlaubt.end();
}
// Maps an empty or unknown stored text to `sonst`. The default itself need not be in `erlaubt`,
// because it falls through to the same result.
std::string oder(const std::string& wert, std::initializer_list<std::string_view> erlaubt,
                 std::string_view sonst) {
  return einVon(wert, erlaubt) ? wert : std::string(sonst);
}

// Stored "boosterAus" comes out as it is; "", "nothalt" and an unknown text all come out as
// "nothalt".
std::string reglerStopVon(const betriebOptions& o) {
  return oder(o.ReglerStop, {"fahrstufe0", "boosterAus"}, "nothalt");
}
std::string haltStandardVon(const betriebOptions& o) {
  return oder(o.HaltStandard, {"fast", "nothalt"}, "soft");
}
// Unlike the two readers above, this replaces only the empty text; an unknown stored mode is
// passed on unchanged, so callers must cope with values outside the three known ones.
std::string rerouteVon(const betriebOptions& o) {
  return o.RerouteMode.empty() ? "off" : o.RerouteMode;
}
std::string kurzschlussVon(const betriebOptions& o) {
  return o.KurzschlussVerhalten.empty() ? "betroffene" : o.KurzschlussVerhalten;
}

// The POST body as an object; none when it cannot be read or is no object.
base::Result<Objekt> koerper(http::Request& r) {
  // The read error is passed on rather than answered here, because the handlers hand this result
  // to koerperZuGross before they look at any member.
  base::Result<std::string> body = r.body(kOptionKoerper);
  if (!body) return base::fail(body.error());
  json::Value v;
  if (base::Result<void> ok = json::unmarshal(*body, v); !ok) return base::fail(ok.error());
  // Texts such as [] or 5 are valid JSON and get this far; they are refused because asObject below
  // needs an object.
  if (!v.isObject()) return base::fail("kein JSON-Objekt");
  return v.asObject();
}

// A member of the body: absent, or present with the wrong type (`falsch`).
struct Feld {
  // Points into the object given to feld, so it may be used only while that body is alive.
  const json::Value* wert = nullptr;
  bool falsch = false;
};
// The member pointer chooses the type test. With key "on" and isBool, {"on": true} gives a set
// `wert`, {"on": 1} gives `falsch`, and {} or {"on": null} gives neither. The caller can thus tell
// a missing member from a wrong one.
Feld feld(const Objekt& o, const char* key, bool (json::Value::*istTyp)() const) {
  auto it = o.find(key);
  // A null member is as good as a missing one.
  if (it == o.end() || it->second.isNull()) return {};
  if (!(it->second.*istTyp)()) return {nullptr, true};
  return {&it->second, false};
}

// Changes the record under one hold of the central lock, then saves.
base::Result<betriebOptions> aendern(Server& s, const std::function<void(betriebOptions&)>& f) {
  betriebOptions o;
  {
    // Reading, changing and storing share this one hold. `f` runs inside it, so it must not take
    // s.mu itself and must not call readBetriebOptions or writeBetriebOptions, which do.
    base::MutexLock lock(s.mu);
    o = betriebOptionsLocked(s);
    f(o);
    // On a failed store the function leaves here, before the save below is asked for.
    if (base::Result<void> r = s.project.PutSection(kBetriebSektion, o); !r)
      return base::fail(r.error());
  }
  // Stands outside the block so that s.mu is already released when the save is flushed.
  s.projektLauf().FlushFollowerSaveNow();
  // The record as it was stored, so callers can report the result without taking the lock again.
  return o;
}

// Answers a failed store; true when it did.
bool speicherFehler(http::ResponseWriter& w, const base::Result<betriebOptions>& r) {
  // The 500 answer is already written when this returns true, so the handler has to return without
  // writing another.
  if (r) return false;
  textAntwort(w, 500, "Option speichern fehlgeschlagen: " + r.error().message());
  return true;
}

void antworten(http::ResponseWriter& w, Objekt o) { writeJSON(w, json::Value(std::move(o))); }

// A route of one boolean option: GET shows it, POST {key: bool} sets it unless `gesperrt`
// answered a refusal.
void boolRoute(Server& s, http::ServeMux& mux, std::string pfad, const char* key,
               std::function<bool(const betriebOptions&)> lesen,
               std::function<void(betriebOptions&, bool)> setzen, std::string logAn,
               std::string logAus, std::function<bool(http::ResponseWriter&)> gesperrt = {}) {
  // The functions and texts are captured by value because the handler outlives this call. The
  // server is captured by reference and must outlive the mux; `key` is kept as a bare pointer, so
  // it has to be a string literal or equally long-lived.
  mux.handle(pfad, [&s, key, lesen, setzen, logAn, logAus, gesperrt](http::ResponseWriter& w,
                                                                     http::Request& r) {
    if (r.method == "GET") return antworten(w, Objekt{{key, lesen(readBetriebOptions(s))}});
    if (r.method != "POST") return methodeNichtErlaubt(w);
    base::Result<Objekt> body = koerper(r);
    if (koerperZuGross(w, body)) return;
    // A body that did not parse, a missing member and a wrong type all end with `wert` unset and
    // share the one 400 answer below.
    Feld f = body ? feld(*body, key, &json::Value::isBool) : Feld{};
    if (!f.wert) return textAntwort(w, 400, base::sprintf("erwarte {\"%s\": true|false}", key));
    // Asked after the body check and before aendern: a malformed request gets its 400 even while
    // the option is locked, and a locked option is never stored. GET does not come this far, so
    // the value stays readable.
    if (gesperrt && gesperrt(w)) return;
    const bool an = f.wert->asBool();
    // `setzen` gets the value as the route names it and does any inversion itself, so the answer
    // below can echo `an` directly.
    base::Result<betriebOptions> neu = aendern(s, [&](betriebOptions& o) { setzen(o, an); });
    if (speicherFehler(w, neu)) return;
    s.logf(an ? logAn : logAus);
    antworten(w, Objekt{{"ok", true}, {key, an}});
  });
}

// A route of one text option with a fixed set of values and their labels.
struct TextOption {
  // Member name in the request, the GET answer and the POST answer alike.
  const char* key;
  std::vector<std::pair<std::string, std::string>> werte;  // value, label
  std::string erwarte;     // undecodable (and, where `fehltIstUngueltig` is off, missing)
  std::string ungueltig;   // a value outside the set
  bool fehltIstUngueltig;  // a missing value gets `ungueltig`
  std::string logFormat;   // with the label
  std::function<std::string(const betriebOptions&)> lesen;
  // Called with s.mu held, and only with a text found in `werte`.
  std::function<void(betriebOptions&, const std::string&)> setzen;
};

void textRoute(Server& s, http::ServeMux& mux, std::string pfad, TextOption t) {
  mux.handle(pfad, [&s, t = std::move(t)](http::ResponseWriter& w, http::Request& r) {
    if (r.method == "GET") return antworten(w, Objekt{{t.key, t.lesen(readBetriebOptions(s))}});
    if (r.method != "POST") return methodeNichtErlaubt(w);
    base::Result<Objekt> body = koerper(r);
    if (koerperZuGross(w, body)) return;
    // An unreadable body counts as a wrong type here, so it gets `erwarte` even on a route where a
    // missing value gets `ungueltig`.
    Feld f = body ? feld(*body, t.key, &json::Value::isString) : Feld{nullptr, true};
    if (f.falsch || (!f.wert && !t.fehltIstUngueltig)) return textAntwort(w, 400, t.erwarte);
    // A missing value goes on as the empty text. It is refused by the search below because no
    // entry of `werte` is empty; an empty entry would turn a missing value into a valid choice.
    const std::string wert = f.wert ? f.wert->asString() : "";
    auto it = std::find_if(t.werte.begin(), t.werte.end(),
                           [&](const auto& p) { return p.first == wert; });
    if (it == t.werte.end()) return textAntwort(w, 400, t.ungueltig);
    base::Result<betriebOptions> neu = aendern(s, [&](betriebOptions& o) { t.setzen(o, wert); });
    if (speicherFehler(w, neu)) return;
    // The log shows the label, while the record and the answer carry the value: "fahrstufe0" is
    // stored, "Fahrstufe 0 an die gefahrene Lok" is logged.
    s.logf(t.logFormat, it->second);
    antworten(w, Objekt{{"ok", true}, {t.key, wert}});
  });
}

// Labels for the log only. The accepted modes are listed again in handleBetriebReroute, so a new
// mode has to be added in both places.
const std::vector<std::pair<std::string, std::string>> kRerouteLabels{
    {"off", "AUS (nur warten)"}, {"instant", "SOFORT"}, {"standing", "erst im Stand"}};

// Has its own handler because one POST may change two members of different types. Either may be
// left out, but not both.
void handleBetriebReroute(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method == "GET") {
    const betriebOptions o = readBetriebOptions(s);
    return antworten(w, Objekt{{"mode", rerouteVon(o)}, {"fullRebook", o.RerouteFullRebook}});
  }
  if (r.method != "POST") return methodeNichtErlaubt(w);
  base::Result<Objekt> body = koerper(r);
  if (koerperZuGross(w, body)) return;
  Feld mode = body ? feld(*body, "mode", &json::Value::isString) : Feld{nullptr, true};
  Feld full = body ? feld(*body, "fullRebook", &json::Value::isBool) : Feld{nullptr, true};
  if (mode.falsch || full.falsch || (!mode.wert && !full.wert))
    return textAntwort(
        w, 400, "erwarte {\"mode\": off|instant|standing} und/oder {\"fullRebook\": bool}");
  // Both members are checked before anything is stored, so a bad mode also keeps a valid
  // fullRebook from taking effect.
  if (mode.wert && !einVon(mode.wert->asString(), {"off", "instant", "standing"}))
    return textAntwort(w, 400, "mode: off | instant | standing");
  // A member that was not sent keeps its stored value: {"fullRebook": true} leaves the mode as it
  // was.
  base::Result<betriebOptions> neu = aendern(s, [&](betriebOptions& o) {
    if (mode.wert) o.RerouteMode = mode.wert->asString();
    if (full.wert) o.RerouteFullRebook = full.wert->asBool();
  });
  if (speicherFehler(w, neu)) return;
  // Taken from the stored record and not from the request, so log and answer show both settings
  // even when only one was sent.
  const std::string m = rerouteVon(*neu);
  auto label = std::find_if(kRerouteLabels.begin(), kRerouteLabels.end(),
                            [&](const auto& p) { return p.first == m; });
  // A request with only fullRebook can meet a stored mode without a label; the mode text itself is
  // then logged.
  s.logf("Umweg-Automatik: Modus %s, Komplett-Neubuchung im Stand: %v.",
         label == kRerouteLabels.end() ? m : label->second, neu->RerouteFullRebook);
  antworten(w, Objekt{{"ok", true}, {"mode", m}, {"fullRebook", neu->RerouteFullRebook}});
}

}  // namespace

namespace {

betriebOptions betriebOptionsDekodiert(Server& s) TALVOR_REQUIRES(s.mu) {
  betriebOptions o;
  // A section that does not decode reads as the defaults, as a missing one.
  if (base::Result<bool> r = s.project.ReadSection(kBetriebSektion, o); !r || !*r) return {};
  return o;
}

}  // namespace

betriebOptions betriebOptionsLocked(Server& s) {
  s.mu.assertHeld();
  // The section's stored text, found as ReadSection finds it.
  const auto sektion = s.project.Sections.find(std::string(kBetriebSektion));
  // A missing section gives the defaults without touching the kept record, which stays usable
  // should the same text come back.
  if (sektion == s.project.Sections.end()) return {};
  // Points into the project's section map, which is why s.mu must stay held until the comparison
  // and the copy below are done.
  const std::string* text = &sektion->second.text();
  // Asked every tick by the tick and its steps: the record decoded last on this thread is kept
  // with the text it was decoded from, and the text is compared in full.
  struct dekodiert {
    // Tells a record never filled from one decoded from an empty text, so the first call on each
    // thread always decodes.
    bool da = false;
    std::string text;
    betriebOptions o;
  };
  // One record per thread, so it needs no lock of its own. No writer has to reset it: a changed
  // section has a different text and fails the comparison on the next call.
  thread_local dekodiert d;
  if (!d.da || d.text != *text) {
    d.o = betriebOptionsDekodiert(s);
    d.text = *text;
    d.da = true;
  }
  // Where asserts are compiled in, every call decodes the section again to prove the kept record
  // right; the saving shows only with NDEBUG.
  assert(d.o == betriebOptionsDekodiert(s));
  // Returned by value, so aendern can edit its copy without altering the kept record.
  return d.o;
}

betriebOptions readBetriebOptions(Server& s) {
  // Takes s.mu itself; code that already holds it has to call betriebOptionsLocked instead.
  base::MutexLock lock(s.mu);
  return betriebOptionsLocked(s);
}

// Replaces every field, including those the caller did not mean to change. A caller that starts
// from an earlier read also writes back whatever was stored in between.
base::Result<void> writeBetriebOptions(Server& s, const betriebOptions& neu) {
  base::Result<betriebOptions> r = aendern(s, [&](betriebOptions& o) { o = neu; });
  if (!r) return base::fail(r.error());
  return {};
}

void betriebZustandErgaenzen(Server& s, Zustand& zustand) {
  // Only registers the function. Whoever runs it must hold s.mu, because betriebOptionsLocked
  // asserts that, and `s` has to outlive `zustand`.
  zustand.ergaenzer.push_back([&s](StateResponse& st) {
    const betriebOptions o = betriebOptionsLocked(s);
    st.reglerStop = reglerStopVon(o);
    st.haltStandard = haltStandardVon(o);
    st.lightsOnConnect = o.LightsOnConnect;
    st.simExakt = o.SimExakt;
    st.hardwareOnStart = o.HardwareOnStart;
    // Turned round from the stored form: StaendeAus false, the default, is shown as staendeAuto
    // true. The same goes for reissleineWeicheStop below.
    st.staendeAuto = !o.StaendeAus;
    st.rerouteMode = rerouteVon(o);
    st.kurzschlussVerhalten = kurzschlussVon(o);
    st.rerouteFullRebook = o.RerouteFullRebook;
    st.reissleineWeicheStop = !o.ReissleineWeicheOff;
    st.rcEichLearn = o.RcEichLearn;
  });
}

void registerBetriebRoutes(Server& s, http::ServeMux& mux) {
  // The one text route where a missing value gets `ungueltig`: {} and {"mode": null} are answered
  // with the list of modes, {"mode": 3} with `erwarte`.
  textRoute(s, mux, "/api/betrieb/kurzschluss",
            TextOption{.key = "mode",
                       .werte = {{"betroffene", "betroffene"}, {"alle", "alle"}, {"melden", "melden"}},
                       .erwarte = "erwarte {\"mode\": betroffene|alle|melden}",
                       .ungueltig = "mode: betroffene | alle | melden",
                       .fehltIstUngueltig = true,
                       .logFormat = "Betriebs-Option: Verhalten bei Kurzschluss = %s.",
                       .lesen = kurzschlussVon,
                       .setzen = [](betriebOptions& o, const std::string& v) {
                         o.KurzschlussVerhalten = v;
                       }});
  mux.handle("/api/betrieb/reroute", [&s](http::ResponseWriter& w, http::Request& r) {
    handleBetriebReroute(s, w, r);
  });
  textRoute(s, mux, "/api/betrieb/regler-stop",
            TextOption{.key = "modus",
                       .werte = {{"nothalt", "Nothalt an die gefahrene Lok"},
                                 {"fahrstufe0", "Fahrstufe 0 an die gefahrene Lok"},
                                 {"boosterAus", "Fahrstrom aus (ganze Anlage)"}},
                       .erwarte = "erwarte {\"modus\": nothalt|fahrstufe0|boosterAus}",
                       .ungueltig = "modus: nothalt | fahrstufe0 | boosterAus",
                       .fehltIstUngueltig = false,
                       .logFormat = "STOP im Fahrregler: %s.",
                       .lesen = reglerStopVon,
                       .setzen = [](betriebOptions& o, const std::string& v) { o.ReglerStop = v; }});
  textRoute(
      s, mux, "/api/betrieb/halt-standard",
      TextOption{.key = "modus",
                 .werte = {{"soft", "Züge anhalten (am nächsten Haltepunkt)"},
                           {"fast", "Züge stoppen (Fahrstufe 0)"},
                           {"nothalt", "NOTHALT"}},
                 .erwarte = "erwarte {\"modus\": soft|fast|nothalt}",
                 .ungueltig = "modus: soft | fast | nothalt (Heimfahren kann kein Einmalklick sein "
                              "— es setzt den Riegel nicht, der zweite Druck fände dann kein „hält "
                              "schon\" vor)",
                 .fehltIstUngueltig = false,
                 .logFormat = "Einmalklick auf den roten Knopf: %s.",
                 .lesen = haltStandardVon,
                 .setzen = [](betriebOptions& o, const std::string& v) { o.HaltStandard = v; }});
  // The route speaks of "stop", the record of off: {"stop": true} stores ReissleineWeicheOff =
  // false, and GET turns it back. Both functions must invert, or a value would read back reversed.
  boolRoute(
      s, mux, "/api/betrieb/reissleine-weiche", "stop",
      [](const betriebOptions& o) { return !o.ReissleineWeicheOff; },
      [](betriebOptions& o, bool an) { o.ReissleineWeicheOff = !an; },
      "Weichen-Wache: Nothalt bei belegter Grenz-Weiche EINGESCHALTET.",
      "Weichen-Wache: Nothalt AUSGESCHALTET — bei belegter Grenz-Weiche wird nur noch ins "
      "Logbuch gemeldet.");
  boolRoute(
      s, mux, "/api/betrieb/lights", "on", [](const betriebOptions& o) { return o.LightsOnConnect; },
      [](betriebOptions& o, bool an) { o.LightsOnConnect = an; },
      "Option „Licht an Loks immer an“ EINGESCHALTET — beim nächsten Verbindungsaufbau geht F0 "
      "an allen aufgestellten Loks an.",
      "Option „Licht an Loks immer an“ ausgeschaltet.");
  boolRoute(
      s, mux, "/api/betrieb/hardware-start", "on",
      [](const betriebOptions& o) { return o.HardwareOnStart; },
      [](betriebOptions& o, bool an) { o.HardwareOnStart = an; },
      "Option „Geräte beim Start verbinden“ EINGESCHALTET — nach dem nächsten Start geht die "
      "Anlage von selbst online (fahren tut deshalb nichts, das bleibt bei 🟢 ALLE GO).",
      "Option „Geräte beim Start verbinden“ ausgeschaltet — die Anlage wird wieder von Hand "
      "verbunden.");
  boolRoute(
      s, mux, "/api/betrieb/rc-eich", "learn", [](const betriebOptions& o) { return o.RcEichLearn; },
      [](betriebOptions& o, bool an) { o.RcEichLearn = an; },
      "Automatische RC-Eichung EINGESCHALTET — Bloecke duerfen aus der Fahrt invertiert werden "
      "(schreibt die Block-Einstellung).",
      "Automatische RC-Eichung AUSGESCHALTET — Gegenrichtungen werden nur noch gemeldet, nichts "
      "wird geaendert.");
  // Inverted like the reissleine-weiche route: {"auto": false} stores StaendeAus = true.
  boolRoute(
      s, mux, "/api/betrieb/staende", "auto", [](const betriebOptions& o) { return !o.StaendeAus; },
      [](betriebOptions& o, bool an) { o.StaendeAus = !an; },
      "Stände automatisch anlegen: an — höchstens alle fünf Minuten und beim Zumachen, wenn sich "
      "etwas geändert hat.",
      "Stände automatisch anlegen: aus — Stände gibt es nur noch von Hand und vor dem Zurück.");
  // The mode is fixed for a whole dry run: entering reads it once.
  boolRoute(
      s, mux, "/api/betrieb/sim-modus", "exakt", [](const betriebOptions& o) { return o.SimExakt; },
      [](betriebOptions& o, bool an) { o.SimExakt = an; },
      "Simulation: EXAKTER Modus — fehlende Geräte, Melder und Adressen werden NICHT erfunden.",
      "Simulation: VEREINFACHTER Modus — was fehlt, stellt sich die Simulation selbst.",
      [&s](http::ResponseWriter& w) {
        // Returning false lets the change through. While a simulation is active the 409 is written
        // here, and true tells boolRoute to stop before storing.
        if (!simActive(s)) return false;
        writeJSONError(w, 409, "sim_aktiv",
                       "Die Simulation läuft gerade — erst verlassen, dann den Modus umstellen.");
        return true;
      });
}

}  // namespace talvor::server
