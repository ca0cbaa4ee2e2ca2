/*
 * Sets many turnouts in one run and condenses the outcome into one log line plus detail sentences.
 * neuerStellLauf turns the plan into a list of items, laufen groups them by command station and
 * starts zentrale once per group, and stellErgebnis collects the counts and reasons that
 * stellBericht finally writes. Wait and check functions hand back an abort reason as text, with an
 * empty string meaning "go on", so each step in zentrale can end its share with that text. The
 * bookkeeping in stellLaufStand outlives a single run: it keeps a run key from starting twice,
 * holds one lock per station and remembers which stations were already warned about.
 */
#include "server/weichen/stelllauf.h"

#include <algorithm>
#include <exception>
#include <set>

#include "base/format.h"
#include "base/select.h"
#include "base/strings.h"
#include "base/task_group.h"
#include "base/text_trim.h"
#include "gleisgeometrie/graph.h"
#include "gleisgeometrie/plan.h"
#include "server/fahrstrasse/namen.h"
#include "server/fahrstrasse/weichenbefehle.h"
#include "server/fahrstrasse/welt.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"
#include "server/melder/melder.h"
#include "server/projekt/lauf.h"
#include "server/treiber/treiber.h"
#include "server/weichen/umstellen.h"
#include "server/weichen/umstellfrage.h"
#include "server/weichen/weichen.h"
#include "sirdal/driver/device.h"

