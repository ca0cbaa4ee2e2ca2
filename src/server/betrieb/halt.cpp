/*
 * Halts trains and switches track power for the operator, before a disconnection and before the
 * program ends, and keeps the reasons why trains may not drive. A halt first ends the drive orders
 * in the follower and then sets the locomotives to step 0. Power-on goes through the same zeroing,
 * and counters of power-offs show whether someone switched off meanwhile. Station reports feed the
 * same state that the drive locks read. That state lies under the central lock, which the methods
 * ending in Locked expect to be held; the power-off counters and the quit's result have mutexes of
 * their own.
 */
#include "server/betrieb/halt.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/bus/bus.h"
#include "server/bus/endpunkte.h"
#include "server/bus/modell.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/follower/takt.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/melder/zustaende.h"
#include "server/sim/sim.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

// At carries no omit mark, unlike the other fields, so a station with nothing to report still
// shows the time of its state.
TALVOR_JSON_FIELDS(ZentraleStand, TALVOR_FIELD(Kurzschluss, "kurzschluss", json::kOmitEmpty),
                   TALVOR_FIELD(Nothalt, "nothalt", json::kOmitEmpty),
                   TALVOR_FIELD(Programmiermodus, "programmiermodus", json::kOmitEmpty),
                   TALVOR_FIELD(StromgrenzeMA, "stromgrenzeMA", json::kOmitEmpty),
                   TALVOR_FIELD(At, "at"));
// Track voltage and main current carry no omit mark: a reading of 0 is a value in its own right
// there.
TALVOR_JSON_FIELDS(ZentraleMesswerte, TALVOR_FIELD(InterfaceID, "interfaceId"),
                   TALVOR_FIELD(GleisMV, "gleisMV"),
                   TALVOR_FIELD(VersorgungMV, "versorgungMV", json::kOmitEmpty),
                   TALVOR_FIELD(HauptstromMA, "hauptstromMA"),
                   TALVOR_FIELD(ProgstromMA, "progstromMA", json::kOmitEmpty),
                   TALVOR_FIELD(TemperaturC, "temperaturC", json::kOmitEmpty),
                   TALVOR_FIELD(At, "at"));

namespace {

using namespace std::chrono_literals;

// Operator commands are small; a larger body is not read.
constexpr size_t kBefehlKoerper = 65536;
// How long the engine may take to take the stop and to answer it.
constexpr base::Duration kStoppFrist = 300ms;
// A track-power command's own limit.
constexpr base::Duration kStromFrist = 10s;
// An ended zeroing mark serves requests of its generation this long.
constexpr base::Duration kMarkeGilt = 3s;
// Measured values go to the browsers at most this often per station.
constexpr base::Duration kMesswertTakt = 1s;
// How long an own switching waits for the station's reports to confirm it.
constexpr base::Duration kEigeneSchaltungWartet = 2s;

}  // namespace

namespace halt_intern {

// The defaults already describe a successful halt, so handleAllHalt fills in just the mode and the
// counts. analogOffen is assigned only when the analog side names something still open.
struct haltAntwort {
  bool ok = true;
  bool on = true;
  std::string allHalt;
  int64_t stopped = 0;
  int64_t analog = 0;
  json::List<std::string> analogOffen{};
};
TALVOR_JSON_DECLARE(haltAntwort);
// Sent as it stands: on = false and an empty allHalt are the released state.
struct loesenAntwort {
  bool ok = true;
  bool on = false;
  std::string allHalt;
};
TALVOR_JSON_DECLARE(loesenAntwort);
// ok stays true even when stations failed, since the switching is answered as a whole; a client
// has to look into failed to learn which stations did not follow.
struct hauptAntwort {
  bool ok = true;
  bool on = false;
  json::List<std::string> switched = json::List<std::string>::makeEmpty();
  json::List<json::Map<std::string, std::string>> failed =
      json::List<json::Map<std::string, std::string>>::makeEmpty();
  int64_t genullt = 0;
};
TALVOR_JSON_DECLARE(hauptAntwort);
struct stromAntwort {
  bool ok = true;
  bool on = false;
};
TALVOR_JSON_DECLARE(stromAntwort);

TALVOR_JSON_FIELDS(haltAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(on, "on"),
                   TALVOR_FIELD(allHalt, "allHalt"), TALVOR_FIELD(stopped, "stopped"),
                   TALVOR_FIELD(analog, "analog"), TALVOR_FIELD(analogOffen, "analogOffen"));
TALVOR_JSON_FIELDS(loesenAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(on, "on"),
                   TALVOR_FIELD(allHalt, "allHalt"));
TALVOR_JSON_FIELDS(hauptAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(on, "on"),
                   TALVOR_FIELD(switched, "switched"), TALVOR_FIELD(failed, "failed"),
                   TALVOR_FIELD(genullt, "genullt"));
TALVOR_JSON_FIELDS(stromAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(on, "on"));

}  // namespace halt_intern

using namespace halt_intern;

namespace {

// The body as an object; an empty object when it does not decode (the fields that did decode
// are not recovered: the callers' defaults stand).
base::Result<json::Value::Object> befehlKoerper(http::Request& r) {
  base::Result<std::string> body = r.body(kBefehlKoerper);
  if (!body) return base::fail(body.error());
  json::Value v;
  // Valid JSON that is no object, such as [1], ends here too and counts as a command without
  // fields.
  if (!json::unmarshal(*body, v) || !v.isObject()) return json::Value::Object{};
  return v.asObject();
}

// A field set to null counts as absent, so the caller's default stands: {"on": null} sent to the
// all-halt means on. The pointer leads into `o` and is valid only as long as that object.
const json::Value* glied(const json::Value::Object& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() || it->second.isNull() ? nullptr : &it->second;
}

std::string verbunden(const std::vector<std::string>& teile, std::string_view mit) {
  std::string aus;
  for (const std::string& t : teile) {
    // The separator depends on the text gathered so far, not on the position: {"", "a"} gives "a"
    // without a leading separator.
    if (!aus.empty()) aus += mit;
    aus += t;
  }
  return aus;
}

// A list of train ids as the log lines show them: "[a b]".
std::string liste(const json::Value::Object* info, const char* key) {
  // Without info, without the key or with a value that is no array the result is "[]"; entries
  // that are no strings are skipped.
  std::vector<std::string> ids;
  if (info != nullptr)
    if (auto it = info->find(key); it != info->end() && it->second.isArray())
      for (const json::Value& v : it->second.asArray())
        if (v.isString()) ids.push_back(v.asString());
  return "[" + verbunden(ids, " ") + "]";
}

// Whether the option "masterPower" leaves the interface in the main switch.
bool hauptschalterNimmt(const project::Interface& itf) {
  const json::Value* gesetzt = itf.Options.find("masterPower");
  // An interface takes part unless told otherwise. The bool false takes it out, and so does a
  // string other than exactly "true", "1" or "yes", so "True" does too; a number, even 0, leaves
  // it in.
  if (gesetzt == nullptr) return true;
  const json::Value& v = *gesetzt;
  if (v.isBool()) return v.asBool();
  if (v.isString()) return v.asString() == "true" || v.asString() == "1" || v.asString() == "yes";
  return true;
}

bool hat(const project::Interface& itf, std::string_view cap) {
  return std::find(itf.Capabilities.begin(), itf.Capabilities.end(), cap) != itf.Capabilities.end();
}

}  // namespace

// An interface that only has boosters counts as well, although it has no locomotives to set to
// step 0; fahrstromRolle and the main switch tell the two kinds apart later.
bool interfaceKannFahrstrom(const project::Interface& itf) {
  return hat(itf, "drive") || hat(itf, "booster");
}

Betriebshalt::Betriebshalt(Server& s) : s_(s) {}

// --- Latch and generation ---

std::string Betriebshalt::allHaltModeLocked() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  return allHaltMode_;
}

bool Betriebshalt::allHaltGesetztLocked() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  return !allHaltMode_.empty();
}

// Takes the mode unchecked: handleAllHalt has by then reduced it to one of the three modes, or to
// the empty text for a release.
void Betriebshalt::allHaltSetzenLocked(std::string mode) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  allHaltMode_ = std::move(mode);
}

