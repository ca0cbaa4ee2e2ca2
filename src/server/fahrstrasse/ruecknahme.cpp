/*
 * Ends a route's booked window before a given hop and answers beforehand whether the train can
 * respect that new end. The questions build on one another: the learned speed of the effective
 * step, then the room along the route, then the comparison of that room with roll-out and braking
 * need. They only read, while the last two functions change the route and the dispatcher's
 * reservation maps. Hop indices count from 0; a headHop of -1 means the head is still in the start
 * block route.from.
 */
#include "server/fahrstrasse/ruecknahme.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "kennlinie/fahrkurve.h"
#include "server/fahren/fahrsender.h"

namespace talvor::server {

namespace {

int64_t anzahl(const follower::heldRoute& r) { return static_cast<int64_t>(r.hops.size()); }

// Turnouts with Hand, Spring or a Fest value are left out, so they never make the take-back treat
// a hop as still switching.
bool stellbar(const follower::FollowerVia& v) {
  return !v.Hand && !v.Spring && !v.Fest.has_value();
}

}  // namespace

double zugTempoCmS(const project::TrainLearnedCurve* curve,
                   const follower::followerTrainState& st) {
  // Adding 0.5 before the cast rounds to the nearest step: 3.4 gives 3, 3.5 gives 4.
  return kennlinie::followerCmSForStep(curve, static_cast<int64_t>(st.EffStep + 0.5));
}

// Example with k two past headHop: the head at 30 cm in a 120 cm block, running toward end 1, has
// 90 cm left; a 5 cm connection and a 100 cm block make 195 cm, and a CarryCm of 10 leaves 185 cm.
fahrstrasse::strecke mitbuchenAusfahrtCm(const follower::FahrKarte& karte,
                                         const follower::heldRoute& route,
                                         const follower::followerTrainState& st, int64_t k) {
  const bool kopfGueltig = route.headHop >= 0 && route.headHop < anzahl(route);
  const std::string& block =
      kopfGueltig ? route.hops[static_cast<size_t>(route.headHop)].Block : route.from;
  auto b = karte.find(block);
  // The position counts only if the train state and the route name the same block and the
  // direction is known; otherwise the result is not ok and callers must not use its cm.
  if (b == karte.end() || route.headHop >= k || st.BlockID != block || st.ForwardEnd < 0) return {};
  double cm = st.ForwardEnd == 0 ? st.PosCm : b->second.CmLen - st.PosCm;
  for (int64_t j = route.headHop + 1; j < k && j < anzahl(route); ++j) {
    const follower::routeHop& h = route.hops[static_cast<size_t>(j)];
    auto hb = karte.find(h.Block);
    if (hb == karte.end()) return {};
    if (h.ConnCm > 0) cm += h.ConnCm;
    cm += hb->second.CmLen;
  }
  if (st.CarryCm > 0) cm -= st.CarryCm;
  return {true, cm};
}

bool mitbuchenSichererStand(const project::TrainLearnedCurve* curve,
                            const follower::followerTrainState& st,
                            const follower::heldRoute& route, const follower::FahrKarte& karte,
                            int64_t k, double x) {
  if (zugTempoCmS(curve, st) != 0) return false;
  const fahrstrasse::strecke r = mitbuchenAusfahrtCm(karte, route, st, k);
  return r.ok && r.cm >= x;
}

double mitbuchenReserveCm(const follower::FollowerSafety* safety) {
  return std::max(20.0, safety ? safety->DistCm : 0.0);
}

bool mitbuchenKannHalten(const std::string& zuglast, const project::TrainLearnedCurve* curve,
                         const follower::followerTrainState& st, const follower::heldRoute& route,
                         const follower::FahrKarte& karte, int64_t k,
                         const follower::FollowerSafety* safety, int64_t rampMs) {
  const double v = zugTempoCmS(curve, st);
  // A standing train passes even when its room cannot be worked out; a moving one fails in that
  // case.
  if (v == 0) return true;
  const fahrstrasse::strecke r = mitbuchenAusfahrtCm(karte, route, st, k);
  if (!r.ok) return false;
  const double auslauf = followerRollOutCm(curve, rampMs, st.EffStep) + mitbuchenReserveCm(safety);
  return r.cm >= std::max(auslauf, needAheadCm(v, zuglast, safety));
}

// Must run while bookedTo still holds the old end, because the loop over the dropped hops reads
// it. A block or turnout that a kept hop also uses stays reserved.
void mitbuchenFreigeben(fahrstrasse::dispatcher& d, const fensterNachbarn& n,
                        follower::heldRoute& route, int64_t k) {
  std::set<std::string> bloecke;
  std::set<std::string> weichen;
  if (fahrstrasse::startBehalten(route)) bloecke.insert(route.from);
  for (int64_t j = std::max<int64_t>(route.releasedTo + 1, 0); j <= k && j < anzahl(route); ++j) {
    const follower::routeHop& h = route.hops[static_cast<size_t>(j)];
    bloecke.insert(h.Block);
    for (const follower::FollowerVia& v : h.Via) weichen.insert(follower::turnoutKey(v));
  }
  const std::string& owner = route.trainID;
  for (int64_t j = std::max<int64_t>(k + 1, 0); j <= route.bookedTo && j < anzahl(route); ++j) {
    const follower::routeHop& h = route.hops[static_cast<size_t>(j)];
    if (!bloecke.contains(h.Block))
      if (auto it = d.resBlock.find(h.Block); it != d.resBlock.end() && it->second.owner == owner)
        d.resBlock.erase(it);
    for (const follower::FollowerVia& v : h.Via) {
      const std::string key = follower::turnoutKey(v);
      if (weichen.contains(key)) continue;
      auto it = d.resTurnout.find(key);
      // Only another owner's reservation stops the spring-back; a turnout without a reservation
      // still gets it.
      if (it != d.resTurnout.end() && it->second.owner != owner) continue;
      if (it != d.resTurnout.end()) d.resTurnout.erase(it);
      federSpringBack(&d, n, v);
    }
  }
}

// Example with headHop 1, confirmedTo 2, bookedTo 6 and k 5: if hop 5 or 6 has a settable turnout,
// the window ends at 2, otherwise at 4.
void fensterZuruecknehmen(fahrstrasse::dispatcher& d, const fensterNachbarn& n,
                          follower::heldRoute& route, int64_t k) {
  bool schaltetNoch = false;
  for (int64_t j = std::max<int64_t>(k, 0); j <= route.bookedTo && j < anzahl(route); ++j) {
    if (j <= route.confirmedTo) continue;
    for (const follower::FollowerVia& v : route.hops[static_cast<size_t>(j)].Via)
      if (stellbar(v)) schaltetNoch = true;
  }
  int64_t ende = k - 1;
  if (schaltetNoch && route.confirmedTo < k - 1) ende = std::max(route.confirmedTo, route.headHop);
  mitbuchenFreigeben(d, n, route, ende);
  route.bookedTo = ende;
  route.confirmedTo = std::min(route.confirmedTo, ende);
  if (schaltetNoch) {
    route.gen = ++d.genSeq;
    // The hop under the head counts as confirmed even if its confirmation had not come yet.
    route.confirmedTo = std::max(route.confirmedTo, route.headHop);
  }
}

}  // namespace talvor::server