namespace talvor::server {

namespace {

constexpr base::Duration kMelderNochmal = std::chrono::milliseconds(500);
// Runs from the start of laufen, once for the whole run and not per turnout. Time spent waiting
// for a station's run lock counts against it too.
constexpr base::Duration kMelderFrist = std::chrono::seconds(8);
// Upper bound of one sleep in warteBis, and so roughly the delay until an abort is noticed while
// waiting.
constexpr base::Duration kWarteSchritt = std::chrono::milliseconds(100);
constexpr base::Duration kWarteAufSchritt = std::chrono::milliseconds(500);
// Pause after a command when the switching-time bookkeeping gives no time for the turnout.
constexpr base::Duration kDrosselSonst = std::chrono::milliseconds(250);
constexpr base::Duration kSchaltFrist = std::chrono::seconds(5);
constexpr int kFehlerInFolge = 3;

// Short reason and sentence pattern of a skip code; "fahrstrasse" and "zugkoerper" differ by
// whether a train is named.
struct sprungZeile {
  std::string kurz;
  std::string muster;
};

// A code without a row here falls through to the last line and reads as a switching fault.
// stellSchwere looks for that word, so a new skip code without its own row would also raise the
// report to severity 2.
sprungZeile sprungZeileFuer(const std::string& code, const std::string& zug) {
  if (code == "belegt") return {"belegt gemeldet", "{weiche}: ihr Melder meldet belegt"};
  if (code == "melderOhneBild")
    return {"Melder ohne Auskunft",
            "{weiche}: ihr Melder hat noch keine Auskunft gegeben — nicht gestellt"};
  if (code == "fahrstrasse")
    return zug.empty()
               ? sprungZeile{"gebuchte Fahrstraße", "{weiche}: in einer gebuchten Fahrstraße"}
               : sprungZeile{"Fahrstraße von " + zug, "{weiche}: in der Fahrstraße von {zug}"};
  if (code == "zugkoerper")
    return zug.empty() ? sprungZeile{"unter einem Zug", "{weiche}: liegt unter einem Zug"}
                       : sprungZeile{"unter Zug " + zug, "{weiche}: liegt unter Zug {zug}"};
  if (code == "zugUnbekannt")
    return {"Zug ohne bekannte Länge/Richtung daneben",
            "{weiche}: daneben steht {zug} ohne bekannte Länge oder Richtung — nicht gestellt"};
  if (code == "festgelegt") return {"festgelegt", "{weiche}: auf eine andere Lage festgelegt"};
  if (code == "ohneBefehl")
    return {"Lage ohne Adresse", "{weiche}: dieser Lage ist keine Adresse zugeordnet"};
  if (code == "aspektDoppelt")
    return {"Aspekt doppelt", "{weiche}: diese Lage trägt denselben Aspekt wie eine andere Lage"};
  if (code == "ohneZentrale")
    return {"keine eindeutige Zentrale",
            "{weiche}: hat eine Adresse, aber keine eindeutige Zentrale — nicht gestellt"};
  if (code == "gleisstrom")
    return {"Gleisstrom aus", "{weiche}: Gleisstrom der Zentrale aus — nicht gestellt"};
  if (code == "keineAuskunft")
    return {"keine Auskunft", "{weiche}: die Fahrsteuerung hat nicht geantwortet"};
  return {"Schaltfehler", "{weiche}: Schaltfehler — {fehler}"};
}

std::string wireKey(const std::string& itf, int64_t addr, const std::string& proto) {
  return base::sprintf("%s|%d|%s", itf, addr, proto);
}

// Address 0 is a valid address; a negative one means the position has none.
bool hatZentrale(const follower::FollowerVia& v) { return !v.Itf.empty() && v.Addr >= 0; }

}  // namespace

std::string verbindenLaufKey(const std::string& itf) { return "verbinden:" + itf; }

// --- Bookkeeping ---

bool stellLaufStand::beginnen(const std::string& key, base::Duration abstand, base::Time now) {
  // Test and mark happen under one lock, so two callers cannot both get true for the same key.
  // Whoever gets true has to call ende, otherwise the key stays blocked.
  base::MutexLock lock(mu_);
  if (auto it = laeuft_.find(key); it != laeuft_.end() && it->second) return false;
  // The gap counts from the last end without an abort. With a gap of 10 s and an end at second
  // 100, a start at 105 is refused and one at 110 goes through.
  if (abstand > base::Duration::zero())
    if (auto f = fertig_.find(key); f != fertig_.end() && now.sub(f->second) < abstand)
      return false;
  laeuft_[key] = true;
  return true;
}

bool stellLaufStand::laeuft(const std::string& key) const {
  base::MutexLock lock(mu_);
  auto it = laeuft_.find(key);
  return it != laeuft_.end() && it->second;
}

void stellLaufStand::ende(const std::string& key, bool ohneAbbruch, base::Time now) {
  base::MutexLock lock(mu_);
  laeuft_.erase(key);
  // An aborted run leaves the earlier finish time as it was, so it may be repeated without waiting
  // for the gap.
  if (ohneAbbruch) fertig_[key] = now;
}

base::Mutex& stellLaufStand::reihe(const std::string& itf) {
  base::MutexLock lock(mu_);
  std::unique_ptr<base::Mutex>& m = reihen_[itf];
  // The mutex sits behind a pointer so that its address does not depend on where the map keeps the
  // entry; the caller uses the reference after mu_ has been released. The empty station name gets
  // a lock of its own like any other.
  if (!m) m = std::make_unique<base::Mutex>("stellReihe", kRangStellReihe);
  return *m;
}

bool stellLaufStand::stromMerken(const std::string& itf, bool unbekannt) {
  base::MutexLock lock(mu_);
  const bool vorher = stromUnbekannt_.count(itf) > 0;
  if (unbekannt)
    stromUnbekannt_[itf] = true;
  else
    stromUnbekannt_.erase(itf);
  // True only on the change from known to unknown, which gives one warning per spell: unknown,
  // unknown, known, unknown yields true, false, false, true.
  return unbekannt && !vorher;
}

void stellLaufStand::stromVergessen(const std::string& itf) {
  base::MutexLock lock(mu_);
  stromUnbekannt_.erase(itf);
}

// --- Result ---

void stellErgebnis::kurzDazu(const std::string& k) {
  // Keeps the order of first appearance, which is the order the reasons have in the report line.
  if (std::find(kurz.begin(), kurz.end(), k) == kurz.end()) kurz.push_back(k);
}

void stellErgebnis::ueberspringen(const std::function<std::string(const std::string&)>& zugName,
                                  const std::string& weiche, const std::string& code,
                                  const std::string& zug, const std::string& fehler) {
  ++uebersprungen;
  std::string name;
  // "*" stands for no particular train and is treated like an empty id, so the wording without a
  // train name is chosen. A real id whose name is unknown is shown as the id itself.
  if (!zug.empty() && zug != "*") {
    name = zugName ? zugName(zug) : std::string();
    if (name.empty()) name = zug;
  }
  const sprungZeile z = sprungZeileFuer(code, name);
  kurzDazu(z.kurz);
  // This pattern has no variant without a train, so the gap is filled with a question mark.
  const std::string zugText = name.empty() && code == "zugUnbekannt" ? "?" : name;
  mehr.push_back(
      satz::S(z.muster, "weiche", weiche, "zug", zugText, "fehler", base::trimSpace(fehler)));
}

void stellErgebnis::ueberspringenSperre(
    const std::function<std::string(const std::string&)>& zugName, const std::string& weiche,
    const weicheSperre& sp, const fahrstrasse::kontaktAnzeigeText& kontakt) {
  // Builds its sentence directly because the table pattern has no place for contact and station.
  // It therefore has to raise the counter and add the short reason itself, with the same short
  // text as the table row so that both merge into one.
  if (sp.Art == "belegt" && !kontakt.zentralen.empty()) {
    ++uebersprungen;
    kurzDazu("belegt gemeldet");
    mehr.push_back(satz::S("{weiche}: ihr Melder meldet belegt (Kontakt {kontakt} an {zentrale})",
                           "weiche", weiche, "kontakt", kontakt.anzeige, "zentrale",
                           kontakt.zentralen));
    return;
  }
  ueberspringen(zugName, weiche, sp.Art, sp.Zug, "");
}

void stellErgebnis::dazu(const stellErgebnis& t) {
  gestellt += t.gestellt;
  uebersprungen += t.uebersprungen;
  nichtMehr += t.nichtMehr;
  // The first abort in merge order is the one reported; later ones still show in nichtMehr.
  if (abbruch.empty()) abbruch = t.abbruch;
  for (const std::string& k : t.kurz) kurzDazu(k);
  mehr.insert(mehr.end(), t.mehr.begin(), t.mehr.end());
}

std::string stellZeile(bool verbinden, const std::string& modus, int64_t signale,
                       const stellErgebnis& e) {
  std::string titel = "Grundstellung";
  if (verbinden)
    titel = std::string("Weichen beim Verbinden (") +
            (modus == "grund" ? "Grundstellung" : "letzte Lage") + ")";
  // An aborted run names neither the short reasons nor the signals. A complete one reads, for
  // example, "Grundstellung: 3 gestellt, 1 übersprungen (belegt gemeldet)."
  if (!e.abbruch.empty())
    return base::sprintf(
        "%s abgebrochen — %s: %d gestellt, %d übersprungen, %d nicht mehr gestellt.", titel,
        e.abbruch, e.gestellt, e.uebersprungen, e.nichtMehr);
  std::string z =
      base::sprintf("%s: %d gestellt, %d übersprungen", titel, e.gestellt, e.uebersprungen);
  if (!e.kurz.empty()) z += " (" + base::join(e.kurz, "; ") + ")";
  if (!verbinden) return z + ".";
  return base::sprintf("%s; %d Signale wie im Gleisbild.", z, signale);
}

int stellSchwere(const stellErgebnis& e) {
  if (!e.abbruch.empty()) return 2;
  // Recognises a fault by the short text from sprungZeileFuer, so changing that wording there
  // changes the severity here.
  return base::join(e.kurz, "|").find("Schaltfehler") != std::string::npos ? 2 : 1;
}

base::Error stellNeinFehler(stellNein n) {
  // Copied out first because n is moved into the detail within the same call.
  std::string satz = n.satz;
  // The run reads the refusal; everyone else sees "nicht umgestellt".
  return base::Error::withDetail(std::move(satz), std::move(n), &kNichtUmgestellt);
}

std::optional<stellNein> stellNeinIn(const base::Error& e) {
  if (const stellNein* n = e.as<stellNein>()) return *n;
  return std::nullopt;
}

// --- Queue model ---

base::Time pvModell::platzAb(base::Time now) const {
  // A limit of 0 or less means no limit. Otherwise the open costs are added up and taken off again
  // in order of completion until the sum is below the limit. Example: limit 10, three commands of
  // cost 4 ending at seconds 1, 2 and 3; 12 is too much, after the first end 8 remain, so the
  // answer is second 1.
  if (max <= 0) return {};
  struct offen {
    base::Time ende;
    int64_t kosten;
  };
  std::vector<offen> liste;
  int64_t summe = 0;
  for (size_t i = 0; i < befehle.size() && i < gerechnet.size(); ++i) {
    const pvBefehl& b = befehle[i];
    // Commands that are done, cost nothing or have reached their end time take up no room.
    if (b.fertig || b.kosten == 0 || !gerechnet[i].liegt.after(now)) continue;
    liste.push_back({gerechnet[i].liegt, b.kosten});
    summe += b.kosten;
  }
  if (summe < max) return {};
  std::stable_sort(liste.begin(), liste.end(),
                   [](const offen& a, const offen& b) { return a.ende.before(b.ende); });
  for (const offen& o : liste) {
    summe -= o.kosten;
    if (summe < max) return o.ende;
  }
  return {};
}

// --- Track power, abort ---

std::pair<bool, bool> Weichen::stellGleisstromUrteil(std::string_view itfRoh) {
  // First value: power is known to be off. Second value: nothing is known about it. Both false
  // means there is no objection, which also covers an empty or unlisted station.
  const std::string itf(itfRoh);
  if (itf.empty()) return {false, false};
  base::MutexLock lock(s_.mu);
  const project::Interface* gefunden = nullptr;
  for (const project::Interface& i : s_.project.Interfaces)
    if (i.ID == itf) gefunden = &i;
  // For this kind of device track power is not judged at all, so it neither causes skips nor the
  // warning about an unknown state.
  if (!gefunden || gefunden->DeviceID == sirdal::driver::kProduktPravik) return {false, false};
  // What the boosters report takes precedence; the station's own flag counts only when they have
  // no entry for it.
  if (nachbarn.boosterPowerLocked) {
    const std::map<std::string, bool> b = nachbarn.boosterPowerLocked(s_.clock().now());
    if (auto it = b.find(itf); it != b.end()) return {!it->second, false};
  }
  if (auto it = trackPower.find(itf); it != trackPower.end()) return {!it->second, false};
  return {false, true};
}

// The turnout part guards the names with the same central lock, which the analysis cannot
// equate through the part's own server reference; checked at run time instead.
std::string zentraleNameLocked(Server& s, const std::string& itf) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s.mu.assertHeld();
  return s.weichen().anzeigeNameLocked(itf);
}

