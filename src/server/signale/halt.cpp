/*
 * Handles main signals that hold a train: one set to halt by hand across a route already booked,
 * and one a standing train must wait at before it leaves. The first function finds the nearest
 * closed signal in the booked hops and either takes the booking back from there or leaves it when
 * the train can no longer stop or already stands close. The mark signalDurch in the route carries
 * that outcome between calls, so each is logged once. The second function answers with a hand
 * halt, a signal and the end of its wait, or nothing. Neither takes a lock itself.
 */
#include "server/signale/halt.h"

#include <cassert>

#include "base/format.h"
#include "base/zahl.h"
#include "server/fahrstrasse/ruecknahme.h"
#include "server/signale/signale.h"
#include "signale/hand.h"

namespace talvor::server {

void signalRuecknahmeLocked(Server& s, const fensterNachbarn& n, const ruecknahmeZug& z,
                            follower::heldRoute& route, const follower::FahrKarte& karte,
                            const follower::FollowerSafety* safety,
                            const fahrstrasse::dispatchWorld& world) {
  if (!z.train || !z.st || !s.dispatcher || route.angekommen || route.fremd ||
      world.signalHalt.empty())
    return;
  // The search starts behind the head: headHop 2 begins at hop 3, and -1 at hop 0. After the loop
  // i is the closed hop and the place where the booking would be cut.
  int64_t i = std::max<int64_t>(route.headHop + 1, 0);
  follower::torGrund grund;
  for (; i <= route.bookedTo && i < static_cast<int64_t>(route.hops.size()); ++i) {
    auto [zu, g] =
        signale::signalVorHop(karte, route.from, route.hops, i, route.rangier, world.signalHalt);
    if (zu) {
      grund = std::move(g);
      break;
    }
  }
  if (grund.leer()) return;
  const double marge = mitbuchenReserveCm(safety);
  // The hop is counted over the whole route, so trimming the front does not make it look new:
  // trimmed 2 with i 3 gives 6, and trimmed 3 with i 2 gives 6 again.
  const follower::signalMarke hier{route.trimmed + i + 1, route.gen, false};
  const follower::signalMarke& m = route.signalDurch;
  const std::string& name = z.train->Name;
  auto logbuch = [&](const std::string& text, int sev) {
    if (n.logbuch) n.logbuch("fahr", name, text, sev);
  };

  const bool steht = zugTempoCmS(z.kurve, *z.st) == 0;
  const fahrstrasse::strecke rest = mitbuchenAusfahrtCm(karte, route, *z.st, i);
  // A train standing within the reserve keeps its booking, as does one whose remaining distance is
  // unknown. It is logged only when the mark changes.
  if (steht && (!rest.ok || rest.cm < marge)) {
    if (m.hop == hier.hop && m.gen == hier.gen && m.steht) return;
    route.signalDurch = {hier.hop, hier.gen, true};
    logbuch(base::sprintf("wartet vor %s — das Signal wurde von Hand auf Halt gestellt; er steht "
                          "schon dicht davor, die Strecke dahinter bleibt für ihn gebucht",
                          grund.Signal),
            1);
    return;
  }
  const bool durch = m.hop == hier.hop && m.gen == hier.gen && !m.steht;
  // Once a train was reported as driving through, the case is reopened only if it has come to a
  // safe stand before the signal.
  if (durch && !mitbuchenSichererStand(z.kurve, *z.st, route, karte, i, marge)) return;
  // The braking test counts only for hops already confirmed: with confirmedTo 2 and i 3 the
  // distance alone decides.
  const bool kannNicht =
      !rest.ok || rest.cm < marge ||
      (route.confirmedTo >= i &&
       !mitbuchenKannHalten(z.train->Zuglast, z.kurve, *z.st, route, karte, i, safety, z.rampeMs));
  if (!kannNicht) {
    // Clearing the mark lets a later halt at the same hop be judged and logged afresh.
    route.signalDurch = {};
    fensterZuruecknehmen(*s.dispatcher, n, route, i);
    if (n.routesGeaendert) n.routesGeaendert();
    if (n.log)
      n.log(base::sprintf("B2: %s — Erlaubnis ab %s zurückgenommen, %s (%s); Fenster endet davor.",
                          name, grund.Block, grund.Signal, grund.Code));
    logbuch(
        base::sprintf("hält vor %s — das Signal wurde von Hand auf Halt gestellt", grund.Signal),
        1);
    return;
  }
  if (durch) return;
  route.signalDurch = hier;
  logbuch(base::sprintf("konnte vor %s nicht mehr halten — das Signal kam zu spät auf Halt, der "
                        "Zug fährt durch",
                        grund.Signal),
          2);
}

}  // namespace talvor::server

