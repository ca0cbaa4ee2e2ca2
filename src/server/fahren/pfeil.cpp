// The departure arrow: the block end over which an automatic train is sent off. An end behind
// the train turns the locos first and waits at most 5 s for the direction echo; while an arrow
// stands, the dispatch searches only in its direction.
//
// Engine task only; the drive commands go to the sender's queue without waiting.
#include "server/fahren/pfeil.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/format.h"
#include "fahrstrasse/distanz.h"
#include "fahrstrasse/ursache.h"
#include "satz/satz.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/fahrsender.h"
#include "server/fahren/modus.h"
#include "server/fahren/richtung.h"
#include "server/fahren/zwangshalt.h"
#include "server/fahrstrasse/abfahrt.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/follower/zug_http.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/server.h"

namespace talvor::server {

namespace {

using namespace std::chrono_literals;
using pfeilAntwort = std::pair<std::shared_ptr<follower::pfeilAbfahrt>, std::string>;

// Added to the pass time once the direction commands are queued; the sum is the deadline pfeilTor
// tests.
constexpr base::Duration kPfeilFrist = 5s;

// Every word other than "forward", the empty one included, reads as "rückwärts".
std::string richtungWort(const std::string& r) { return r == "forward" ? "vorwärts" : "rückwärts"; }

}  // namespace

// Labels are made unique before the cut, so hops labelled A, A, B, C, D give "A, B, C, …", while
// A, A, B, C stay whole. A known end without hops gives an empty text, not "?".
std::string pfeilWohin(const follower::FahrKarte& karte, const std::string& block, int64_t ende,
                       const std::function<std::string(const std::string&)>& label) {
  auto b = karte.find(block);
  // The sign is tested before the cast below; a negative end cast to size_t would become a huge
  // index.
  if (b == karte.end() || ende < 0 || ende >= static_cast<int64_t>(b->second.Ends.size()))
    return "?";
  std::vector<std::string> namen;
  for (const follower::FollowerHop& h : b->second.Ends[static_cast<size_t>(ende)]) {
    std::string n = label(h.Block);
    if (std::find(namen.begin(), namen.end(), n) == namen.end()) namen.push_back(std::move(n));
  }
  if (namen.size() > 3) {
    namen.resize(3);
    namen.emplace_back("…");
  }
  std::string t;
  for (size_t i = 0; i < namen.size(); ++i) t += (i ? ", " : "") + namen[i];
  return t;
}

// Compares the direction in the engine's run state with the last one the loco service knows.
// Wherever either side is missing (no lead address, no state, Dir 0, direction not known) the
// answer is false, so a lack of data does not refuse the arrow.
bool pfeilRichtungUnterwegs(Server& s, const std::string& train,
                            const follower::followerLauf& lauf) {
  const int64_t adresse = s.fahrauftraege().followerLeadAddr(train);
  if (adresse <= 0) return false;
  auto l = lauf.locoSt.find(adresse);
  if (l == lauf.locoSt.end() || l->second.Dir == 0) return false;
  auto [dir, bekannt] = s.lok().lastLocoDirBekannt(adresse);
  if (!bekannt) return false;
  // Dir is signed and the service uses words, so "reverse" maps to -1 and any other word to 1. Dir
  // 1 against "reverse" compares 1 with -1: the change is still under way.
  return l->second.Dir != (dir == "reverse" ? -1 : 1);
}

// Filters the departure options by the wanted end. One usable option without a lock text is enough
// for permission; otherwise the first lock text wins, then the first reason for no way, then the
// dead end, then the general refusal.
std::string pfeilSeiteErlaubt(Server& s, const std::string& train, const std::string& block,
                              int64_t ende, follower::followerLauf& lauf,
                              const follower::BlockBelegung& bloecke,
                              const follower::MelderBelegung& melder) {
  const follower::followerDepartResult d =
      departAuskunft(s, s.dispatcher.get(), train, lauf.topo, lauf.trainSt, bloecke, melder,
                     fahrSperreStromJetzt(s, lauf.topo), lauf.kontakte.get());
  // Only a reason without any options means there is no information; a reason that comes with
  // options does not stop the search through them.
  if (!d.Reason.empty() && d.Options.empty())
    return "Zu diesem Zug gibt es gerade keine Abfahrt-Auskunft — der Abfahr-Pfeil wird nicht "
           "angenommen";
  std::string sperre;
  std::string keinWeg;
  bool gesehen = false;
  for (const follower::departOption& o : d.Options) {
    if (o.End != ende) continue;
    gesehen = true;
    // An option that can merely be waited for counts like an open one, so an arrow can be set
    // before its way is free.
    if (o.OK || o.Waitable) {
      if (o.Sperre.empty()) return "";
      if (sperre.empty()) sperre = o.Sperre;
    } else if (keinWeg.empty()) {
      keinWeg = "In Pfeilrichtung führt gerade kein Weg hinaus — " + o.Name + ": " + o.Why;
    }
  }
  // A lock outranks a missing way, because behind it at least one option would have been usable.
  if (!sperre.empty()) return sperre;
  // At this point each matching option was neither OK nor waitable, so keinWeg holds a text. It
  // must not be empty, since an empty result means permission.
  if (gesehen) return keinWeg;
  auto b = lauf.topo.find(block);
  if (b != lauf.topo.end() && ende >= 0 && ende < static_cast<int64_t>(b->second.Ends.size()) &&
      b->second.Ends[static_cast<size_t>(ende)].empty())
    return "An diesem Blockende geht es nicht weiter (Gleisende)";
  return "Über dieses Blockende darf der Zug nicht abfahren (kein Wendezug, Einbahn oder "
         "Fahrzeug-Regel)";
}

// Returns an arrow with an empty text, or no arrow with the refusal. Everything that can refuse by
// looking only comes first; the drive commands follow last, so nearly every refusal leaves the
// locos as they were.
pfeilAntwort pfeilSeiteAnnehmen(Server& s, const std::string& train, int64_t ende,
                                follower::followerLauf& lauf,
                                const follower::BlockBelegung& bloecke,
                                const follower::MelderBelegung& melder, base::Time now) {
  auto st = lauf.trainSt.find(train);
  if (st == lauf.trainSt.end() || st->second.BlockID.empty())
    return {nullptr, "Der Zug ist nirgends aufgestellt"};
  const std::string block = st->second.BlockID;
  const int64_t vorn = st->second.ForwardEnd;
  // The choice between leaving at once and turning rests on comparing ende with vorn, which says
  // nothing unless vorn is a real end.
  if (vorn != 0 && vorn != 1)
    return {nullptr, "Fahrtrichtung unbekannt — Zug einmal drehen (⟳) oder neu aufstellen"};
  // Must come before that comparison: while a change is pending, ForwardEnd can still name the old
  // side and would pick the wrong branch.
  if (pfeilRichtungUnterwegs(s, train, lauf))
    return {nullptr,
            "Die Fahrtrichtung der Lok wechselt gerade und ist noch nicht "
            "zurückgemeldet — den Pfeil gleich noch einmal wählen"};
  if (std::string t = pfeilSeiteErlaubt(s, train, block, ende, lauf, bloecke, melder); !t.empty())
    return {nullptr, t};
  // A held route matters only if it leads beyond the current block. An arrow over another end than
  // the one that route leaves by would contradict the booking, so it is refused until the route is
  // released.
  if (s.dispatcher)
    if (auto h = s.dispatcher->held.find(train); h != s.dispatcher->held.end() && h->second &&
                                                 !h->second->hops.empty() &&
                                                 h->second->hops.back().Block != block) {
      // When no exit end can be determined (e.ok false), the route raises no objection.
      const fahrstrasse::endeWahl e = fahrstrasse::routeExitEnd(lauf.topo, h->second.get(), block);
      if (e.ok && e.ende != ende)
        return {
            nullptr,
            h->second->headHop + 1 >= static_cast<int64_t>(h->second->hops.size())
                ? "Der Zug steht noch auf seiner zurückgenommenen Fahrstraße. ✋ gibt den Weg "
                  "voraus frei; ✋ noch einmal im Stand gibt auch die Weichen unter dem Zug frei."
                : "Der Zug hält eine gebuchte Fahrstraße in die andere Richtung — erst ✋ "
                  "freigeben, dann den Pfeil wählen"};
    }
  auto pfeil = std::make_shared<follower::pfeilAbfahrt>();
  pfeil->Ende = ende;
  pfeil->Block = block;
  // The arrow already points the way the train faces: no command and no deadline, and Wechsel is
  // not set here, so pfeilTor does not wait for an echo.
  if (ende == vorn) return {pfeil, ""};
  // From here on locos would be turned, so an existing order refuses even before the plan is asked
  // about movement.
  if (lauf.orders.contains(train))
    return {nullptr,
            "Fahrtrichtung wechseln geht nur im Stand — der Zug hat noch einen Fahrauftrag"};
  const richtungPlan plan = richtungWechselPlanen(s, train);
  if (plan.absage == "keine-lok")
    return {nullptr,
            "Am Zug hängt keine Lok mit Adresse — die Fahrtrichtung lässt sich nicht "
            "wechseln"};
  if (plan.absage == "zug-faehrt")
    return {nullptr, "Fahrtrichtung wechseln geht nur im Stand — der Zug fährt noch"};
  if (plan.absage == "nicht-aufgestellt") return {nullptr, "Der Zug ist nirgends aufgestellt"};
  if (!plan.absage.empty()) return {nullptr, "Zug unbekannt"};
  // Room for the whole set is checked before the first command, so that a multiple-loco train is
  // not turned in part: two locos with one free place are refused with nothing queued.
  if (s.fahrauftraege().sender.frei() < plan.loks.size())
    return {nullptr,
            "Fahr-Kanal voll — die Fahrtrichtung wurde nicht gewechselt; bitte den Pfeil "
            "gleich noch einmal wählen"};
  for (const richtungLok& l : plan.loks) {
    driveCmd c;
    c.trainID = train;
    c.locoID = l.id;
    c.dir = l.dir;
    c.einzeln = true;
    // Commands of earlier rounds are already queued when a later one fails, which is why this text
    // speaks of part of the locos and no arrow is returned.
    if (!s.fahrauftraege().enqueueDriveCmd(c))
      return {nullptr,
              "Fahr-Kanal voll — die Fahrtrichtung ist womöglich nur an einem Teil der "
              "Loks gewechselt; bitte mit ⇄ prüfen"};
  }
  // Set only after all commands are queued. From now on pfeilTor holds the search until ForwardEnd
  // equals Ende or the deadline is reached.
  pfeil->Wechsel = true;
  pfeil->Frist = now.add(kPfeilFrist);
  s.logf(
      "AUTO: %s — Abfahr-Pfeil gegen die Fahrtrichtung: die Lok fährt jetzt %s, die Zielsuche "
      "wartet auf das Richtungs-Echo.",
      zugImLog(s, train), richtungWort(plan.richtung));
  richtungWechselLogbuch(s, plan.name, plan.loks, plan.richtung);
  return {pfeil, ""};
}

// Has three outcomes: an arrow, a refusal with text, or neither when the message asks for no
// arrow. Both parts empty is therefore not an error.
pfeilAntwort pfeilAusNachricht(Server& s, const follower::followerAutoMsg& m,
                               const follower::autoState* alt, follower::followerLauf& lauf,
                               const follower::BlockBelegung& bloecke,
                               const follower::MelderBelegung& melder, base::Time now) {
  std::shared_ptr<follower::pfeilAbfahrt> offen;
  // Only an arrow still waiting for its echo binds the next message; a settled one may be replaced
  // freely.
  if (alt != nullptr && alt->Pfeil && alt->Pfeil->Wechsel) offen = alt->Pfeil;
  // An explicit mode beats the On flag, which decides only when the mode is empty.
  const std::string mode = !m.Mode.empty() ? m.Mode : (m.On ? "auto" : "manuell");
  if (!m.Depart || (mode != "auto" && mode != "stellwerk")) return {nullptr, ""};
  if (offen) {
    // Repeating the message, or leaving out the end, hands back the same object. The deadline is
    // not extended and no direction command is sent twice.
    if (!m.ExitEnd || *m.ExitEnd == offen->Ende) return {offen, ""};
    return {nullptr,
            "Der Richtungswechsel für den vorigen Abfahr-Pfeil läuft noch — erst die "
            "Rückmeldung abwarten, dann die andere Seite wählen"};
  }
  if (!m.ExitEnd) return {nullptr, ""};
  return pfeilSeiteAnnehmen(s, m.Train, *m.ExitEnd, lauf, bloecke, melder, now);
}

// Clears the arrow before setting the wait text. A reference into the arrow, such as the one
// pfeilTor holds, must not be used after this call.
void pfeilAbbrechen(Server& s, const std::string& train, follower::autoState& a,
                    const std::string& text, base::Time now) {
  a.Pfeil.reset();
  a.Departed = false;
  s.fahrmodi().setAutoWait(train, &a, text, now);
  std::string name = s.follower().trainNameOf(train);
  s.logf("AUTO: %s — Abfahr-Pfeil zurückgenommen: %s.", nameMitId(name, train), text);
  s.logbuch().logbuchAppendServer("fahr", name.empty() ? train : name, text, 2);
}

// Turns the refusals of a search into one cause, wraps its sentence with the place the arrow
// points to, and sets that as the wait reason. Without an arrow it does nothing.
void pfeilKeinZiel(Server& s, const std::string& train, follower::autoState& a,
                   const follower::followerTrainState& st, const follower::FahrKarte& karte,
                   const automatik::zielAbsage& absage,
                   const std::map<std::string, follower::goOrder>& orders,
                   const fahrstrasse::dispatchWorld& welt, base::Time now) {
  if (!a.Pfeil) return;
  // 1.
  const fahrstrasse::bahnhofKarte bahnhoefe = bahnhofKarteAus(s.bahnhoefe().stationsByBlock());
  const fahrstrasse::namenSicht namen = namenFrei(s, &bahnhoefe, &welt.trainBlock, &orders);
  follower::warteUrsache u = fahrstrasse::warteUrsacheAusAbsage(
      &absage.liste(), st.BlockID,
      [&](const follower::torGrund& g) { return spitzeAufWeiche(&st, karte, g); }, namen);
  // 2.
  const std::string wohin = pfeilWohin(karte, st.BlockID, a.Pfeil->Ende,
                                       [&s](const std::string& b) { return blockLabel(s, b); });
  // The original cause stays nested as {grund}; only the sentence of u is replaced, its other
  // fields go on unchanged.
  u.Satz = satz::SMit("In Pfeilrichtung (zu {wohin}) gerade kein Ziel: {grund}",
                      {{"grund", u.Satz}}, "wohin", wohin);
  // 3.
  s.fahrmodi().setAutoWaitU(train, &a, std::string(automatik::kKeinZielPfeil), u, now);
  // 4.
  if (a.Pfeil->Gemeldet) return;
  // The flag sits on the arrow, so a new arrow reports again. The wait reason above is refreshed
  // on each call, even when the log lines are skipped.
  a.Pfeil->Gemeldet = true;
  const std::string name = s.follower().trainNameOf(train);
  s.logf("AUTO: %s — %s; keine Wende, keine Suche hinter dem Zug — er wartet.",
         nameMitId(name, train), u.Satz.String());
  s.logbuch().logbuchAppendServer(
      "fahr", name.empty() ? train : name,
      "Abfahr-Pfeil: " + u.Satz.String() +
          ". Der Zug wartet und versucht es weiter — STOP hebt die Pfeilrichtung auf.",
      1);
}

// True lets the search go on, false keeps the train waiting in this pass. An arrow lives only for
// the block it was set in and only while the train faces its end, or is still being turned towards
// it.
bool pfeilTor(Server& s, const std::string& train, follower::autoState& a,
              const follower::followerTrainState& zug, const follower::FahrKarte& karte,
              base::Time now) {
  if (!a.Pfeil) return true;
  // Refers into the object a.Pfeil owns, so each branch that drops the arrow returns without using
  // p again.
  follower::pfeilAbfahrt& p = *a.Pfeil;
  const follower::followerTrainState* st = &zug;
  // The train has left the arrow's block, so the arrow is used up and must not steer the search in
  // the next one.
  if (st->BlockID != p.Block) {
    a.Pfeil.reset();
    return true;
  }
  if (p.Wechsel) {
    // Tested before the deadline, so an echo that came late but is there in this pass still
    // counts.
    if (st->ForwardEnd == p.Ende) {
      p.Wechsel = false;
      s.logf("AUTO: %s — Richtungs-Echo da, Ausfahrt jetzt %s; gesucht wird nur in Pfeilrichtung.",
             zugImLog(s, train), endeText(karte, p.Block, p.Ende, [&s](const std::string& b) {
               return blockLabel(s, b);
             }));
      // Removes the wait text that earlier passes set while the echo was missing.
      s.fahrmodi().setAutoWait(train, &a, "", now);
      return true;
    }
    // With commands queued at 12:00:00 the train waits until just before 12:00:05; a pass at
    // exactly that time already withdraws the arrow.
    if (now.before(p.Frist)) {
      s.fahrmodi().setAutoWait(train, &a, "wartet auf den Richtungswechsel für den Abfahr-Pfeil",
                               now);
      return false;
    }
    pfeilAbbrechen(s, train, a,
                   "Der Richtungswechsel für den Abfahr-Pfeil wurde nicht bestätigt (Senden an die "
                   "Zentrale gescheitert?) — der Zug fährt nicht los: Fahrtrichtung prüfen (⇄) und "
                   "den Pfeil neu wählen",
                   now);
    return false;
  }
  // No turn is pending here, so a different ForwardEnd means the direction was changed after the
  // arrow was set.
  if (st->ForwardEnd == p.Ende) return true;
  pfeilAbbrechen(s, train, a,
                 "Die Fahrtrichtung wurde nach dem Abfahr-Pfeil anders gestellt — der Zug fährt "
                 "nicht los: den Pfeil neu wählen",
                 now);
  return false;
}

}  // namespace talvor::server
