#include "fahrstrasse/distanz.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <iterator>

#include "base/format.h"
#include "base/vorladen.h"
#include "fahrstrasse/ausgang.h"
#include "verfolgung/modell.h"

namespace talvor::fahrstrasse {

using follower::FollowerBlock;

namespace {

const FollowerBlock* blockIn(const FahrKarte& bloecke, const std::string& id) {
  auto it = bloecke.find(id);
  return it != bloecke.end() ? &it->second : nullptr;
}

int64_t hopAnzahl(const heldRoute& r) { return static_cast<int64_t>(r.hops.size()); }
const routeHop& hopAt(const heldRoute& r, int64_t i) { return r.hops[static_cast<size_t>(i)]; }

// The hop count of the route cut after hop `bis` (all of them for the last hop or beyond).
int64_t anzahlBis(const heldRoute& r, int64_t bis) {
  return bis < 0 ? 0 : std::min(hopAnzahl(r), bis + 1);
}

// heldRoute::hopIndex on the route's first `n` hops.
int64_t hopIndexIn(const heldRoute& r, int64_t n, const std::string& block) {
  for (int64_t i = std::max<int64_t>(r.releasedTo + 1, 0); i < n; ++i)
    if (hopAt(r, i).Block == block) return i;
  if (r.from == block) return -1;
  for (int64_t i = 0; i <= r.releasedTo && i < n; ++i)
    if (hopAt(r, i).Block == block) return i;
  return -2;
}

// Where the head is on the route's first `n` hops: its hop when that is still the head block,
// else looked up.
int64_t kopfIndex(const heldRoute& r, int64_t n, const std::string& kopfBlock) {
  const int64_t h = r.headHop;
  if (h == -1 || (h >= 0 && h < n && hopAt(r, h).Block == kopfBlock)) return h;
  return hopIndexIn(r, n, kopfBlock);
}

// The route's own stop in the last of its first `n` hops, as a distance from that block's
// entry; 0 for none.
double haltAbEinfahrt(const heldRoute& r, int64_t n) {
  if (r.saegeHalt > 0) return r.saegeHalt;
  if (r.bahnsteigHalt > 0) return r.bahnsteigHalt;
  if (r.buehneHalt > 0) return r.buehneHalt;
  if (!r.gh.block.empty() && n > 0 && hopAt(r, n - 1).Block == r.gh.block &&
      hopAt(r, n - 1).ToEnd == r.gh.toEnd)
    return r.gh.cm;
  return 0;
}

std::optional<double> saegeRestIn(const heldRoute& route, int64_t n, const FollowerBlock* block,
                                  int64_t ende, double posCm) {
  double halt = haltAbEinfahrt(route, n);
  if (halt <= 0 || !block || ende < 0) return std::nullopt;
  const double gefahren = ende == 1 ? posCm : block->CmLen - posCm;
  const follower::BlockHalt b = follower::haltFuer(*block, route.gh.gattung);
  const double regulaer = ende == 1 ? b.BrakeCm.value_or(b.CmLen) : b.BrakeCmRev.value_or(b.CmLen);
  // A stop beyond the block's own stop point would run the train past it.
  if (regulaer > 0 && regulaer < halt) halt = regulaer;
  return std::max(0.0, halt - gefahren);
}

// The block of hop `i` (-1: the start block) looked up in the map.
struct kartenBlock {
  const FahrKarte& bloecke;
  const heldRoute& r;
  const FollowerBlock* operator()(int64_t i) const {
    return blockIn(bloecke, i < 0 ? r.from : hopAt(r, i).Block);
  }
};

// The same from the blocks looked up for the route.
struct gefundenerBlock {
  const hopBloecke& bloecke;
  const FollowerBlock* operator()(int64_t i) const { return bloecke.hop(i); }
};

// remainingOnRouteCm on the route's first `n` hops, with `blockBei(i)` the block of hop i.
template <class B>
strecke restIn(B blockBei, const heldRoute& r, int64_t n, const std::string& kopfBlock,
               int64_t forwardEnd, double posCm) {
  if (n <= 0) return {};
  const int64_t kopf = kopfIndex(r, n, kopfBlock);
  if (kopf < -1) return {};
  const int64_t letzter = n - 1;
  if (kopf == letzter) {
    const FollowerBlock* b = blockBei(letzter);
    if (!b) return {};
    if (std::optional<double> rest = saegeRestIn(r, n, b, forwardEnd, posCm)) return {true, *rest};
    const double halt = follower::brakeTargetCm(follower::haltFuer(*b, r.gh.gattung), forwardEnd);
    return {true, std::max(0.0, forwardEnd == 1 ? halt - posCm : posCm - halt)};
  }
  const FollowerBlock* hier = blockBei(kopf);
  if (!hier || forwardEnd < 0) return {};
  double summe = std::max(0.0, forwardEnd == 1 ? hier->CmLen - posCm : posCm);
  for (int64_t j = kopf + 1; j <= letzter; ++j) {
    const routeHop& hop = hopAt(r, j);
    summe += hop.ConnCm;
    const FollowerBlock* b = blockBei(j);
    if (!b) return {};
    if (j < letzter) {
      summe += b->CmLen;
      continue;
    }
    if (const double m = haltAbEinfahrt(r, n); m > 0) {
      summe += std::min(m, b->CmLen);
    } else {
      summe += follower::approachInBlockCm(follower::haltFuer(*b, r.gh.gattung), hop.ToEnd);
    }
  }
  return {true, summe};
}

strecke ohneMitgenommen(strecke s, const follower::followerTrainState& st) {
  if (s.ok && st.CarryCm > 0) s.cm = std::max(0.0, s.cm - st.CarryCm);
  return s;
}

}  // namespace

void hopBloecke::fuellen(const FahrKarte& bloecke, const heldRoute& route) {
  b_.assign(route.hops.size() + 1, eintrag{});
  karte_ = &bloecke;
  route_ = &route;
  ++fuellung_;
  gefuege_ = 0;
}

void hopBloecke::fuellenGemerkt(const FahrKarte& bloecke, const heldRoute& route) {
  const size_t n = route.hops.size() + 1;
  // The stand's number proves that no entry came or went, so each block found (or not found)
  // for a name is still what the map gives for it.
  if (gefuege_ == 0 || karte_ != &bloecke || gefuege_ != bloecke.gefuegeStand()) {
    fuellen(bloecke, route);
    gefuege_ = bloecke.gefuegeStand();
  } else {
    // Released hops cut off the route's front since the last fill: the entries move with the
    // hops they were looked up for, which the name check then finds again instead of looking
    // every block up anew after each block the train leaves.
    if (route_ == &route && route.trimmed > gekuerzt_) {
      const auto weg = static_cast<ptrdiff_t>(
          std::min<uint64_t>(b_.size(), static_cast<uint64_t>(route.trimmed - gekuerzt_)));
      b_.erase(b_.begin(), b_.begin() + weg);
      namen_.erase(namen_.begin(), namen_.begin() + std::min<ptrdiff_t>(weg, std::ssize(namen_)));
    }
    // Entries past the last fill's end start unlooked-up.
    b_.resize(n);
    route_ = &route;
    ++fuellung_;
  }
  gekuerzt_ = route.trimmed;
  namen_.resize(n);
}

void hopBloecke::nachschlagen(int64_t i) const {
  assert(i >= -1 && i + 1 < static_cast<int64_t>(b_.size()));
  eintrag& e = b_[static_cast<size_t>(i + 1)];
  const std::string& name = i < 0 ? route_->from : hopAt(*route_, i).Block;
  if (gefuege_ == 0) {
    e.block = blockIn(*karte_, name);
    e.gesucht = true;
  } else if (std::string& gemerkt = namen_[static_cast<size_t>(i + 1)];
             !e.gesucht || gemerkt != name) {
    e.block = blockIn(*karte_, name);
    e.gesucht = true;
    gemerkt = name;
  }
  e.fuellung = fuellung_;
}

void hopBloecke::vorladen(int64_t ab) const {
  laden(ab, static_cast<int64_t>(b_.size()) - 2, false);
}

void hopBloecke::vorladen(int64_t ab, int64_t bis) const { laden(ab, bis, true); }

void hopBloecke::laden(int64_t ab, int64_t bis, bool kettenMarken) const {
  // Lookups one after the other in a short loop, and the fields only asked for, so that the
  // misses of the several hops overlap rather than each walk waiting for them in turn.
  const auto n = std::min(static_cast<int64_t>(b_.size()) - 1, bis + 1);
  for (int64_t i = std::max<int64_t>(ab, -1); i < n; ++i) {
    const eintrag& e = b_[static_cast<size_t>(i + 1)];
    if (e.fuellung != fuellung_) nachschlagen(i);
    // The walks read the hop's connection and turnouts too, which lie past the name's line.
    if (i >= 0) {
      const routeHop& h = hopAt(*route_, i);
      __builtin_prefetch(&h.ConnCm);
      __builtin_prefetch(reinterpret_cast<const char*>(&h.Via) + sizeof h.Via - 1);
    }
    if (e.block) {
      __builtin_prefetch(&e.block->CmLen);
      __builtin_prefetch(&e.block->MaxKmh);
      // The distances end at a stop point in the range's last block or the one before it.
      if (i >= n - 2) {
        __builtin_prefetch(&e.block->BrakeCm);
        __builtin_prefetch(&e.block->BrakeCmRev);
      }
      if (kettenMarken) {
        __builtin_prefetch(&e.block->MustChain);
        __builtin_prefetch(&e.block->Einspur);
      }
    }
  }
}

void hopBloecke::eintraegeVorladen(int64_t ab, int64_t bis) const {
  // Clipped to what the entries hold now: the fill that follows may still resize them.
  const auto von = static_cast<size_t>(std::max<int64_t>(ab, -1) + 1);
  const auto bis1 = static_cast<size_t>(std::max<int64_t>(bis + 2, 0));
  if (const size_t n = std::min(bis1, b_.size()); von < n)
    base::bereichVorladen(&b_[von], (n - von) * sizeof(eintrag));
  if (const size_t n = std::min(bis1, namen_.size()); von < n)
    base::bereichVorladen(&namen_[von], (n - von) * sizeof(std::string));
}

void hopBloecke::pruefen([[maybe_unused]] int64_t i) const {
  // The route and the map are still what the blocks were looked up for.
  assert(i >= -1 && i + 1 < static_cast<int64_t>(b_.size()));
  assert(route_->hops.size() + 1 == b_.size());
  assert(b_[static_cast<size_t>(i + 1)].block ==
         blockIn(*karte_, i < 0 ? route_->from : hopAt(*route_, i).Block));
}

bool startBehalten(const heldRoute& route) {
  if (route.trimmed > 0 || route.releasedTo >= 0) return false;
  if (route.vorlauf > 0) {
    auto it = route.einfahrtFrei.find(0);
    if (it != route.einfahrtFrei.end() && it->second) return false;
  }
  return true;
}

std::optional<double> saegeRestCm(const heldRoute& route, const FollowerBlock* block, int64_t ende,
                                  double posCm) {
  return saegeRestIn(route, hopAnzahl(route), block, ende, posCm);
}

namespace {

// endetAmOffenenBlockende with `letzterBlock()` the map's block of the route's last hop.
template <class L>
bool endetAmOffenenBlockendeMit(L letzterBlock, const FahrKarte& bloecke, const heldRoute& route) {
  if (route.hops.empty() || haltAbEinfahrt(route, hopAnzahl(route)) > 0) return false;
  const routeHop& letzter = route.hops.back();
  const FollowerBlock* b = letzterBlock();
  if (!b || b->CmLen <= 0 || (letzter.ToEnd != 0 && letzter.ToEnd != 1)) return false;
  const int64_t aus = 1 - letzter.ToEnd;
  const double halt = follower::brakeTargetCm(follower::haltFuer(*b, route.gh.gattung), aus);
  if (aus == 1 ? halt < b->CmLen : halt > 0) return false;
  if (static_cast<size_t>(aus) >= b->Ends.size()) return false;
  const auto& weiter = b->Ends[static_cast<size_t>(aus)];
  return std::any_of(weiter.begin(), weiter.end(),
                     [&](const follower::FollowerHop& h) { return blockIn(bloecke, h.Block); });
}

}  // namespace

bool endetAmOffenenBlockende(const FahrKarte& bloecke, const heldRoute& route) {
  return endetAmOffenenBlockendeMit([&] { return blockIn(bloecke, route.hops.back().Block); },
                                    bloecke, route);
}

bool endetAmOffenenBlockende(const hopBloecke& hopB, const FahrKarte& bloecke,
                             const heldRoute& route) {
  return endetAmOffenenBlockendeMit([&] { return hopB.hop(hopAnzahl(route) - 1); }, bloecke, route);
}

strecke remainingOnRouteCm(const FahrKarte& bloecke, const heldRoute* route,
                           const std::string& kopfBlock, int64_t forwardEnd, double posCm) {
  if (!route) return {};
  return restIn(kartenBlock{bloecke, *route}, *route, hopAnzahl(*route), kopfBlock, forwardEnd,
                posCm);
}

strecke remainingOnRouteBisCm(const FahrKarte& bloecke, const heldRoute* route, int64_t bis,
                              const std::string& kopfBlock, int64_t forwardEnd, double posCm) {
  if (!route) return {};
  return restIn(kartenBlock{bloecke, *route}, *route, anzahlBis(*route, bis), kopfBlock, forwardEnd,
                posCm);
}

strecke remainingOnRouteCm(const hopBloecke& bloecke, const heldRoute* route,
                           const std::string& kopfBlock, int64_t forwardEnd, double posCm) {
  if (!route) return {};
  return restIn(gefundenerBlock{bloecke}, *route, hopAnzahl(*route), kopfBlock, forwardEnd, posCm);
}

strecke remainingOnRouteBisCm(const hopBloecke& bloecke, const heldRoute* route, int64_t bis,
                              const std::string& kopfBlock, int64_t forwardEnd, double posCm) {
  if (!route) return {};
  return restIn(gefundenerBlock{bloecke}, *route, anzahlBis(*route, bis), kopfBlock, forwardEnd,
                posCm);
}

strecke restImFensterBisCm(const hopBloecke& bloecke, const heldRoute* route, int64_t bis,
                           const follower::followerTrainState& st) {
  return ohneMitgenommen(
      remainingOnRouteBisCm(bloecke, route, bis, st.BlockID, st.ForwardEnd, st.PosCm), st);
}

strecke restImFensterCm(const FahrKarte& bloecke, const heldRoute* route,
                        const follower::followerTrainState& st) {
  return ohneMitgenommen(remainingOnRouteCm(bloecke, route, st.BlockID, st.ForwardEnd, st.PosCm),
                         st);
}

strecke restImFensterBisCm(const FahrKarte& bloecke, const heldRoute* route, int64_t bis,
                           const follower::followerTrainState& st) {
  return ohneMitgenommen(
      remainingOnRouteBisCm(bloecke, route, bis, st.BlockID, st.ForwardEnd, st.PosCm), st);
}

double finalApproachBisCm(const FahrKarte& bloecke, const heldRoute& route, int64_t bis) {
  const int64_t n = anzahlBis(route, bis);
  return n <= 0 ? 0 : verfolgung::finalApproachBeiCm(bloecke, route, hopAt(route, n - 1));
}

double finalApproachBisCm(const hopBloecke& bloecke, const heldRoute& route, int64_t bis) {
  const int64_t n = anzahlBis(route, bis);
  return n <= 0 ? 0 : verfolgung::finalApproachBeiCm(bloecke.hop(n - 1), route, hopAt(route, n - 1));
}

strecke restImFensterAus(strecke ganz, const follower::followerTrainState& st) {
  return ohneMitgenommen(ganz, st);
}

namespace {

// distHeadToBlockEndCm with `blockBei(i)` the block of hop i (-1: the start block).
template <class B>
strecke distKopfIn(B blockBei, const heldRoute* route, int64_t frueher, int64_t kopf,
                   int64_t forwardEnd, double posCm) {
  if (!route || kopf <= frueher || forwardEnd < 0 || kopf >= hopAnzahl(*route)) return {};
  const heldRoute& r = *route;
  const FollowerBlock* hier = blockBei(std::max<int64_t>(kopf, -1));
  if (!hier) return {};
  double summe = std::max(0.0, forwardEnd == 1 ? posCm : hier->CmLen - posCm);
  for (int64_t j = std::max<int64_t>(frueher + 1, 0); j <= kopf; ++j) {
    const routeHop& hop = hopAt(r, j);
    summe += hop.ConnCm;
    if (j == kopf) continue;
    const FollowerBlock* b = blockBei(j);
    if (!b) return {};
    summe += b->CmLen;
  }
  return {true, summe};
}

}  // namespace

strecke distHeadToBlockEndCm(const FahrKarte& bloecke, const heldRoute* route, int64_t frueher,
                             int64_t kopf, int64_t forwardEnd, double posCm) {
  if (!route) return {};
  return distKopfIn(kartenBlock{bloecke, *route}, route, frueher, kopf, forwardEnd, posCm);
}

strecke distHeadToBlockEndCm(const hopBloecke& bloecke, const heldRoute* route, int64_t frueher,
                             int64_t kopf, int64_t forwardEnd, double posCm) {
  return distKopfIn(gefundenerBlock{bloecke}, route, frueher, kopf, forwardEnd, posCm);
}

hopWahl routeNextHopIdx(const heldRoute* route, const std::string& block) {
  if (!route || route->hops.empty()) return {};
  const heldRoute& r = *route;
  const int64_t n = hopAnzahl(r);
  int64_t i = -1;
  if (r.headHop >= 0 && r.headHop < n && hopAt(r, r.headHop).Block == block) {
    i = r.headHop + 1;
  } else if (block == r.from && (startBehalten(r) || hopIndex(&r, block) < 0)) {
    i = 0;
  } else {
    for (int64_t j = 0; j < n - 1; ++j) {
      if (hopAt(r, j).Block == block) {
        i = j + 1;
        break;
      }
    }
  }
  return {i, i >= 0 && i < n};
}

std::string viaSignature(const std::vector<follower::FollowerVia>& via) {
  std::vector<std::string> teile;
  teile.reserve(via.size());
  for (const follower::FollowerVia& v : via) {
    const std::string id =
        v.ID.empty() ? base::sprintf("%s/%d/%s", v.Itf, v.Addr, v.Proto) : v.ID;
    teile.push_back(base::sprintf("%s=%d", id, v.Pos));
  }
  std::sort(teile.begin(), teile.end());
  std::string s;
  for (const std::string& t : teile) {
    if (!s.empty()) s += '|';
    s += t;
  }
  return s;
}

endeWahl routeExitEnd(const FahrKarte& bloecke, const heldRoute* route, const std::string& block) {
  const hopWahl n = routeNextHopIdx(route, block);
  if (!n.ok) return {};
  return routeExitEndNach(bloecke, *route, block, n.index);
}

endeWahl routeExitEndNach(const FahrKarte& bloecke, const heldRoute& route,
                          const std::string& block, int64_t next) {
  const FollowerBlock* b = blockIn(bloecke, block);
  if (!b || next < 0 || next >= hopAnzahl(route)) return {};
  const routeHop& ziel = hopAt(route, next);
  if (ziel.VonEnde) return {*ziel.VonEnde, true};
  const std::string sig = ziel.Via.empty() ? std::string() : viaSignature(ziel.Via);
  // From the strictest match to the loosest; a pass decides when exactly one end matches.
  for (int pass = ziel.Via.empty() ? 1 : 0; pass < 3; ++pass) {
    int64_t treffer = 0;
    int64_t ende = 0;
    for (size_t e = 0; e < b->Ends.size() && e < 2; ++e) {
      const bool passt = std::any_of(
          b->Ends[e].begin(), b->Ends[e].end(), [&](const follower::FollowerHop& h) {
            if (h.Block != ziel.Block) return false;
            if (pass == 2) return true;
            if (h.ToEnd != ziel.ToEnd) return false;
            return pass == 1 || viaSignature(h.Via) == sig;
          });
      if (passt) {
        ++treffer;
        ende = static_cast<int64_t>(e);
      }
    }
    if (treffer == 1) return {ende, true};
  }
  return {};
}

int64_t fensterFuerZuglaenge(const FahrKarte& bloecke, const std::vector<routeHop>& hops,
                             int64_t n, double zugCm, double sicherCm) {
  if (zugCm <= 0 || hops.empty()) return n;
  const double bedarf = (sicherCm > 0 ? sicherCm : 20) + zugCm;
  const auto anzahl = static_cast<int64_t>(hops.size());
  double summe = 0;
  for (int64_t i = 1; i <= 3 && i <= anzahl; ++i) {
    const FollowerBlock* b = blockIn(bloecke, hops[static_cast<size_t>(i - 1)].Block);
    summe += b ? b->CmLen : 0;
    if (summe >= bedarf) break;
    n = std::max(n, i);
  }
  return std::min(anzahl, n);
}

}  // namespace talvor::fahrstrasse
