// The frame of the track plan check and its route.
#include <chrono>
#include <functional>

#include "base/context.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/bus/endpunkte.h"
#include "server/melder/melder.h"
#include "server/melder/zustaende.h"
#include "server/planpruefung/pruefung.h"
#include "server/server.h"

namespace talvor::server {

namespace {

// The JSON body of a successful answer: the sorted findings, the number of blocks in the decoded
// map and the count that befundFehler makes over the same findings.
struct pruefAntwort {
  json::List<Befund> befunde;
  int64_t bloecke = 0;
  int64_t fehler = 0;
};
TALVOR_JSON_FIELDS(pruefAntwort, TALVOR_FIELD(befunde, "befunde"), TALVOR_FIELD(bloecke, "bloecke"),
                   TALVOR_FIELD(fehler, "fehler"));

// A check of a plan of any sane size ends far sooner.
constexpr auto kPruefFrist = std::chrono::seconds(30);

void schritt(const base::Slot<pruefSchritt>& s, const pruefLauf& l, befundListe& b) {
  if (s) s(l, b);
}

}  // namespace

// The parts of the project the checks read; pictures, logbook and the like stay behind.
project::File pruefProjektKopie(const project::File& p) {
  // Starts from an empty File, so a field not copied here reads as its default in every check, not
  // as the project's value. A check that reads another part needs it added here.
  project::File k;
  k.Interfaces = p.Interfaces;
  k.TrackPlan = p.TrackPlan;
  k.Locos = p.Locos;
  k.Trains = p.Trains;
  k.Gattungen = p.Gattungen;
  k.Stations = p.Stations;
  k.Pins = p.Pins;
  k.TurnoutPos = p.TurnoutPos;
  // Sections are copied by exact key: a project with "signalHand/v1" and two other sections yields
  // a copy with just that one.
  for (const auto& [key, wert] : p.Sections)
    if (key == "signalHand/v1") k.Sections[key] = wert;
  return k;
}

// Runs the steps one after another on this thread, all appending to the same list. The order
// matters beyond the numbering, since step 7 reads what step 6 left in the run.
befundListe gleisplanPruefenKarte(const pruefEingaben& ein, const PruefNachbarn& n) {
  pruefLauf l{ein, {}, melderZ21Projekt(ein.projekt)};
  // The index holds pointers into `ein.karte.Blocks`, so that vector must not change or go away
  // during the run. With a repeated block ID the last block wins.
  for (const follower::FollowerBlock& b : ein.karte.Blocks) l.blockIndex[b.ID] = &b;
  befundListe b;
  const project::File* p = ein.projekt;
  const std::function<void()> schritte[] = {
      [&] { pruefMelderDoppelt(l, b); },                  // 1
      [&] { pruefBlockMelder(l, b); },                    // 2
      [&] { schritt(n.pruefBlockLaenge, l, b); },         // 3
      [&] { schritt(n.pruefBlockNamenDoppelt, l, b); },   // 4
      [&] { schritt(n.pruefHaltHinterEinfahrt, l, b); },  // 5
      [&] { schritt(n.pruefAnschluesseKnapp, l, b); },    // 6
      [&] { schritt(n.pruefKeineAusfahrt, l, b); },       // 7
      [&] { schritt(n.pruefWendeOhneGattung, l, b); },    // 8
      [&] { schritt(n.pruefWendeGegenEinbahn, l, b); },   // 9
      [&] { schritt(n.pruefWegeDraht, l, b); },           // 10
      [&] { schritt(n.pruefBahnuebergaenge, l, b); },     // 11
      [&] { pruefMelderZentrale(l, b); },                 // 12
  };
  // The rest needs the project.
  const std::function<void()> mitProjekt[] = {
      [&] { schritt(n.pruefZuege, l, b); },                // 13
      [&] { pruefLokAdressen(b, p); },                     // 14
      [&] { pruefPlanInstanzen(b, p); },                   // 15
      [&] { pruefVerwaisteTeile(b, l.plan()); },           // 16
      [&] { pruefStueckMelderImBlock(b, p, l.plan()); },   // 17
      [&] { schritt(n.pruefBloeckeUeberlappend, l, b); },  // 18
      [&] { schritt(n.pruefGleisDoppelt, l, b); },         // 19
      [&] { schritt(n.pruefTrennstellen, l, b); },         // 20
      [&] { schritt(n.pruefBoosterKacheln, l, b); },       // 21
      [&] { pruefMelderBus(l, b); },                       // 22
      [&] { pruefMelderZentraleGeloescht(l, b); },         //
      [&] { schritt(n.pruefHandweichenLage, l, b); },      // 23
      [&] { schritt(n.pruefSignalHand, l, b); },           // 24
  };
  // Without an `abbruch` function the run never stops early.
  const auto aus = [&ein] { return ein.abbruch && ein.abbruch(); };
  for (const std::function<void()>& s : schritte) {
    // Stopping here skips the sort, so a partial list comes back in step order. The list alone
    // doesn't show that it is partial; the caller has to ask its own abort condition again.
    if (aus()) return b;
    s();
  }
  if (p != nullptr) {
    for (const std::function<void()>& s : mitProjekt) {
      if (aus()) return b;
      s();
    }
  }
  befundeSortieren(b);
  return b;
}

// Inside this function the bare names are the free check functions, while `n.` names the slot of
// the same name. The steps the frame calls directly have no slot here.
void pruefSchritteSetzen(PruefNachbarn& n) {
  n.pruefBlockLaenge = pruefBlockLaenge;
  n.pruefBlockNamenDoppelt = pruefBlockNamenDoppelt;
  n.pruefHaltHinterEinfahrt = pruefHaltHinterEinfahrt;
  n.pruefAnschluesseKnapp = pruefAnschluesseKnapp;
  n.pruefKeineAusfahrt = pruefKeineAusfahrt;
  n.pruefWendeOhneGattung = pruefWendeOhneGattung;
  n.pruefWendeGegenEinbahn = pruefWendeGegenEinbahn;
  n.pruefWegeDraht = pruefWegeDraht;
  n.pruefBahnuebergaenge = pruefBahnuebergaenge;
  n.pruefZuege = pruefZuege;
  n.pruefBloeckeUeberlappend = pruefBloeckeUeberlappend;
  n.pruefGleisDoppelt = pruefGleisDoppelt;
  n.pruefTrennstellen = pruefTrennstellen;
  n.pruefBoosterKacheln = pruefBoosterKacheln;
  n.pruefHandweichenLage = pruefHandweichenLage;
  n.pruefSignalHand = pruefSignalHand;
}

// The snapshot hook keeps a reference to `s`, so the server must outlive `n`.
void planpruefungVerdrahten(PruefNachbarn& n, Server& s) {
  pruefSchritteSetzen(n);
  // The handler calls this with the central lock held.
  n.boosterBusLocked = [&s](const std::set<std::string>& busFaehig) {
    return boosterBusLocked(s, busFaehig);
  };
}

Planpruefung::Planpruefung(Server& s) : s_(s) { planpruefungVerdrahten(nachbarn, s); }

// The route captures `this`, so this object must stay at its address for as long as the mux serves
// requests.
void Planpruefung::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/gleisplan/pruefung",
             [this](http::ResponseWriter& w, http::Request& r) { handleGleisplanPruefung(w, r); });
}

