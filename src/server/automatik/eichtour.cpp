/*
 * Works out where a train on a calibration run should stop so that it passes the target block in
 * one piece, and tests whether a block lies on a held route. The search first routes to the target
 * to learn the entry end, then tries the neighbours beyond the far end in order and keeps the
 * first whose route runs through the target the same way.
 */
#include "server/automatik/eichtour.h"

#include <algorithm>

#include "fahrstrasse/route.h"

namespace talvor::server {

namespace {

// Entry end 0 gives far end 1 and the reverse. An entry of 2 would give -1, so the sign is tested
// before the cast to size_t.
bool sackgasse(const follower::FollowerBlock& b, int64_t einfahrt) {
  const int64_t fern = 1 - einfahrt;
  return fern < 0 || static_cast<size_t>(fern) >= b.Ends.size() ||
         b.Ends[static_cast<size_t>(fern)].empty();
}

}  // namespace

eichDurchfahrt eichTourDurchfahrt(const fahrstrasse::dispatcher& d,
                                  const follower::FahrKarte& karte,
                                  const fahrstrasse::dispatchWorld& welt,
                                  fahrstrasse::routeRequest req, const std::string& ziel) {
  eichDurchfahrt e;
  auto z = karte.find(ziel);
  if (z == karte.end()) return e;
  req.to = ziel;
  const std::vector<follower::routeHop> hin = fahrstrasse::findRoute(d, karte, welt, req);
  if (hin.empty()) return e;
  e.sackgasse = sackgasse(z->second, hin.back().ToEnd);
  if (e.sackgasse) return e;
  for (const follower::FollowerHop& h : z->second.Ends[static_cast<size_t>(1 - hin.back().ToEnd)]) {
    auto b = karte.find(h.Block);
    if (b == karte.end() || h.Block == ziel) continue;
    if (std::none_of(b->second.Melders.begin(), b->second.Melders.end(),
                     [](const follower::FollowerMelder& m) { return !m.Addr.empty(); }))
      continue;
    req.to = h.Block;
    const std::vector<follower::routeHop> weg = fahrstrasse::findRoute(d, karte, welt, req);
    // The size test also guards the index below: a route of one hop has no hop before its last.
    if (weg.size() < 2 || weg.back().Block != h.Block || weg.back().ToEnd != h.ToEnd) continue;
    const follower::routeHop& davor = weg[weg.size() - 2];
    if (davor.Block == ziel && davor.ToEnd == hin.back().ToEnd) {
      e.hinter = h.Block;
      return e;
    }
  }
  return e;
}

bool aufDerStrasse(const follower::heldRoute& r, const std::string& block) {
  return r.from == block ||
         std::any_of(r.hops.begin(), r.hops.end(),
                     [&block](const follower::routeHop& h) { return h.Block == block; });
}

}  // namespace talvor::server