// Halting and releasing both raise the number, so whatever was started under an earlier one can
// tell that it is outdated. Raising and reading happen in one locked step: two halts at the same
// time after 7 get 8 and 9, and the check made for 8 then turns false.
uint64_t Betriebshalt::alleHaltGenHoch() {
  traktionLaufzeit& t = s_.lok().traktion;
  base::MutexLock lock(t.mu);
  return ++t.alleHaltGen;
}

// Gives a check that can be asked later, for as long as a halt goes on. It takes the traction
// mutex itself, so it must not be asked with that mutex held, and it keeps `this`, so this object
// must outlive it.
std::function<bool()> Betriebshalt::alleHaltGilt(uint64_t gen) {
  return [this, gen] {
    traktionLaufzeit& t = s_.lok().traktion;
    base::MutexLock lock(t.mu);
    return t.alleHaltGen == gen;
  };
}

// Latches the halt, tells the browsers, ends the drive orders and last sends step 0 to the
// locomotives. The latch comes early because the drive locks read it: a departure asked for while
// the halt is still running is then already refused.
void Betriebshalt::handleAllHalt(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  const base::Result<json::Value::Object> gelesen = befehlKoerper(r);
  if (koerperZuGross(w, gelesen)) return;
  const json::Value::Object body = gelesen.value_or(json::Value::Object{});
  // A missing or undecodable field leaves this at true, and the mode below at "soft". An empty
  // object is therefore a soft halt, so a garbled command stops trains and cannot release them.
  bool an = true;
  if (const json::Value* v = glied(body, "on"); v && v->isBool()) an = v->asBool();
  std::string art = "soft";
  if (const json::Value* v = glied(body, "mode"); v && v->isString())
    if (v->asString() == "fast" || v->asString() == "nothalt") art = v->asString();
  // The release is handled before the hardware check, so the latch can be cleared while the
  // hardware is offline. The generation goes up first: a retry still running for the old halt
  // loses its validity before the latch opens.
  if (!an) {
    alleHaltGenHoch();
    {
      base::MutexLock lock(s_.mu);
      allHaltSetzenLocked("");
    }
    s_.follower().followerBroadcastAllHalt("");
    s_.logf("ALLE HALT gelöst (gilt für alle Fenster; kein Auto-Weiterfahren).");
    return writeJSON(w, loesenAntwort{});
  }
  const bool nothalt = art == "nothalt";
  // Refused before the generation and the latch are touched, so an all-halt with the hardware
  // offline leaves no halt behind.
  if (!s_.hardware().requireHardwareOnline(w)) return;
  const uint64_t gen = alleHaltGenHoch();
  {
    base::MutexLock lock(s_.mu);
    allHaltSetzenLocked(art);
  }
  s_.follower().followerBroadcastAllHalt(art);
  // The analog side is started before the wait for the engine, so both run side by side; the
  // returned function is called later to collect its result.
  std::function<std::pair<int64_t, std::vector<std::string>>()> analogWarten;
  if (analogAlleHaltStarten) analogWarten = analogAlleHaltStarten(nothalt);
  // Locomotives that may keep rolling in a soft halt. If the engine does not answer in time the
  // set stays empty, and the zeroing below then leaves none out: a missing answer turns the soft
  // halt into a plain step 0.
  std::set<std::string> ohne;
  auto [stopp, beantwortet] =
      s_.follower().queryFollowerStopTimeout("", true, art == "soft", nothalt, kStoppFrist);
  if (beantwortet && stopp.OK) {
    const json::Value::Object* info = stopp.Info ? &*stopp.Info : nullptr;
    if (art == "soft") {
      if (info != nullptr)
        if (auto it = info->find("softKeys"); it != info->end() && it->second.isArray())
          for (const json::Value& k : it->second.asArray())
            if (k.isString()) ohne.insert(k.asString());
      s_.logf(
          "ALLE HALT (sanft): %s rollen bis zum nächsten Haltepunkt aus (Auftrag bleibt, "
          "Bremskurve regelt).",
          liste(info, "soft"));
    } else {
      s_.logf("ALLE HALT: laufende Fahr-Aufträge beendet (%s).", liste(info, "stopped"));
    }
  }
  // In a soft halt the orders live on and still bring their trains to the next stopping point, so
  // the generation of all traction is left alone there.
  if (art != "soft") s_.lok().traktionAlleGenHoch();
  const std::vector<drv::Device> geraete = s_.treiber().driveDevices();
  // The latch set above stays although the answer is an error: the drive lock does not depend on a
  // station having been found. The analog result is still awaited, so the answer does not go out
  // while that halt is running.
  if (geraete.empty()) {
    if (analogWarten) analogWarten();
    const std::string fort = s_.treiber().unerreichbarText("drive", "");
    return textAntwort(w, 400, fort.empty() ? "kein Fahrinterface gefunden" : fort);
  }
  // The check on gen ties this halt to its own command: a release or a newer halt raises the
  // number, and the check then says no.
  const haltJeZentraleErgebnis e =
      s_.lok().haltJeZentraleMit(geraete, nothalt, ohne, true, alleHaltGilt(gen), nullptr);
  const char* satz = art == "soft"   ? "Fahrstufe 0 (ohne die sanft bremsenden)"
                     : art == "fast" ? "Fahrstufe 0"
                                     : "NOTHALT (Bremsverzoegerung wirkt nicht)";
  s_.logf("ALLE HALT (%s): %d platzierte Lok(s) auf %s (gilt für alle Fenster).", art, e.anzahl,
          satz);
  haltAntwort a{.allHalt = art, .stopped = e.anzahl};
  // Collected after the digital stations, so the time they took has already counted for the analog
  // side. bestaetigt goes into its own field and is not added to stopped.
  if (analogWarten) {
    auto [bestaetigt, offen] = analogWarten();
    a.analog = bestaetigt;
    if (!offen.empty()) a.analogOffen = std::move(offen);
  }
  writeJSON(w, a);
}

// --- Halt before a disconnection ---

