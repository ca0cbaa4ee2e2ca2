/*
 * Keeps which train has reserved which blocks and turnouts, and explains occupied contacts by a
 * train's own passage. Reservations are written hop by hop, undone as a whole on failure and
 * released by owner. For contacts, the hops a train is currently passing are gathered from its
 * held route; once that route is dropped, a copy stored beforehand by merkeBefahren answers for a
 * short time. Nothing here locks, so a call that changes the dispatcher must not overlap with
 * others on it.
 */
#include "fahrstrasse/dispatcher.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/format.h"
#include "follower/halten.h"

namespace talvor::fahrstrasse {

using follower::FollowerPiece;
using follower::FollowerVia;
using follower::heldRoute;

namespace {

// A dropped route's turnouts and pieces count as the train's own this long.
constexpr base::Duration kBefahrenNachklang = std::chrono::seconds(2);

// The hop range [von, bis] of the passed span; none when there is nothing to take.
std::optional<std::pair<size_t, size_t>> befahrenSpanne(const heldRoute* r) {
  // A negative headHop means that no hop has been entered, so nothing is being passed.
  if (!r || r->hops.empty() || r->headHop < 0) return std::nullopt;
  const int64_t letzt = static_cast<int64_t>(r->hops.size()) - 1;
  // headHop is capped at the last hop so that the range stays inside hops.
  const int64_t h = std::min(r->headHop, letzt);
  const int64_t a = std::max<int64_t>(r->releasedTo + 1, 0);
  // The span starts right after releasedTo but never beyond the head: headHop 3 with releasedTo 0
  // gives hops 1 to 3, and with releasedTo 3 it still gives hop 3 alone.
  return std::make_pair(static_cast<size_t>(std::min(h, a)), static_cast<size_t>(h));
}

// Joins the lists that feld picks from each hop of the passed span, in travel order. feld has to
// return a reference into the hop, as the lambdas below do, to avoid copying each list.
template <class T, class Feld>
std::vector<T> spanneSammeln(const heldRoute* r, Feld feld) {
  std::vector<T> out;
  const auto s = befahrenSpanne(r);
  if (!s) return out;
  for (size_t i = s->first; i <= s->second; ++i) {
    const auto& liste = feld(r->hops[i]);
    out.insert(out.end(), liste.begin(), liste.end());
  }
  return out;
}

template <class T>
bool einerGleich(const std::vector<T>& liste, const std::string& itf, const std::string& addr) {
  return std::any_of(liste.begin(), liste.end(), [&](const T& x) {
    return gleicherMelder(x.FbItf, x.FbAddr, itf, addr);
  });
}

std::string koerperAuf(const dispatchWorld& w, const std::string& key) {
  auto it = w.turnoutKoerper.find(key);
  return it == w.turnoutKoerper.end() ? std::string() : it->second;
}

}  // namespace

std::vector<FollowerVia> heldBefahrenVias(const heldRoute* route) {
  return spanneSammeln<FollowerVia>(route, [](const follower::routeHop& h) -> const auto& {
    return h.Via;
  });
}

std::vector<FollowerPiece> heldBefahrenPieces(const heldRoute* route) {
  return spanneSammeln<FollowerPiece>(route, [](const follower::routeHop& h) -> const auto& {
    return h.Pieces;
  });
}

bool gleicherMelder(const std::string& itfA, const std::string& addrA, const std::string& itfB,
                    const std::string& addrB) {
  // Two empty addresses are not the same contact; otherwise all turnouts without one would explain
  // each other.
  if (addrA.empty() || addrB.empty() || addrA != addrB) return false;
  // An interface left empty on either side matches any, so this relation is not transitive: an
  // empty one matches two that differ from each other.
  return itfA == itfB || itfA.empty() || itfB.empty();
}

bool eigenerKoerperLiegtSchon(const std::string& train, const std::string& key,
                              const FollowerVia& via, const dispatchWorld& w) {
  // An unknown body reads as empty, which would equal an empty train name; hence the check on
  // train comes first.
  if (train.empty() || via.ID.empty() || koerperAuf(w, key) != train) return false;
  auto it = w.turnoutPos.find(via.ID);
  // Without a known position the turnout does not count as lying right.
  return it != w.turnoutPos.end() && lagenGleich(w, via.ID, it->second, via.Pos);
}

std::unique_ptr<dispatcher> neuerDispatcher() { return std::make_unique<dispatcher>(); }

// Reserves all hops for owner or leaves the reservations as they were. Existing entries are
// overwritten whoever owns them. With an empty stellen the route is only reserved and no turnout
// is moved.
base::Result<void> dispatcher::setFahrstrasse(
    const std::string& owner, const std::vector<follower::routeHop>& hops,
    const std::function<base::Result<void>(const FollowerVia&)>& stellen) {
  // What each entry was before this call, first change only, to put back on a failure.
  std::vector<std::pair<std::string, std::optional<resEntry>>> vorherBlock, vorherWeiche;
  // Each change is recorded, including a repeated one on the same key; nullopt stands for a key
  // that had no entry.
  auto merken = [](std::map<std::string, resEntry>& m, const std::string& k, auto& vorher) {
    auto it = m.find(k);
    vorher.emplace_back(k, it == m.end() ? std::nullopt : std::optional<resEntry>(it->second));
  };
  auto zurueck = [](std::map<std::string, resEntry>& m, auto& vorher) {
    // Going backwards lets the oldest record win. If a block occurs twice in hops, its second
    // record holds this call's own entry and its first the true earlier state, which must be
    // restored last.
    for (auto it = vorher.rbegin(); it != vorher.rend(); ++it) {
      if (it->second)
        m[it->first] = *it->second;
      else
        m.erase(it->first);
    }
  };
  for (const follower::routeHop& hop : hops) {
    merken(resBlock, hop.Block, vorherBlock);
    // Blocks have no position, so -1 fills that field.
    resBlock[hop.Block] = resEntry{owner, -1};
    for (const FollowerVia& v : hop.Via) {
      if (stellen) {
        base::Result<void> r = stellen(v);
        if (!r) {
          // The rollback covers the two reservation maps; turnouts that stellen has already moved
          // keep their new position.
          zurueck(resTurnout, vorherWeiche);
          zurueck(resBlock, vorherBlock);
          return base::fail(base::errorf("Weiche stellen fehlgeschlagen (block=%s addr=%d): %w",
                                         hop.Block, v.Addr, r.error()));
        }
      }
      // The turnout is entered only after stellen succeeded, so a failing one needs no record of
      // its own.
      const std::string key = follower::turnoutKey(v);
      merken(resTurnout, key, vorherWeiche);
      resTurnout[key] = resEntry{owner, v.Pos};
    }
  }
  return {};
}

void dispatcher::releaseFahrstrasse(const std::string& owner,
                                    const std::vector<follower::routeHop>& hops) {
  auto frei = [&](std::map<std::string, resEntry>& m, const std::string& k) {
    auto it = m.find(k);
    // Entries that meanwhile belong to another train stay, so releasing an old route late, or
    // twice, cannot take away a newer reservation.
    if (it != m.end() && it->second.owner == owner) m.erase(it);
  };
  for (const follower::routeHop& hop : hops) {
    frei(resBlock, hop.Block);
    for (const FollowerVia& v : hop.Via) frei(resTurnout, follower::turnoutKey(v));
  }
}

bool dispatcher::blockForeign(const std::string& block, const std::string& train) const {
  auto it = resBlock.find(block);
  // A free block is not foreign, and neither is one the train holds itself.
  return it != resBlock.end() && it->second.owner != train;
}

const heldRoute* dispatcher::heldOf(const std::string& train) const {
  auto it = held.find(train);
  // The pointer is borrowed from the entry in held; callers get nullptr for a train without a
  // route.
  return it == held.end() ? nullptr : it->second.get();
}

// Has to run while the route still exists, because the passed span is copied out of it. The copy
// lasts two seconds from now and replaces an earlier one of the same train.
void dispatcher::merkeBefahren(const std::string& train, const heldRoute* route, base::Time now) {
  if (train.empty()) return;
  befahrenSpur s{heldBefahrenVias(route), heldBefahrenPieces(route), now.add(kBefahrenNachklang)};
  // A route with nothing passed leaves an earlier trace in place instead of erasing it.
  if (s.vias.empty() && s.pieces.empty()) return;
  zuletztBefahren[train] = std::move(s);
}

bool dispatcher::turnoutOccExplainedBySelf(const std::string& train, const std::string& key,
                                           const FollowerVia& via, const dispatchWorld& w) const {
  const std::string koerper = koerperAuf(w, key);
  // A body known to be another train's overrules a matching contact; an unknown body leaves the
  // decision to the contact.
  if (!koerper.empty() && koerper != train) return false;
  return einerGleich(heldBefahrenVias(heldOf(train)), via.FbItf, via.FbAddr);
}

bool dispatcher::uebertrittKlingtNach(const std::string& train, const std::string& key,
                                      base::Time now, const FollowerVia& via,
                                      const dispatchWorld& w) const {
  if (train.empty()) return false;
  auto it = zuletztBefahren.find(train);
  // The end is exclusive: a trace noted at second 10 holds until just before second 12. Expired
  // traces are not removed here, only ignored.
  if (it == zuletztBefahren.end() || !now.before(it->second.bis)) return false;
  const std::string koerper = koerperAuf(w, key);
  if (!koerper.empty() && koerper != train) return false;
  // The contact is compared, not the turnout id, so another turnout sharing the contact is
  // explained as well.
  return einerGleich(it->second.vias, via.FbItf, via.FbAddr);
}

bool dispatcher::stueckErklaertSich(const std::string& train, base::Time now,
                                    const FollowerPiece& piece) const {
  // The held route is asked first; the trace matters for pieces it no longer covers.
  if (einerGleich(heldBefahrenPieces(heldOf(train)), piece.FbItf, piece.FbAddr)) return true;
  return stueckKlingtNach(train, now, piece);
}

bool dispatcher::stueckKlingtNach(const std::string& train, base::Time now,
                                  const FollowerPiece& piece) const {
  if (train.empty()) return false;
  auto it = zuletztBefahren.find(train);
  if (it == zuletztBefahren.end() || !now.before(it->second.bis)) return false;
  // Pieces have no body entry to check, so within the time limit a matching contact alone decides.
  return einerGleich(it->second.pieces, piece.FbItf, piece.FbAddr);
}

}  // namespace talvor::fahrstrasse
