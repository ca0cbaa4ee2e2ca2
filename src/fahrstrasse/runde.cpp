/*
 * Tells a train's own tail in the start block of its round from other traffic there.
 * rundeStartTakt fixes the start block on its first call for a route, then sets `eigen` from the
 * head's place, the occupancy and, if needed, the way measured by rundeKopfWeg. rundeStartEigen
 * only reads that flag, so it answers as of the last update.
 */
#include "fahrstrasse/runde.h"

#include <algorithm>

#include "fahrstrasse/dispatcher.h"

namespace talvor::fahrstrasse {

using follower::FahrKarte;
using follower::heldRoute;

namespace {

const std::string& rundeAnfangsBlock(const heldRoute& r) {
  // With vorlauf 2 the round begins in the block of hops[1]; 0 or a value past the list means the
  // route's own start.
  if (r.vorlauf < 1 || r.vorlauf > static_cast<int64_t>(r.hops.size())) return r.from;
  return r.hops[static_cast<size_t>(r.vorlauf - 1)].Block;
}

bool amRundenAnfang(const heldRoute& r) { return r.headHop < r.vorlauf; }

double laenge(const FahrKarte& karte, const std::string& id) {
  auto it = karte.find(id);
  return it == karte.end() ? 0 : it->second.CmLen;
}

}  // namespace

std::string rundeStartBlock(const heldRoute& r) {
  if (r.hops.empty() || !amRundenAnfang(r)) return "";
  const std::string& anfang = rundeAnfangsBlock(r);
  return anfang == r.endBlock() ? anfang : "";
}

void rundeStartTakt(heldRoute* route, const FahrKarte& karte, const std::string& headBlock,
                    bool endOccupied, const follower::followerTrainState* st, double lenCm,
                    double sicherCm) {
  if (!route) return;
  heldRoute& r = *route;
  follower::rundeStart& rs = r.runde;
  // Must be fixed early: once the head has passed the leading hops, rundeStartBlock gives nothing,
  // and the empty answer would stay for this route.
  if (!rs.bestimmt) {
    rs.start = rundeStartBlock(r);
    rs.from = r.from;
    rs.bestimmt = true;
  }
  if (rs.start.empty()) {
    rs.eigen = false;
    return;
  }
  if (headBlock == rs.start && amRundenAnfang(r)) {
    rs.eigen = true;
  } else if (endOccupied) {
    // After the block was once seen free, a new occupancy cannot be the old tail.
    if (rs.geraeumt || r.from != rs.from) {
      rs.eigen = false;
    } else {
      const auto [gefunden, cm] = rundeKopfWeg(r, karte, headBlock, rs.start, st);
      // A 100 cm train without a set distance keeps the block as its own up to, but not including,
      // 120 cm.
      rs.eigen = gefunden && cm < lenCm + (sicherCm > 0 ? sicherCm : 20);
    }
  } else {
    rs.geraeumt = true;
    rs.eigen = true;
  }
}

std::pair<bool, double> rundeKopfWeg(const heldRoute& r, const FahrKarte& karte,
                                     const std::string& headBlock, const std::string& startBlock,
                                     const follower::followerTrainState* st) {
  if (!st || (st->ForwardEnd != 0 && st->ForwardEnd != 1)) return {false, 0};
  const int64_t n = static_cast<int64_t>(r.hops.size());
  int64_t a = r.headHop;
  if (!(a >= 0 && a < n && r.hops[static_cast<size_t>(a)].Block == headBlock))
    a = r.hopIndex(headBlock);
  auto kopf = karte.find(headBlock);
  if (a < 0 || kopf == karte.end() || kopf->second.CmLen <= 0) return {false, 0};
  const double len = kopf->second.CmLen;
  // PosCm counts from end 0. At 30 in a 200 cm block the head is 30 cm in when heading for end 1,
  // 170 when heading for end 0.
  const double abEinfahrt = st->ForwardEnd == 1 ? st->PosCm : len - st->PosCm;
  double d = std::max(abEinfahrt, 0.0) + st->CarryCm + r.hops[static_cast<size_t>(a)].ConnCm;
  for (int64_t j = a - 1; j >= 0; --j) {
    const follower::routeHop& h = r.hops[static_cast<size_t>(j)];
    if (h.Block == startBlock) return {true, d};
    d += laenge(karte, h.Block) + h.ConnCm;
  }
  return {r.from == startBlock, d};
}

bool rundeStartEigen(const dispatcher* d, const std::string& train, const std::string& block) {
  const heldRoute* r = d ? d->heldOf(train) : nullptr;
  return r && r->runde.start == block && r->runde.eigen;
}

}  // namespace talvor::fahrstrasse