loslassHalt Betriebshalt::haltVorDemLoslassen(const std::vector<std::string>& ids) {
  // Halts what the given stations drive, in three steps: end the drive orders, zero the placed
  // locomotives, then zero what else is still moving there. The result names the stations that did
  // not take the halt, for the callers to keep connected or to try again.
  const auto betroffen = [&ids](const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  std::vector<drv::Device> geraete;
  // Counts the drive stations in total; if as many are affected, one stop for all trains will do.
  size_t alle = 0;
  for (drv::Device& d : s_.treiber().driveDevices()) {
    ++alle;
    if (betroffen(d.ID)) geraete.push_back(std::move(d));
  }
  loslassHalt aus;
  // Ids without a drive device, such as a pure booster, leave nothing to halt and give the empty
  // result.
  if (geraete.empty()) return aus;
  // The drive orders end first, so none sets a locomotive going again after its halt.
  const auto gestoppt = [&aus](const follower::followerDriveResult& r) {
    if (!r.Info) return;
    if (auto it = r.Info->find("stopped"); it != r.Info->end() && it->second.isArray())
      for (const json::Value& z : it->second.asArray())
        if (z.isString()) aus.gestoppt.push_back(z.asString());
  };
  // The empty train id stops every order at once, within a single time limit. When some stations
  // stay, their trains must run on, so the trains concerned are picked out and stopped one by one.
  if (geraete.size() == alle) {
    auto [r, beantwortet] =
        s_.follower().queryFollowerStopTimeout("", true, false, false, kStoppFrist);
    if (beantwortet) gestoppt(r);
  } else {
    const std::string standard = s_.lok().traktionStandard();
    std::set<std::string> zuege;
    // A locomotive without a station of its own belongs to the default one: when that station is
    // released, its trains count as well. The set makes a train with several locomotives there be
    // stopped once.
    for (const placedLocoCmd& p : s_.lok().placedLocoCmds())
      if (betroffen(p.itf.empty() ? standard : p.itf)) zuege.insert(p.zuege.begin(), p.zuege.end());
    // The limit holds per train, so five trains that go unanswered can take 1.5 s here.
    for (const std::string& zug : zuege) {
      auto [r, beantwortet] =
          s_.follower().queryFollowerStopTimeout(zug, false, false, false, kStoppFrist);
      if (beantwortet) gestoppt(r);
    }
  }
  haltJeZentraleErgebnis e = s_.lok().haltJeZentraleMit(geraete, false);
  aus.anzahl = e.anzahl;
  std::map<std::string, std::vector<std::string>> handFehl;
  // Locomotives driven by hand belong to no placed train, so they are sought at each station. A
  // station that did not answer the first halt in time is skipped, as it would only cost another
  // wait.
  for (const drv::Device& dev : geraete) {
    if (std::any_of(e.fehlZentralen.begin(), e.fehlZentralen.end(),
                    [&](const haltFehlZentrale& f) { return f.id == dev.ID && f.offen; }))
      continue;
    if (std::vector<std::string> fehl =
            s_.lok().fahrendeLoksNullen(base::Context::background(), dev);
        !fehl.empty()) {
      handFehl[dev.ID] = std::move(fehl);
      aus.handNochmal.push_back(dev);
    }
  }
  // Each station with a failed halt goes into bleiben, whatever the cause. Only locomotives that
  // failed at an answering station set wiederholung; a station that gave no timely answer gets a
  // sentence but no such mark.
  for (const haltFehlZentrale& f : e.fehlZentralen) {
    aus.bleiben.insert(f.id);
    std::vector<std::string> namen;
    // The name shown falls back to the train id when the trimmed name is empty.
    for (const std::string& z : f.zuege) {
      std::string n(base::trimSpace(s_.follower().trainNameOf(z)));
      namen.push_back(n.empty() ? z : n);
    }
    if (f.offen) {
      aus.teile.push_back(
          base::sprintf("%s hat auf den Halt nicht rechtzeitig geantwortet", f.name));
    } else {
      aus.teile.push_back(base::sprintf("%s an %s", verbunden(namen, ", "), f.name));
      aus.wiederholung = true;
    }
  }
  // Hand-driven failures do not set wiederholung: their stations are in handNochmal, and
  // beendenHaltAbwarten repeats them itself.
  for (const auto& [id, loks] : handFehl) {
    aus.bleiben.insert(id);
    aus.teile.push_back(
        base::sprintf("%s an %s", verbunden(loks, ", "), s_.lok().traktionZentraleName(id)));
  }
  return aus;
}

// Runs the halt and turns its failures into one sentence for the operator. An empty satz means
// that all parts of the halt arrived; otherwise bleiben holds the stations the caller is to leave
// connected. The sentence goes into the logbook only in case of failure.
trennHalt Betriebshalt::haltVorDemTrennen(const std::vector<std::string>& ids) {
  loslassHalt h = haltVorDemLoslassen(ids);
  s_.logf("Vor dem Trennen: %d platzierte Lok(s) auf Fahrstufe 0.", h.anzahl);
  // An order ended by the switch-off gives its route back as the operator's release does
  // (what lies under the train stays held): nobody drives it on from there.
  for (const std::string& zug : h.gestoppt) {
    follower::followerReleaseMsg m;
    m.Train = zug;
    m.Bediener = true;
    if (s_.follower().queryFollowerReleaseMsg(std::move(m))) {
      std::string name(base::trimSpace(s_.follower().trainNameOf(zug)));
      s_.logf("Vor dem Trennen: die Fahrstraße von %s ist freigegeben — sein Fahrauftrag endete "
              "mit dem Ausschalten.",
              name.empty() ? zug : name);
    }
  }
  trennHalt aus{.bleiben = std::move(h.bleiben), .satz = {}};
  if (h.teile.empty()) return aus;
  aus.satz = base::sprintf(
      "Halt nicht angekommen: %s — diese Zentrale bleibt verbunden. Zug dort anhalten (Stopp an "
      "der Zentrale oder ALLE HALT), dann erneut trennen.",
      verbunden(h.teile, "; "));
  s_.logbuch().logbuchAppendServer("geraet", "Sirdal", aus.satz, 3);
  return aus;
}

// A second attempt of the halt may come this long after the first: the all-halt's retry pause
// and room for its commands.
constexpr base::Duration kBeendenWiederholung = kHaltWiederholPause + 800ms;

// How long the quit waits for the stations to report step 0 of what it halted.
constexpr base::Duration kBeendenEchoFrist = 2s;

namespace {

// A locomotive of a halt as messages name it: its name, else "Lok" and its address, at its station.
std::string haltName(const placedLocoCmd& p, const std::string& station) {
  const std::string name(base::trimSpace(p.name));
  return base::sprintf("%s an %s", name.empty() ? base::sprintf("Lok %d", p.addr) : name, station);
}

}  // namespace

// Lists the locomotives a halt at these stations concerns, with their display names already made,
// so the later echo check needs just station and address. Ids that are no drive device are passed
// over.
std::vector<Betriebshalt::haltZiel> Betriebshalt::haltZieleVon(const std::vector<std::string>& ids) {
  std::vector<haltZiel> ziele;
  for (const drv::Device& dev : s_.treiber().driveDevices()) {
    if (std::find(ids.begin(), ids.end(), dev.ID) == ids.end()) continue;
    const std::string station = s_.lok().traktionZentraleName(dev.ID);
    for (const placedLocoCmd& p : s_.lok().haltZiele(dev))
      ziele.push_back({dev.ID, p.addr, haltName(p, station)});
  }
  return ziele;
}

// Asks the echoes at once and then every 50 ms, for up to 2 s, and returns the names still not
// reported at step 0. Each round goes through all targets again, so a locomotive that moves again
// after its first echo is back on the list. With no targets it returns without waiting.
std::vector<std::string> Betriebshalt::unbestaetigteHalte(const std::vector<haltZiel>& ziele) {
  const auto offen = [&] {
    std::vector<std::string> namen;
    for (const haltZiel& z : ziele)
      if (!s_.lok().echo.steht(z.itf, z.adresse)) namen.push_back(z.name);
    return namen;
  };
  const base::Time ende = s_.clock().now().add(kBeendenEchoFrist);
  std::vector<std::string> namen = offen();
  while (!namen.empty() && s_.clock().now().before(ende)) {
    s_.clock().sleep(50ms);
    namen = offen();
  }
  return namen;
}

// Does the halt once and keeps its result. The mutex stays held for the whole time, so a second
// caller waits for the first and gets the same answer instead of halting again. With the hardware
// offline the empty result is kept in the same way.
beendenHalt Betriebshalt::haltVorDemBeenden() {
  base::MutexLock lock(beendenMu_);
  if (beenden_) return *beenden_;
  beendenHalt aus;
  if (s_.hardware().hardwareIsOnline()) {
    // Only the ids are copied under the central lock; it has to be free again before the halt,
    // which takes time and calls into parts that lock for themselves.
    std::vector<std::string> ids;
    {
      base::MutexLock zentral(s_.mu);
      for (const project::Interface& itf : s_.project.Interfaces)
        if (itf.Enabled) ids.push_back(itf.ID);
    }
    // Fixed before the halt begins, so the list reflects what stood to be halted and not what is
    // left afterwards.
    std::vector<haltZiel> ziele = haltZieleVon(ids);
    loslassHalt h = haltVorDemLoslassen(ids);
    // A station named in the sentence below is not asked again for its echo.
    std::erase_if(ziele, [&](const haltZiel& z) { return h.bleiben.contains(z.itf); });
    aus.womoeglich = unbestaetigteHalte(ziele);
    // Of 5 targets with 1 at a station that failed, 4 are asked for their echo; if 1 of them stays
    // silent, 3 count as halted. Locomotives of lost stations join womoeglich only after this, so
    // they do not lower the number.
    aus.anzahl = static_cast<int64_t>(ziele.size() - aus.womoeglich.size());
    // A station lost while the layout is on takes no halt: what it last had moving may run on.
    std::vector<drv::Device> verloren;
    {
      base::MutexLock zentral(s_.mu);
      const std::map<std::string, InterfaceRuntime>& st = s_.treiber().statusesLocked();
      for (const project::Interface& itf : s_.project.Interfaces) {
        // Lost means a known status that is offline with "error". A station without a status, or
        // offline for some other reason, is not counted as lost.
        if (!itf.Enabled || !hat(itf, "drive")) continue;
        auto it = st.find(itf.ID);
        if (it != st.end() && !it->second.Online && it->second.Status == "error")
          verloren.push_back(deviceFromInterface(itf));
      }
    }
    // No command can reach these stations, so the last echo decides: a locomotive last reported at
    // step 0 is left out of the warning.
    for (const drv::Device& dev : verloren) {
      const std::string station = s_.lok().traktionZentraleName(dev.ID);
      for (const placedLocoCmd& p : s_.lok().haltZiele(dev))
        if (!s_.lok().echo.steht(dev.ID, p.addr)) aus.womoeglich.push_back(haltName(p, station));
    }
    s_.logf("Vor dem Beenden: %d Lok(s) auf Fahrstufe 0.", aus.anzahl);
    // Set only when something is worth a second try. Otherwise the time stays zero, and
    // beendenHaltAbwarten returns at once.
    if (h.wiederholung || !h.handNochmal.empty())
      beendenWiederholBis_ = s_.clock().now().add(kBeendenWiederholung);
    beendenHandNochmal_ = std::move(h.handNochmal);
    if (!h.teile.empty()) {
      // The closing words depend on whether a second attempt will follow. They ask
      // beendenHandNochmal_, because the list in `h` has already been moved away.
      aus.satz = base::sprintf(
          "Halt vor dem Beenden nicht angekommen: %s — %s; kommt er nicht an, fährt der Zug ohne "
          "Steuerung weiter. Dort an der Zentrale anhalten (Stopp) oder den Fahrstrom abschalten.",
          verbunden(h.teile, "; "),
          h.wiederholung || !beendenHandNochmal_.empty()
              ? "der Sirdal versucht es vor dem Ende noch einmal"
              : "die Zentrale wird trotzdem verlassen");
    }
    // Joined to the first sentence with a space when there is one: a halt that did not arrive and
    // one without an echo are different failures, and both can occur in one quit.
    if (!aus.womoeglich.empty()) {
      aus.satz += base::sprintf(
          "%sHalt vor dem Beenden nicht bestätigt: %s — die Zentrale hat Fahrstufe 0 nicht "
          "zurückgemeldet, die Lok fährt womöglich weiter. Dort an der Zentrale anhalten (Stopp) "
          "oder den Fahrstrom abschalten.",
          aus.satz.empty() ? "" : " ", verbunden(aus.womoeglich, ", "));
    }
    if (!aus.satz.empty()) {
      s_.logf("%s", aus.satz);
      s_.logbuch().logbuchAppendServer("geraet", "Sirdal", aus.satz, 3);
    }
  }
  beenden_ = aus;
  return aus;
}

// Gives the second attempt its time before the program ends. Time that has passed since the halt
// is taken off the sleep, and a deadline already behind causes none. The halt of the placed
// locomotives has its own retry; only the hand-driven ones are sent again here.
void Betriebshalt::beendenHaltAbwarten() {
  base::MutexLock lock(beendenMu_);
  if (beendenWiederholBis_.isZero()) return;
  const base::Duration rest = beendenWiederholBis_.sub(s_.clock().now());
  if (rest > base::Duration::zero()) s_.clock().sleep(rest);
  // Back to zero, so a further call neither waits nor repeats the commands.
  beendenWiederholBis_ = base::Time{};
  for (const drv::Device& dev : beendenHandNochmal_) {
    const std::vector<std::string> fehl =
        s_.lok().fahrendeLoksNullen(base::Context::background(), dev);
    const std::string station = s_.lok().traktionZentraleName(dev.ID);
    if (fehl.empty()) {
      s_.logf("Vor dem Beenden: die von Hand gefahrenen Loks an %s stehen im zweiten Versuch.",
              station);
      continue;
    }
    const std::string text = base::sprintf(
        "%s an %s: Halt vor dem Beenden auch im zweiten Versuch nicht angekommen — der Zug fährt "
        "ohne Steuerung weiter",
        verbunden(fehl, ", "), station);
    s_.logf("🛑 %s", text);
    s_.logbuch().logbuchAppendServer("geraet", station, text, 3);
  }
  beendenHandNochmal_.clear();
}

// --- Power-off generations and zeroing before power-on ---

void Betriebshalt::ausGenHoch(const std::vector<std::string>& ids) {
  // A counter per station that only goes up. A power-on compares it before and after its zeroing
  // to notice a switch-off in between, even one that has since been followed by a switch-on.
  base::MutexLock lock(einschalten.mu);
  for (const std::string& id : ids) ++einschalten.ausGen[id];
}

// Returns a copy, taken at one moment; it must be fetched at the start of a request, before the
// first thing that can wait.
std::map<std::string, uint64_t> Betriebshalt::ausGenStand() {
  base::MutexLock lock(einschalten.mu);
  return einschalten.ausGen;
}

// Returns the stations switched off since the copy was taken; a missing counter stands for 0. With
// {A: 2} then and {A: 3, B: 1} now, A and B are both returned, while a C that is in neither is
// not. Sorting first lets unique drop ids that were passed twice.
std::vector<std::string> Betriebshalt::ausSeit(const std::map<std::string, uint64_t>& stand,
                                               const std::vector<std::string>& ids) {
  std::vector<std::string> aus;
  {
    base::MutexLock lock(einschalten.mu);
    for (const std::string& id : ids) {
      auto a = stand.find(id);
      auto j = einschalten.ausGen.find(id);
      if ((a == stand.end() ? 0 : a->second) != (j == einschalten.ausGen.end() ? 0 : j->second))
        aus.push_back(id);
    }
  }
  std::sort(aus.begin(), aus.end());
  aus.erase(std::unique(aus.begin(), aus.end()), aus.end());
  return aus;
}

// Sets the placed locomotives to step 0 while the power is still off. The report is finished
// before the shared book is marked as reported, and the mark is set even when no report function
// was given.
haltJeZentraleErgebnis Betriebshalt::einschaltenNullen(const std::vector<drv::Device>& geraete,
                                                       const nullenBericht& bericht) {
  auto buch = std::make_shared<wiederholBuch>();
  haltJeZentraleErgebnis e = s_.lok().haltJeZentraleMit(geraete, false, {}, false, {}, buch);
  if (bericht) bericht(e.anzahl, e.fehlgeschlagen, e.offen);
  buch->gemeldet();
  return e;
}

// Hands the text back so that log, logbook and the answer to the browser can carry the same words.
std::string Betriebshalt::einschaltWarnen(const std::string& name, const std::string& text) {
  s_.logf("%s", text);
  s_.logbuch().logbuchAppendServer("strom", name, text, 2);
  return text;
}

// Gives the number of zeroed locomotives and whether the switch-on may go on. With false the 409
// answer is already written, so the caller must not write another. Locomotives that could not be
// zeroed cause warnings but do not stop the switch-on; a power-off in the meantime does.
std::pair<int64_t, bool> Betriebshalt::hauptschalterVorEinschalten(
    http::ResponseWriter& w, const std::map<std::string, std::string>& namen,
    const std::vector<drv::Device>& geraete, const std::map<std::string, uint64_t>& stand) {
  int64_t genullt = 0;
  if (!geraete.empty()) {
    einschaltenNullen(geraete, [&](int64_t anzahl, const std::vector<std::string>& fehl,
                                   const std::vector<std::string>& offen) {
      // With 6 locomotives addressed and 2 failed, 4 are reported as zeroed.
      genullt = anzahl - static_cast<int64_t>(fehl.size());
      if (!offen.empty())
        einschaltWarnen(
            "Sirdal",
            base::sprintf("Hauptschalter EIN: zuvor %d aufgestellte Lok(s) auf Fahrstufe 0; %s vor "
                          "dem Einschalten nicht erreicht — dort kann eine Lok mit der Fahrstufe "
                          "aus dem Lokstapel der Zentrale wieder losfahren, der Halt läuft weiter.",
                          genullt, verbunden(offen, ", ")));
      if (!fehl.empty())
        einschaltWarnen(
            "Sirdal",
            base::sprintf("Hauptschalter EIN: zuvor %d aufgestellte Lok(s) auf Fahrstufe 0; %d "
                          "Lok(s) nicht auf 0 gekommen (%s) — sie können mit der Fahrstufe aus dem "
                          "Lokstapel der Zentrale wieder losfahren, der Halt wird noch einmal "
                          "versucht.",
                          genullt, fehl.size(), verbunden(fehl, ", ")));
      if (offen.empty() && fehl.empty())
        s_.logf(
            "Hauptschalter EIN: zuvor %d aufgestellte Lok(s) auf Fahrstufe 0 — sonst führen "
            "sie mit der Fahrstufe aus dem Lokstapel der Zentrale wieder los.",
            genullt);
    });
  }
  // Takes in all targets of the switch, including boosters without a drive part, which the zeroing
  // left out. One station switched off meanwhile is enough to leave every target off.
  std::vector<std::string> ids;
  for (const auto& [id, _] : namen) ids.push_back(id);
  const std::vector<std::string> weg = ausSeit(stand, ids);
  if (weg.empty()) return {genullt, true};
  std::vector<std::string> wer;
  for (const std::string& id : weg) wer.push_back(namen.at(id));
  std::sort(wer.begin(), wer.end());
  const std::string text = einschaltWarnen(
      "Sirdal", base::sprintf("Hauptschalter nicht eingeschaltet: während die Loks auf Fahrstufe 0 "
                              "gingen, wurde an %s der Fahrstrom abgeschaltet.",
                              verbunden(wer, ", ")));
  textAntwort(w, 409, text);
  return {genullt, false};
}

namespace {

// The report of a one-station zeroing, with the road's own opening words.
Betriebshalt::nullenBericht einStationBericht(Betriebshalt& b, Server& s, const std::string& name,
                                              const std::string& anfang) {
  // Copies the name and the opening words, but refers to `b` and `s`, so these must outlive the
  // function. One message is chosen per report: an unreached station comes before single failed
  // locomotives, and those before the plain success line.
  return [&b, &s, name, anfang](int64_t anzahl, const std::vector<std::string>& fehl,
                                const std::vector<std::string>& offen) {
    const int64_t genullt = anzahl - static_cast<int64_t>(fehl.size());
    if (!offen.empty()) {
      b.einschaltWarnen(
          name, base::sprintf("%s an %s: die Zentrale vor dem Einschalten nicht erreicht — eine "
                              "aufgestellte Lok kann mit der Fahrstufe aus dem Lokstapel wieder "
                              "losfahren, der Halt läuft weiter.",
                              anfang, name));
    } else if (!fehl.empty()) {
      b.einschaltWarnen(
          name, base::sprintf("%s an %s: zuvor %d aufgestellte Lok(s) auf Fahrstufe 0; %d Lok(s) "
                              "nicht auf 0 gekommen (%s) — sie können mit der Fahrstufe aus dem "
                              "Lokstapel wieder losfahren, der Halt wird noch einmal versucht.",
                              anfang, name, genullt, fehl.size(), verbunden(fehl, ", ")));
    } else {
      s.logf(
          "%s an %s: zuvor %d aufgestellte Lok(s) auf Fahrstufe 0 — sonst führen sie mit der "
          "Fahrstufe aus dem Lokstapel der Zentrale wieder los.",
          anfang, name, anzahl);
    }
  };
}

}  // namespace

// Zeroes the one station's locomotives and then looks for a power-off since `stand`. With false
// the refusal has already been answered.
bool Betriebshalt::goVorEinschalten(http::ResponseWriter& w,
                                    const std::map<std::string, uint64_t>& stand,
                                    const drv::Device& dev) {
  const std::string name = s_.hardware().zentraleName(dev);
  einschaltenNullen({dev}, einStationBericht(*this, s_, name, "Fahrstrom EIN"));
  if (ausSeit(stand, {dev.ID}).empty()) return true;
  const std::string text = einschaltWarnen(
      name, base::sprintf("Fahrstrom an %s nicht eingeschaltet: während die Loks auf Fahrstufe 0 "
                          "gingen, wurde der Fahrstrom abgeschaltet.",
                          name));
  textAntwort(w, 409, text);
  return false;
}

// Finds the zeroing that this request can share, or starts a new mark; the bool tells the caller
// to do the zeroing itself. The current generation is returned too, for the caller to compare with
// the mark's.
std::tuple<std::shared_ptr<kanalMarke>, bool, uint64_t> Betriebshalt::kanalMarkeNehmen(
    const std::string& id) {
  const base::Time jetzt = s_.clock().now();
  base::MutexLock lock(einschalten.mu);
  const uint64_t gen = einschalten.ausGen.contains(id) ? einschalten.ausGen[id] : 0;
  std::shared_ptr<kanalMarke>& m = einschalten.marke[id];
  // A running mark is shared whatever its generation, so two zeroings do not run at once for one
  // station. A finished one serves for less than 3 s, and only if no power-off came after it was
  // taken.
  if (m && (m->ende.isZero() || (m->gen == gen && jetzt.sub(m->ende) < kMarkeGilt)))
    return {m, false, gen};
  m = std::make_shared<kanalMarke>();
  m->gen = gen;
  return {m, true, gen};
}

// The end time is set before the channel closes, so a request woken by it already finds the mark
// finished and does not take it for a running one.
void Betriebshalt::kanalMarkeFertig(const std::shared_ptr<kanalMarke>& m) {
  {
    base::MutexLock lock(einschalten.mu);
    m->ende = s_.clock().now();
  }
  m->fertig.close();
}

// Lets several booster outputs switched on in quick succession share one zeroing: the first
// request does it, the others wait for its mark. With false the 409 answer has been written.
bool Betriebshalt::kanalNullenGeteilt(http::ResponseWriter& w,
                                      const std::map<std::string, uint64_t>& stand,
                                      const drv::Device& dev, const std::string& name) {
  for (;;) {
    auto [m, neu, gen] = kanalMarkeNehmen(dev.ID);
    if (neu) {
      einschaltenNullen({dev}, einStationBericht(*this, s_, name, "Erster Booster EIN"));
      kanalMarkeFertig(m);
    } else {
      (void)m->fertig.recv();
    }
    if (!ausSeit(stand, {dev.ID}).empty()) {
      const std::string text = einschaltWarnen(
          name, base::sprintf("Booster an %s nicht eingeschaltet: während die Loks auf Fahrstufe "
                              "0 gingen, wurde der Fahrstrom abgeschaltet.",
                              name));
      textAntwort(w, 409, text);
      return false;
    }
    // The shared mark may be older than a power-off this request already knew of. With the mark at
    // 4 and the request at 5 the zeroing came too early; the next round finds the mark ended with
    // the wrong generation and takes a new one.
    if (gen == m->gen) return true;
  }
}

// Decides whether switching on a booster output needs the zeroing first, and runs it if so. True
// without zeroing is the answer when no output goes on, when the module is unknown or has no
// booster, when no main track is fed, and when the main track already has power.
bool Betriebshalt::kanalVorEinschalten(
    http::ResponseWriter& w, const std::string& itf, int64_t addr, int64_t a, int64_t b,
    const std::map<std::string, uint64_t>& stand) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  if (a == 0 && b == 0) return true;
  std::optional<drv::Device> dev;
  std::string name;
  {
    base::MutexLock lock(s_.mu);
    const project::Interface* gefunden = nullptr;
    for (const project::Interface& i : s_.project.Interfaces)
      if (i.ID == itf) {
        gefunden = &i;
        break;
      }
    std::shared_ptr<const sirdal::dravobus::State> st = s_.bus().busStateLocked(itf);
    const sirdal::dravobus::Module* modul = nullptr;
    if (st)
      for (const sirdal::dravobus::Module& m : st->Modules)
        if (m.Address == addr) {
          modul = &m;
          break;
        }
    if (!gefunden || !modul || !modul->Booster) return true;
    // Only the value 1 counts as switching on. Output A is taken as main track in each case,
    // output B only where the module type says so.
    const bool schaltetHauptgleis = a == 1 || (b == 1 && bus::speistHauptgleis(modul->Type, true));
    // Recorded off by the station while no booster reading says on.
    const std::map<std::string, bool>& flaggen = stromFlaggenLocked();
    auto fi = flaggen.find(itf);
    const std::optional<bool> gemessen = s_.bus().modell.boosterPowerFor(itf, s_.clock().now());
    // The station's flag alone does not decide: a booster measured as on outweighs a flag that
    // says off. With no flag at all the track does not count as recorded off.
    const bool aus = fi != flaggen.end() && !fi->second && !(gemessen && *gemessen);
    if (!schaltetHauptgleis || (bus::hauptgleisEin(*st) && !aus)) return true;
    // Copied out while the lock is held, as gefunden points into the project and must not be used
    // once the lock is gone.
    dev = deviceFromInterface(*gefunden);
    name = anzeigename(*gefunden);
  }
  return kanalNullenGeteilt(w, stand, *dev, name);
}

