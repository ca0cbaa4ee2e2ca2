// Station track chains: runs of blocks of one station joined end to end without turnouts, which
// the train logic treats as one track.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "follower/halten.h"

namespace talvor::fahrstrasse {

class dispatcher;
struct dispatchWorld;
struct routeRequest;

// Whether two blocks belong to the same station; empty: every linked pair counts.
using gleicheStation = std::function<bool(const std::string& a, const std::string& b)>;

// The test over a stations-by-block map: the first block belongs to a station and the second
// to the very same one. A null map never matches.
template <class Station>
gleicheStation sameStationWith(std::shared_ptr<const std::map<std::string, std::shared_ptr<const Station>>> m) {
  return [m](const std::string& a, const std::string& b) {
    if (!m) return false;
    auto ia = m->find(a);
    if (ia == m->end() || !ia->second) return false;
    auto ib = m->find(b);
    return ib != m->end() && ib->second.get() == ia->second.get();
  };
}

std::vector<std::string> followerChainLinks(const follower::FahrKarte& karte, const std::string& block,
                                            const gleicheStation& same);
std::vector<std::string> followerChainOf(const follower::FahrKarte& karte, const std::string& block,
                                         const gleicheStation& same);
bool followerChainSame(const follower::FahrKarte& karte, const std::string& a, const std::string& b,
                       const gleicheStation& same);
// Moves a target to the deepest usable block of its chain that `pick` accepts.
std::string followerChainDeepTarget(
    const follower::FahrKarte& karte, const std::string& from, const std::string& target,
    const std::function<bool(const std::string& block, int64_t entryEnd)>& usable,
    const std::function<bool(const std::string& block)>& pick, const gleicheStation& same);
// The deepened target for a train: a block of the chain is usable when it is on the map, not
// locked, not occupied, has a sensor, is no dead end at its far side (a push-pull train may go
// there), is not held for another train and no other train stands in it; it is taken when it is
// no pass-through target and the search finds a route to it. Without a dispatcher or target:
// the target.
std::string chainDeepenFor(const dispatcher* d, const follower::FahrKarte& karte,
                           const std::string& trainID, const std::string& from,
                           const std::string& target, const std::map<std::string, bool>& occupied,
                           const dispatchWorld& world, const routeRequest& req,
                           const gleicheStation& same);
// Every chain of at least two blocks, once each.
std::vector<std::vector<std::string>> followerChainDump(const follower::FahrKarte& karte,
                                                        const gleicheStation& same);

}  // namespace talvor::fahrstrasse
