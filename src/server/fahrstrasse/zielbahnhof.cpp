// Destination stations in the server: planning for the booking answer and the track choice
// under way in the tick.
#include "automatik/zielbahnhof.h"

#include "automatik/platz.h"
#include "base/format.h"
#include "fahrstrasse/route.h"
#include "fahrstrasse/umweg.h"
#include "server/automatik/automatik.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahrstrasse/erklaerung.h"
#include "server/fahrstrasse/umweg.h"
#include "server/server.h"

namespace talvor::server {

using follower::routeHop;

// The planner itself knows neither server nor dispatcher: it gets the route search and the failure
// text as two callbacks over the same map and world, so a reason always refers to the situation
// the search saw. Without a station map it plans with an empty one.
std::pair<std::optional<automatik::zielbahnhofPlan>, std::string> zielbahnhofPlanen(
    Server& s, const fahrstrasse::dispatcher& d, const std::string& station,
    const follower::FahrKarte& karte, const fahrstrasse::dispatchWorld& w,
    const fahrstrasse::routeRequest& req) {
  const std::shared_ptr<const automatik::stationMap> stationen = s.bahnhoefe().stationsByBlock();
  return automatik::zielbahnhofPlanenMit(
      station, karte, stationen ? *stationen : automatik::stationMap{},
      [&](const fahrstrasse::routeRequest& r) { return fahrstrasse::findRoute(d, karte, w, r); },
      [&](const fahrstrasse::routeRequest& r) { return routeFailReason(s, d, karte, w, r); }, req);
}

// Looks for another track of the destination station when the unbooked rest of the route is
// blocked, and splices in the first candidate that passes the checks. The caller holds s.mu, which
// is why the locked variants are used here.
void zielbahnhofTickLocked(Server& s, const fensterNachbarn& n, const project::Train& train,
                           const follower::followerTrainState& st, follower::heldRoute& route,
                           follower::goOrder& order, const follower::FahrKarte& karte,
                           base::Time now, const fahrstrasse::dispatchWorld& w) {
  s.mu.assertHeld();
  fahrstrasse::dispatcher* d = s.dispatcher.get();
  // 1.–2.
  if (d == nullptr || route.bahnhof.empty() || order.Arrived || route.angekommen) return;
  const auto anzahl = static_cast<int64_t>(route.hops.size());
  // bookedTo is an index: with 5 hops, 4 means the whole route is booked and there is nothing left
  // to choose, while 3 still leaves hop 4 open.
  if (anzahl == 0 || route.bookedTo >= anzahl - 1) return;
  if (now.before(route.bahnhofAt)) return;
  // Set before the remaining checks, so a look that finds nothing also waits a full interval
  // before the next route searches.
  route.bahnhofAt = now.add(kZielbahnhofTakt);
  // 3. A free rest is booked by the window extension.
  bool frei = true;
  // Starts behind the last booked hop and ends at the first one that is not free; one blocked hop
  // is enough to look for another track.
  for (int64_t j = route.bookedTo + 1; j < anzahl && frei; ++j) {
    const routeHop& h = route.hops[static_cast<size_t>(j)];
    follower::FollowerHop kh;
    kh.Block = h.Block;
    kh.ToEnd = h.ToEnd;
    for (const follower::FollowerVia& v : h.Via) kh.Via.push_back(v);
    frei = d->hopFreeAbGrund(train.ID, h.Block, 0, 0, kh, w).frei;
  }
  if (frei) return;
  // 4.
  const std::shared_ptr<const automatik::stationMap> stationen =
      s.bahnhoefe().stationsByBlockLocked();
  if (!stationen) return;
  const automatik::followerStation* bhf = automatik::stationMitID(*stationen, route.bahnhof);
  fahrstrasse::routeRequest req = zugAnfrageLocked(s, train);
  const std::vector<std::string> gleise =
      automatik::zielbahnhofKandidaten(karte, bhf, train.Gattung, req.stationClosed);
  if (gleise.empty()) return;
  // 5.–6.
  const int64_t k = std::max(route.headHop, route.confirmedTo);
  if (k >= 0 && k < anzahl) {
    req.from = route.hops[static_cast<size_t>(k)].Block;
    // The ends are numbered 0 and 1, so a hop with ToEnd 0 continues with forward end 1.
    req.forwardEnd = 1 - route.hops[static_cast<size_t>(k)].ToEnd;
  } else {
    req.from = route.from;
    req.forwardEnd = st.ForwardEnd;
  }
  req.asIs = route.asIs;
  req.noReverseStart = true;
  // 7.–8. At most one switch per call.
  for (const std::string& gleis : gleise) {
    if (gleis == req.from) continue;
    // A copy for each candidate, so the target of one attempt does not leak into the next.
    fahrstrasse::routeRequest q = req;
    q.to = gleis;
    std::vector<routeHop> neu = fahrstrasse::findRoute(*d, karte, w, q);
    // The emptiness test comes first because the others need hops to compare. A candidate with the
    // same plan as now would change nothing, so the loop moves on to the next.
    if (neu.empty() || fahrstrasse::rerouteSamePlan(route, k, neu) ||
        fahrstrasse::rerouteCrossesKept(route, k, neu) ||
        !automatik::zielbahnhofPlatz(karte, bhf, *stationen, gleis, neu, q))
      continue;
    const std::string name = bhf->Name.empty() ? bhf->ID : bhf->Name;
    // `neu` is moved away here, so nothing below may read it; the new hops are in route.hops from
    // now on.
    spliceHeldTail(*d, n, train.Name.empty() ? train.ID : train.Name, train.Gattung, route, &order,
                   k, std::move(neu), karte,
                   base::sprintf("Zielbahnhof %s: Gleis %s ist frei", name, gleis), now);
    // The automatic part names the same lock through its own server reference.
    route.bahnsteigHalt = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      // Worked out only after the splice, because it depends on route.hops and would otherwise
      // belong to the track just given up.
      return s.automatik().bahnsteigHaltFuerLocked(train.ID, karte, route.from, st.ForwardEnd,
                                                   route.saegeHalt > 0, route.zielBenannt,
                                                   route.hops);
    }();
    return;
  }
}

}  // namespace talvor::server