std::string stellAbbruchStumm(Server& s, const std::string& itf) {
  base::MutexLock lock(s.mu);
  return base::sprintf("Zentrale %s antwortet nicht", zentraleNameLocked(s, itf));
}

bool stellZentralePv(Server& s, const std::string& itf, bool sim) {
  // In a dry run such a station is paced like the others, by switching time and not by its queue.
  if (itf.empty() || sim) return false;
  base::MutexLock lock(s.mu);
  for (const project::Interface& i : s.project.Interfaces)
    if (i.ID == itf) return i.DeviceID == sirdal::driver::kProduktPravik;
  return false;
}

// The room the device's queue model leaves; without a model there is room now.
base::Time pvPlatzAb(Server& s, const std::string& itf, base::Time now) {
  stellBuch& b = s.weichen().stellzeit;
  base::MutexLock lock(b.mu);
  auto it = b.pv.find(itf);
  if (it == b.pv.end()) return {};
  stellmodell::pvModell& m = it->second;
  // Costs and end times belong together by index, so both lists are read under the same lock and
  // after this call.
  const std::vector<stellmodell::pvSpaet>& zeiten = m.ausscheiden(now);
  pvModell sicht{.max = m.max, .befehle = {}, .gerechnet = {}};
  for (size_t i = 0; i < m.bef.size() && i < zeiten.size(); ++i) {
    sicht.befehle.push_back({.kosten = m.bef[i].kosten, .fertig = m.bef[i].fertig});
    sicht.gerechnet.push_back({.liegt = zeiten[i].liegt});
  }
  return sicht.platzAb(now);
}

