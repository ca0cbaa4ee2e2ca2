/*
 * Splits a route with reversals into legs and builds the German sentences about them.
 * saegeEtappenStopps gives the block where each leg ends, and saegeGemeldetSatz takes such a list
 * as labels. wendeAbgelehnt finds a refusal behind the train, whose block and words fit
 * saegeWendeSatz.
 */
#include "fahrstrasse/saege.h"

#include <algorithm>


namespace talvor::fahrstrasse {

std::vector<std::string> saegeEtappenStopps(const std::vector<routeHop>& hops) {
  // Also catches an empty route, so back() below has an element.
  if (std::none_of(hops.begin(), hops.end(), [](const routeHop& h) { return h.Kopf; })) return {};
  std::vector<std::string> stopps;
  // The train turns in the block before a Kopf hop: B2, B3, B4 with Kopf on B4 gives B3, B4. Kopf
  // on the first hop means turning at the start, which is no stop.
  for (size_t j = 1; j < hops.size(); ++j)
    if (hops[j].Kopf) stopps.push_back(hops[j - 1].Block);
  if (stopps.empty() || stopps.back() != hops.back().Block) stopps.push_back(hops.back().Block);
  return stopps;
}

std::pair<std::string, std::string> wendeAbgelehnt(
    const FollowerBlock* start, int64_t forwardEnd, const FahrKarte& topo,
    const std::function<follower::torGrund(const FollowerBlock&, const FollowerHop&)>& frei,
    const std::function<std::string(const follower::torGrund&)>& worte) {
  if (start == nullptr || (forwardEnd != 0 && forwardEnd != 1)) return {};
  const size_t hinten = static_cast<size_t>(1 - forwardEnd);
  if (hinten >= start->Ends.size()) return {};
  // The first refused hop is reported even if a later one is free; an empty pair means no refusal
  // was found.
  for (const FollowerHop& h : start->Ends[hinten]) {
    const auto it = topo.find(h.Block);
    if (it == topo.end()) continue;
    const follower::torGrund g = frei(it->second, h);
    if (!g.leer()) return {h.Block, worte(g)};
  }
  return {};
}

std::string pfeilKette(const std::vector<std::string>& teile) {
  std::string s;
  for (size_t i = 0; i < teile.size(); ++i) {
    if (i) s += " → ";
    s += teile[i];
  }
  return s;
}

std::string saegeGemeldetSatz(const std::string& zielLabel, const std::vector<std::string>& stopps,
                              const std::string& ersteLabel) {
  return "Sägefahrt nach " + zielLabel + ": " + std::to_string(stopps.size()) + " Etappen (" +
         pfeilKette(stopps) + ") — gebucht ist die erste bis " + ersteLabel +
         ", dort wird gehalten und gedreht.";
}

std::string saegeWendeSatz(const std::string& startLabel, const std::string& blockLabel,
                           const std::string& worte, const std::string& stattLabel) {
  return "Kopfmachen in " + startLabel + " war nicht buchbar (" + blockLabel + ": " + worte +
         ") — gefahren wird stattdessen vorwärts über " + stattLabel +
         ". Der Weg wird dadurch länger, das Ziel bleibt dasselbe.";
}

}  // namespace talvor::fahrstrasse
