// The follower's reactions to turnouts moved from outside: the journal the tick applies (a
// train standing on the turnout stops at once), and the hold window of the trains that booked
// a turnout ahead of them.
#include "fahrstrasse/fremd.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "fahrstrasse/welt.h"
#include "server/fahren/zwangshalt.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"
#include "server/weichen/umstellen.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace {

constexpr const char* kFremdStoppGrund = "Weiche unter dem Zug von außen umgestellt — Sofort-Stopp";

// Returns an owned string because the trimmed view points into q. A source made of blanks only
// reads as "Zentrale" in the messages.
std::string quelleText(const std::string& q) {
  std::string_view t = base::trimSpace(q);
  return t.empty() ? "Zentrale" : std::string(t);
}

}  // namespace

// Searches the hops from the first one not yet released up to one past the head, clipped to the
// route. With releasedTo 1, headHop 3 and six hops it checks hops 2, 3 and 4; releasedTo -1 starts
// at hop 0. A turnout booked further ahead gives false, and so does a null route.
bool fremdAmKopf(const follower::heldRoute* route, const std::string& key) {
  if (!route) return false;
  const auto n = static_cast<int64_t>(route->hops.size());
  for (int64_t i = std::max<int64_t>(route->releasedTo + 1, 0); i <= route->headHop + 1 && i < n;
       ++i)
    for (const follower::FollowerVia& v : route->hops[static_cast<size_t>(i)].Via)
      if (follower::turnoutKey(v) == key) return true;
  return false;
}

// The caller must hold s_.mu. For each entry the trains concerned are gathered in three ways: from
// their state and length, from where their head stands, and from the reservation. Each train found
// goes to fremdUnterZugLocked; if none is found, the entry leads at most to a logbook line.
void Follower::fremdJournalLocked(follower::followerLauf& lauf,
                                  const follower::MelderBelegung& melder)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  // The journal is the turnout part's, under the same central lock.
  s_.mu.assertHeld();
  // The entries are taken out before any is handled, so a later call does not see them again, not
  // even those skipped below.
  std::vector<follower::weicheFremdMsg> journal = std::move(s_.weichen().fremdJournal);
  s_.weichen().fremdJournal.clear();
  if (journal.empty()) return;
  follower::ZugLaengen laengen;
  // Trains without a positive length get no entry, so the search below is never given a length of
  // zero or less.
  for (const project::Train& z : s_.project.Trains)
    if (z.LenCm > 0) laengen[z.ID] = z.LenCm;
  const std::map<std::string, bool> belegt = fahrstrasse::turnoutOccFromTopo(lauf.topo, melder);
  const fahrstrasse::dispatcher* d =
      nachbarn.dispatcher && *nachbarn.dispatcher ? nachbarn.dispatcher->get() : nullptr;
  for (const follower::weicheFremdMsg& e : journal) {
    // An entry whose turnout is not in the topology is dropped for good, since the journal is
    // already emptied.
    const follower::FollowerVia* via = weicheInTopo(lauf.topo, e.ID);
    if (!via) continue;
    const std::string key = follower::turnoutKey(*via);
    // A fresh copy for each entry, so the earlier position put in for one turnout does not leak
    // into the next. If the table already holds 1 and e.Vorher is 0, the search sees 0, the way
    // the train came over the turnout. Without VorherBekannt the stored position counts.
    follower::WeichenLagen lagen(s_.project.TurnoutPos.begin(), s_.project.TurnoutPos.end());
    if (e.VorherBekannt) lagen[e.ID] = e.Vorher;
    std::set<std::string> zuege =
        follower::fremdUnterZuegen(lauf.topo, lauf.trainSt, laengen, lagen, key);
    follower::torGrund g;
    g.Code = "turnout-occupied";
    g.Weiche = e.Name;
    g.WeicheID = e.ID;
    for (const auto& [id, st] : lauf.trainSt)
      if (spitzeAufWeiche(&st, lauf.topo, g)) zuege.insert(id);
    auto b = belegt.find(key);
    const bool meldet = b != belegt.end() && b->second;
    // A booking alone does not put a train on the turnout, so the owner counts only while the
    // detector reports occupied and the turnout lies near the head of its held route. A train that
    // booked it far ahead is not stopped because something else stands there.
    if (d && meldet)
      if (auto r = d->resTurnout.find(key);
          r != d->resTurnout.end() && r->second.owner != fahrstrasse::kStelllaufZug) {
        auto h = d->held.find(r->second.owner);
        if (h != d->held.end() && fremdAmKopf(h->second.get(), key)) zuege.insert(r->second.owner);
      }
    // zuege is a set, so a train found in more than one way is stopped and logged once per entry.
    for (const std::string& z : zuege) fremdUnterZugLocked(lauf, z, e);
    // The detector reports occupied but no train could be matched, so there is nothing to stop and
    // the entry is only reported.
    if (meldet && zuege.empty()) {
      const std::string quelle = quelleText(e.Quelle);
      std::string text;
      if (e.Verloren)
        text =
            "meldet ihre Endlage nicht mehr, während ihr Melder belegt meldet — bitte sofort "
            "prüfen.";
      else if (e.Abgleich)
        text = base::sprintf(
            "lag nach dem Verbinden anders als gedacht (%s), während ihr Melder "
            "belegt meldet — bitte sofort prüfen.",
            quelle);
      else
        text = base::sprintf(
            "wurde von außen umgestellt (%s), während ihr Melder belegt meldet — "
            "bitte sofort prüfen.",
            quelle);
      s_.logbuch().logbuchAnhaengenLocked("stoerung", e.Name, text, 3, {});
    }
  }
}