void stellStromUnbekanntMelden(Server& s, const std::string& itf) {
  const bool unbekannt = s.weichen().stellGleisstromUrteil(itf).second;
  // Must run for a known state as well, since that clears the memory and lets a later unknown
  // state be reported again.
  if (!s.weichen().stellLaeufe.stromMerken(itf, unbekannt)) return;
  std::string name;
  {
    base::MutexLock lock(s.mu);
    name = zentraleNameLocked(s, itf);
  }
  s.logf(
      "Stell-Lauf an %s: Gleisstrom unbekannt — falls die Zentrale auf STOP steht, kommen "
      "die Befehle womöglich nicht an",
      name);
}

// The turnout part's power flags are guarded by the same central lock, which the analysis cannot
// equate through its own server reference; checked at run time instead.
namespace {
bool stromBekanntLocked(Server& s, const std::string& itf) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s.mu.assertHeld();
  if (s.weichen().trackPower.count(itf)) return true;
  if (s.weichen().nachbarn.boosterPowerLocked)
    return s.weichen().nachbarn.boosterPowerLocked(s.clock().now()).count(itf) > 0;
  return false;
}
}  // namespace

void stellStromVergessenLocked(Server& s, const std::string& itf) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s.mu.assertHeld();
  // Forgets the earlier warning only when the state is known at this moment; while it is still
  // unknown, the warning is not repeated.
  if (stromBekanntLocked(s, itf)) s.weichen().stellLaeufe.stromVergessen(itf);
}

void stellStromAlleVergessenLocked(Server& s) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s.mu.assertHeld();
  for (const auto& [itf, an] : s.weichen().trackPower) s.weichen().stellLaeufe.stromVergessen(itf);
  if (s.weichen().nachbarn.boosterPowerLocked)
    for (const auto& [itf, an] : s.weichen().nachbarn.boosterPowerLocked(s.clock().now()))
      s.weichen().stellLaeufe.stromVergessen(itf);
}

// --- Making a run ---

