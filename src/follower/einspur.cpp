/*
 * Sorts the plain blocks of a driving map into passing-loop tracks and single-track blocks.
 * ausweichGleise indexes the blocks by id, grows unvisited plain blocks into runs along one-to-one
 * joints, and then compares the runs pairwise by the neighbours at their outer ends.
 * einspurUndAusweich calls it first, because the single-track set is what remains of the
 * candidates afterwards. The einspurStand overloads turn either result into one comparable string.
 */
#include "follower/einspur.h"

#include <utility>
#include <vector>

namespace talvor::follower {

namespace {

struct ausweichNachbar {
  std::string block;
  int64_t ende = 0;
  auto operator<=>(const ausweichNachbar&) const = default;
};

struct ausweichStrang {
  std::vector<std::string> bloecke;
  int64_t erster = 0;
  int64_t letzter = 0;
  double cm = 0;
  std::set<ausweichNachbar> vorn;
  std::set<ausweichNachbar> hint;
};

using blockIndex = std::map<std::string, const FollowerBlock*>;

// Several hops to the same neighbour end become one entry. An end the block does not have gives an
// empty set, which eindeutig reads as no continuation.
std::set<ausweichNachbar> nachbarn(const FollowerBlock& b, int64_t e) {
  std::set<ausweichNachbar> n;
  if (e < 0 || static_cast<size_t>(e) >= b.Ends.size()) return n;
  for (const FollowerHop& h : b.Ends[static_cast<size_t>(e)]) n.insert({h.Block, h.ToEnd});
  return n;
}

bool schlicht(const FollowerBlock& b) {
  return !b.ID.empty() && b.Ends.size() == 2 && !b.Ends[0].empty() && !b.Ends[1].empty();
}

bool kandidat(const FollowerBlock& b, const stationenNachBlock& stationen) {
  return schlicht(b) && b.Oneway.empty() && !stationen.contains(b.ID);
}

struct fortsetzung {
  const FollowerBlock* n = nullptr;
  int64_t f = 0;
  double conn = 0;
};

// The block that continues b at end e one to one, when there is exactly one.
std::optional<fortsetzung> eindeutig(const blockIndex& idx, const FollowerBlock& b, int64_t e) {
  const std::set<ausweichNachbar> hier = nachbarn(b, e);
  if (hier.size() != 1) return std::nullopt;
  const ausweichNachbar& nf = *hier.begin();
  if (nf.block == b.ID) return std::nullopt;
  auto it = idx.find(nf.block);
  if (it == idx.end() || !schlicht(*it->second)) return std::nullopt;
  // The joint must hold from both sides: a second neighbour at either end stops the run there.
  const std::set<ausweichNachbar> dort = nachbarn(*it->second, nf.ende);
  if (dort.size() != 1 || *dort.begin() != ausweichNachbar{b.ID, e}) return std::nullopt;
  // One neighbour in `hier` proves that `e` is a valid index and front() exists; of several hops
  // to that neighbour the first gives the length.
  return fortsetzung{it->second, nf.ende, b.Ends[static_cast<size_t>(e)].front().ConnCm};
}

bool teilenEnde(const std::set<ausweichNachbar>& a, const std::set<ausweichNachbar>& b,
                const blockIndex& idx, const std::set<std::string>& mitglieder) {
  for (const ausweichNachbar& n : a)
    if (b.contains(n) && idx.contains(n.block) && !mitglieder.contains(n.block)) return true;
  return false;
}

}  // namespace

std::optional<ausweichKarte> ausweichGleise(const FollowerTopo* karte,
                                            const stationenNachBlock& stationen) {
  if (!karte) return std::nullopt;
  blockIndex idx;
  for (const FollowerBlock& b : karte->Blocks)
    if (!b.ID.empty()) idx.emplace(b.ID, &b);
  std::set<std::string> besucht;
  std::vector<ausweichStrang> straenge;
  for (const FollowerBlock& start : karte->Blocks) {
    if (besucht.contains(start.ID) || !schlicht(start)) continue;
    const FollowerBlock* c = &start;
    int64_t e = 0;
    bool ring = false;
    // Goes out through end 0 to the run's outer end, so the blocks can be collected in order from
    // there. In a chain A, B, C where A's end 1 meets B's end 0, a start at B finds A with f = 1,
    // goes on from A's end 0 and stops there.
    while (std::optional<fortsetzung> f = eindeutig(idx, *c, e)) {
      if (f->n == &start) {
        ring = true;
        break;
      }
      c = f->n;
      e = 1 - f->f;
    }
    ausweichStrang s;
    s.erster = ring ? 0 : e;
    const FollowerBlock* b = ring ? &start : c;
    int64_t a = 1 - s.erster;
    const FollowerBlock* erster = b;
    // Collects back through the opposite end: blocks of 100, 80 and 120 cm with joints of 10 and 5
    // cm give 315. The visited check stops a ring after one turn.
    while (true) {
      s.bloecke.push_back(b->ID);
      besucht.insert(b->ID);
      s.cm += b->CmLen;
      std::optional<fortsetzung> f = eindeutig(idx, *b, a);
      if (!f || besucht.contains(f->n->ID)) break;
      s.cm += f->conn;
      b = f->n;
      a = 1 - f->f;
    }
    // A ring has no outer ends to compare, but its blocks are now visited, so no later start walks
    // it again.
    if (ring) continue;
    s.letzter = a;
    s.vorn = nachbarn(*erster, s.erster);
    s.hint = nachbarn(*b, s.letzter);
    straenge.push_back(std::move(s));
  }
  ausweichKarte aus;
  for (size_t i = 0; i < straenge.size(); ++i) {
    for (size_t j = i + 1; j < straenge.size(); ++j) {
      const ausweichStrang& r = straenge[i];
      const ausweichStrang& s = straenge[j];
      std::set<std::string> mitglieder(r.bloecke.begin(), r.bloecke.end());
      mitglieder.insert(s.bloecke.begin(), s.bloecke.end());
      // The direction of a run depends on where its walk began, so the ends are compared both
      // straight and crossed.
      const bool parallel = (teilenEnde(r.vorn, s.vorn, idx, mitglieder) &&
                             teilenEnde(r.hint, s.hint, idx, mitglieder)) ||
                            (teilenEnde(r.vorn, s.hint, idx, mitglieder) &&
                             teilenEnde(r.hint, s.vorn, idx, mitglieder));
      if (!parallel) continue;
      for (const ausweichStrang* st : {&r, &s}) {
        for (size_t k = 0; k < st->bloecke.size(); ++k) {
          const FollowerBlock& blk = *idx.at(st->bloecke[k]);
          // One-way and station blocks still count in the run and its length; they just get no
          // entry.
          if (!kandidat(blk, stationen)) continue;
          ausweichGleis& g = aus[blk.ID];
          g.cm = st->cm;
          // A run of one block is first and last at once and gets both ends marked.
          if (k == 0) g.aussen[static_cast<size_t>(st->erster)] = true;
          if (k + 1 == st->bloecke.size()) g.aussen[static_cast<size_t>(st->letzter)] = true;
        }
      }
    }
  }
  if (aus.empty()) return std::nullopt;
  return aus;
}

einspurErgebnis einspurUndAusweich(const FollowerTopo* karte,
                                   const stationenNachBlock& stationen) {
  einspurErgebnis e;
  if (!karte) return e;
  e.ausweich = ausweichGleise(karte, stationen);
  std::set<std::string> einspur;
  for (const FollowerBlock& b : karte->Blocks)
    if (kandidat(b, stationen) && !(e.ausweich && e.ausweich->contains(b.ID))) einspur.insert(b.ID);
  if (!einspur.empty()) e.einspur = std::move(einspur);
  return e;
}

std::string einspurStand(const std::set<std::string>& ids) {
  std::string aus;
  for (const std::string& id : ids) {
    if (!aus.empty()) aus += ',';
    aus += id;
  }
  return aus;
}

// Lengths and outer ends do not show in the string, and an absent map reads like an empty set.
std::string einspurStand(const std::optional<ausweichKarte>& karte) {
  std::set<std::string> ids;
  if (karte)
    for (const auto& [id, g] : *karte) ids.insert(id);
  return einspurStand(ids);
}

}  // namespace talvor::follower