// --- Main switch and one station's track power ---

std::pair<bool, std::string> Betriebshalt::zielSchalten(const ziel& z, bool an) {
  // A target whose bus state shows at least one booster is switched output by output; the rest
  // goes through the driver's track-power command. The pair is success and error text.
  if (z.bus && std::any_of(z.bus->Modules.begin(), z.bus->Modules.end(),
                           [](const sirdal::dravobus::Module& m) { return m.Booster.has_value(); }))
    return busZielSchalten(z, an);
  const drv::Device dev = deviceFromInterface(z.itf);
  std::shared_ptr<drv::TrackPowerController> ctl =
      drv::MatchTrackPower(s_.treiber().registry().get(), dev);
  if (!ctl) return {false, "kann den Fahrstrom nicht schalten"};
  // The main switch starts this apart from the browser's request, so the command needs a limit of
  // its own. Without one, a silent station would keep the whole answer waiting.
  base::WithCancel frist = base::withTimeout(base::Context::background(), kStromFrist, s_.clock());
  base::Result<void> r = stromSchalten(*ctl, frist.ctx, dev, an);
  frist.cancel();
  if (!r) return {false, r.error().message()};
  // The flag changes only after the station has accepted the command; a failed one leaves the
  // recorded state as it was.
  s_.weichen().injectTrackPower(z.itf.ID, an);
  return {true, ""};
}