std::vector<gleisgeometrie::StellWeiche> stellWeichenAusPlan(Server& s, const json::Value& model) {
  namespace gg = gleisgeometrie;
  // An absent set and an empty one lead to the same result, an empty map.
  const std::optional<std::set<std::string>> erweitert = s.weichen().karteErweitert();
  gg::MelderZentralen zentralen;
  {
    base::MutexLock lock(s.mu);
    zentralen = melderZentralenAus(&s.project);
  }
  // Reading the plan and building the graph happens without the central lock, on copies. A plan
  // that cannot be read is logged and gives an empty list, so the caller gets a run without
  // turnouts instead of an exception.
  try {
    gg::Plan plan = gg::PlanLesen(model, gg::StandardParameter());
    gg::graph g(plan);
    std::map<std::string, bool> erw;
    if (erweitert)
      for (const std::string& id : *erweitert) erw[id] = true;
    g.ErweitertSetzen(std::move(erw));
    g.MelderZentralenSetzen(std::move(zentralen));
    return g.StellWeichen();
  } catch (const std::exception& ex) {
    s.logf("Stell-Lauf: Weichen aus dem Plan nicht zu lesen — %s", ex.what());
  } catch (...) {
    s.logf("Stell-Lauf: Weichen aus dem Plan nicht zu lesen — %s", "unbekannter Fehler");
  }
  return {};
}

std::pair<std::shared_ptr<stellLauf>, int64_t> neuerStellLauf(Server& s, bool verbinden,
                                                              const std::string& modus,
                                                              const std::string& filter) {
  auto lauf = std::make_shared<stellLauf>(s);
  lauf->gleich = s.weichen().lageGleichFn();
  lauf->verbinden = verbinden;
  lauf->modus = modus;
  lauf->schalten = [&s](const base::Context& ctx, const follower::FollowerVia& via) {
    return switchTurnoutVia(s, ctx, via);
  };
  // Holds a plain pointer because a shared one stored inside the run itself would keep it alive
  // forever. The context is read at each call, so one assigned after this point is still
  // respected.
  lauf->schlafen = [&s, l = lauf.get()](base::Duration d) { s.clock().sleepCtx(l->ctx, d); };
  // Taken before the model is copied: if the project number changes after this line, abbruch ends
  // the run, and the old plan is not carried on in a new project.
  lauf->welt = s.projektLauf().projektNummer();
  json::Value model;
  {
    base::MutexLock lock(s.mu);
    lauf->sim = s.simOn;
    model = s.project.TrackPlan.Model;
  }
  if (s.follower().simPlanFuerTrockenbetrieb) s.follower().simPlanFuerTrockenbetrieb(model);
  int64_t hand = 0;
  for (const gleisgeometrie::StellWeiche& w : stellWeichenAusPlan(s, model)) {
    // Guarantees that an item has at least one position; ziel, laufen and zentrale rely on it when
    // they take the first one.
    if (w.Lagen.empty()) continue;
    stellPosten p;
    p.id = w.ID;
    p.grund = w.Grund;
    const gleisgeometrie::ViaEintrag& erste = w.Lagen.front();
    // Key and rohItf come from the entry as it stands in the plan. The filter, ohneZentrale and
    // the grouping go by the positions after weicheMitZentrale.
    p.key = wireKey(erste.Itf, erste.Addr, erste.Proto);
    p.rohItf = erste.Itf;
    for (const gleisgeometrie::ViaEintrag& l : w.Lagen)
      p.lagen.push_back(followerViaAus(s.weichen().weicheMitZentrale(l)));
    const follower::FollowerVia& null = p.lagen.front();
    // A station's run holds only its own wired turnouts; hand and spring ones never go.
    if (!filter.empty() && (null.Itf != filter || null.Addr < 0)) continue;
    // Comes after the filter, so the count covers just the hand and spring turnouts that pass it.
    if (null.Hand || null.Spring) {
      ++hand;
      continue;
    }
    // A turnout with an address but no station stays in the run so that it appears in the report
    // as skipped.
    p.ohneZentrale = null.Addr >= 0 && null.Itf.empty();
    lauf->posten.push_back(std::move(p));
  }
  return {std::move(lauf), hand};
}

// --- The run ---

std::string stellLauf::zugName(const std::string& id) { return s_.follower().trainNameOf(id); }

std::string stellLauf::abbruch(const std::string& itf) {
  // Goes from the whole installation down to the single station. The context and the project
  // number are checked before the central lock is taken.
  if (ctx.err()) return "Anlage ausgeschaltet";
  if (s_.projektLauf().projektNummer() != welt) return "Anlage gewechselt";
  base::MutexLock lock(s_.mu);
  if (s_.simOn != sim) return "Anlage gewechselt";
  if (!s_.hardwareOnline) return "Anlage ausgeschaltet";
  // The group without a station can be ended only by the reasons above.
  if (itf.empty()) return "";
  const std::map<std::string, InterfaceRuntime>& st = s_.treiber().statusesLocked();
  auto it = st.find(itf);
  if (it == st.end() || !it->second.Online)
    return base::sprintf("Zentrale %s offline", zentraleNameLocked(s_, itf));
  return "";
}