// Stops the train if it has a drive order and a loco, resets its automatic departure, then writes
// one log line and one logbook entry. The caller must hold s_.mu.
void Follower::fremdUnterZugLocked(follower::followerLauf& lauf, const std::string& train,
                                   const follower::weicheFremdMsg& e) {
  s_.mu.assertHeld();
  std::string name = train;
  std::string lok;
  // The ID stands in when the name is blank or the train is unknown. lok stays empty for a train
  // without locos, and then no stop is attempted below.
  for (const project::Train& z : s_.project.Trains)
    if (z.ID == train) {
      if (!base::trimSpace(z.Name).empty()) name = z.Name;
      if (!z.Locos.empty()) lok = z.Locos.front().ID;
    }
  const std::string quelle = quelleText(e.Quelle);
  // Here only the assumed position was wrong and nothing moved, so this returns before orders and
  // automatic state are touched.
  if (e.Abgleich) {
    s_.logf(
        "⚠ %s lag nach dem Verbinden unter %s anders als gedacht (%s) — kein Nothalt (nichts "
        "hat sich bewegt), bitte prüfen.",
        e.Name, name, quelle);
    s_.logbuch().logbuchAnhaengenLocked(
        "stoerung", e.Name,
        base::sprintf("lag nach dem Verbinden unter %s anders als gedacht (%s) — bitte prüfen.",
                      name, quelle),
        3, {});
    return;
  }
  bool gestoppt = false;
  if (auto o = lauf.orders.find(train); o != lauf.orders.end() && !lok.empty()) {
    driveCmd c;
    c.trainID = train;
    c.locoID = lok;
    c.dir = o->second.Dir;
    c.reason = kFremdStoppGrund;
    c.emergency = true;
    // Once the command is queued the order is erased, so it cannot drive the train on, and o must
    // not be used afterwards. If no queue function is set or it refuses, the order stays and
    // carries the emergency stop itself. Either way the train counts as stopped.
    if (takt.enqueueDriveCmd && takt.enqueueDriveCmd(c)) {
      lauf.orders.erase(o);
    } else {
      o->second.StopWanted = true;
      o->second.StopEmergency = true;
      o->second.StopOhne.clear();
    }
    gestoppt = true;
  }
  // Does not depend on gestoppt: a train in automatic mode without a drive order must also lose
  // its departure and show why it waits.
  if (auto a = lauf.autoSt.find(train); a != lauf.autoSt.end() && a->second.On) {
    a->second.Departed = false;
    a->second.WaitWhy = "Weichen-Stopp: " + e.Name +
                        (e.Verloren ? " meldet unter dem Zug ihre Endlage nicht mehr — Weiche "
                                      "prüfen, dann neu abfahren"
                                    : " wurde unter dem Zug von außen umgestellt — Weiche prüfen, "
                                      "dann neu abfahren");
    if (followerBroadcastAutoMode)
      followerBroadcastAutoMode(train, a->second.Mode, a->second.On, false, a->second.WaitWhy);
  }
  // zeile names the turnout itself; buch leaves it out because the logbook gets e.Name as a
  // separate argument.
  std::string zeile;
  std::string buch;
  if (e.Verloren && gestoppt) {
    zeile = base::sprintf(
        "🛑 %s meldet unter %s ihre Endlage nicht mehr — Zug sofort angehalten, "
        "Automatik aus.",
        e.Name, name);
    buch = base::sprintf(
        "meldet unter %s ihre Endlage nicht mehr — Zug sofort angehalten, "
        "Automatik aus. Weiche prüfen, dann neu abfahren.",
        name);
  } else if (e.Verloren) {
    zeile = base::sprintf(
        "🛑 %s meldet unter %s ihre Endlage nicht mehr — kein Fahrauftrag des "
        "Sirdal, nur gemeldet.",
        e.Name, name);
    buch = base::sprintf("meldet unter %s ihre Endlage nicht mehr — bitte sofort prüfen.", name);
  } else if (gestoppt) {
    zeile = base::sprintf(
        "🛑 %s wurde unter %s von außen umgestellt (%s) — Zug sofort "
        "angehalten, Automatik aus.",
        e.Name, name, quelle);
    buch = base::sprintf(
        "wurde unter %s von außen umgestellt (%s) — Zug sofort angehalten, "
        "Automatik aus. Weiche prüfen, dann neu abfahren.",
        name, quelle);
  } else {
    zeile = base::sprintf(
        "🛑 %s wurde unter %s von außen umgestellt (%s) — kein Fahrauftrag des "
        "Sirdal, nur gemeldet.",
        e.Name, name, quelle);
    buch = base::sprintf("wurde unter %s von außen umgestellt (%s) — bitte sofort prüfen.", name,
                         quelle);
  }
  // The finished text is passed as an argument, so a percent sign in a name is not read as a
  // format.
  s_.logf("%s", zeile);
  s_.logbuch().logbuchAnhaengenLocked("stoerung", e.Name, buch, 3, {});
}