std::pair<bool, std::string> Betriebshalt::busZielSchalten(const ziel& z, bool an) {
  if (simActive(s_)) {
    // Off is recorded before the outputs are switched, on only from the state that comes back.
    // While the switching runs, the track thus counts as dead rather than as powered.
    if (!an) s_.weichen().injectTrackPower(z.itf.ID, false);
    base::Result<sirdal::dravobus::State> st = simBoosterAlleSchalten(s_, z.itf.ID, an);
    if (!st) return {false, st.error().message()};
    s_.weichen().injectTrackPower(z.itf.ID, boosterKanalEin(*st));
    return {true, ""};
  }
  std::shared_ptr<const sirdal::dravobus::Client> client =
      s_.bus().busClientFor(deviceFromInterface(z.itf));
  if (!client) return {false, "kein Bus-Client"};
  if (!an) s_.weichen().injectTrackPower(z.itf.ID, false);
  const sirdal::dravobus::Endpoint ep{
      .Host = z.itf.Host, .Port = static_cast<int>(z.itf.Port), .Transport = z.itf.Transport};
  for (const sirdal::dravobus::Module& m : z.bus->Modules) {
    if (!m.Booster) continue;
    // Output B of the large boosters and the Prograv is no main track: it stays off.
    const bool b = an && bus::speistHauptgleis(m.Type, true);
    // The first module that fails ends the loop, and the modules after it get no command. When
    // switching off, the flag has by then been set to off, so boosterStandNachziehen is called for
    // the station before the error is returned.
    base::Result<void> r =
        client->SetBoosterChannels(ep, {.Address = m.Address, .ChannelA = an, .ChannelB = b});
    if (!r) {
      if (!an) boosterStandNachziehen(s_, *client, z.itf);
      return {false, r.error().message()};
    }
  }
  // The published state is const and may be in use elsewhere, so a copy is refreshed and put in
  // its place. If the refresh fails, the copy is still published, with the error noted in it.
  sirdal::dravobus::State kopie = *z.bus;
  if (base::Result<void> r = client->RefreshBoosters(ep, &kopie); !r)
    kopie.Error = r.error().message();
  auto neu = std::make_shared<const sirdal::dravobus::State>(std::move(kopie));
  {
    base::MutexLock lock(s_.mu);
    s_.bus().busStateSetzenLocked(z.itf.ID, neu);
  }
  // Taken from the state read back and not from `an`.
  s_.weichen().injectTrackPower(z.itf.ID, boosterKanalEin(*neu));
  return {true, ""};
}

