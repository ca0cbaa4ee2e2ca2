/*
 * Answers the questions that rules put to the dispatch world: which other head stands in a block,
 * whether two turnout positions send the same, and what the sensors report occupied. The head
 * index holds pointers into the map it was made from, so it must be made again once that map
 * changes. Missing tables, blocks or reports give null or false, not an error. Both occupancy maps
 * are built through melderGemeldet and hold occupied entries only, so an absent key means nothing
 * was reported.
 */
#include "fahrstrasse/welt.h"

#include <algorithm>
#include <functional>

namespace talvor::fahrstrasse {

namespace {

// Taken by value because both lists are sorted here while the world's tables stay untouched.
// Address 5 value 1, then address 3 value 0 equals the same two commands in reverse.
bool befehleGleich(std::vector<follower::FollowerWeichenBefehl> a,
                   std::vector<follower::FollowerWeichenBefehl> b) {
  if (a.size() != b.size()) return false;
  auto vor = [](const follower::FollowerWeichenBefehl& x, const follower::FollowerWeichenBefehl& y) {
    return x.Addr != y.Addr ? x.Addr < y.Addr : x.Wert < y.Wert;
  };
  std::stable_sort(a.begin(), a.end(), vor);
  std::stable_sort(b.begin(), b.end(), vor);
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].Addr != b[i].Addr || a[i].Wert != b[i].Wert || a[i].Ext != b[i].Ext) return false;
  return true;
}

}  // namespace

void kopfIndex::machen(const std::map<std::string, std::string>& karte) {
  koepfe_.clear();
  const std::hash<std::string> h;
  for (const auto& [zug, block] : karte)
    koepfe_.push_back({h(block), koepfe_.size(), &block, &zug});
  // The map gives the trains in id order: of one block they stay in it.
  std::sort(koepfe_.begin(), koepfe_.end(), [](const kopf& a, const kopf& b) {
    // std::sort keeps no order among equals, so `platz` has to.
    return a.schluessel != b.schluessel ? a.schluessel < b.schluessel : a.platz < b.platz;
  });
  // Only the address is kept: fuer() recognises the map, not a change of its content.
  fuer_ = &karte;
}

// With t1 and t2 both in block A, asking for t1 gives t2, and asking for t9 gives t1.
const std::string* kopfIndex::andererIn(const std::string& block, const std::string& train) const {
  const size_t s = std::hash<std::string>{}(block);
  auto it = std::lower_bound(koepfe_.begin(), koepfe_.end(), s,
                             [](const kopf& k, size_t x) { return k.schluessel < x; });
  // Entries of another block of the same hash may stand among them.
  for (; it != koepfe_.end() && it->schluessel == s; ++it)
    if (*it->block == block && *it->zug != train) return it->zug;
  return nullptr;
}

const follower::FollowerBlock* dispatchWorld::block(const std::string& id) const {
  if (!karte) return nullptr;
  auto it = karte->find(id);
  return it == karte->end() ? nullptr : &it->second;
}

bool lagenGleich(const dispatchWorld& w, const std::string& turnoutId, int64_t a, int64_t b) {
  // Two negative positions do not count as the same.
  if (a == b) return a >= 0;
  if (a < 0 || b < 0) return false;
  if (w.weichenPvTab) {
    auto it = w.weichenPvTab->find(turnoutId);
    if (it != w.weichenPvTab->end()) {
      const auto& pv = it->second;
      const auto n = static_cast<int64_t>(pv.size());
      // With aspects 2, 5, 2 the positions 0 and 2 match. A negative aspect matches nothing, and
      // without a match here the commands still decide.
      if (a < n && b < n && pv[a] >= 0 && pv[a] == pv[b]) return true;
    }
  }
  if (!w.weichenTab) return false;
  auto it = w.weichenTab->find(turnoutId);
  if (it == w.weichenTab->end()) return false;
  const auto& tab = it->second;
  const auto n = static_cast<int64_t>(tab.size());
  // Testing `a` for emptiness is enough: if only `b` is empty, the sizes differ.
  if (a >= n || b >= n || tab[a].empty()) return false;
  return befehleGleich(tab[a], tab[b]);
}

bool melderGemeldet(const follower::MelderBelegung& melder, const std::string& itf,
                    const std::string& addr) {
  // A named interface answers alone; if it has no report, the others are not tried.
  if (!itf.empty()) {
    auto it = melder.find(itf);
    if (it == melder.end()) return false;
    auto a = it->second.find(addr);
    return a != it->second.end() && a->second;
  }
  for (const auto& [i, m] : melder) {
    auto a = m.find(addr);
    // A report of free does not end the search, as another interface may report the same address
    // occupied.
    if (a != m.end() && a->second) return true;
  }
  return false;
}

std::map<std::string, bool> turnoutOccFromTopo(const follower::FahrKarte& karte,
                                               const follower::MelderBelegung& melder,
                                               const follower::KartenKontakte* kontakte) {
  std::map<std::string, bool> out;
  follower::jederKontakt(
      karte, kontakte,
      [&](const follower::FollowerVia& v) {
        if (melderGemeldet(melder, v.FbItf, v.FbAddr)) out[follower::turnoutKey(v)] = true;
      },
      [](const follower::FollowerPiece&) {});
  return out;
}

std::map<std::string, bool> pieceOccFromTopo(const follower::FahrKarte& karte,
                                             const follower::MelderBelegung& melder,
                                             const follower::KartenKontakte* kontakte) {
  std::map<std::string, bool> out;
  follower::jederKontakt(
      karte, kontakte, [](const follower::FollowerVia&) {},
      [&](const follower::FollowerPiece& p) {
        // Pieces without an id would all share one empty key.
        if (!p.ID.empty() && melderGemeldet(melder, p.FbItf, p.FbAddr)) out[p.ID] = true;
      });
  return out;
}

}  // namespace talvor::fahrstrasse
