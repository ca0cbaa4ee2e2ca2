/*
 * Works out, from the driving map, the held routes and a world snapshot, where a route runs
 * through single-track or pass-through blocks and whether another train stands in the way there.
 * Map walks go through vorausGehen, route walks through folgehopMit, and obstacle questions end in
 * mitbuchenHindernis, which puts them to the dispatcher's gate. kettenAuswegPflegen stores a mark
 * in a held route that is read back through auswegIdx when other trains are judged, so the mark is
 * as fresh as the last such call. mitbuchenSchwanzFolge combines these parts to let one train
 * follow another through a chain.
 */
#include "fahrstrasse/einspur.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <memory>
#include <optional>

#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/runde.h"
#include "follower/halten.h"
#include "follower/kontakte.h"

namespace talvor::fahrstrasse {

using follower::FahrKarte;
using follower::FollowerBlock;
using follower::FollowerHop;
using follower::heldRoute;
using follower::routeHop;

namespace {

// The pointer leads into the map itself, so it holds only while the map lives and the entry stays
// in it.
const FollowerBlock* finde(const FahrKarte& karte, const std::string& id) {
  auto it = karte.find(id);
  return it == karte.end() ? nullptr : &it->second;
}

bool plain(const FollowerBlock* b) { return b && b->Einspur && !b->MustChain; }

// Signed, so that indices of -1 compare correctly and `anzahl(r) - 1` on an empty route gives -1
// instead of wrapping to a huge value.
int64_t anzahl(const heldRoute& r) { return static_cast<int64_t>(r.hops.size()); }

const routeHop& hopAt(const heldRoute& r, int64_t i) { return r.hops[static_cast<size_t>(i)]; }

// Ids that never count as a train ahead or behind.
bool keinZug(const std::string& wer, const std::string& train) {
  return wer.empty() || wer == "*" || wer == "stelllauf" || wer == train;
}

// Walks the chain beyond `end` of a plain single-track block; `besuch` sees every element
// and stops the walk by returning true.
template <class F>
void vorausGehen(const FahrKarte& karte, const std::string& block, int64_t end, F&& besuch) {
  const FollowerBlock* b = finde(karte, block);
  if (!plain(b)) return;
  // Chains are short: the blocks seen stay on the stack up to a length of 16.
  std::array<const std::string*, 16> kurz{};
  std::vector<const std::string*> lang;
  size_t n = 0;
  // Compares the ids, not the pointers: the same block can be reached from different hop entries
  // of the map.
  const auto schonDa = [&](const std::string& id) {
    for (size_t i = 0; i < n; ++i)
      if (*(i < kurz.size() ? kurz[i] : lang[i - kurz.size()]) == id) return true;
    return false;
  };
  while (n <= karte.size()) {
    if (!b || end < 0 || end >= static_cast<int64_t>(b->Ends.size())) return;
    const auto& hops = b->Ends[static_cast<size_t>(end)];
    // A dead end or a branch ends the walk, because the way on is then missing or ambiguous.
    if (hops.size() != 1) return;
    const FollowerHop& h = hops[0];
    // Coming back to the start or to a block already seen means a loop; the repeated block is not
    // reported again.
    if (h.Block == block || schonDa(h.Block)) return;
    if (n < kurz.size())
      kurz[n] = &h.Block;
    else
      lang.push_back(&h.Block);
    ++n;
    // The visitor runs before the plain test below, so the first block that is no longer plain
    // single track is still reported, as the last element.
    if (besuch(h)) return;
    b = finde(karte, h.Block);
    if (!plain(b)) return;
    // The walk leaves a block by the end opposite to the one it entered: entered at end 0, it goes
    // on from end 1.
    end = 1 - h.ToEnd;
  }
}

// The look-ahead from the end of a route or from a head contains the hop's block against it.
bool vorausGegen(const FahrKarte& karte, const std::string& block, int64_t end,
                 const FollowerHop& hop) {
  bool gegen = false;
  vorausGehen(karte, block, end, [&](const FollowerHop& e) {
    if (e.Block != hop.Block) return false;
    // The first element with the hop's block decides. An unknown entry end (below 0) counts as
    // against, as does any end other than the look-ahead's: entering at 0 where the look-ahead
    // enters at 1 is a head-on meeting.
    gegen = hop.ToEnd < 0 || hop.ToEnd != e.ToEnd;
    return true;
  });
  return gegen;
}

bool stehtIn(const dispatchWorld& w, const std::string& train, const std::string& block) {
  auto it = w.trainBlock.find(train);
  return it != w.trainBlock.end() && it->second == block;
}

}  // namespace

bool durchfahrblock(const FahrKarte& karte, const std::string& block) {
  const FollowerBlock* b = finde(karte, block);
  return b && (b->MustChain || b->Einspur);
}

bool eingleisig(const FahrKarte& karte, const std::string& block) {
  return plain(finde(karte, block));
}

// ZielFrei or a ZielModus of "nein" lifts the bar for a single-track block, but neither helps a
// block with MustChain.
bool zielDurchfahrblock(const FahrKarte& karte, const std::string& block) {
  const FollowerBlock* b = finde(karte, block);
  return b && (b->MustChain || (b->Einspur && !b->ZielFrei && b->ZielModus != "nein"));
}

bool kettenHop(const FollowerBlock* b, const routeHop& hop) {
  if (!b) return false;
  return b->MustChain || b->Einspur || (b->Ausweich && !hop.AuswegPasst);
}

bool kettenHop(const FahrKarte& karte, const routeHop& hop) {
  return kettenHop(finde(karte, hop.Block), hop);
}

bool aktiv(const heldRoute& route) { return !route.angekommen; }

namespace {

// mitbuchenFolgehop with hop j's block given by `blockBei(j)`.
template <class B>
int64_t folgehopMit(const heldRoute& route, int64_t i, B blockBei) {
  // The last hop is returned without being tested, so callers have to ask kettenHop about the
  // result themselves. With 6 hops, i = 1 and chain hops 2 and 3, the result is 4; if 4 is in the
  // chain as well, it is 5 whatever hop 5 is. For i at the last hop the result is one past the
  // end.
  int64_t j = i + 1;
  while (j < anzahl(route) - 1 && kettenHop(blockBei(j), hopAt(route, j))) ++j;
  return j;
}

}  // namespace

int64_t mitbuchenFolgehop(const FahrKarte& karte, const heldRoute& route, int64_t i) {
  return folgehopMit(route, i, [&](int64_t j) { return finde(karte, hopAt(route, j).Block); });
}

int64_t kettenHopIdx(const heldRoute* route, const std::string& block, int64_t end) {
  if (!route || !aktiv(*route)) return -1;
  // Hops up to releasedTo are behind the train and are skipped; with releasedTo at -1 the search
  // starts at 0.
  for (int64_t i = std::max<int64_t>(route->releasedTo + 1, 0); i < anzahl(*route); ++i) {
    const routeHop& h = hopAt(*route, i);
    // The first remaining hop into the block settles the answer: if it enters by the other end, a
    // later hop into the same block is not looked for.
    if (h.Block == block) return h.ToEnd == end ? i : -1;
  }
  return -1;
}

int64_t auswegIdx(const heldRoute& route) {
  // An abs of 0 means no mark. A mark from another gen of the route is void, since its position
  // was counted on different hops.
  if (route.ausweg.abs == 0 || route.ausweg.gen != route.gen || !aktiv(route)) return -1;
  // The mark counts trimmed hops too, plus one to keep 0 free. Set at index 3 with trimmed 2, abs
  // is 6; once trimmed has grown to 3, the same mark reads as index 2. A mark at or before
  // bookedTo has been overtaken by the booking and no longer counts.
  const int64_t i = route.ausweg.abs - route.trimmed - 1;
  return i > route.bookedTo && i < anzahl(route) ? i : -1;
}

std::string mitbuchenWer(const std::vector<follower::FollowerVia>& vias, const torGrund& g,
                         const dispatchWorld& w) {
  // A name given by the gate stands. Only an occupied turnout without a name is looked up, by the
  // turnout's key among the hop's own turnouts; the result may still be empty.
  if (!g.Wer.empty() || g.WeicheID.empty() ||
      (g.Code != "turnout-occupied" && g.Code != "turnout-locked-occupied"))
    return g.Wer;
  for (const follower::FollowerVia& v : vias) {
    if (v.ID != g.WeicheID) continue;
    auto it = w.turnoutRcSelf.find(follower::turnoutKey(v));
    return it == w.turnoutRcSelf.end() ? "" : it->second;
  }
  return "";
}

// Asks the gate, removes the cause if it is the train's own or accepted, and asks again, so that a
// foreign obstacle hidden behind the first refusal still comes to light. `accept` is asked only
// about a named train: a refusal without a name blocks, unless it is the train's own occupancy.
std::pair<bool, torGrund> mitbuchenHindernis(const dispatcher* d, const std::string& train,
                                             const mitbuchenAkzeptanz& accept,
                                             const FollowerHop& hop, const dispatchWorld& w) {
  if (!d) return {false, {}};
  FollowerHop h;
  h.Block = hop.Block;
  h.ToEnd = hop.ToEnd;
  h.Via = hop.Via;
  // The world is copied only once an occupancy has to go.
  std::optional<dispatchWorld> kopie;
  const dispatchWorld* welt = &w;
  // A pass that goes on takes away either the block's occupancy or a turnout, so the count of
  // turnouts plus a small margin bounds the loop. Running out of passes counts as no obstacle.
  const size_t paesse = h.Via.size() + 3;
  for (size_t p = 0; p < paesse; ++p) {
    torAntwort a = d->hopFreeAbGrund(train, h.Block, 0, 0, h, *welt);
    if (a.frei) return {false, {}};
    const std::string wer = mitbuchenWer(h.Via, a.grund, *welt);
    if (wer != train) {
      // An occupancy without a name is the train's own if the world has the train in this block or
      // rundeStartEigen says so.
      const bool eigenBelegt = a.grund.Code == "occupied" && wer.empty() &&
                               (stehtIn(w, train, h.Block) || rundeStartEigen(d, train, h.Block));
      if (!eigenBelegt && !(accept && !wer.empty() && accept(wer, a.grund)))
        return {true, std::move(a.grund)};
    }
    if (a.grund.Code == "occupied") {
      if (!kopie) {
        kopie = *welt;
        // From here on the gate is asked about the copy; the caller's world keeps its occupancy.
        welt = &*kopie;
      }
      kopie->blockOccupied.erase(h.Block);
      continue;
    }
    // An own or accepted refusal that names no turnout leaves nothing to take out of the question,
    // so it ends the test as no obstacle.
    if (a.grund.WeicheID.empty()) return {false, {}};
    std::erase_if(h.Via, [&](const follower::FollowerVia& v) { return v.ID == a.grund.WeicheID; });
  }
  return {false, {}};
}

std::pair<bool, torGrund> kettenAuswegHindernis(const dispatcher* d, const std::string& train,
                                                const routeHop& hop, const dispatchWorld& w) {
  FollowerHop h;
  h.Block = hop.Block;
  h.ToEnd = hop.ToEnd;
  return mitbuchenHindernis(d, train, {}, h, w);
}

namespace {

// The way-out mark with hop i's block given by `blockBei(i)`.
template <class B>
void auswegPflegenMit(const dispatcher* d, const std::string& train, heldRoute& r, B blockBei,
                      const dispatchWorld& w) {
  // A mark makes sense only while the booking ends inside a chain with route still to come. In
  // every other case control falls through to the clearing at the end.
  if (aktiv(r) && r.bookedTo >= 0 && r.bookedTo < anzahl(r) - 1 &&
      kettenHop(blockBei(r.bookedTo), hopAt(r, r.bookedTo))) {
    const int64_t c = folgehopMit(r, r.bookedTo, blockBei);
    if (c < anzahl(r) && !kettenHop(blockBei(c), hopAt(r, c))) {
      // A mark already on this hop is kept without asking the gate again, so an obstacle that
      // turns up later does not take it away here.
      if (c == auswegIdx(r)) return;
      if (!kettenAuswegHindernis(d, train, hopAt(r, c), w).first) {
        // For example, with bookedTo 2, hop 3 in the chain, hop 4 outside it and trimmed 1, c is 4
        // and abs becomes 6.
        r.ausweg = {r.trimmed + c + 1, r.gen};
        return;
      }
    }
  }
  r.ausweg = {};
}

}  // namespace

void kettenAuswegPflegen(const dispatcher* d, const std::string& train, heldRoute* route,
                         const FahrKarte& karte, const dispatchWorld& w) {
  if (!route || !d) return;
  auswegPflegenMit(
      d, train, *route, [&](int64_t i) { return finde(karte, hopAt(*route, i).Block); }, w);
}

void kettenAuswegPflegen(const dispatcher* d, const std::string& train, heldRoute* route,
                         const hopBloecke& bloecke, const dispatchWorld& w) {
  if (!route || !d) return;
  auswegPflegenMit(
      d, train, *route, [&](int64_t i) { return bloecke.hop(i); }, w);
}

std::string auswegVon(const dispatcher* d, const std::string& block, const std::string& train) {
  if (!d) return "";
  for (const auto& [wer, rp] : d->held) {
    // The train's own mark must not count, or it would block itself from the hop it has earmarked.
    if (wer == train || !rp) continue;
    const int64_t i = auswegIdx(*rp);
    if (i >= 0 && hopAt(*rp, i).Block == block) return wer;
  }
  return "";
}

vorausListe kettenVoraus(const FahrKarte& karte, const std::string& block, int64_t end) {
  vorausListe liste;
  vorausGehen(karte, block, end, [&](const FollowerHop& h) {
    liste.push_back({h.Block, h.ToEnd});
    return false;
  });
  return liste;
}

int64_t vorausIdx(const vorausListe& liste, const std::string& block) {
  for (size_t i = 0; i < liste.size(); ++i)
    if (liste[i].Block == block) return static_cast<int64_t>(i);
  return -1;
}

bool entgegen(const FollowerHop& hop, const vorausHop& e) {
  return hop.ToEnd < 0 || hop.ToEnd != e.ToEnd;
}

namespace {

// Whether any look-ahead can hold the hop's block against it: the block is plain single track,
// or a plain single-track block lies behind the end a look-ahead would enter it by (the driving
// map joins block ends both ways). Spares the walks along every other train's chain for the hops
// far from any chain.
bool kettenNah(const FahrKarte& karte, const FollowerHop& hop) {
  const FollowerBlock* b = finde(karte, hop.Block);
  if (!b) return false;
  if (plain(b)) return true;
  for (size_t e = 0; e < b->Ends.size(); ++e) {
    // A look-ahead that enters by the hop's own end runs the same way and is no conflict, so the
    // neighbours there do not matter. With an unknown entry end all ends are searched.
    if (hop.ToEnd >= 0 && static_cast<int64_t>(e) == hop.ToEnd) continue;
    for (const FollowerHop& n : b->Ends[e])
      if (plain(finde(karte, n.Block))) return true;
  }
  return false;
}

// Whether the map has a plain single-track block at all: without one no hop is near a chain.
// Worked out once per contact list of the map (a list is made anew by every load of it); a
// map the list was not made for answers yes, so that each hop is asked.
bool einspurDa(const dispatcher& d, const FahrKarte& karte) {
  // One memo per thread, so it needs no lock.
  thread_local follower::kartenMerk<bool> merk;
  static const std::shared_ptr<const follower::KartenKontakte> keine;
  const bool* da = merk.fuer(karte, d.kontakte ? *d.kontakte : keine, [&karte] {
    return std::any_of(karte.begin(), karte.end(),
                       [](const auto& e) { return plain(&e.second); });
  });
  return !da || *da;
}

}  // namespace

std::string kettenVorausVon(const dispatcher* d, const std::string& train, const FollowerHop& hop,
                            const dispatchWorld& w) {
  if (!d || !w.karte) return "";
  const FahrKarte& karte = *w.karte;
  if (!einspurDa(*d, karte)) {
    assert(!kettenNah(karte, hop));
    return "";
  }
  if (!kettenNah(karte, hop)) return "";
  for (const auto& [wer, rp] : d->held) {
    if (wer == train || !rp || rp->hops.empty()) continue;
    const routeHop& letzter = rp->hops.back();
    // The look-ahead starts at the end by which the route leaves its last block, opposite to its
    // entry. Arrived routes count here too, as aktiv is not asked.
    if (vorausGegen(karte, letzter.Block, 1 - letzter.ToEnd, hop)) return wer;
  }
  for (const auto& [wer, nase] : w.nasen) {
    // A train with an entry in held is not judged by its head; the look-ahead from the head is for
    // trains without one.
    if (wer == train || d->held.contains(wer)) continue;
    if (vorausGegen(karte, nase.block, nase.forwardEnd, hop)) return wer;
  }
  return "";
}

std::string vorgemerktVon(const dispatcher* d, const std::string& train, const FollowerHop& hop,
                          const dispatchWorld& w) {
  std::string von = auswegVon(d, hop.Block, train);
  if (!von.empty()) return von;
  return kettenVorausVon(d, train, hop, w);
}

torGrund kettenDurchfahrGrund(const std::string& block, torGrund innen) {
  torGrund g;
  g.Code = "durchfahrblock";
  g.Einspur = true;
  g.Block = block;
  // Wer has to be copied before `innen` is moved into Dahinter on the next line.
  g.Wer = innen.Wer;
  g.Dahinter = std::make_shared<torGrund>(std::move(innen));
  return g;
}

std::pair<bool, torGrund> kettenVorausHindernis(const dispatcher* d, const std::string& train,
                                                const std::string& block, int64_t end,
                                                const FahrKarte& karte, const dispatchWorld& w) {
  // The list includes the block where the chain ends, so a free chain with a blocked exit is
  // refused as well.
  for (const vorausHop& e : kettenVoraus(karte, block, end)) {
    routeHop h;
    h.Block = e.Block;
    h.ToEnd = e.ToEnd;
    auto [hindernis, innen] = kettenAuswegHindernis(d, train, h, w);
    if (hindernis) return {true, kettenDurchfahrGrund(block, std::move(innen))};
  }
  return {false, {}};
}

// Following needs plain single track throughout: a pass-through block or an unsuitable
// passing-loop track among the chain hops from a on rules it out. The walk stops at the first hop
// outside the chain, and the route's last hop is not tested.
bool kettenFolgeMoeglich(const FahrKarte& karte, const heldRoute& route, int64_t a) {
  for (int64_t i = std::max<int64_t>(a, 0);
       i < anzahl(route) - 1 && kettenHop(karte, hopAt(route, i)); ++i)
    if (!eingleisig(karte, hopAt(route, i).Block)) return false;
  return true;
}

bool kettenVorlaeufer(const dispatcher* d, const std::string& train, const std::string& wer,
                      const FahrKarte& karte, const FollowerHop& hop, const dispatchWorld& w) {
  if (keinZug(wer, train) || !d) return false;
  const heldRoute* r = d->heldOf(wer);
  const int64_t a = kettenHopIdx(r, hop.Block, hop.ToEnd);
  if (r && a >= 0 && a < anzahl(*r) - 1) {
    const int64_t i = mitbuchenFolgehop(karte, *r, a);
    // If the route ahead leaves the chain, its exit must be secured, by booking or by the way-out
    // mark. With the exit at hop 5, bookedTo 5 suffices, while bookedTo 4 needs the mark on 5.
    // Failing that the answer is no, and the stopping case below is not tried.
    if (i < anzahl(*r) && !kettenHop(karte, hopAt(*r, i)))
      return r->bookedTo >= i || auswegIdx(*r) == i;
  }
  return kettenVorlaeuferHaelt(d, wer, r, a, karte, hop, w);
}

bool kettenVorlaeuferHaelt(const dispatcher* d, const std::string& wer, const heldRoute* route,
                           int64_t a, const FahrKarte& karte, const FollowerHop& hop,
                           const dispatchWorld& w) {
  if (!eingleisig(karte, hop.Block) || !w.raeumtBald) return false;
  // A train missing from raeumtBald is treated as not clearing soon.
  if (auto it = w.raeumtBald->find(wer); it == w.raeumtBald->end() || !it->second) return false;
  std::string block;
  int64_t end = -1;
  if (route && aktiv(*route)) {
    if (a < 0) return false;
    // The route must end inside the chain, with plain single track from the hop's block to its
    // last hop; the look-ahead then goes on from there.
    for (int64_t i = a; i < anzahl(*route); ++i)
      if (!eingleisig(karte, hopAt(*route, i).Block)) return false;
    block = route->hops.back().Block;
    end = 1 - route->hops.back().ToEnd;
  } else {
    auto it = w.nasen.find(wer);
    if (it == w.nasen.end() || it->second.block != hop.Block ||
        (it->second.forwardEnd != 0 && it->second.forwardEnd != 1) ||
        hop.ToEnd != 1 - it->second.forwardEnd)
      return false;
    block = it->second.block;
    end = it->second.forwardEnd;
  }
  // The way on is tested for `wer`, not for the train that wants to follow, since it is `wer` that
  // has to move out.
  return !kettenVorausHindernis(d, wer, block, end, karte, w).first;
}

bool kettenNachlaeufer(const dispatcher* d, const std::string& train, const heldRoute* route,
                       int64_t a, const std::string& wer) {
  if (keinZug(wer, train) || !d || !route || a <= 0 || a >= anzahl(*route)) return false;
  const heldRoute* r = d->heldOf(wer);
  if (!r || !aktiv(*r)) return false;
  const routeHop& vor = hopAt(*route, a - 1);
  // `wer` counts as a follower if its remaining route still enters the block before hop a by the
  // same end as this route does.
  return kettenHopIdx(r, vor.Block, vor.ToEnd) != -1;
}

// Checks the hops after a, up to and including the first one outside the chain or the route's
// last. On a refusal idx names the hop that failed. If hop a is not in a chain or is the last one,
// the result is the default: free, with idx -1 and nobody followed.
schwanzFolge mitbuchenSchwanzFolge(const dispatcher* d, const std::string& train,
                                   const heldRoute* route, int64_t a, const FahrKarte& karte,
                                   const dispatchWorld& w, const signalVorHopZuFn& signalZu) {
  schwanzFolge f;
  if (!route || !d || a < 0 || a >= anzahl(*route) - 1 || !kettenHop(karte, hopAt(*route, a)))
    return f;
  const heldRoute& r = *route;
  const bool moeglich = kettenFolgeMoeglich(karte, r, a);
  std::vector<std::string> vorlaeufer;
  for (int64_t j = a + 1; j < anzahl(r); ++j) {
    const routeHop& rh = hopAt(r, j);
    const bool c = kettenHop(karte, rh);
    if (signalZu) {
      // The signal comes before the gate, so a closed signal is the reported reason even if the
      // hop is occupied too.
      if (auto [zu, g] = signalZu(r, j, w); zu) return {false, j, false, std::move(g)};
    }
    FollowerHop h;
    h.Block = rh.Block;
    h.ToEnd = rh.ToEnd;
    for (const follower::FollowerVia& v : rh.Via) h.Via.push_back(v);
    mitbuchenAkzeptanz accept;
    if (moeglich && c && j < anzahl(r) - 1) {
      // Inside the chain, trains running ahead are accepted and remembered. With a = 1 and chain
      // hops 2 and 3, a train accepted at 2 may then also hold the exit at hop 4, which is why the
      // hops must be visited in order.
      accept = [&, h](const std::string& wer, const torGrund&) {
        if (!kettenVorlaeufer(d, train, wer, karte, h, w)) return false;
        if (std::find(vorlaeufer.begin(), vorlaeufer.end(), wer) == vorlaeufer.end())
          vorlaeufer.push_back(wer);
        return true;
      };
    } else if (moeglich) {
      // On the hop that ends the walk, nobody new is accepted as running ahead: a train must have
      // been met inside the chain or be following this one. If following is not possible, accept
      // stays empty and any other train blocks.
      accept = [&](const std::string& wer, const torGrund&) {
        return std::find(vorlaeufer.begin(), vorlaeufer.end(), wer) != vorlaeufer.end() ||
               kettenNachlaeufer(d, train, route, j, wer);
      };
    }
    if (auto [hindernis, g] = mitbuchenHindernis(d, train, accept, h, w); hindernis)
      return {false, j, false, std::move(g)};
    if (!c) break;
  }
  f.folgt = !vorlaeufer.empty();
  return f;
}

bool kettenPlanDurch(const dispatcher& d, const std::string& train, const std::string& block,
                     const FollowerHop& hop, const torGrund& g, const dispatchWorld& w) {
  const FollowerBlock* b = w.block(block);
  if (!b || b->MustChain) return false;
  if (g.Wer.empty() || g.Wer == "*" || g.Wer == train) return false;
  const heldRoute* r = d.heldOf(g.Wer);
  const std::string& code = g.Code;
  // A refusal on the block itself can be planned through if the named train's remaining route
  // enters this single-track block by the same end.
  if (code == "occupied" || code == "train-present" || code == "foreign-reserved")
    return b->Einspur && kettenHopIdx(r, block, hop.ToEnd) != -1;
  if (code == "turnout-foreign" || code == "turnout-occupied" ||
      code == "turnout-locked-occupied") {
    if (b->Einspur || !w.karte || hop.ToEnd < 0 ||
        hop.ToEnd >= static_cast<int64_t>(b->Ends.size()))
      return false;
    // For a turnout refusal the single track lies behind the end the hop enters by. n.ToEnd is the
    // end of that neighbour facing this block, so a train coming this way entered it by the
    // opposite one: with n.ToEnd 1, the named train's route must enter the neighbour at 0.
    for (const FollowerHop& n : b->Ends[static_cast<size_t>(hop.ToEnd)])
      if (eingleisig(*w.karte, n.Block) && kettenHopIdx(r, n.Block, 1 - n.ToEnd) != -1) return true;
    return false;
  }
  return false;
}

}  // namespace talvor::fahrstrasse