void Planpruefung::handleGleisplanPruefung(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  std::vector<std::string> faehig = busCapableInterfaceIDs(s_);
  pruefEingaben ein;
  ein.busFaehig = {faehig.begin(), faehig.end()};
  std::string karte;
  project::File projekt;
  bool sim = false;
  {
    // A copy only: the caches keyed on the lock's change count stay good.
    base::ReadOnlyLock lock(s_.mu);
    // Only the map's text is copied under the lock; decoding it waits until the lock is released.
    karte = s_.followerTopoJSON;
    projekt = pruefProjektKopie(s_.project);
    ein.zentralen = melderZentralenLocked(s_);
    // With an empty hook `ein.booster` stays null, and the steps have to cope with that.
    if (nachbarn.boosterBusLocked) ein.booster = nachbarn.boosterBusLocked(ein.busFaehig);
    sim = s_.simOn;
  }
  // What decodes stays; a map that does not decode at all checks nothing.
  if (!karte.empty()) (void)json::unmarshal(karte, ein.karte);
  // Points at the local copy, which lives until the handler returns and so outlasts the run.
  ein.projekt = &projekt;
  // Stations without blocks too: their reversal lists are checked all the same.
  ein.stationen = automatik::parseFollowerStations(projekt.Stations, true);
  // The run ends with its request: when the client goes, the server shuts down or the time is
  // up, it stops at the next step or port instead of computing for nobody.
  auto [ctx, cancel] = base::withTimeout(r.context(), kPruefFrist, s_.clock());
  ein.abbruch = [&ctx] { return ctx.err().has_value(); };
  befundListe b = gleisplanPruefenKarte(ein, nachbarn);
  // Asked before cancel(), which ends the context itself and would make every run look aborted.
  // Only the context counts: if the last step finishes after 31 s, the complete list is still
  // dropped and the answer is 503.
  const bool abgebrochen = ctx.err().has_value();
  cancel();
  if (abgebrochen)
    return writeJSONError(w, 503, "pruefung_abgebrochen",
                          "Die Gleisplanprüfung wurde abgebrochen: Sie dauerte länger als 30 s "
                          "oder der Browser wartete nicht mehr.");
  // Comes before the count, so that `fehler` matches the findings as they are sent.
  if (sim) befundeImProbebetrieb(b);
  pruefAntwort a;
  // Has to precede the move into `a.befunde` below, after which `b` no longer holds the findings.
  a.fehler = befundFehler(b);
  a.bloecke = static_cast<int64_t>(ein.karte.Blocks.size());
  a.befunde = json::List<Befund>(std::move(b));
  w.header().set("Cache-Control", "no-store");
  writeJSON(w, a);
}

}  // namespace talvor::server
