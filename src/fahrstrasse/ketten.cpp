#include "fahrstrasse/ketten.h"

#include <algorithm>
#include <array>
#include <set>
#include <type_traits>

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

std::vector<std::string> followerChainOf(const follower::FahrKarte& karte, const std::string& block,
                                         const gleicheStation& same) {
  if (!karte.count(block)) return {};
  std::vector<std::string> kette{block};
  std::set<std::string> gesehen{block};
  const auto naechster = [&](const std::string& b) -> std::string {
    for (const std::string& n : followerChainLinks(karte, b, same))
      if (!gesehen.count(n) && karte.count(n)) return n;
    return "";
  };
  for (bool gewachsen = true; gewachsen;) {
    gewachsen = false;
    if (std::string v = naechster(kette.front()); !v.empty()) {
      kette.insert(kette.begin(), v);
      gesehen.insert(v);
      gewachsen = true;
    }
    if (std::string h = naechster(kette.back()); !h.empty()) {
      kette.push_back(h);
      gesehen.insert(h);
      gewachsen = true;
    }
  }
  if (kette.size() > 1 && kette.back() < kette.front()) std::reverse(kette.begin(), kette.end());
  return kette;
}

bool followerChainSame(const follower::FahrKarte& karte, const std::string& a, const std::string& b,
                       const gleicheStation& same) {
  if (a == b) return true;
  // The walk of followerChainOf, asked every window step: the blocks seen are the map's own
  // entries (compared by address), kept on the stack while the chain is short, and the walk
  // stops as soon as `b` joins, as the chain only grows.
  using eintrag = std::remove_reference_t<decltype(*karte.begin())>;
  auto start = karte.find(a);
  if (start == karte.end()) return false;
  std::array<const eintrag*, 16> kurz{};
  std::vector<const eintrag*> lang;
  size_t n = 0;
  const auto dazu = [&](const eintrag* e) {
    if (n < kurz.size())
      kurz[n] = e;
    else
      lang.push_back(e);
    ++n;
  };
  const auto gesehen = [&](const eintrag* e) {
    for (size_t i = 0; i < n; ++i)
      if ((i < kurz.size() ? kurz[i] : lang[i - kurz.size()]) == e) return true;
    return false;
  };
  // The first turnout-free link of `von` in the same station not yet in the chain.
  const auto naechster = [&](const eintrag* von) -> const eintrag* {
    for (const auto& ende : von->second.Ends)
      for (const follower::FollowerHop& h : ende) {
        if (!h.Via.empty() || h.Block.empty()) continue;
        if (same && !same(von->first, h.Block)) continue;
        auto z = karte.find(h.Block);
        if (z != karte.end() && !gesehen(&*z)) return &*z;
      }
    return nullptr;
  };
  const eintrag* vorn = &*start;
  const eintrag* hinten = vorn;
  dazu(vorn);
  for (bool gewachsen = true; gewachsen;) {
    gewachsen = false;
    if (const eintrag* v = naechster(vorn)) {
      if (v->first == b) return true;
      dazu(v);
      vorn = v;
      gewachsen = true;
    }
    if (const eintrag* h = naechster(hinten)) {
      if (h->first == b) return true;
      dazu(h);
      hinten = h;
      gewachsen = true;
    }
  }
  return false;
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
