/*
 * Works out from the track map and a train's hop list whether the way out of a single-track chain
 * needs a turnout that another entrance of that chain also uses. The chain is flooded from one
 * block, the turnouts on its outward hops become a set of text keys, and a hop matches when one of
 * its own turnouts is in that set. The booking tests build on this match and add the route's
 * progress or the current obstacles.
 */
#include "fahrstrasse/kehrschleife.h"

#include <algorithm>

#include "fahrstrasse/einspur.h"

namespace talvor::fahrstrasse {

using follower::FahrKarte;
using follower::routeHop;

std::string eingangsSchluessel(const follower::FollowerVia& v) {
  // Without an id, turnouts with equal interface, address and protocol share one key and count as
  // the same turnout.
  if (!v.ID.empty()) return v.ID;
  return v.Itf + "|" + std::to_string(v.Addr) + "|" + v.Proto;
}

std::set<std::string> kettenEingangsWeichen(const FahrKarte& karte, const std::string& block,
                                            int64_t exitEnd) {
  std::set<std::string> keys;
  if (!eingleisig(karte, block)) return keys;
  // Doubles as the visited set: a block is queued only when newly inserted, so a ring of track
  // ends the walk.
  std::set<std::string> genommen{block};
  std::vector<std::string> offen{block};
  while (!offen.empty()) {
    const std::string b = std::move(offen.back());
    offen.pop_back();
    for (const auto& ende : karte.at(b).Ends)
      for (const follower::FollowerHop& h : ende)
        if (eingleisig(karte, h.Block) && genommen.insert(h.Block).second) offen.push_back(h.Block);
  }
  for (const std::string& b : genommen) {
    const auto& ends = karte.at(b).Ends;
    for (size_t e = 0; e < ends.size(); ++e) {
      // Left out so that the exit's turnouts match only if another way out of the chain uses them
      // too.
      if (b == block && static_cast<int64_t>(e) == exitEnd) continue;
      for (const follower::FollowerHop& h : ends[e]) {
        if (genommen.contains(h.Block)) continue;
        for (const follower::FollowerVia& v : h.Via) keys.insert(eingangsSchluessel(v));
      }
    }
  }
  return keys;
}

bool auswegAmKettenEingang(const FahrKarte& karte, const std::vector<routeHop>& hops, int64_t i) {
  if (i < 1 || i >= static_cast<int64_t>(hops.size())) return false;
  const routeHop& h = hops[static_cast<size_t>(i)];
  const routeHop& vor = hops[static_cast<size_t>(i - 1)];
  if (h.Via.empty() || !eingleisig(karte, vor.Block) || kettenHop(karte, h)) return false;
  if (vor.ToEnd != 0 && vor.ToEnd != 1) return false;
  // A train that came in at end 0 leaves by end 1, hence the check for 0 or 1 above.
  const std::set<std::string> eingang = kettenEingangsWeichen(karte, vor.Block, 1 - vor.ToEnd);
  return std::any_of(h.Via.begin(), h.Via.end(), [&](const follower::FollowerVia& v) {
    return eingang.contains(eingangsSchluessel(v));
  });
}

bool auswegSpaeterHops(const dispatcher* d, const std::string& train,
                       const std::vector<routeHop>& hops, int64_t i, const FahrKarte& karte,
                       const dispatchWorld& w) {
  // The first test also proves i in range, so it must come before the indexing.
  return auswegAmKettenEingang(karte, hops, i) &&
         !kettenAuswegHindernis(d, train, hops[static_cast<size_t>(i)], w).first;
}

bool auswegSpaeter(const dispatcher* d, const std::string& train, const follower::heldRoute* route,
                   int64_t i, const FahrKarte& karte, const dispatchWorld& w) {
  if (!route || i != route->bookedTo + 1 || route->angekommen) return false;
  // For the hop auswegIdx names, the place alone decides; obstacles are not asked about.
  if (i == auswegIdx(*route)) return auswegAmKettenEingang(karte, route->hops, i);
  return auswegSpaeterHops(d, train, route->hops, i, karte, w);
}

bool mitbuchenSchleifeStellt(const FahrKarte& karte, const follower::heldRoute* route, int64_t i,
                             int64_t a) {
  if (!route || i < 0 || i >= static_cast<int64_t>(route->hops.size()) ||
      !eingleisig(karte, route->hops[static_cast<size_t>(i)].Block))
    return false;
  // An index at or past the end of the hops gives false.
  const int64_t j = mitbuchenFolgehop(karte, *route, a);
  return j < static_cast<int64_t>(route->hops.size()) && route->bookedTo >= j &&
         auswegAmKettenEingang(karte, route->hops, j);
}

}  // namespace talvor::fahrstrasse
