// Waypoint plans: the operator sets or cancels an automatic train's chain of blocks, and the
// route search hands over the stages of a zig-zag trip through the same inbox member.
#include "server/follower/plan.h"

#include <optional>
#include <utility>

#include "base/format.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "project/zug.h"
#include "server/antwort.h"
#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/modus.h"
#include "server/fahrstrasse/geaendert.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"

namespace talvor::server {

namespace {

// Turns a posted chain of blocks into a train's automatic plan in two halves. The request handler
// checks and trims the body, posts a message to the engine's inbox and waits a limited time on the
// reply channel; the engine's answer then cancels, refuses or installs the chain in the train's
// state. A refusal travels back as text, which the handler turns into a status. Chains from a
// booking come through the same answer but skip the operator's checks and may be spliced into the
// running plan.
struct planAnfrage {
  std::string trainId;
  json::List<std::string> stops;
  bool loop = false;
};
TALVOR_JSON_FIELDS(planAnfrage, TALVOR_FIELD(trainId, "trainId"), TALVOR_FIELD(stops, "stops"),
                   TALVOR_FIELD(loop, "loop"));

// The chain for the log, its blocks named.
std::string verbunden(Server& s, const std::vector<std::string>& stopps) {
  std::string t;
  for (const std::string& b : stopps) t += (t.empty() ? "" : " → ") + blockImLog(s, b);
  return t;
}

// The block the train stands in: its tracking state's, else its placement's.
std::string standblock(Server& s, follower::followerLauf& lauf,
                       const std::string& train) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  // Tracking state with an empty BlockID counts as none. The lock below covers just the project;
  // with no placement there either, the result is an empty string.
  if (auto it = lauf.trainSt.find(train); it != lauf.trainSt.end() && !it->second.BlockID.empty())
    return it->second.BlockID;
  base::ReadOnlyLock lock(s.mu);
  const project::Train* t = project::zugMit(s.project, train);
  return t != nullptr && t->Placement ? t->Placement->BlockID : std::string();
}

// The event that follows carries the cleared reason.
void warteLeeren(follower::autoState& st) {
  st.WaitWhy.clear();
  st.Ursache = {};
  st.UrsacheFuer.clear();
}

// The shared lock ends with the return, so a yes holds just for that moment. That is why the
// engine asks again before it creates a state.
bool zugBekannt(Server& s, const std::string& train) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  base::ReadOnlyLock lock(s.mu);
  return project::zugMit(s.project, train) != nullptr;
}

}  // namespace

// Replaces any earlier chain and starts at its first stop. Mode is not touched, so the train keeps
// the one it had.
void planKetteSetzen(Server& s, const std::string& train, follower::autoState& st,
                     const std::vector<std::string>& stopps, bool loop, bool rangier) {
  const base::Time now = s.clock().now();
  st.Plan = stopps;
  st.PlanIdx = 0;
  st.PlanLoop = loop;
  st.Rangier = rangier;
  st.Pfeil.reset();
  Fahrmodi& modi = s.fahrmodi();
  // The hook is given the old Departed value and its result replaces it. Without a hook the train
  // counts as departed at once.
  st.Departed = modi.nachbarn.abfahrtMitTraktion
                    ? modi.nachbarn.abfahrtMitTraktion(train, st.Departed)
                    : true;
  st.On = true;
  s.bahnhoefe().wakeTrain(train);
  st.NextAt = now;
  // Has to come before the broadcast, which reads WaitWhy; otherwise the old reason would go out
  // with the new chain.
  warteLeeren(st);
  modi.followerBroadcastAutoMode(train, st.Mode, st.On, st.Departed, st.WaitWhy,
                                 dwellFields(&st, now));
  s.logf("PLAN: %s — Wegpunkt-Kette (%s): %s", zugImLog(s, train), loop ? "Rundlauf" : "einmalig",
         verbunden(s, stopps));
}

void saegeKetteUebernehmen(Server& s, const std::string& train, follower::autoState& st,
                           const std::vector<std::string>& stopps) {
  // An empty chain would otherwise fall through to planKetteSetzen and switch the train on with
  // nowhere to go.
  if (stopps.empty()) return;
  const auto idx = st.PlanIdx;
  // Splices only when the stages end at the current waypoint. Plan A, B, C with PlanIdx 1 and
  // stages X, B becomes A, X, B, C. PlanIdx stays 1 and so now points at X, the first stage, while
  // PlanLoop and Rangier keep their values.
  if (idx >= 0 && static_cast<size_t>(idx) < st.Plan.size() && stopps.size() >= 2 &&
      stopps.back() == st.Plan[static_cast<size_t>(idx)]) {
    std::vector<std::string> neu(st.Plan.begin(), st.Plan.begin() + idx);
    neu.insert(neu.end(), stopps.begin(), stopps.end());
    neu.insert(neu.end(), st.Plan.begin() + idx + 1, st.Plan.end());
    st.Plan = std::move(neu);
    s.logf(
        "PLAN: %s — die Etappe nach %s ist selbst eine Saege: Kette auf %s erweitert, gebucht "
        "ist %s.",
        zugImLog(s, train), blockImLog(s, stopps.back()), verbunden(s, st.Plan),
        blockImLog(s, st.Plan[static_cast<size_t>(idx)]));
    // On, Departed and the wait reason are unchanged by a splice, so no auto-mode push is sent
    // here, unlike in planKetteSetzen.
    followerRoutesGeaendert(s);
    return;
  }
  planKetteSetzen(s, train, st, stopps, false, true);
}