// Sends the command and, if it succeeds, notes the wanted state for 2 s. applyZentraleStatus uses
// the note to drop reports that still describe the time before the command. The time starts after
// the command has returned, so a slow station does not use it up.
base::Result<void> Betriebshalt::stromSchalten(drv::TrackPowerController& ctl,
                                               const base::Context& ctx, const drv::Device& dev,
                                               bool an) {
  base::Result<void> r = ctl.SetTrackPower(ctx, dev, an);
  if (!r) return r;
  const base::Time bis = s_.clock().now().add(kEigeneSchaltungWartet);
  base::MutexLock lock(s_.mu);
  eigeneSchaltung_[dev.ID] = eigeneSchaltung{.an = an, .bis = bis};
  return r;
}

// Switches all participating stations, side by side, and answers with those that followed and
// those that failed. Before an on, the locomotives are zeroed, and a power-off in the meantime
// ends the request with nothing switched.
void Betriebshalt::handleMasterPower(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  // Taken before anything that can wait, the reading of the body included: a power-off after this
  // point is noticed, while one before a later copy would be missed.
  const std::map<std::string, uint64_t> stand = ausGenStand();
  if (!s_.hardware().requireHardwareOnline(w)) return;
  const base::Result<json::Value::Object> gelesen = befehlKoerper(r);
  if (koerperZuGross(w, gelesen)) return;
  const json::Value::Object body = gelesen.value_or(json::Value::Object{});
  // Without a usable "on" the command means off, the opposite of the all-halt's default; both
  // defaults lead to standing trains.
  bool an = false;
  if (const json::Value* v = glied(body, "on"); v && v->isBool()) an = v->asBool();
  std::vector<ziel> ziele;
  std::map<std::string, std::string> namen;
  std::vector<drv::Device> geraete;
  {
    // The interfaces are copied into the targets, since the project may change once the lock is
    // released and the switching goes on well after that.
    base::MutexLock lock(s_.mu);
    const auto& status = s_.treiber().statusesLocked();
    for (const project::Interface& itf : s_.project.Interfaces) {
      auto st = status.find(itf.ID);
      if (!itf.Enabled || st == status.end() || !st->second.Online) continue;
      if (!interfaceKannFahrstrom(itf) || !hauptschalterNimmt(itf)) continue;
      ziele.push_back({itf, anzeigename(itf)});
      namen[itf.ID] = ziele.back().name;
      // Boosters without a drive part are switched but not zeroed, as they carry no locomotive
      // commands.
      if (hat(itf, "drive")) geraete.push_back(deviceFromInterface(itf));
    }
  }
  hauptAntwort a{.on = an};
  if (an) {
    auto [genullt, weiter] = hauptschalterVorEinschalten(w, namen, geraete, stand);
    if (!weiter) return;
    a.genullt = genullt;
  } else {
    std::vector<std::string> ids;
    for (const ziel& z : ziele) ids.push_back(z.itf.ID);
    // Raised before the first command goes out, so a power-on that is just zeroing its locomotives
    // notices this switch-off even if the stations are slow to follow.
    ausGenHoch(ids);
  }
  {
    base::MutexLock lock(s_.mu);
    // Fetched only now, because the zeroing may have taken a while and the bus state can have been
    // replaced since the targets were gathered.
    for (ziel& z : ziele) z.bus = s_.bus().busStateLocked(z.itf.ID);
  }
  struct fertig {
    std::string id;
    std::string name;
    bool geschaltet = false;
    std::string fehler;
  };
  // There is room for one result per target and each task gives exactly one, so no task finds the
  // channel full: with 3 targets, 3 places.
  auto fertige = base::Chan<fertig>::make(ziele.size());
  {
    base::TaskGroup aufgaben;
    // One task per station, so a station that uses up its time limit does not delay the others.
    // The target is copied into the task.
    for (const ziel& z : ziele)
      aufgaben.go([this, z, an, fertige](base::Context) {
        auto [geschaltet, fehler] = zielSchalten(z, an);
        fertige.offer(fertig{z.itf.ID, z.name, geschaltet, std::move(fehler)},
                      base::Offer::reportFull);
      });
    // Results arrive in the order the stations finish, so the lists in the answer do not follow
    // the order of the project.
    for (size_t i = 0; i < ziele.size(); ++i) {
      std::optional<fertig> f = fertige.recv();
      if (!f) break;
      if (f->geschaltet) {
        a.switched.push_back(f->id);
        continue;
      }
      a.failed.push_back({{"id", f->id}, {"name", f->name}, {"err", f->fehler}});
    }
  }
  s_.weichen().accessoryNachfunken();
  // A failed switch-off goes into the logbook with 3 instead of 2: the track is then still live
  // although the operator wanted it dead.
  for (const auto& f : a.failed) {
    const std::string& name = f.at("name");
    const std::string& err = f.at("err");
    if (an) {
      s_.logf("Hauptschalter EIN: %s nicht eingeschaltet — %s", name, err);
      s_.logbuch().logbuchAppendServer("strom", name,
                                       "Hauptschalter EIN: nicht eingeschaltet — " + err, 2);
    } else {
      s_.logf("Hauptschalter AUS (Not-AUS): %s NICHT abgeschaltet — %s", name, err);
      s_.logbuch().logbuchAppendServer("strom", name, "Not-AUS: NICHT abgeschaltet — " + err, 3);
    }
  }
  s_.logf(an ? "Hauptschalter EIN: %d Fahr-Zentrale(n)."
             : "Hauptschalter AUS (Not-AUS): %d "
               "Fahr-Zentrale(n).",
          a.switched.size());
  writeJSON(w, a);
}