std::string stellLauf::warteBis(const std::function<base::Time()>& zeit, const std::string& itf) {
  for (;;) {
    // Asked anew on each pass because the time can move, as it does with the queue model. A time
    // 250 ms ahead that stays put gives sleeps of 100, 100 and 50 ms. When the time is zero or
    // reached, the wait ends without an abort check.
    const base::Time t = zeit();
    const base::Time now = s_.clock().now();
    if (t.isZero() || !t.after(now)) return "";
    if (std::string a = abbruch(itf); !a.empty()) return a;
    schlafen(std::min(t.sub(now), kWarteSchritt));
  }
}

std::string stellLauf::warteAuf(const std::function<bool()>& bedingung, const std::string& itf,
                                base::Time frist) {
  for (;;) {
    // Checked before abort and deadline, so a condition met at the last moment still counts. A
    // missed deadline comes back as text just like an abort reason.
    if (bedingung()) return "";
    if (std::string a = abbruch(itf); !a.empty()) return a;
    if (!s_.clock().now().before(frist)) return "Frist vorbei";
    schlafen(kWarteAufSchritt);
  }
}

std::string stellLauf::drosselZentrale(const std::string& itf, bool letzter,
                                       const follower::FollowerVia& via) {
  const base::Time now = s_.clock().now();
  // Stands before the early return so that the last turnout is recorded too, although nothing has
  // to wait for it.
  if (verbinden) s_.weichen().stellzeitZentraleFolge(via.ID, via.Pos, lageVorher{}, {}, now);
  if (letzter) return "";
  base::Time ab = s_.weichen().stellzeit.weichenLiegenAb({via.ID}, now);
  if (ab.isZero()) ab = now.add(kDrosselSonst);
  return warteBis([ab] { return ab; }, itf);
}

std::pair<int64_t, bool> stellLauf::ziel(const stellPosten& p) {
  // Callers use the result as an index into p.lagen without another check, so grund has to be a
  // valid position. A stored position is accepted only within range: with two positions, a stored
  // 2 falls back to grund and is reported as unknown.
  if (modus != "letzte") return {p.grund, false};
  base::MutexLock lock(s_.mu);
  auto it = s_.project.TurnoutPos.find(p.id);
  if (it != s_.project.TurnoutPos.end() && it->second >= 0 &&
      it->second < static_cast<int64_t>(p.lagen.size()))
    return {it->second, false};
  return {p.grund, true};
}

std::string stellLauf::pruefen(const follower::FollowerVia& via) const {
  // Being fixed is decided first. "liegtFest" means the turnout already has the wanted position,
  // and zentrale passes over it without counting it; the other codes become skips. Empty means it
  // may be switched.
  if (via.Fest) {
    const bool gleichLage = gleich ? gleich(via.ID, *via.Fest, via.Pos) : *via.Fest == via.Pos;
    return gleichLage ? "liegtFest" : "festgelegt";
  }
  if (!via.OhneBefehl) return "";
  return via.AspektDoppelt ? "aspektDoppelt" : "ohneBefehl";
}

std::vector<follower::FollowerVia> stellLauf::umlaufZiele(
    const std::vector<const stellPosten*>& items) {
  // Applies beforehand those tests of zentrale that need no answer from the engine. zentrale works
  // out the target again later, because the stored position may have changed by then.
  std::vector<follower::FollowerVia> aus;
  for (const stellPosten* p : items) {
    if (p->ohneZentrale || !hatZentrale(p->lagen.front())) continue;
    const auto [z, unbekannt] = ziel(*p);
    const follower::FollowerVia& v = p->lagen[static_cast<size_t>(z)];
    if (pruefen(v).empty()) aus.push_back(v);
  }
  return aus;
}

stellErgebnis stellLauf::laufen() {
  // Set before the tasks start; they just read it.
  melderBis = s_.clock().now().add(kMelderFrist);
  std::vector<std::string> reihenfolge;
  std::map<std::string, std::vector<const stellPosten*>> gruppen;
  for (const stellPosten& p : posten) {
    const follower::FollowerVia& null = p.lagen.front();
    const std::string itf = hatZentrale(null) ? null.Itf : std::string();
    // The map sorts by station name, so the separate list keeps the order in which stations first
    // appear in the plan.
    auto [it, neu] = gruppen.try_emplace(itf);
    if (neu) reihenfolge.push_back(itf);
    // Points into posten, which must not change until the run is over.
    it->second.push_back(&p);
  }
  std::vector<stellErgebnis> teile(reihenfolge.size());
  if (!reihenfolge.empty()) {
    // Tasks of a group (so a simulated clock sees them), each writing only its own slot; the
    // channel tells when all are done.
    base::TaskGroup aufgaben(ctx);
    // With room for one message per group, no finishing task finds the channel full.
    auto fertig = base::Chan<base::Unit>::make(reihenfolge.size());
    for (size_t i = 0; i < reihenfolge.size(); ++i)
      aufgaben.go([this, &teile, &gruppen, &reihenfolge, fertig, i](base::Context) {
        teile[i] = zentrale(reihenfolge[i], gruppen[reihenfolge[i]]);
        fertig.offer(base::Unit{}, base::Offer::reportFull);
      });
    // The tasks use local variables of this function by reference, so it must not go on before
    // each has reported.
    for (size_t i = 0; i < reihenfolge.size(); ++i) (void)fertig.recv();
    aufgaben.stop();
  }
  stellErgebnis summe;
  // Merged in plan order, not in order of completion, so the report reads the same whichever
  // station finishes first.
  for (const stellErgebnis& t : teile) summe.dazu(t);
  return summe;
}