// Recomputes the hold window of one booked route and reports what changed: e.neu for turnouts that
// now hold the train, e.frei for those that no longer do. Without a route or a dispatcher it does
// nothing.
void Follower::fremdFensterLocked(
    const std::string& train, const std::string& zugName, follower::heldRoute* route,
    base::Time now, const follower::LageGleich& gleich) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  const fahrstrasse::dispatcher* d =
      nachbarn.dispatcher && *nachbarn.dispatcher ? nachbarn.dispatcher->get() : nullptr;
  if (!route || !d) return;
  Weichen& w = s_.weichen();
  // welt borrows pointers and references into the state under s_.mu and into this call's
  // arguments, so it must not be kept beyond this call.
  fahrstrasse::fremdFensterWelt welt;
  welt.reservierungen = &d->resTurnout;
  welt.lagen = &s_.project.TurnoutPos.basis();
  welt.festLagen = &w.fremdFestLage;
  welt.gleich = gleich;
  // By reference: two references fit the function's own storage, a copied time does not.
  welt.bewegt = [&w, &now](const std::string& id) {
    // A zero time means no movement is pending; any other result counts the turnout as still
    // moving.
    return !w.stellzeit.weichenLiegenAb({id}, now).isZero();
  };
  welt.stoert = [&w](const std::string& id) { return w.stellzeit.endlagen.stoert(id); };
  const fahrstrasse::fremdFensterErgebnis e =
      fahrstrasse::fremdFensterRechnen(route, train, welt, now);
  // The counter and the push flag are touched only on a change, so a pass with the same result
  // announces nothing.
  if (e.geaendert) {
    seq_.routes.fetch_add(1);
    followerRoutesPush_.store(1);
  }
  const std::string zug = base::trimSpace(zugName).empty() ? train : zugName;
  for (const follower::fremdStoerung& h : e.neu) {
    // A missing end position is cured by its report alone, while a moved turnout must return to
    // the booked position, so only the second log line names h.Soll.
    if (h.Endlage) {
      s_.logf(
          "%s: %s meldet ihre Endlage nicht — der Zug hält davor und wartet, bis sie wieder "
          "gemeldet wird; die Fahrstraße bleibt gebucht.",
          zug, h.Name);
      s_.logbuch().logbuchAnhaengenLocked(
          "block", zug,
          base::sprintf("hält vor %s — sie meldet ihre Endlage nicht. Die Fahrstraße bleibt "
                        "gebucht; weiter geht es, sobald die Endlage wieder gemeldet wird.",
                        h.Name),
          3, {});
    } else {
      s_.logf(
          "%s: %s wurde von außen umgestellt — der Zug hält davor und wartet, bis sie wieder "
          "in Lage %d liegt; die Fahrstraße bleibt gebucht.",
          zug, h.Name, h.Soll);
      s_.logbuch().logbuchAnhaengenLocked(
          "block", zug,
          base::sprintf("hält vor %s — sie wurde von außen umgestellt. Die Fahrstraße bleibt "
                        "gebucht; weiter geht es, sobald sie wieder in der gebuchten Lage liegt "
                        "(von Hand zurückstellen).",
                        h.Name),
          3, {});
    }
  }
  // route->fremd is read after the calculation. If one of two turnouts is right again while the
  // other still holds the train, nothing is logged, because the journey does not go on yet.
  if (!e.frei.empty() && !route->fremd) {
    std::vector<std::string> namen;
    for (const follower::fremdStoerung& h : e.frei) namen.push_back(h.Name);
    const std::string n = base::join(namen, ", ");
    s_.logf("%s: %s liegt wieder richtig — die Fahrt geht weiter.", zug, n);
    s_.logbuch().logbuchAnhaengenLocked(
        "block", zug, n + " liegt wieder richtig — die Fahrt geht weiter.", 1, {});
  }
}

// Handles one message at once for the train that booked the turnout; with no booking or no held
// route it does nothing. It takes s_.mu itself, as fremdFensterLocked requires.
void Follower::followerAnswerWeicheFremd(follower::followerLauf& lauf,
                                         const follower::weicheFremdMsg& m) {
  const follower::FollowerVia* via = weicheInTopo(lauf.topo, m.ID);
  if (!via || !nachbarn.dispatcher || !*nachbarn.dispatcher) return;
  fahrstrasse::dispatcher& d = **nachbarn.dispatcher;
  auto r = d.resTurnout.find(follower::turnoutKey(*via));
  if (r == d.resTurnout.end() || r->second.owner == fahrstrasse::kStelllaufZug) return;
  const std::string train = r->second.owner;
  auto h = d.held.find(train);
  if (h == d.held.end() || !h->second) return;
  const std::string name = trainNameOf(train);
  // Declared before the lock, so it is obtained first and released last, and gleich.gleich stays
  // valid throughout the call below.
  const Weichen::lageGleichGehalten gleich = s_.weichen().lageGleichHalten();
  base::MutexLock lock(s_.mu);
  fremdFensterLocked(train, name, h->second.get(), s_.clock().now(), gleich.gleich);
}

}  // namespace talvor::server
