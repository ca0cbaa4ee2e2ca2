/*
 * Judges whether the chain ahead of a candidate target block stands in the way of a train.
 * kettenZielHindernis takes the plain chain test first and is done if nothing blocks. Otherwise
 * kettenAbfluss must find a way out behind the last chain block, and kettenBlockHinterVordermann
 * must then accept the traffic in each chain block. Both lean on kettenVordermann, which decides
 * whether another train runs ahead in the same direction. In the pairs returned here, true means
 * an obstacle, with its reason beside it.
 */
#include "fahrstrasse/streckenziel.h"

#include <deque>
#include <set>

#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/regeln.h"

namespace talvor::fahrstrasse {

using follower::FahrKarte;
using follower::FollowerHop;

namespace {

FollowerHop nurBlock(const std::string& block, int64_t toEnd) {
  FollowerHop h;
  h.Block = block;
  h.ToEnd = toEnd;
  return h;
}

// An empty `wendezug` map counts as "can reverse", so without that data no train is accepted as
// running ahead. An entry of false does not settle the matter, since the rule hook may still allow
// turning.
bool kannZurueck(const dispatcher& d, const std::string& wer, const dispatchWorld& w) {
  if (w.wendezug.empty()) return true;
  if (auto it = w.wendezug.find(wer); it != w.wendezug.end() && it->second) return true;
  return d.regeln && d.regeln->eichWendenAllowed && d.regeln->eichWendenAllowed(wer);
}

}  // namespace

std::pair<bool, torGrund> kettenZielHindernis(const dispatcher* d, const std::string& train,
                                              const std::string& block, int64_t end,
                                              const kommtRausFn& comesOut, const FahrKarte& karte,
                                              const routeRequest& req, const dispatchWorld& w) {
  auto [zu, grund] = kettenVorausHindernis(d, train, block, end, karte, w);
  if (!zu) return {false, {}};
  const vorausListe liste = kettenVoraus(karte, block, end);
  if (!kettenAbfluss(d, train, block, end, liste, req, comesOut, karte, w))
    return {true, std::move(grund)};
  // The outflow excuses only trains running ahead, so one oncoming or reversible train in a chain
  // block still refuses the target.
  for (const vorausHop& e : liste)
    if (auto [belegt, g] =
            kettenBlockHinterVordermann(d, train, karte, nurBlock(e.Block, e.ToEnd), w);
        belegt)
      return {true, kettenDurchfahrGrund(block, std::move(g))};
  return {false, {}};
}

bool kettenAbfluss(const dispatcher* d, const std::string& train, const std::string& block,
                   int64_t end, const vorausListe& liste, const routeRequest& req,
                   const kommtRausFn& comesOut, const FahrKarte& karte, const dispatchWorld& w) {
  if (liste.empty() || !comesOut) return false;
  const vorausHop& letzter = liste.back();
  if (!eingleisig(karte, letzter.Block)) return false;
  const auto& ends = karte.at(letzter.Block).Ends;
  // `ToEnd` is the end of entry, so the train leaves through the other one: entry 0 gives exit 1.
  // An end outside the block's list is refused, and so is an exit with a single hop, because the
  // outflow needs a fork.
  const int64_t aus = 1 - letzter.ToEnd;
  if (aus < 0 || aus >= static_cast<int64_t>(ends.size()) ||
      ends[static_cast<size_t>(aus)].size() <= 1)
    return false;
  // A train leaving the target through `end` has entered it at the opposite end, so with `end` 1
  // the target is recorded with entry end 0.
  kettenRichtungen richtungen{{block, 1 - end}};
  for (const vorausHop& e : liste) richtungen[e.Block] = e.ToEnd;
  for (const FollowerHop& h : ends[static_cast<size_t>(aus)]) {
    auto it = karte.find(h.Block);
    if (it == karte.end() || (h.ToEnd != 0 && h.ToEnd != 1)) continue;
    const follower::FollowerBlock& b = it->second;
    // The branch must be one-way in the direction of travel: entry at end 0 needs "ab", entry at
    // end 1 needs "ba". A block without a one-way rule does not qualify, as traffic could come
    // back through it.
    if (b.Oneway != (h.ToEnd == 0 ? "ab" : "ba")) continue;
    const size_t fern = static_cast<size_t>(1 - h.ToEnd);
    if (fern >= b.Ends.size() || b.Ends[fern].empty()) continue;
    if (!blockPassCode(b, h.ToEnd, req).empty() || !comesOut(h.Block, h.ToEnd)) continue;
    if (weichenBaulichZu(d, h, w) || kettenAbflussUntauglich(karte, richtungen, h)) continue;
    if (kettenBlockHinterVordermann(d, train, karte, nurBlock(h.Block, h.ToEnd), w).first) continue;
    return true;
  }
  return false;
}

bool weichenBaulichZu(const dispatcher* d, const FollowerHop& hop, const dispatchWorld& w) {
  if (d && d->regeln && d->regeln->hopDrahtWiderspruch &&
      d->regeln->hopDrahtWiderspruch(*d, "", hop, w))
    return true;
  for (const follower::FollowerVia& v : hop.Via) {
    if ((v.Fest && *v.Fest != v.Pos) || v.OhneBefehl) return true;
    // Hand turnouts and facing spring turnouts are judged by their reported position. One with no
    // reported position passes here.
    if ((v.Hand || (v.Spring && v.Facing)) && !v.ID.empty()) {
      auto it = w.turnoutPos.find(v.ID);
      if (it != w.turnoutPos.end() && !lagenGleich(w, v.ID, it->second, v.Pos)) return true;
    }
  }
  return false;
}

// Breadth-first walk from the outflow hop through everything reachable without reversing. Each
// pair of block and entry end is expanded once, which ends the walk on circular track.
bool kettenAbflussUntauglich(const FahrKarte& karte, const kettenRichtungen& richtungen,
                             const FollowerHop& hop) {
  std::set<std::string> gesehen;
  std::deque<std::pair<std::string, int64_t>> offen{{hop.Block, hop.ToEnd}};
  while (!offen.empty()) {
    auto [block, ein] = offen.front();
    offen.pop_front();
    if (!gesehen.insert(block + (ein == 0 ? "#0" : "#1")).second) continue;
    auto it = karte.find(block);
    if (it == karte.end()) continue;
    // Meeting a chain block in the chain's own direction is harmless. If the chain enters a block
    // at end 0 and the walk arrives at end 1, trains draining away would meet the chain head-on.
    if (auto r = richtungen.find(block); r != richtungen.end() && r->second != ein) return true;
    const follower::FollowerBlock& b = it->second;
    if (!b.Gatt.empty() || (b.Elec && !*b.Elec)) return true;
    const int64_t weiter = 1 - ein;
    if (weiter < 0 || weiter >= static_cast<int64_t>(b.Ends.size())) continue;
    for (const FollowerHop& h : b.Ends[static_cast<size_t>(weiter)])
      offen.emplace_back(h.Block, h.ToEnd);
  }
  return false;
}

std::pair<bool, torGrund> kettenBlockHinterVordermann(const dispatcher* d, const std::string& train,
                                                      const FahrKarte&, const FollowerHop& hop,
                                                      const dispatchWorld& w) {
  for (const auto& [wer, block] : w.trainBlock) {
    if (block != hop.Block || wer == train || kettenVordermann(d, wer, hop, w)) continue;
    torGrund g;
    g.Code = "train-present";
    g.Block = hop.Block;
    g.Wer = wer;
    return {true, std::move(g)};
  }
  // A reason of "occupied" may name a train merely because it holds the reservation. The named
  // train must therefore have its head or body recorded in this block before it can count as
  // running ahead.
  const mitbuchenAkzeptanz accept = [&](const std::string& wer, const torGrund& g) {
    if (g.Code == "occupied") {
      auto tb = w.trainBlock.find(wer);
      auto kb = w.blockKoerper.find(hop.Block);
      if (!(tb != w.trainBlock.end() && tb->second == hop.Block) &&
          !(kb != w.blockKoerper.end() && kb->second == wer))
        return false;
    }
    return kettenVordermann(d, wer, hop, w);
  };
  return mitbuchenHindernis(d, train, accept, hop, w);
}

bool kettenVordermann(const dispatcher* d, const std::string& wer, const FollowerHop& hop,
                      const dispatchWorld& w) {
  if (wer.empty() || wer == "*" || wer == "stelllauf" || !d) return false;
  if (kannZurueck(*d, wer, w)) return false;
  const follower::heldRoute* r = d->heldOf(wer);
  // Without a route under way the direction comes from the recorded nose: for a hop entering at
  // end 0 the forward end must be 1. No nose record means not ahead.
  if (!r || r->angekommen) {
    auto it = w.nasen.find(wer);
    return it != w.nasen.end() && it->second.block == hop.Block &&
           (it->second.forwardEnd == 0 || it->second.forwardEnd == 1) &&
           hop.ToEnd == 1 - it->second.forwardEnd;
  }
  if (kettenHopIdx(r, hop.Block, hop.ToEnd) == -1) return false;
  // Looks at the hops not yet released: `releasedTo` -1 starts at hop 0, 2 starts at hop 3. A
  // later pass through the same block from the other end means the train comes back, so it is no
  // train ahead.
  for (size_t i = static_cast<size_t>(std::max<int64_t>(r->releasedTo + 1, 0)); i < r->hops.size();
       ++i)
    if (r->hops[i].Block == hop.Block && r->hops[i].ToEnd != hop.ToEnd) return false;
  return true;
}

}  // namespace talvor::fahrstrasse
