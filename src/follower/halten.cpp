/*
 * Turns raw occupancy, last-occupied times and train positions into the held occupancy that
 * decisions read. haeltNoch is the one test of age, and koerperHopsUeber is the one walk behind a
 * train; the marking, turnout and sensor functions hang their own visits on it. For the bridge,
 * brueckeBildHalten fills a station's held set, brueckeHaltTakt keeps stamping it, and the stamps
 * act as a second set of last-occupied times. The functions ending in In give the same answers as
 * their plain forms, but reuse the run state's map or a caller's buffer where they can.
 */
#include "follower/halten.h"

#include <algorithm>
#include <cassert>
#include <vector>

namespace talvor::follower {

namespace {

// 0 ≤ now − t ≤ halt.
bool haeltNoch(base::Time t, base::Duration halt, base::Time now) {
  const base::Duration alter = now.sub(t);
  // Both limits count: with a span of 2 s, an age of exactly 2 s still holds and 2.001 s does not.
  return alter >= base::Duration::zero() && alter <= halt;
}

// Hands `f` every block of blockOccGehalten in key order, while it returns true; both maps are
// sorted by block id, so one merging walk.
template <class F>
bool gehalteneBloecke(const BlockBelegung& occ, const BlockZeiten& zuletzt, base::Duration halt,
                      base::Time now, F f) {
  auto o = occ.begin();
  auto z = zuletzt.begin();
  while (o != occ.end() || z != zuletzt.end()) {
    // A side that has run out lets the other one through. Equal keys take both sides, so a block
    // in both maps is handed over at most once.
    const int vergleich = z == zuletzt.end() ? -1 : o == occ.end() ? 1 : o->first.compare(z->first);
    const bool nimmO = vergleich <= 0;
    const bool nimmZ = vergleich >= 0;
    const std::string& id = nimmO ? o->first : z->first;
    // A dark entry in `occ` does not veto a recent time: either source is enough.
    if ((nimmO && o->second) || (nimmZ && haeltNoch(z->second, halt, now)))
      if (!f(id)) return false;
    if (nimmO) ++o;
    if (nimmZ) ++z;
  }
  return true;
}

// The first train keeps its name until a different one arrives; after that the entry stays "*",
// whoever comes next.
void markieren(KoerperMarken* marken, const std::string& schluessel, const std::string& train) {
  if (!marken) return;
  auto [it, neu] = marken->try_emplace(schluessel, train);
  if (!neu && it->second != train) it->second = "*";
}

}  // namespace

std::string melderSchluessel(std::string_view itf, std::string_view addr) {
  std::string k;
  k.reserve(itf.size() + 1 + addr.size());
  k.append(itf).append("|").append(addr);
  return k;
}

// The protocol is part of the key, so equal addresses on one interface stay apart when their
// protocols differ.
std::string turnoutKey(const FollowerVia& v) {
  return v.Itf + "|" + std::to_string(v.Addr) + "|" + v.Proto;
}

MelderBelegung melderOccGehalten(const MelderBelegung& occ, const MelderZeiten& zuletzt,
                                 base::Duration halt, base::Time now) {
  MelderBelegung r = occ;
  for (const auto& [itf, melder] : zuletzt) {
    std::map<std::string, bool>* ziel = nullptr;
    for (const auto& [addr, t] : melder) {
      if (!haeltNoch(t, halt, now)) continue;
      // The interface's entry is made at the first sensor that holds, so an interface whose times
      // have all lapsed adds no empty map to the result.
      if (!ziel) ziel = &r[itf];
      (*ziel)[addr] = true;
    }
  }
  return r;
}

BlockBelegung blockOccGehalten(const BlockBelegung& occ, const BlockZeiten& zuletzt,
                               base::Duration halt, base::Time now) {
  BlockBelegung r;
  gehalteneBloecke(occ, zuletzt, halt, now, [&r](const std::string& id) {
    // The ids arrive in ascending order, so the end is the right hint and each insert avoids a
    // search.
    r.emplace_hint(r.end(), id, true);
    return true;
  });
  return r;
}

// The pointer leads into hop.Via and is valid only as long as the hop is.
const FollowerVia* hopErsteFalscheWeiche(const FollowerHop& hop, const WeichenLagen& lagen) {
  for (const FollowerVia& v : hop.Via) {
    if (v.ID.empty()) continue;
    if (v.Spring && !v.Facing) continue;
    auto it = lagen.find(v.ID);
    if (it == lagen.end() || it->second != v.Pos) return &v;
  }
  return nullptr;
}

// Lays the hop's parts end to end to find where each turnout starts, then takes turnouts in that
// order until one starts at or beyond the reach. With turnouts starting at 0, 20 and 50 cm and a
// reach of 15, the first two are returned: 20 is already beyond the body but is the next one
// ahead.
std::optional<std::set<std::string>> zugkoerperWeichenErreicht(double reichweiteCm,
                                                               const FollowerHop& hop) {
  if (hop.Teile.empty() || hop.Via.empty()) return std::nullopt;
  std::map<std::string, double> start;
  double summe = 0;
  for (const FollowerTeil& t : hop.Teile) {
    // A part that occurs twice keeps its first start, and a part without a positive length moves
    // nothing along.
    start.try_emplace(t.ID, summe);
    if (t.LenCm > 0) summe += t.LenCm;
  }
  std::set<std::string> r;
  std::vector<std::pair<double, const FollowerVia*>> geordnet;
  for (const FollowerVia& v : hop.Via) {
    auto it = start.find(v.ID);
    // A turnout missing from the parts has no known start, so it counts as reached whatever the
    // reach is.
    if (it == start.end())
      r.insert(turnoutKey(v));
    else
      geordnet.emplace_back(it->second, &v);
  }
  // Stable, so turnouts with the same start stay in the hop's order and the cut below does not
  // vary.
  std::stable_sort(geordnet.begin(), geordnet.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [ab, v] : geordnet) {
    r.insert(turnoutKey(*v));
    // The first turnout at or beyond the body's end is the next one ahead of it.
    if (ab >= reichweiteCm) break;
  }
  return r;
}

namespace {

// zugkoerperHops over lengths in a map or a list sorted by id alike: `vor(a, b)` orders ids as
// the map does.
template <class Laengen, class Besuch>
void koerperHopsUeber(const FahrKarte& topo, const ZugStaende& trainSt, const Laengen& laengen,
                      const WeichenLagen& lagen, const Besuch& besuch) {
  const auto vor = [](std::string_view a, std::string_view b) { return a < b; };
  // Both are sorted by train id: one merging walk finds each train's length.
  auto l = laengen.begin();
  for (const auto& [train, st] : trainSt) {
    if (st.BlockID.empty() || st.ForwardEnd < 0) continue;
    while (l != laengen.end() && vor(l->first, train)) ++l;
    // The remaining trains have greater ids still, so none of them can have a length either.
    if (l == laengen.end()) return;
    // When the list is already past this train, `l` stays where it is, since its entry may belong
    // to the next train.
    if (vor(train, l->first) || l->second <= 0) continue;
    // Heading for end 1, the length behind the head is its position, known without the block:
    // a body that ends within its block is passed over before the map is searched.
    if (st.ForwardEnd != 0 && l->second - std::max(0.0, st.PosCm) <= 0) continue;
    auto b = topo.find(st.BlockID);
    if (b == topo.end() || b->second.CmLen <= 0) continue;
    const FollowerBlock& block = b->second;
    // Positions count from end 0, so the track behind the head depends on the heading. In a block
    // of 200 cm with the head at 150 and a train of 180 cm, heading for end 1 leaves 150 behind
    // and a rest of 30; heading for end 0 leaves 50 behind and a rest of 130.
    const double hinter = std::max(0.0, st.ForwardEnd == 0 ? block.CmLen - st.PosCm : st.PosCm);
    const double rest = l->second - hinter;
    if (rest <= 0) continue;
    const int64_t hinten = 1 - st.ForwardEnd;
    // Also turns away a ForwardEnd above 1, which makes `hinten` negative.
    if (hinten < 0 || hinten >= static_cast<int64_t>(block.Ends.size())) continue;
    // More than one hop can qualify, and each is visited with the full rest. A hop without
    // turnouts always lies right.
    for (const FollowerHop& hop : block.Ends[static_cast<size_t>(hinten)])
      if (hopLiegtSchon(hop, lagen)) besuch(train, rest, hop);
  }
}

// zugkoerperMarken's visit of one hop.
void hopMarken(const std::string& train, double rest, const FollowerHop& hop,
               const KoerperMarke& weiche, const KoerperBlockMarke& block) {
  // Only turnouts with their own contact are marked: a hop without one needs no reach.
  const bool mitKontakt = std::any_of(hop.Via.begin(), hop.Via.end(),
                                      [](const FollowerVia& v) { return !v.FbAddr.empty(); });
  // Without a value no turnout is filtered out below, which is also what a hop without parts
  // needs.
  const std::optional<std::set<std::string>> erreicht =
      mitKontakt ? zugkoerperWeichenErreicht(rest, hop) : std::nullopt;
  for (const FollowerVia& v : hop.Via) {
    if (v.FbAddr.empty()) continue;
    std::string key = turnoutKey(v);
    if (erreicht && !erreicht->contains(key)) continue;
    weiche(std::move(key), train);
  }
  // The body must reach past the connection: with a ConnCm of 25, a rest of 30 marks the next
  // block and a rest of 25 does not.
  if (!hop.Block.empty() && rest > hop.ConnCm) block(hop.Block, train);
}

}  // namespace

void zugkoerperHops(const FahrKarte& topo, const ZugStaende& trainSt, const ZugLaengen& laengen,
                    const WeichenLagen& lagen, const KoerperBesuch& besuch) {
  // Calling an empty std::function would throw, so a missing visitor ends here.
  if (trainSt.empty() || laengen.empty() || !besuch) return;
  koerperHopsUeber(topo, trainSt, laengen, lagen, besuch);
}

// Sorts by the ids behind the pointers and then folds in place: (B1, T1), (B2, T1), (B1, T2)
// becomes (B1, "*"), (B2, T1). The pointers must not be null, and the strings must outlive the
// list.
void blockMarkenFalten(std::vector<KoerperBlockPaar>& marken) {
  std::sort(marken.begin(), marken.end(), [](const KoerperBlockPaar& a, const KoerperBlockPaar& b) {
    return *a.first < *b.first;
  });
  // Static because the folded pairs keep pointing to it after the call.
  static const std::string kMehrere = "*";
  size_t n = 0;
  for (size_t i = 0; i < marken.size();) {
    const std::string* wer = marken[i].second;
    size_t j = i + 1;
    for (; j < marken.size() && *marken[j].first == *marken[i].first; ++j)
      if (*marken[j].second != *wer) wer = &kMehrere;
    // `n` never passes `i`, so this write cannot hit a pair that is still to be read.
    marken[n++] = {marken[i].first, wer};
    i = j;
  }
  marken.resize(n);
}

void zugkoerperMarken(const FahrKarte& topo, const ZugStaende& trainSt, const ZugLaengen& laengen,
                      const WeichenLagen& lagen, const KoerperMarke& weiche,
                      const KoerperBlockMarke& block) {
  // Handed over by one reference, so the function needs no heap block in every tick.
  zugkoerperHops(topo, trainSt, laengen, lagen,
                 [&weiche, &block](const std::string& train, double rest, const FollowerHop& hop) {
                   hopMarken(train, rest, hop, weiche, block);
                 });
}

// Relies on the order of `laengen`: the walk moves forward only, so an entry out of place would
// make it miss trains. The check below exists in debug builds alone.
void zugkoerperMarken(const FahrKarte& topo, const ZugStaende& trainSt,
                      const ZugLaengenFolge& laengen, const WeichenLagen& lagen,
                      const KoerperMarke& weiche, const KoerperBlockMarke& block) {
  if (trainSt.empty() || laengen.empty()) return;
#ifndef NDEBUG
  // Sorted by id, each id once, as the map's keys are.
  assert(std::adjacent_find(laengen.begin(), laengen.end(), [](const auto& a, const auto& b) {
           return !(a.first < b.first);
         }) == laengen.end());
#endif
  koerperHopsUeber(topo, trainSt, laengen, lagen,
                   [&weiche, &block](const std::string& train, double rest, const FollowerHop& hop) {
                     hopMarken(train, rest, hop, weiche, block);
                   });
}

// Sets entries to true and clears none, so occupancy the caller has already filled in is kept.
void zugkoerperHalten(const FahrKarte& topo, const ZugStaende& trainSt, const ZugLaengen& laengen,
                      const WeichenLagen& lagen, BlockBelegung& blockOcc,
                      std::map<std::string, bool>& turnoutOcc, KoerperMarken* blockKoerper,
                      KoerperMarken* turnoutKoerper) {
  // Each function holds at most two references: neither needs a heap block.
  zugkoerperMarken(
      topo, trainSt, laengen, lagen,
      [&turnoutOcc, turnoutKoerper](std::string key, const std::string& train) {
        // The name must be marked first, because the next line moves the key away.
        markieren(turnoutKoerper, key, train);
        turnoutOcc[std::move(key)] = true;
      },
      [&blockOcc, blockKoerper](const std::string& b, const std::string& train) {
        blockOcc[b] = true;
        markieren(blockKoerper, b, train);
      });
}

// No train is excluded, so a caller asking on behalf of one train can find that train's own id in
// the result.
std::set<std::string> fremdUnterZuegen(const FahrKarte& topo, const ZugStaende& trainSt,
                                       const ZugLaengen& laengen, const WeichenLagen& lagen,
                                       const std::string& key, bool nurMitMelder) {
  std::set<std::string> r;
  zugkoerperHops(topo, trainSt, laengen, lagen,
                 [&](const std::string& train, double rest, const FollowerHop& hop) {
                   // The reach includes the next turnout ahead of the body, so a train that stops
                   // just short of the turnout is listed too.
                   const std::optional<std::set<std::string>> erreicht =
                       zugkoerperWeichenErreicht(rest, hop);
                   for (const FollowerVia& v : hop.Via)
                     if (turnoutKey(v) == key && (!nurMitMelder || !v.FbAddr.empty()) &&
                         (!erreicht || erreicht->contains(key)))
                       r.insert(train);
                 });
  return r;
}

// Works in two passes: first the sensors in the train's own block, by position where that is
// known, then those on the hops and in the blocks its body reaches behind it.
std::map<std::string, std::set<std::string>> zugkoerperMelder(const FahrKarte& topo,
                                                              const ZugStaende& trainSt,
                                                              const ZugLaengen& laengen,
                                                              const WeichenLagen& lagen) {
  std::map<std::string, std::set<std::string>> r;
  auto alleDesBlocks = [&](std::set<std::string>& ziel, const FollowerBlock& b) {
    for (const FollowerMelder& m : b.Melders) ziel.insert(melderSchluessel(m.Itf, m.Addr));
  };
  for (const auto& [train, st] : trainSt) {
    if (st.BlockID.empty()) continue;
    auto b = topo.find(st.BlockID);
    const FollowerBlock* block = b == topo.end() ? nullptr : &b->second;
    std::optional<std::vector<MelderSpan>> spans = MelderSpans(block);
    auto l = laengen.find(train);
    const double laenge = l == laengen.end() ? 0 : l->second;
    // Makes an entry even if no sensor follows; the empty ones are removed at the end.
    std::set<std::string>& unter = r[train];
    // Without sensor spans, a length or a heading the body cannot be placed, so the whole block's
    // sensors count as under it.
    if (!spans || laenge <= 0 || st.ForwardEnd < 0) {
      if (block) alleDesBlocks(unter, *block);
      continue;
    }
    // The body stretches back from the head: at 150 with a length of 60 it covers 90 to 150 when
    // heading for end 1, and 150 to 210 when heading for end 0. A span that merely touches this
    // range counts.
    const double lo = st.ForwardEnd != 0 ? st.PosCm - laenge : st.PosCm;
    const double hi = st.ForwardEnd != 0 ? st.PosCm : st.PosCm + laenge;
    for (const MelderSpan& s : *spans)
      if (s.FromCm <= hi && s.ToCm >= lo) unter.insert(melderSchluessel(s.Melder.Itf, s.Melder.Addr));
  }
  zugkoerperHops(topo, trainSt, laengen, lagen,
                 [&](const std::string& train, double rest, const FollowerHop& hop) {
                   std::set<std::string>& unter = r[train];
                   // Unlike the turnout marks, these sensors are not cut off at the body's reach:
                   // a visited hop gives all it has.
                   for (const FollowerVia& v : hop.Via)
                     if (!v.FbAddr.empty()) unter.insert(melderSchluessel(v.FbItf, v.FbAddr));
                   for (const FollowerPiece& p : hop.Pieces)
                     if (!p.FbAddr.empty()) unter.insert(melderSchluessel(p.FbItf, p.FbAddr));
                   // For the block behind, all of its sensors are taken, however far the body
                   // reaches into it.
                   if (!hop.Block.empty() && rest > hop.ConnCm)
                     if (auto nb = topo.find(hop.Block); nb != topo.end())
                       alleDesBlocks(unter, nb->second);
                 });
  std::erase_if(r, [](const auto& e) { return e.second.empty(); });
  return r;
}

void brueckeStempeln(followerLauf& lauf, const std::string& station, const std::string& addr,
                     base::Time now) {
  lauf.brueckeMelderZuletzt[station][addr] = now;
  // melderTo may list a sensor by its full key or by the bare address, so both are looked up.
  for (const std::string& key : {melderSchluessel(station, addr), addr})
    if (auto it = lauf.melderTo.find(key); it != lauf.melderTo.end())
      for (const std::string& block : it->second) lauf.brueckeBlockZuletzt[block] = now;
}

void brueckeBildHalten(followerLauf& lauf, const std::string& station, base::Time now) {
  // The entry is made even when nothing is occupied, and sensors are only added to it: one that
  // has gone dark in the newer picture stays held until the station leaves the bridge state.
  std::set<std::string>& gehalten = lauf.brueckeHalt[station];
  if (auto it = lauf.melderOcc.find(station); it != lauf.melderOcc.end())
    for (const auto& [addr, belegt] : it->second)
      if (belegt) gehalten.insert(addr);
  for (const std::string& addr : gehalten) brueckeStempeln(lauf, station, addr, now);
}

void brueckeHaltTakt(followerLauf& lauf, const ZentralenZustaende& zustaende, base::Time now) {
  for (auto it = lauf.brueckeHalt.begin(); it != lauf.brueckeHalt.end();) {
    auto z = zustaende.find(it->first);
    if (z == zustaende.end() || z->second != kZentraleBruecke) {
      // Dropping the held set leaves its last stamps in place, so its sensors and blocks still
      // hold for the usual span afterwards.
      it = lauf.brueckeHalt.erase(it);
      continue;
    }
    for (const std::string& addr : it->second) brueckeStempeln(lauf, it->first, addr, now);
    ++it;
  }
  // Runs after the stamping, so stations still bridging have fresh stamps by now. A stamp in the
  // future has a negative age and is kept.
  auto alt = [&](base::Time t) { return now.sub(t) > kBrueckeStempelAlter; };
  for (auto it = lauf.brueckeMelderZuletzt.begin(); it != lauf.brueckeMelderZuletzt.end();) {
    std::erase_if(it->second, [&](const auto& e) { return alt(e.second); });
    // Emptied stations go too, so that brueckeMelderZuletzt.empty() becomes true again and the
    // decisions can take their short way.
    it = it->second.empty() ? lauf.brueckeMelderZuletzt.erase(it) : std::next(it);
  }
  std::erase_if(lauf.brueckeBlockZuletzt, [&](const auto& e) { return alt(e.second); });
}

MelderBelegung melderEntscheidung(const followerLauf& lauf, base::Duration halt, base::Time now) {
  MelderBelegung r = melderOccGehalten(lauf.melderOcc, lauf.melderLastOcc, halt, now);
  if (lauf.brueckeMelderZuletzt.empty()) return r;
  // The first result is the base of the second pass, so a sensor counts if it is occupied now, was
  // so recently, or has a recent stamp.
  return melderOccGehalten(r, lauf.brueckeMelderZuletzt, halt, now);
}

namespace {

// Calls `f` with the entry in `r` of every sensor `zuletzt` holds at `now`; false as soon as one
// is missing from `r` or `f` answers false.
template <class Belegung, class F>
bool jederGehaltene(Belegung& r, const MelderZeiten& zuletzt, base::Duration halt, base::Time now,
                    F f) {
  for (const auto& [itf, melder] : zuletzt) {
    // The type takes its constness from `r`, so one walk serves both for reading the run state's
    // map and for writing to the buffer.
    decltype(&r.begin()->second) ziel = nullptr;
    for (const auto& [addr, t] : melder) {
      if (!haeltNoch(t, halt, now)) continue;
      if (!ziel) {
        auto it = r.find(itf);
        if (it == r.end()) return false;
        ziel = &it->second;
      }
      auto m = ziel->find(addr);
      if (m == ziel->end() || !f(m->second)) return false;
    }
  }
  return true;
}

// `r` given the values of `occ`; false (r partly written) when their sensors differ.
bool werteUebernehmen(MelderBelegung& r, const MelderBelegung& occ) {
  // Equal sizes, checked here and for each interface, let both maps be walked side by side without
  // testing for the end of `r`.
  if (r.size() != occ.size()) return false;
  auto ri = r.begin();
  for (const auto& [itf, melder] : occ) {
    if (ri->first != itf || ri->second.size() != melder.size()) return false;
    auto z = ri->second.begin();
    for (const auto& [addr, belegt] : melder) {
      if (z->first != addr) return false;
      z->second = belegt;
      ++z;
    }
    ++ri;
  }
  return true;
}

}  // namespace

const MelderBelegung& melderEntscheidungIn(MelderBelegung& puffer, const followerLauf& lauf,
                                           base::Duration halt, base::Time now) {
  const auto belegt = [](bool b) { return b; };
  // Tries the run state's own map first. A sensor that is dark there but was occupied 1 s ago
  // makes `belegt` answer false, and the buffer is needed.
  if (jederGehaltene(lauf.melderOcc, lauf.melderLastOcc, halt, now, belegt) &&
      jederGehaltene(lauf.melderOcc, lauf.brueckeMelderZuletzt, halt, now, belegt))
    return lauf.melderOcc;
  // A held sensor outside the run state's own would add a node: then the whole map is made anew.
  const auto setzen = [](bool& b) { return b = true; };
  // The order matters: the current values overwrite what an earlier call held, and then the held
  // sensors are set on top. A failure at any step may leave the buffer half written, which the
  // full assignment below makes good.
  if (!werteUebernehmen(puffer, lauf.melderOcc) ||
      !jederGehaltene(puffer, lauf.melderLastOcc, halt, now, setzen) ||
      !jederGehaltene(puffer, lauf.brueckeMelderZuletzt, halt, now, setzen))
    puffer = melderEntscheidung(lauf, halt, now);
  return puffer;
}

BlockBelegung bloeckeEntscheidung(const followerLauf& lauf, base::Time now) {
  BlockBelegung r = blockOccGehalten(lauf.blockOcc, lauf.blockLastOcc, kBlockHalt, now);
  if (lauf.brueckeBlockZuletzt.empty()) return r;
  return blockOccGehalten(r, lauf.brueckeBlockZuletzt, kBlockHalt, now);
}

// The comparison looks at ids alone, so `puffer` must be empty or come from an earlier call. While
// there are bridge stamps it is rebuilt each time.
const BlockBelegung& bloeckeEntscheidungIn(BlockBelegung& puffer, const followerLauf& lauf,
                                           base::Time now) {
  if (lauf.brueckeBlockZuletzt.empty()) {
    // Every entry of the answer is true: the same blocks are the same answer.
    auto p = puffer.begin();
    const bool gleich = gehalteneBloecke(lauf.blockOcc, lauf.blockLastOcc, kBlockHalt, now,
                                         [&](const std::string& id) {
                                           if (p == puffer.end() || p->first != id) return false;
                                           ++p;
                                           return true;
                                         });
    // `p` must have reached the end as well; otherwise the buffer still has blocks whose hold has
    // run out.
    if (gleich && p == puffer.end()) return puffer;
  }
  puffer = bloeckeEntscheidung(lauf, now);
  return puffer;
}

// The result has two natures: with stamps it is a copy that stays as it is, without them a view of
// the live map that changes with the run state.
std::shared_ptr<const MelderZeiten> melderZuletztWache(const followerLauf& lauf) {
  // Not owned: the run state outlives every reader within the engine task.
  if (lauf.brueckeMelderZuletzt.empty())
    return std::shared_ptr<const MelderZeiten>(std::shared_ptr<void>(), &lauf.melderLastOcc);
  auto r = std::make_shared<MelderZeiten>(lauf.melderLastOcc);
  for (const auto& [station, melder] : lauf.brueckeMelderZuletzt) {
    std::map<std::string, base::Time>& ziel = (*r)[station];
    for (const auto& [addr, t] : melder) {
      // A sensor known only from a stamp is added; for one known to both, the later time is kept.
      auto [it, neu] = ziel.try_emplace(addr, t);
      if (!neu && t.after(it->second)) it->second = t;
    }
  }
  return r;
}

}  // namespace talvor::follower