// The role under which the device is looked up. "booster" is given only to an interface that has
// boosters and no drive part; an interface with both, an unknown id and an empty one all count as
// "drive".
std::string Betriebshalt::fahrstromRolle(const std::string& id) {
  if (id.empty()) return "drive";
  base::MutexLock lock(s_.mu);
  for (const project::Interface& itf : s_.project.Interfaces)
    if (itf.ID == id) return hat(itf, "booster") && !hat(itf, "drive") ? "booster" : "drive";
  return "drive";
}

// Switches a single station. Unlike the main switch it refuses a body that does not decode, but a
// body without "on" still means off.
void Betriebshalt::handleTrackPower(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  // Taken first, as in handleMasterPower, so that no power-off during the request goes unnoticed.
  const std::map<std::string, uint64_t> stand = ausGenStand();
  if (!s_.hardware().requireHardwareOnline(w)) return;
  struct anfrage {
    std::string interfaceId;
    bool on = false;
  };
  anfrage a;
  {
    base::Result<std::string> body = r.body(kBefehlKoerper);
    if (koerperZuGross(w, body)) return;
    if (!body) return textAntwort(w, 400, body.error().message());
    json::Value v;
    base::Result<void> dekodiert = json::unmarshal(*body, v);
    if (!dekodiert) return textAntwort(w, 400, dekodiert.error().message());
    if (v.isObject()) {
      if (const json::Value* id = glied(v.asObject(), "interfaceId"); id && id->isString())
        a.interfaceId = id->asString();
      if (const json::Value* on = glied(v.asObject(), "on"); on && on->isBool())
        a.on = on->asBool();
    }
  }
  const std::string rolle = fahrstromRolle(a.interfaceId);
  std::optional<drv::Device> dev =
      s_.treiber().resolveDevice(w, rolle, a.interfaceId, "kein Fahrinterface gefunden");
  if (!dev) return;
  std::shared_ptr<drv::TrackPowerController> ctl =
      drv::MatchTrackPower(s_.treiber().registry().get(), *dev);
  if (!ctl) return textAntwort(w, 400, "Dieses Interface kann den Fahrstrom nicht schalten");
  // An on has to pass the zeroing first; an off raises the counter before its command, so a
  // power-on running at the same time gives way to it.
  if (a.on) {
    if (!goVorEinschalten(w, stand, *dev)) return;
  } else {
    ausGenHoch({dev->ID});
  }
  // Runs under the request's own context and not under the 10 s limit that the main switch sets.
  if (base::Result<void> res = stromSchalten(*ctl, r.context(), *dev, a.on); !res) {
    s_.logf("Fahrstrom schalten fehlgeschlagen: %v", res.error());
    return textAntwort(w, 504, res.error().message());
  }
  s_.weichen().injectTrackPower(dev->ID, a.on);
  s_.logf("Fahrstrom %s (manuell geschaltet).", a.on ? "EIN" : "AUS");
  writeJSON(w, stromAntwort{.on = a.on});
}

// --- Drive locks ---

std::map<std::string, bool>& Betriebshalt::stromFlaggenLocked() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  return s_.weichen().trackPower;
}

// Drops the last state and the time of the last sent measurement, so the station's next report is
// stored with a fresh time and its values go out at once. The power flag and the power-off counter
// are not touched.
void Betriebshalt::zentraleVergessenLocked(const std::string& itf)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  zentralenStand_.erase(itf);
  zentraleGefunkt_.erase(itf);
}

// The first reason found is the answer, and an empty text means no layout-wide lock. The
// operator's own halt comes first, then trouble at an enabled station, then missing power. A
// disabled station is passed over, so its last stored state cannot lock the layout.
std::string Betriebshalt::fahrSperreAlleLocked() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  if (allHaltMode_ == "nothalt")
    return "NOTHALT ist aktiv — erst den Nothalt aufheben, dann losfahren";
  if (!allHaltMode_.empty()) return "STOP ist aktiv — erst STOP aufheben, dann losfahren";
  for (const project::Interface& itf : s_.project.Interfaces) {
    if (!itf.Enabled) continue;
    auto it = zentralenStand_.find(itf.ID);
    if (it == zentralenStand_.end()) continue;
    if (it->second.Nothalt)
      return base::sprintf("Nothalt an der Zentrale %s — erst dort aufheben, dann losfahren",
                           s_.hardware().zentraleNameLocked(itf.ID));
    if (it->second.Kurzschluss)
      return base::sprintf("Kurzschluss an der Zentrale %s — kein Fahrstrom",
                           s_.hardware().zentraleNameLocked(itf.ID));
  }
  // The tick's power answer: fresh booster readings first, then the stations' flags.
  const tickNachbarn& t = s_.follower().takt;
  if (t.trackPowerKnownOffLocked && t.trackPowerKnownOffLocked())
    return "Kein Fahrstrom — die Booster sind aus. Erst den Fahrstrom einschalten, dann losfahren";
  return "";
}

// Follows the block's detectors to their modules and from there to the booster output that feeds
// them. Whatever is unknown on this way, be it the module, the feed or the output's state, is
// skipped: a block is called dead only on a reported state.
std::string Betriebshalt::blockStromlosGrundLocked(
    const follower::FahrKarte& karte, const std::string& block) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  if (boosterFeeds.empty() || block.empty()) return "";
  auto bi = karte.find(block);
  if (bi == karte.end()) return "";
  std::string erster;
  for (const follower::FollowerMelder& m : bi->second.Melders) {
    const std::optional<int64_t> modul = moduleOfMelderAddr(m.Addr);
    if (!modul) continue;
    auto fi = boosterFeeds.find(m.Itf + "|" + std::to_string(*modul));
    if (fi == boosterFeeds.end()) continue;
    const follower::FollowerBoosterFeed& f = fi->second;
    if (!boosterChannelStateFor) continue;
    const std::optional<int64_t> zustand = boosterChannelStateFor(f.Itf, f.Addr, f.Channel);
    if (!zustand) continue;
    // One output that is on clears the whole block, even after another was found off: with A off
    // and B on the answer is empty. Otherwise the first dead output supplies the reason.
    if (*zustand == 1) return "";
    if (erster.empty()) {
      std::string kanal = f.Channel;
      // toupper takes no negative values, so the character goes through unsigned char first.
      std::transform(kanal.begin(), kanal.end(), kanal.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      erster = base::sprintf("Booster %d Kanal %s %s (%s auf dem Weg)", f.Addr, kanal,
                             *zustand == 2 ? "meldet Kurzschluss" : "ist aus",
                             blockLabelLocked(s_, block));
    }
  }
  return erster;
}

