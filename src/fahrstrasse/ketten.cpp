#include "fahrstrasse/ketten.h"

#include <algorithm>
#include <array>
#include <set>

#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/route.h"

namespace talvor::fahrstrasse {

namespace {

// The first hop without turnouts from `von` into `nach`; null when there is none.
const follower::FollowerHop* freierHop(const follower::FahrKarte& karte, const std::string& von,
                                       const std::string& nach) {
  auto it = karte.find(von);
  if (it == karte.end()) return nullptr;
  for (const auto& ende : it->second.Ends)
    for (const follower::FollowerHop& h : ende)
      if (h.Via.empty() && h.Block == nach) return &h;
  return nullptr;
}

// The end has no hops (or the block has no such end).
bool isDeadEnd(const follower::FollowerBlock& b, int64_t ende) {
  return ende < 0 || ende >= static_cast<int64_t>(b.Ends.size()) ||
         b.Ends[static_cast<size_t>(ende)].empty();
}

// A block trains only pass through, which may not be a target.
bool zielDurchfahrblock(const follower::FahrKarte& karte, const std::string& block) {
  auto it = karte.find(block);
  if (it == karte.end()) return false;
  const follower::FollowerBlock& b = it->second;
  return b.MustChain || (b.Einspur && !b.ZielFrei && b.ZielModus != "nein");
}

}  // namespace

std::vector<std::string> followerChainLinks(const follower::FahrKarte& karte, const std::string& block,
                                            const gleicheStation& same) {
  std::vector<std::string> aus;
  auto it = karte.find(block);
  if (it == karte.end()) return aus;
  for (const auto& ende : it->second.Ends)
    for (const follower::FollowerHop& h : ende) {
      if (!h.Via.empty() || h.Block.empty()) continue;
      if (same && !same(block, h.Block)) continue;
      if (std::find(aus.begin(), aus.end(), h.Block) == aus.end()) aus.push_back(h.Block);
    }
  return aus;
}

namespace {

using kettenEintrag = follower::FahrKarte::value_type;

// The walk that grows a station chain from `start` at both ends: each round the front, then
// the back, takes its first turnout-free link in the same station not yet in the chain.
// `dazu(e, vorn)` is told each block taken (vorn: at the front) and ends the walk by returning
// true. The blocks seen are the map's own entries, compared by address and kept on the stack
// while the chain is short: the window steps ask this every tick.
template <class F>
bool kettenGang(const follower::FahrKarte& karte, const kettenEintrag* start,
                const gleicheStation& same, F dazu) {
  std::array<const kettenEintrag*, 16> kurz{};
  std::vector<const kettenEintrag*> lang;
  size_t n = 0;
  const auto merken = [&](const kettenEintrag* e) {
    if (n < kurz.size())
      kurz[n] = e;
    else
      lang.push_back(e);
    ++n;
  };
  const auto gesehen = [&](const kettenEintrag* e) {
    for (size_t i = 0; i < n; ++i)
      if ((i < kurz.size() ? kurz[i] : lang[i - kurz.size()]) == e) return true;
    return false;
  };
  const auto naechster = [&](const kettenEintrag* von) -> const kettenEintrag* {
    for (const auto& ende : von->second.Ends)
      for (const follower::FollowerHop& h : ende) {
        if (!h.Via.empty() || h.Block.empty()) continue;
        if (same && !same(von->first, h.Block)) continue;
        auto z = karte.find(h.Block);
        if (z != karte.end() && !gesehen(&*z)) return &*z;
      }
    return nullptr;
  };
  const kettenEintrag* vorn = start;
  const kettenEintrag* hinten = start;
  merken(start);
  for (bool gewachsen = true; gewachsen;) {
    gewachsen = false;
    if (const kettenEintrag* v = naechster(vorn)) {
      if (dazu(*v, true)) return true;
      merken(v);
      vorn = v;
      gewachsen = true;
    } else if (hinten == vorn) {
      // The same block over the same blocks seen gives the same answer.
      break;
    }
    if (const kettenEintrag* h = naechster(hinten)) {
      if (dazu(*h, false)) return true;
      merken(h);
      hinten = h;
      gewachsen = true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> followerChainOf(const follower::FahrKarte& karte, const std::string& block,
                                         const gleicheStation& same) {
  auto start = karte.find(block);
  if (start == karte.end()) return {};
  std::vector<std::string> vorn, hinten;
  kettenGang(karte, &*start, same, [&](const kettenEintrag& e, bool amAnfang) {
    (amAnfang ? vorn : hinten).push_back(e.first);
    return false;
  });
  std::vector<std::string> kette(vorn.rbegin(), vorn.rend());
  kette.push_back(block);
  kette.insert(kette.end(), hinten.begin(), hinten.end());
  if (kette.size() > 1 && kette.back() < kette.front()) std::reverse(kette.begin(), kette.end());
  return kette;
}

bool followerChainSame(const follower::FahrKarte& karte, const std::string& a, const std::string& b,
                       const gleicheStation& same) {
  if (a == b) return true;
  // The chain only grows, so the walk ends as soon as `b` joins.
  auto start = karte.find(a);
  if (start == karte.end()) return false;
  return kettenGang(karte, &*start, same,
                    [&](const kettenEintrag& e, bool) { return e.first == b; });
}

std::string followerChainDeepTarget(
    const follower::FahrKarte& karte, const std::string& from, const std::string& target,
    const std::function<bool(const std::string& block, int64_t entryEnd)>& usable,
    const std::function<bool(const std::string& block)>& pick, const gleicheStation& same) {
  const std::vector<std::string> kette = followerChainOf(karte, target, same);
  if (kette.size() <= 1) return target;
  const auto pos = [&](const std::string& b) -> int64_t {
    auto it = std::find(kette.begin(), kette.end(), b);
    return it == kette.end() ? -1 : it - kette.begin();
  };
  const int64_t n = static_cast<int64_t>(kette.size());
  const int64_t t = pos(target), f = pos(from);
  // The next block in direction d from i is reachable over a turnout-free hop and usable.
  const auto weiter = [&](int64_t i, int64_t d) {
    const int64_t j = i + d;
    if (j < 0 || j >= n) return false;
    const follower::FollowerHop* h = freierHop(karte, kette[i], kette[j]);
    return h != nullptr && usable(kette[j], h->ToEnd);
  };
  int64_t d = 0;
  if (f < 0) {
    if (t == 0) d = 1;
    else if (t == n - 1) d = -1;
    else return target;
  } else if (f < t) {
    d = 1;
  } else if (f > t) {
    d = -1;
  } else if (weiter(t, 1)) {
    d = 1;
  } else if (weiter(t, -1)) {
    d = -1;
  } else {
    return target;
  }
  int64_t i = t;
  while (weiter(i, d)) i += d;
  for (; i != t; i -= d)
    if (pick(kette[i])) return kette[i];
  return target;
}

std::string chainDeepenFor(const dispatcher* d, const follower::FahrKarte& karte,
                           const std::string& trainID, const std::string& from,
                           const std::string& target, const std::map<std::string, bool>& occupied,
                           const dispatchWorld& world, const routeRequest& req,
                           const gleicheStation& same) {
  if (!d || target.empty()) return target;
  const auto usable = [&](const std::string& block, int64_t entryEnd) {
    auto it = karte.find(block);
    if (it == karte.end()) return false;
    const follower::FollowerBlock& b = it->second;
    if (b.Locked || !follower::blockHatMelder(b)) return false;
    if (auto o = occupied.find(block); o != occupied.end() && o->second) return false;
    if (!req.cab && isDeadEnd(b, 1 - entryEnd)) return false;
    if (d->blockForeign(block, trainID)) return false;
    for (const auto& [zug, steht] : world.trainBlock)
      if (zug != trainID && steht == block) return false;
    return true;
  };
  const auto pick = [&](const std::string& block) {
    if (zielDurchfahrblock(karte, block)) return false;
    routeRequest r = req;
    r.to = block;
    return !findRoute(*d, karte, world, r).empty();
  };
  return followerChainDeepTarget(karte, from, target, usable, pick, same);
}

std::vector<std::vector<std::string>> followerChainDump(const follower::FahrKarte& karte,
                                                        const gleicheStation& same) {
  std::vector<std::vector<std::string>> aus;
  std::set<std::string> erledigt;
  for (const auto& [id, b] : karte) {  // map order is text order
    if (erledigt.count(id)) continue;
    std::vector<std::string> k = followerChainOf(karte, id, same);
    erledigt.insert(k.begin(), k.end());
    if (k.size() >= 2) aus.push_back(std::move(k));
  }
  return aus;
}

}  // namespace talvor::fahrstrasse