stellErgebnis stellLauf::zentrale(const std::string& itf,
                                  const std::vector<const stellPosten*>& items) {
  stellErgebnis e;
  const auto zugNameFn = [this](const std::string& id) { return zugName(id); };
  // Announced before the run lock is taken, so the turnouts are noted even while another run still
  // occupies the station.
  const std::string anzeige = s_.weichen().umlaufVormerken(umlaufZiele(items));
  // Closes the announcement on every way out. As it is declared before the lock, it is destroyed
  // after it, and umlaufFertig runs once the station is free again.
  struct umlaufZu {
    Weichen& w;
    const std::string& key;
    ~umlaufZu() {
      if (!key.empty()) w.umlaufFertig(key);
    }
  } zu{s_.weichen(), anzeige};
  base::MutexLock reihe(s_.weichen().stellLaeufe.reihe(itf));
  const bool pv = stellZentralePv(s_, itf, sim);
  const bool strom = !itf.empty() && !pv;
  if (strom && !sim && !items.empty()) stellStromUnbekanntMelden(s_, itf);
  int fehlerInFolge = 0;
  int stummInFolge = 0;
  const int64_t n = static_cast<int64_t>(items.size());
  // rest is the number of turnouts not yet counted. Of 10 turnouts, an abort before deciding index
  // 4 leaves 6; an abort after index 4 was counted as set or skipped leaves 5.
  auto enden = [&](std::string grund, int64_t rest) {
    e.abbruch = std::move(grund);
    e.nichtMehr += rest;
    return e;
  };
  for (int64_t i = 0; i < n; ++i) {
    const stellPosten& p = *items[static_cast<size_t>(i)];
    // Reports the previous turnout at the start of the next pass, which covers each continue
    // below. For the last one umlaufFertig does the closing.
    if (i > 0 && !anzeige.empty())
      s_.weichen().umlaufGesendet(anzeige, items[static_cast<size_t>(i - 1)]->id);
    if (std::string a = abbruch(itf); !a.empty()) return enden(std::move(a), n - i);
    const std::string name = weichenName(p.lagen.front());
    if (p.ohneZentrale) {
      e.ueberspringen(zugNameFn, name, "ohneZentrale", "", "");
      continue;
    }
    // Asked for each turnout because power can change during the run; the run goes on, so later
    // turnouts are switched if it returns.
    if (strom && s_.weichen().stellGleisstromUrteil(itf).first) {
      e.ueberspringen(zugNameFn, name, "gleisstrom", "", "");
      continue;
    }
    // Here the wait comes before the command, until the queue has room. The other stations wait
    // after it, at the end of the loop.
    if (pv) {
      if (std::string a = warteBis([&] { return pvPlatzAb(s_, itf, s_.clock().now()); }, itf);
          !a.empty())
        return enden(std::move(a), n - i);
    }
    const auto [z, unbekannt] = ziel(p);
    const follower::FollowerVia& via = p.lagen[static_cast<size_t>(z)];
    if (const std::string code = pruefen(via); code == "liegtFest") {
      continue;
    } else if (!code.empty()) {
      e.ueberspringen(zugNameFn, name, code, "", "");
      continue;
    }
    std::pair<stellHaltAntwort, bool> halt = stellHalten(s_, p, via);
    // Only a detector without information is worth asking again, as it may still report; any other
    // refusal stands at once. After the shared deadline each turnout gets just the one question
    // above.
    while (halt.second && halt.first.Sperre.Gesperrt && halt.first.Sperre.Art == "melderOhneBild" &&
           s_.clock().now().before(melderBis)) {
      const base::Time bis = s_.clock().now().add(kMelderNochmal);
      if (std::string a = warteBis([bis] { return bis; }, itf); !a.empty())
        return enden(std::move(a), n - i);
      halt = stellHalten(s_, p, via);
    }
    if (!halt.second) {
      e.ueberspringen(zugNameFn, name, "keineAuskunft", "", "");
      if (++stummInFolge >= kFehlerInFolge)
        return enden("Fahrsteuerung antwortet nicht", n - i - 1);
      continue;
    }
    // Any answer resets this counter, even a refusal.
    stummInFolge = 0;
    const stellHaltAntwort& antwort = halt.first;
    if (antwort.Sperre.Gesperrt) {
      e.ueberspringenSperre(zugNameFn, name, antwort.Sperre,
                            kontaktAnzeige(s_, antwort.Sperre.Kontakt, antwort.Sperre.KontaktAn));
      continue;
    }
    base::Result<void> ok;
    {
      // Deliberately not the run's context: a command already under way is not cut off by a
      // stopping server but limited by its own deadline. The stop takes effect at the next abort
      // check.
      base::WithCancel k = base::withTimeout(base::Context::background(), kSchaltFrist, s_.clock());
      ok = schalten(mitFolgeAuftrag(k.ctx, stellLaufAuftrag(s_, via)), via);
      k.cancel();
    }
    // Before the result is looked at, so the hold is given back after a failure as well.
    stellLoslassen(s_, antwort.Gehalten);
    if (!ok) {
      // A refusal during the switching sequence is a skip and does not count towards the faults in
      // a row.
      if (std::optional<stellNein> nein = stellNeinIn(ok.error())) {
        e.ueberspringen(zugNameFn, name, nein->art, nein->zug, "");
        continue;
      }
      e.ueberspringen(zugNameFn, name, "fehler", "", ok.error().message());
      if (++fehlerInFolge >= kFehlerInFolge) return enden(stellAbbruchStumm(s_, itf), n - i - 1);
      continue;
    }
    ++e.gestellt;
    if (unbekannt)
      e.mehr.push_back(
          satz::S("{weiche}: Lage war unbekannt — in Grundstellung gestellt", "weiche", name));
    if (antwort.Sperre.OhnePruefung)
      e.mehr.push_back(
          satz::S("{weiche}: ohne Belegungsprüfung gestellt — ob ein Zug darauf "
                  "steht, weiß Dravo-Talvor hier nicht",
                  "weiche", name));
    // Only a successful switch clears the faults; skips in between do not. Fault, occupied, fault,
    // fault therefore ends the station's share.
    fehlerInFolge = 0;
    if (strom) {
      if (std::string a = drosselZentrale(itf, i == n - 1, via); !a.empty())
        return enden(std::move(a), n - i - 1);
    }
  }
  return e;
}