namespace talvor::server {

follower::signalAbfahrt Signale::signalAbfahrtLocked(
    const follower::followerTrainState* st, const follower::heldRoute* route,
    const follower::goOrder* order, int64_t lokStufe, const follower::FahrKarte& karte,
    const follower::FollowerSafety* safety, base::Time now) {
  follower::signalAbfahrt a;
  // A train already commanded or still moving gets the empty answer, so this check never holds
  // back one that is under way.
  if (!order || !st || !route || !s_.dispatcher || order->Commanded > 0 || lokStufe > 0 ||
      st->EffStep >= 0.5)
    return a;
  // A hand halt on the hop right after the head holds the train outright.
  if (!signaleHand_.empty()) {
    // Only the next hop is looked at; a hand halt further on does not stop the departure.
    const int64_t i = std::max<int64_t>(route->headHop + 1, 0);
    if (i < static_cast<int64_t>(route->hops.size()) && i <= route->bookedTo) {
      auto [zu, g] = signale::signalVorHop(karte, route->from, route->hops, i, route->rangier,
                                           signalHaltLocked());
      if (zu) {
        a.Hand = g.Signal;
        return a;
      }
    }
  }
  std::vector<const follower::FollowerSignal*> vorn;
  for (const uint32_t i : signalOrteLocked().an(st->BlockID)) {
    const follower::FollowerSignal& sig = signalTopo_[i];
    if (sig.EndIdx == st->ForwardEnd && sig.Art != "vor") vorn.push_back(&sig);
  }
#ifndef NDEBUG
  std::vector<const follower::FollowerSignal*> alle;
  for (const follower::FollowerSignal& sig : signalTopo_)
    if (sig.Block == st->BlockID && sig.EndIdx == st->ForwardEnd && sig.Art != "vor")
      alle.push_back(&sig);
  assert(vorn == alle);
#endif
  const std::optional<double> warte = signale::abfahrtWarteS(vorn, safety);
  if (!warte) return a;
  // The aspect the route gives that end now must be a clear one for this train's own route.
  // The record shown last may still be a hand halt just given back: the train must not slip
  // away in that tick without its wait.
  signale::signalUmfeld u;
  u.topo = &karte;
  u.held = &s_.dispatcher->held;
  const signale::hauptBegriff h = signale::signalHauptBegriff(u, st->BlockID, st->ForwardEnd);
  // The clear aspect must belong to this very route, compared by address; one given for another
  // train does not start the wait.
  if (h.begriff.empty() || h.begriff == "halt" || h.route != route) return a;
  const std::string key = signale::blockEndeKey(st->BlockID, st->ForwardEnd);
  // try_emplace keeps the first time seen, so repeated calls do not push the end back: first clear
  // at second 10 with a wait of 3 ends at 13, also when asked again at 12.
  const base::Time seit = st_.signalFahrtSeit.try_emplace(key, now).first->second;
  a.Signal = vorn.front()->ID;
  a.WarteS = *warte;
  a.Bis = seit.add(std::chrono::nanoseconds(base::ganzBegrenzt(*warte * 1e9)));
  return a;
}

}  // namespace talvor::server
