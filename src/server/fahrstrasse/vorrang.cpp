// Look-ahead priority in the tick: the holder gives back what a standing train waits for.
#include "fahrstrasse/vorrang.h"

#include <algorithm>

#include "base/format.h"
#include "fahrstrasse/distanz.h"
#include "fahrstrasse/heck.h"
#include "fahrstrasse/ketten.h"
#include "server/fahrstrasse/ruecknahme.h"
#include "server/fahrstrasse/umweg.h"

namespace talvor::server {

using follower::heldRoute;

// Gives back at most one stretch per call, from the first hop a wish names to the end of the
// window. Steps 1 to 7 only check and record wishes; bookings change in step 8, so an early return
// leaves them untouched.
void vorrangNachgebenLocked(fahrstrasse::dispatcher* d, const fensterNachbarn& n,
                            const fensterZug& train, const follower::followerTrainState& st,
                            heldRoute& route, const follower::FahrKarte& karte,
                            const follower::FollowerSafety* safety,
                            const std::map<std::string, follower::followerTrainState>& trainSt,
                            bool messfahrt, double vCmS, base::Time now) {
  // 1.
  if (d == nullptr) return;
  // Cleared before the checks, so an arrived route keeps no wishes from an earlier tick.
  route.vorrang.clear();
  route.vorrangAm = now;
  if (route.angekommen || route.fremd) return;
  // 2.
  std::vector<fahrstrasse::vorrangWunsch> wuensche = d->vorrangWuensche(train.ID, trainSt, now);
  if (wuensche.empty()) return;
  route.vorrang = std::move(wuensche);
  // With messfahrt set the wishes stay recorded, but nothing is given back.
  if (messfahrt) return;
  // 3. The first hop a wish names, two beyond the head at the nearest.
  const int64_t anzahl = static_cast<int64_t>(route.hops.size());
  int64_t i = -1;
  const fahrstrasse::vorrangWunsch* wunsch = nullptr;
  // With headHop 3 the search starts at hop 5, with headHop -1 at hop 1. The lower bound of 1
  // keeps a hop i - 1 to end on.
  for (int64_t j = std::max<int64_t>(route.headHop + 2, 1); j <= route.bookedTo && j < anzahl;
       ++j) {
    const follower::routeHop& h = route.hops[static_cast<size_t>(j)];
    auto w = std::find_if(
        route.vorrang.begin(), route.vorrang.end(),
        [&](const fahrstrasse::vorrangWunsch& x) { return fahrstrasse::vorrangNennt(x, h); });
    if (w != route.vorrang.end()) {
      i = j;
      wunsch = &*w;
      break;
    }
  }
  if (wunsch == nullptr) return;
  // 4.
  for (int64_t j = i; j <= route.bookedTo && j < anzahl; ++j)
    if (!fahrstrasse::vorrangEntbehrlich(karte, route, j, n.sameStation)) return;
  // 5. The new window end.
  if (route.confirmedTo < i - 1) return;
  // Hop i - 1 becomes the new end, so its block must allow a halt: MustChain and Einspur rule it
  // out, Ausweich does unless AuswegPasst is set.
  const follower::routeHop& ende = route.hops[static_cast<size_t>(i - 1)];
  if (auto b = karte.find(ende.Block); b != karte.end()) {
    if (b->second.MustChain || b->second.Einspur) return;
    if (b->second.Ausweich && !ende.AuswegPasst) return;
  }
  // 6.
  if (fensterKetteGleich(n, karte, ende.Block, route.hops[static_cast<size_t>(i)].Block)) return;
  // 7. The train must still stop comfortably at the new end (the route as cut before hop i).
  const fahrstrasse::strecke rest = fahrstrasse::restImFensterBisCm(karte, &route, i - 1, st);
  if (!rest.ok) return;
  // Both limits must hold: a braking distance of 80 asks for 100 cm, a final approach of 70 for
  // 110 cm, so 105 cm left is too little.
  const double bremsweg = needAheadCm(vCmS, train.zuglast, safety);
  if (rest.cm < bremsweg + 20 ||
      rest.cm < 40 + fahrstrasse::finalApproachBisCm(karte, route, i - 1))
    return;
  // 8.
  const std::string block = route.hops[static_cast<size_t>(i)].Block;
  // Copied first, because the wish and the hop both lie in the route that the next call changes.
  const std::string wer = wunsch->wer;
  fensterZuruecknehmen(*d, n, route, i);
  // The marks are checked against the shortened route, hence after the cut and before the change
  // is announced.
  fahrstrasse::markenPruefen(route);
  if (n.routesGeaendert) n.routesGeaendert();
  // 9.
  const std::string halter = route.zugName.empty() ? train.ID : route.zugName;
  if (n.log)
    n.log(
        base::sprintf("VORRANG: %s gibt %s und dahinter zurück — %s wartet darauf (gebucht war "
                      "es nur über den Vorausblick).",
                      halter, block, n.zugName ? n.zugName(wer) : wer));
}

}  // namespace talvor::server