std::shared_ptr<folgeAuftrag> stellLaufAuftrag(Server& s, const follower::FollowerVia& via) {
  // Keeps its own copy of the position, since the order may be used after the caller's reference
  // has gone.
  auto frage = [&s, via]() -> base::Result<void> {
    auto [a, beantwortet] = umstellFragen(s, fahrstrasse::kStelllaufZug, via);
    if (!beantwortet)
      return std::unexpected(stellNeinFehler(
          {"keineAuskunft", "",
           weicheImSatz(via) + ": die Fahrsteuerung hat nicht geantwortet — nicht umgestellt"}));
    if (!a.Zu) return {};
    // "belegt" is the default; the kind and the train are replaced below when the reason points to
    // a route or a train's body.
    stellNein n{"belegt", "", umstellSatz(via, a.Grund)};
    if (a.Grund.Code == "turnout-foreign" || a.Grund.Code == "weiche-mitlaeufer-fremd") {
      n.art = "fahrstrasse";
      n.zug = a.Grund.Wer;
    } else if (a.Grund.Koerper) {
      n.art = "zugkoerper";
      n.zug = a.Grund.Wer;
    }
    return std::unexpected(stellNeinFehler(std::move(n)));
  };
  auto auftrag = std::make_shared<folgeAuftrag>();
  auftrag->nurFolge = true;
  // Both hooks put the same question, so a refusal from either has the same form and can be
  // recognised by stellNeinIn.
  auftrag->vorher = frage;
  auftrag->weiter = frage;
  return auftrag;
}

// --- Report ---

void stellBericht(Server& s, const stellLauf& lauf, const std::string& station, int64_t signale,
                  const stellErgebnis& e) {
  // Connecting a station that has nothing to set leaves no entry. A requested basic position is
  // reported even when there were no turnouts.
  if (lauf.verbinden && lauf.posten.empty() && signale == 0) return;
  const std::string zeile = stellZeile(lauf.verbinden, lauf.modus, signale, e);
  const int schwere = stellSchwere(e);
  if (lauf.verbinden) {
    s.logbuch().logbuchAppendServerMehr("geraet", station, zeile, schwere, e.mehr);
    s.logf("Stell-Lauf an %s: %s", station, zeile);
    return;
  }
  s.logbuch().logbuchAppendServerMehr("stell", "Weichen", zeile, schwere, e.mehr);
  s.logf("Stell-Lauf: %s", zeile);
}

}  // namespace talvor::server
