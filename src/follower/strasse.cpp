/*
 * Finds blocks on a booked route, moves the train's head along it, widens its confirmed part and
 * cuts off what has been released. Hop indices run from 0, with -1 for the start block. Lookups
 * and trimming work on the same marks, so a mark that indexes `hops` has to move whenever hops
 * leave the front. New routes enter the map through one function that gives each a fresh
 * generation.
 */
#include "follower/strasse.h"

#include <algorithm>

namespace talvor::follower {

// A block can occur twice: with hops B, C, B and releasedTo 0, asking for B gives 2, not the
// released 0.
int64_t heldRoute::hopIndex(const std::string& block) const {
  const auto n = static_cast<int64_t>(hops.size());
  for (int64_t i = std::max<int64_t>(releasedTo + 1, 0); i < n; ++i)
    if (hops[static_cast<size_t>(i)].Block == block) return i;
  if (from == block) return -1;
  for (int64_t i = 0; i <= releasedTo && i < n; ++i)
    if (hops[static_cast<size_t>(i)].Block == block) return i;
  return -2;
}

const std::string& heldRoute::endBlock() const { return hops.empty() ? from : hops.back().Block; }

// Hops may be skipped, as when a sensor was missed. A block not found ahead leaves the head where
// it is, so the head never moves backwards.
void heldRoute::advanceHead(const std::string& block) {
  if (headHop < 0 && block == from) return;
  const auto n = static_cast<int64_t>(hops.size());
  for (int64_t i = std::max<int64_t>(headHop + 1, 0); i < n; ++i) {
    if (hops[static_cast<size_t>(i)].Block == block) {
      headHop = i;
      return;
    }
  }
}

bool heldRoute::cascadeConfirmed() {
  bool moved = false;
  while (confirmedTo < bookedTo && confirmedTo + 1 < static_cast<int64_t>(hops.size())) {
    const routeHop& next = hops[static_cast<size_t>(confirmedTo + 1)];
    // `all_of` is true for an empty Via, so a hop without turnouts counts as confirmed.
    const bool ohneBefehl = std::all_of(next.Via.begin(), next.Via.end(),
                                        [](const FollowerVia& v) { return v.Hand || v.Spring; });
    if (!ohneBefehl) break;
    ++confirmedTo;
    moved = true;
  }
  return moved;
}

heldRoute heldRoute::windowView() const {
  const auto n = static_cast<int64_t>(hops.size());
  if (confirmedTo >= n - 1) return *this;
  heldRoute v = *this;
  // With confirmedTo -1 the copy has no hops and its endBlock is `from`. bookedTo is copied
  // unchanged and may point past the shortened list.
  v.hops.assign(hops.begin(), hops.begin() + std::max<int64_t>(confirmedTo + 1, 0));
  return v;
}

void heldRoute::trimReleased() {
  const auto total = static_cast<int64_t>(hops.size());
  // At least one hop must remain, so a fully released route is left untouched.
  if (releasedTo < 0 || releasedTo + 1 >= total) return;
  const int64_t n = releasedTo + 1;
  // Read before `hops` is replaced, because the last released block becomes the new start block.
  from = hops[static_cast<size_t>(releasedTo)].Block;
  hops = std::vector<routeHop>(hops.begin() + n, hops.end());
  trimmed += n;
  // With n = 2, headHop 2 becomes 0 and confirmedTo 3 becomes 1; a mark inside the cut part ends
  // at -1. Index + trimmed stays the same, 2 + 0 = 0 + 2, so absolute hop numbers held elsewhere
  // remain valid.
  const auto runter = [n](int64_t& x) { x = std::max<int64_t>(x - n, -1); };
  runter(bookedTo);
  runter(confirmedTo);
  runter(headHop);
  if (fremd) runter(fremd->bis);
  vorlauf = std::max<int64_t>(vorlauf - n, 0);
  const int64_t alt = releasedTo;
  releasedTo = -1;
  // Entries of released hops are dropped and the others move down by n. This needs the old
  // releasedTo, hence `alt`.
  const auto umschluesseln = [&](auto& karte) {
    std::remove_reference_t<decltype(karte)> neu;
    for (auto& [k, v] : karte)
      if (k > alt) neu.emplace(k - n, std::move(v));
    karte = std::move(neu);
  };
  umschluesseln(enteredAt);
  umschluesseln(einfahrtFrei);
}

int64_t hopIndex(const heldRoute* route, const std::string& block) {
  return route ? route->hopIndex(block) : -2;
}

int64_t nextConfirmedHopIdx(const heldRoute* route, const std::string& block) {
  if (!route) return -1;
  const auto n = static_cast<int64_t>(route->hops.size());
  int64_t kopf = route->headHop;
  // headHop is used when it is -1 or its hop's block matches; otherwise the block is searched.
  // This keeps the right occurrence when a block appears twice.
  const bool kopfGilt = kopf == -1 || (kopf >= 0 && kopf < n &&
                                       route->hops[static_cast<size_t>(kopf)].Block == block);
  if (!kopfGilt) kopf = hopIndex(route, block);
  if (kopf < -1) return -1;
  const int64_t i = kopf + 1;
  return i <= route->confirmedTo && i < n ? i : -1;
}

double connCmToNextConfirmedCm(const heldRoute* route, const std::string& block) {
  const int64_t i = nextConfirmedHopIdx(route, block);
  if (i < 0) return 0;
  return std::max(0.0, route->hops[static_cast<size_t>(i)].ConnCm);
}

// The reference points into the object owned by `held`, so it must not be kept beyond the entry's
// replacement or removal unless a shared_ptr is held too. All four marks start at -1: nothing is
// booked yet.
heldRoute& storeHeld(std::map<std::string, std::shared_ptr<heldRoute>>& held, int64_t& genSeq,
                     const std::string& train, const std::string& from,
                     std::vector<routeHop> hops, bool asIs, bool rangier, base::Time now) {
  ++genSeq;
  heldRoute r;
  r.trainID = train;
  r.from = from;
  r.hops = std::move(hops);
  r.since = now;
  r.gen = genSeq;
  r.asIs = asIs;
  r.rangier = rangier;
  auto neu = std::make_shared<heldRoute>(std::move(r));
  held[train] = neu;
  return *neu;
}

}  // namespace talvor::follower