std::string followerAnswerPlan(Server& s, follower::followerLauf& lauf,
                               const follower::followerPlanMsg& m) {
  // The request checked the train; it may have gone since. A booked train is known.
  if (!m.AusBuchung && !lauf.autoSt.contains(m.Train) && !zugBekannt(s, m.Train))
    return std::string(kZugUnbekannt);
  // Creates the state on first use, so the check above must come first, or a vanished train would
  // leave an entry behind.
  follower::autoState& st = lauf.autoSt[m.Train];
  // Cancelling is handled before the refusal checks, so a train that may not start can still be
  // taken out of the automatic.
  if (m.Stops.empty()) {
    // The held entry carries its own shunting mark. It is cleared while st.Rangier still tells
    // that there is one, and the entry's pointer may be null.
    if (st.Rangier && s.dispatcher)
      if (auto it = s.dispatcher->held.find(m.Train); it != s.dispatcher->held.end() && it->second)
        it->second->rangier = false;
    st.Plan.clear();
    st.PlanIdx = 0;
    st.PlanLoop = false;
    st.Rangier = false;
    st.On = false;
    st.Departed = false;
    st.Mode = "manuell";
    warteLeeren(st);
    s.fahrmodi().followerBroadcastAutoMode(m.Train, "manuell", false, false, "", {});
    s.logf("PLAN: %s — Wegpunkt-Kette abgebrochen, Zug aus der Automatik.", zugImLog(s, m.Train));
    return "";
  }
  std::string absage;
  // The analog stop is released only when the standing block raised no objection, so a refused
  // chain leaves it in place.
  if (!m.AusBuchung) {
    if (s.fahrmodi().nachbarn.fahrSperreStandblockPruefen)
      absage = s.fahrmodi().nachbarn.fahrSperreStandblockPruefen(lauf, m.Train);
    if (absage.empty() && s.fahrauftraege().nachbarn.analogStoppLoesen)
      s.fahrauftraege().nachbarn.analogStoppLoesen(m.Train);
  } else if (st.Mode != "stellwerk" && s.follower().nachbarn.auskunftKopfAbsage) {
    // A booking is judged by the block the train stands in; in mode "stellwerk" this question is
    // skipped.
    absage = s.follower().nachbarn.auskunftKopfAbsage(lauf, standblock(s, lauf, m.Train));
  }
  // Returns before the plan is touched: a refused train keeps its earlier chain.
  if (!absage.empty()) {
    s.logf("PLAN: %s — Wegpunkt-Kette abgelehnt: %s", zugImLog(s, m.Train), absage);
    return absage;
  }
  if (m.AusBuchung) {
    saegeKetteUebernehmen(s, m.Train, st, m.Stops);
    return "";
  }
  planKetteSetzen(s, m.Train, st, m.Stops, m.Loop, m.Rangier);
  // Runs after the chain is set, because the hook receives the state with the new plan in it.
  // Bookings have returned by now.
  if (s.fahrmodi().nachbarn.bedienerSchicktLos)
    s.fahrmodi().nachbarn.bedienerSchicktLos(m.Train, &st, lauf.trainSt, m.Stops);
  return "";
}

// Changes no train state itself; all of that is left to the engine. An empty stop list is valid
// and means cancel, so it is not rejected.
void handleDispatchPlan(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (!s.dispatcherOn)
    return textAntwort(w, 403, "Fahrstraßen-Dispatcher ist aus (DRAVO_DISPATCHER=1 nötig)");
  planAnfrage a;
  if (!koerperLesen(w, r, a, kPlanKoerper)) return;
  const std::string train(base::trimSpace(a.trainId));
  if (train.empty()) return textAntwort(w, 400, "trainId fehlt");
  // Only trains of the project get an automatic state.
  if (!zugBekannt(s, train)) return textAntwort(w, 404, kZugUnbekannt);
  std::vector<std::string> stopps;
  // Blank entries are dropped, so stops of "" and " " arrive as an empty chain and cancel the
  // plan.
  for (const std::string& b : a.stops)
    if (std::string t(base::trimSpace(b)); !t.empty()) stopps.push_back(std::move(t));
  follower::followerPlanMsg m;
  m.Train = train;
  m.Stops = stopps;
  m.Loop = a.loop;
  // Room for one value lets the engine answer after this handler has given up, without blocking on
  // it.
  m.Reply = base::Chan<bool>::make(1);
  // Both handles are taken before m is moved into the inbox; afterwards m must not be read.
  const base::Chan<bool> antwort = m.Reply;
  const std::shared_ptr<std::string> abgelehnt = m.Abgelehnt;
  follower::followerInput in;
  in.plan = std::move(m);
  if (!s.follower().postenFrist(std::move(in))) return textAntwort(w, 503, "follower engine busy");
  bool beantwortet = false;
  base::select(base::recvCase(antwort, [&](std::optional<bool> v) { beantwortet = v.has_value(); }),
               base::timeoutCase(s.clock(), kFollowerAntwortFrist));
  // The refusal text is read only once the reply has come, since until then the engine may still
  // be writing it.
  if (beantwortet && *abgelehnt == kZugUnbekannt) return textAntwort(w, 404, kZugUnbekannt);
  if (beantwortet && !abgelehnt->empty()) return fahrSperreAntwort(w, *abgelehnt);
  geordnet j;
  j.mit("ok", true)
      .mit("train", train)
      .mit("stops", json::List<std::string>(stopps))
      .mit("loop", a.loop);
  // Without the engine's answer nobody knows whether the chain was taken: posted, not claimed.
  if (!beantwortet) j.mit("pending", true);
  writeJSONKodiert(w, 200, j.fertig());
}

}  // namespace talvor::server
