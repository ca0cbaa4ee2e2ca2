/*
 * Works out from the driving map where a train can be and which sensors and turnouts are its own.
 * Sensors are compared by key, either exactly or by the part from the first "|" on, and the
 * direction of that blind match differs between helpers. The reachability walk uses the occupancy
 * of sensors to stop at track known to be free, while the other functions collect keys from blocks
 * and hops. Nothing is kept between calls.
 */
#include "follower/railcom.h"

#include <deque>

namespace talvor::follower {

// "a|7.3" and "7.3" both become "|7.3", and a blind key comes back unchanged. The cut is at the
// first "|", so an interface id holding one would leave part of itself in the result.
std::string rcBlindKey(const std::string& key) {
  const size_t i = key.find('|');
  return i == std::string::npos ? "|" + key : key.substr(i);
}

std::string rcSchluessel(const std::string& itf, const std::string& addr) {
  return itf + "|" + addr;
}

// The blind match works one way only: an entry "|5" in the set matches the key "a|5", but an entry
// "a|5" matches neither "b|5" nor "|5". `gleich` below matches both ways.
bool rcHat(const std::set<std::string>& menge, const std::string& key) {
  return menge.contains(key) || menge.contains(rcBlindKey(key));
}

namespace {

// Reachability compares blind keys only: the same address matches on any interface.
bool gleich(const std::string& a, const std::string& b) {
  return a == b || rcBlindKey(a) == rcBlindKey(b);
}

std::optional<bool> zustand(const MelderBelegung& occ, const std::string& itf,
                            const std::string& addr) {
  // The named interface is asked first. If it is unknown or lacks the address, the first interface
  // in map order that has the address answers.
  if (auto i = occ.find(itf); i != occ.end())
    if (auto a = i->second.find(addr); a != i->second.end()) return a->second;
  for (const auto& [_, inner] : occ)
    if (auto a = inner.find(addr); a != inner.end()) return a->second;
  return std::nullopt;
}

// At least one known state and none occupied.
template <class It>
bool frei(const MelderBelegung& occ, It begin, It end) {
  // Stays false for an empty list or one of unknown sensors only, so track without usable feedback
  // does not stop the walk in rcErreichbar.
  bool bekannt = false;
  for (It it = begin; it != end; ++it) {
    if (it->second.empty()) continue;
    std::optional<bool> z = zustand(occ, it->first, it->second);
    if (!z) continue;
    if (*z) return false;
    bekannt = true;
  }
  return bekannt;
}

}  // namespace

bool rcErreichbar(const FahrKarte& topo, const followerTrainState* state,
                  const MelderBelegung& melderOcc, const std::string& key, double lenCm) {
  if (state == nullptr || state->BlockID.empty() || lenCm <= 0 || topo.empty() ||
      melderOcc.empty() || key.empty())
    return true;
  const double grenze = 2 * lenCm;
  struct knoten {
    std::string block;
    double cm = 0;
  };
  const std::string& s = state->BlockID;
  // Blocks are marked when queued, so each is queued at most once. The distance kept is that of
  // the path with the fewest hops, not of the shortest one in centimetres.
  std::set<std::string> besucht{s};
  std::deque<knoten> schlange{{s, 0}};
  while (!schlange.empty()) {
    const knoten k = schlange.front();
    schlange.pop_front();
    auto b = topo.find(k.block);
    if (b == topo.end()) continue;
    std::vector<std::pair<std::string, std::string>> eigene;
    for (const FollowerMelder& m : b->second.Melders) {
      if (m.Addr.empty()) continue;
      // Tested before the free and distance checks, so the sensor of a block that was reached
      // counts even if that block is free or past the limit.
      if (gleich(rcSchluessel(m.Itf, m.Addr), key)) return true;
      eigene.emplace_back(m.Itf, m.Addr);
    }
    // No train can stand beyond a free block.
    if (k.block != s && frei(melderOcc, eigene.begin(), eigene.end())) continue;
    // For a 50 cm train the limit is 100: a block at distance 100 is still left through its ends,
    // one at 101 is only checked for its own sensors.
    if (k.cm > grenze) continue;
    for (const auto& ende : b->second.Ends) {
      for (const FollowerHop& hop : ende) {
        std::vector<std::pair<std::string, std::string>> fb;
        for (const FollowerVia& v : hop.Via)
          if (!v.FbAddr.empty()) fb.emplace_back(v.FbItf, v.FbAddr);
        for (const FollowerPiece& p : hop.Pieces)
          if (!p.FbAddr.empty()) fb.emplace_back(p.FbItf, p.FbAddr);
        for (const auto& [itf, addr] : fb)
          if (gleich(rcSchluessel(itf, addr), key)) return true;
        // A connection known to be free closes this hop only; the block behind it stays unvisited
        // and may still be reached another way.
        if (frei(melderOcc, fb.begin(), fb.end())) continue;
        if (hop.Block.empty() || besucht.contains(hop.Block)) continue;
        besucht.insert(hop.Block);
        // The whole length of the block being left is added, for the start block too, wherever the
        // train stands in it: 200 cm of block and a 30 cm connection put the neighbour at 230.
        schlange.push_back({hop.Block, k.cm + hop.ConnCm + b->second.CmLen});
      }
    }
  }
  return false;
}

rcAusAn rcAusAnMengen(const FahrKarte& topo) {
  rcAusAn m;
  // A sensor listed by blocks of both kinds lands in both sets, and rcNurAus then answers false
  // for it.
  for (const auto& [_, b] : topo)
    for (const FollowerMelder& s : b.Melders)
      (b.RailComAus ? m.aus : m.an).insert(rcSchluessel(s.Itf, s.Addr));
  return m;
}

bool rcNurAus(const rcAusAn& m, const std::string& key) {
  return rcHat(m.aus, key) && !rcHat(m.an, key);
}

std::optional<std::map<std::string, std::string>> turnoutRcSelfFromTopo(
    const FahrKarte& topo, const std::map<std::string, std::string>* self,
    const KartenKontakte* kontakte) {
  if (self == nullptr || self->empty()) return std::nullopt;
  std::map<std::string, std::string> out;
  std::set<std::string> streitig;
  jederKontakt(
      topo, kontakte,
      [&](const FollowerVia& v) {
        std::optional<std::string> zug;
        if (!v.FbItf.empty()) {
          if (auto it = self->find(rcSchluessel(v.FbItf, v.FbAddr)); it != self->end())
            zug = it->second;
        } else {
          // The bar is part of the ending compared, so "|12" matches "a|12" but not "a|112". If
          // interfaces name different trains for the address, the contact gives no train.
          const std::string ende = "|" + v.FbAddr;
          bool uneins = false;
          for (const auto& [k, t] : *self) {
            if (k.size() < ende.size() || k.compare(k.size() - ende.size(), ende.size(), ende))
              continue;
            if (zug && *zug != t) uneins = true;
            zug = t;
          }
          if (uneins) zug.reset();
        }
        if (!zug) return;
        const std::string key = turnoutKey(v);
        if (auto it = out.find(key); it != out.end() && it->second != *zug) {
          streitig.insert(key);
        } else {
          out[key] = *zug;
        }
      },
      [](const FollowerPiece&) {});
  // Erased only after all contacts were seen: removed at once, a disputed turnout could be entered
  // again by a later contact with the same key.
  for (const std::string& k : streitig) out.erase(k);
  if (out.empty()) return std::nullopt;
  return out;
}

std::map<std::string, std::set<std::string>> zugkoerperMelderRand(const FahrKarte& topo,
                                                                  const ZugStaende& trainSt,
                                                                  const ZugLaengen& laengen,
                                                                  const WeichenLagen& lagen,
                                                                  double marginCm) {
  ZugLaengen lang;
  for (const auto& [t, l] : laengen)
    if (l > 0) lang[t] = l + marginCm;
  std::map<std::string, std::set<std::string>> out = zugkoerperMelder(topo, trainSt, lang, lagen);
  if (marginCm <= 0) return out;
  for (const auto& [t, st] : trainSt) {
    auto l = laengen.find(t);
    if (st.BlockID.empty() || st.ForwardEnd < 0 || l == laengen.end() || l->second <= 0) continue;
    auto b = topo.find(st.BlockID);
    if (b == topo.end() || b->second.CmLen <= 0) continue;
    // The head's position grows toward end 1 and falls toward end 0. With PosCm 90 and a margin of
    // 20, end 1 gives the window 90 to 110, end 0 gives 70 to 90. Spans that merely touch the
    // window count.
    const bool vor = st.ForwardEnd == 1;
    const double unten = vor ? st.PosCm : st.PosCm - marginCm;
    const double oben = vor ? st.PosCm + marginCm : st.PosCm;
    if (std::optional<std::vector<MelderSpan>> spans = MelderSpans(&b->second))
      for (const MelderSpan& sp : *spans)
        if (sp.FromCm <= oben && unten <= sp.ToCm)
          out[t].insert(rcSchluessel(sp.Melder.Itf, sp.Melder.Addr));
    // The hops matter only once the window reaches the block's edge: 110 in a block of 100 cm
    // does, 95 does not.
    if ((vor && oben < b->second.CmLen) || (!vor && unten > 0)) continue;
    if (st.ForwardEnd >= static_cast<int64_t>(b->second.Ends.size())) continue;
    for (const FollowerHop& hop : b->second.Ends[static_cast<size_t>(st.ForwardEnd)]) {
      // Turnout positions are not asked, so every hop at this end adds its first contact. Pieces
      // are looked at only when the hop has no turnout at all.
      if (!hop.Via.empty()) {
        if (!hop.Via.front().FbAddr.empty())
          out[t].insert(rcSchluessel(hop.Via.front().FbItf, hop.Via.front().FbAddr));
      } else if (!hop.Pieces.empty() && !hop.Pieces.front().FbAddr.empty()) {
        out[t].insert(rcSchluessel(hop.Pieces.front().FbItf, hop.Pieces.front().FbAddr));
      }
    }
  }
  return out;
}

}  // namespace talvor::follower