fahrSperreStand Betriebshalt::fahrSperreLocked(const follower::FahrKarte& karte)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  // Both parts are built under one hold of the lock, so they describe the same moment.
  return {.alle = fahrSperreAlleLocked(), .bloecke = fahrSperreBloeckeLocked(karte)};
}

std::map<std::string, std::string> Betriebshalt::fahrSperreBloeckeLocked(
    const follower::FahrKarte& karte) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  std::map<std::string, std::string> bloecke;
  // Without known feeds no block can get a reason, so the walk over the map is spared. Blocks
  // without a reason are left out, so an id missing from the result is not locked.
  if (boosterFeeds.empty()) return bloecke;
  for (const auto& [id, _] : karte)
    if (std::string g = blockStromlosGrundLocked(karte, id); !g.empty())
      bloecke.emplace(id, std::move(g));
  return bloecke;
}

// Takes the central lock itself; with the lock already held, fahrSperreLocked is the one to call.
fahrSperreStand Betriebshalt::fahrSperreJetzt(const follower::FahrKarte& karte) {
  base::MutexLock lock(s_.mu);
  return fahrSperreLocked(karte);
}

// Gives a single reason for a route: a layout-wide lock first, then the first dead block in the
// order of `bloecke`. An empty text lets the train go.
std::string Betriebshalt::fahrSperreWegLocked(const follower::FahrKarte& karte,
                                              const std::vector<std::string>& bloecke)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  if (std::string alle = fahrSperreAlleLocked(); !alle.empty()) return alle;
  for (const std::string& b : bloecke)
    if (std::string g = blockStromlosGrundLocked(karte, b); !g.empty()) return g;
  return "";
}

std::string Betriebshalt::fahrSperreWeg(const follower::FahrKarte& karte,
                                        const std::vector<std::string>& bloecke) {
  base::MutexLock lock(s_.mu);
  return fahrSperreWegLocked(karte, bloecke);
}

// --- Status reports ---

void Betriebshalt::applyZentraleStatus(const std::string& itf, const drv::ZentraleStatus& st) {
  if (itf.empty()) return;
  const base::Time jetzt = s_.clock().now();
  ZentraleStand neu{.Kurzschluss = st.Kurzschluss,
                    .Nothalt = st.Nothalt,
                    .Programmiermodus = st.Programmiermodus,
                    .StromgrenzeMA = st.StromgrenzeMA,
                    .At = base::formatClock(jetzt.local())};
  bool geaendert = false, stromGeaendert = false, stromWeg = false, bekannt = false;
  bool messen = false;
  std::string name;
  {
    base::MutexLock lock(s_.mu);
    // A report still queued when an own command switched the station is older than the state
    // that command set; the station's answer to the command comes after it.
    if (auto ei = eigeneSchaltung_.find(itf);
        ei != eigeneSchaltung_.end() && !st.FahrstromUnbekannt) {
      // A report that agrees with the command, or one that comes after the 2 s, ends the wait.
      // After an own switch-on, a report of off within that time is dropped whole, unless it tells
      // of a short circuit or an emergency stop, which must get through at once.
      if (st.FahrstromAn == ei->second.an || !jetzt.before(ei->second.bis)) {
        eigeneSchaltung_.erase(ei);
      } else if (!st.Kurzschluss && !st.Nothalt) {
        return;
      }
    }
    ZentraleStand alt;
    if (auto it = zentralenStand_.find(itf); it != zentralenStand_.end()) alt = it->second;
    std::map<std::string, bool>& flags = stromFlaggenLocked();
    auto fi = flags.find(itf);
    bekannt = fi != flags.end();
    const bool warAn = bekannt && fi->second;
    // An unknown power state is no change. The first known one is, even when it says off, because
    // nothing was recorded before it.
    stromGeaendert = !st.FahrstromUnbekannt && (!bekannt || fi->second != st.FahrstromAn);
    geaendert = stromGeaendert || alt.Kurzschluss != neu.Kurzschluss ||
                alt.Nothalt != neu.Nothalt || alt.Programmiermodus != neu.Programmiermodus ||
                alt.StromgrenzeMA != neu.StromgrenzeMA;
    // An unchanged report keeps the earlier time, so At tells since when the state has held and
    // not when the last report came.
    if (!geaendert && !alt.At.empty()) neu.At = alt.At;
    zentralenStand_[itf] = neu;
    // Only a step from known on to known off counts; a first report of off is no loss of power.
    stromWeg = warAn && !st.FahrstromUnbekannt && !st.FahrstromAn;
    if (!st.FahrstromUnbekannt) {
      flags[itf] = st.FahrstromAn;
      s_.bus().stationStromLocked(itf, st.FahrstromAn);
    }
    if (st.MitMesswerten) {
      auto gi = zentraleGefunkt_.find(itf);
      // The first values go out at once, further ones when a full second has passed; values in
      // between are dropped, not kept for later.
      if (gi == zentraleGefunkt_.end() || jetzt.sub(gi->second) >= kMesswertTakt) {
        zentraleGefunkt_[itf] = jetzt;
        messen = true;
      }
    }
    name = s_.hardware().zentraleNameLocked(itf);
  }
  // A power loss reported by the station counts like an operator's switch-off, so a power-on that
  // is just zeroing locomotives there is given up. It waits until here because the counters have a
  // mutex of their own.
  if (stromWeg) ausGenHoch({itf});
  if (messen && zentraleMesswerteSenden)
    zentraleMesswerteSenden(itf, ZentraleMesswerte{.InterfaceID = itf,
                                                   .GleisMV = st.GleisMV,
                                                   .VersorgungMV = st.VersorgungMV,
                                                   .HauptstromMA = st.HauptstromMA,
                                                   .ProgstromMA = st.ProgstromMA,
                                                   .TemperaturC = st.TemperaturC,
                                                   .At = base::formatClock(jetzt.local())});
  if (!geaendert) return;
  // The first report about a station sets the flag without a logbook entry, as nothing is known to
  // have changed. With a short circuit and an emergency stop in one report, the short circuit
  // names the cause.
  if (bekannt && stromGeaendert) {
    if (st.FahrstromAn) {
      s_.logbuch().logbuchAppendServer("strom", name, "Fahrstrom EIN — von der Zentrale gemeldet.",
                                       1);
    } else if (st.Kurzschluss) {
      s_.logbuch().logbuchAppendServer("strom", name,
                                       "KURZSCHLUSS am Gleis — die Zentrale hat den Fahrstrom "
                                       "abgeschaltet. Die virtuelle Fahrt hält mit an.",
                                       3);
    } else if (st.Nothalt) {
      s_.logbuch().logbuchAppendServer("strom", name, "Nothalt an der Zentrale — alle Loks stehen.",
                                       2);
    } else {
      s_.logbuch().logbuchAppendServer("strom", name, "Fahrstrom AUS — von der Zentrale gemeldet.",
                                       2);
    }
    s_.logf("Fahrstrom %s: an=%s kurzschluss=%s nothalt=%s (von der Zentrale gemeldet).", name,
            st.FahrstromAn ? "true" : "false", st.Kurzschluss ? "true" : "false",
            st.Nothalt ? "true" : "false");
  }
  // Reached for each change, such as a new current limit, and not just when the power has
  // switched.
  s_.weichen().accessoryNachfunken();
  if (stromGeaendert) simWeltStromNachfuehren(s_);
}

json::Map<std::string, json::Raw> Betriebshalt::zentralenStandLocked()
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  json::Map<std::string, json::Raw> aus;
  // A state that cannot be turned into JSON is left out, so the other stations still show.
  for (const auto& [id, st] : zentralenStand_)
    if (base::Result<std::string> t = json::marshal(st)) aus[id] = json::Raw(*t);
  return aus;
}

}  // namespace talvor::server
