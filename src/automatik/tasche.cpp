/*
 * Tells whether a train that enters a block at a given end can get out again. Each pair of block
 * and entry end is a state, with edges to the states reached by driving on or by reversing; a
 * state is good when it lies on a circuit over at least two blocks or can reach one.
 * neueTaschenKarte works this out for the whole map, or reuses a result kept per thread when the
 * inputs compare equal, and the taschenKarte it returns answers from that result. On a map without
 * a circuit, a look at the next hop decides instead.
 */
#include "automatik/tasche.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <deque>
#include <set>
#include <string_view>
#include <unordered_map>

#include "base/komponenten.h"
#include "fahrstrasse/tor.h"

namespace talvor::automatik {

namespace {

const follower::FollowerBlock* blockIn(const follower::FahrKarte& karte, const std::string& id) {
  auto it = karte.find(id);
  return it == karte.end() ? nullptr : &it->second;
}

// Callers pass `1 - ende` unchecked; an end the block does not have gives null, which they treat
// like an end without links.
const std::vector<follower::FollowerHop>* hopsAm(const follower::FollowerBlock& b, int64_t ende) {
  if (ende < 0 || ende >= static_cast<int64_t>(b.Ends.size())) return nullptr;
  return &b.Ends[static_cast<size_t>(ende)];
}

bool hopPassierbar(const follower::FahrKarte& karte, const follower::FollowerHop& hop,
                   const fahrstrasse::routeRequest& req) {
  const follower::FollowerBlock* z = blockIn(karte, hop.Block);
  // A hop into a block the map lacks can't be passed; otherwise an empty pass code means that the
  // block may be entered.
  return z != nullptr && fahrstrasse::blockPassCode(*z, hop.ToEnd, req).empty();
}

// Reversing in the block entered at `ende`: the push-pull rule (at a buffer stop, or anywhere
// in its station) or the station's reversal rule.
bool wendenErlaubt(const follower::FollowerBlock& b, int64_t ende, const followerStation* st,
                   const fahrstrasse::routeRequest& req) {
  if (req.cab) {
    const std::vector<follower::FollowerHop>* weiter = hopsAm(b, 1 - ende);
    if (weiter == nullptr || weiter->empty()) return true;
    if (st != nullptr && st->Blocks.contains(b.ID)) return true;
  }
  return wendeErlaubt(st, b.ID, req.gattung).first;
}

const followerStation* stationIn(const stationMap& m, const std::string& block) {
  auto it = m.find(block);
  return it == m.end() ? nullptr : it->second.get();
}

// The prefix before the first digit and the value of the digits after it (-1: none); the value
// saturates far beyond any block number.
std::pair<std::string_view, int64_t> nummerTeile(std::string_view id) {
  // "B12a" splits into "B" and 12; what follows the digits is left to the caller.
  const size_t p = id.find_first_of("0123456789");
  if (p == std::string_view::npos) return {id, -1};
  int64_t n = 0;
  for (size_t i = p; i < id.size() && id[i] >= '0' && id[i] <= '9'; ++i)
    n = std::min<int64_t>(n * 10 + (id[i] - '0'), int64_t{1} << 60);
  return {id.substr(0, p), n};
}

}  // namespace

// Block and class must both be listed, and there must be a dwell time. The class's own time
// replaces the station's only when positive: station 0 with class 15 allows the reversal, and so
// does station 15 with class 0. Only the lack of a dwell time comes with a text; the other
// refusals leave it empty.
std::pair<bool, std::string> wendeErlaubt(const followerStation* st, const std::string& block,
                                          const std::string& gattung) {
  if (st == nullptr || !st->Wende.contains(block) || !st->GattWende.contains(gattung))
    return {false, ""};
  double dwell = st->DwellS;
  if (auto it = st->GattDwellS.find(gattung); it != st->GattDwellS.end() && it->second > 0)
    dwell = it->second;
  if (dwell <= 0)
    return {false,
            "↩ Wende wäre erlaubt, aber der Bahnhof hat keine Haltezeit — ohne Halt kein "
            "Kopfmachen"};
  return {true, ""};
}

// Looks one hop ahead only. A train that entered at end 0 leaves through end 1; if nothing is
// passable there, it may go back out through end 0, provided the block's exit rule and the
// reversal rule both agree.
bool ausfahrtOffen(const std::string& block, int64_t ende, const follower::FahrKarte& karte,
                   const followerStation* st, const fahrstrasse::routeRequest& req) {
  const follower::FollowerBlock* b = blockIn(karte, block);
  if (b == nullptr) return false;
  if (const std::vector<follower::FollowerHop>* weiter = hopsAm(*b, 1 - ende))
    for (const follower::FollowerHop& h : *weiter)
      if (hopPassierbar(karte, h, req)) return true;
  if (!fahrstrasse::blockAusfahrtErlaubt(b, ende, req) || !wendenErlaubt(*b, ende, st, req))
    return false;
  if (const std::vector<follower::FollowerHop>* zurueck = hopsAm(*b, ende))
    for (const follower::FollowerHop& h : *zurueck)
      if (hopPassierbar(karte, h, req)) return true;
  return false;
}

// Compares by prefix, then by number, then by the whole id, so "B2" comes before "B10" and before
// "B2a". An id without digits counts as -1 and precedes a numbered one of the same prefix. The
// last step gives different ids a fixed order even when their numbers are equal.
bool blockNummerVor(const std::string& a, const std::string& b) {
  const auto [pa, na] = nummerTeile(a);
  const auto [pb, nb] = nummerTeile(b);
  if (pa != pb) return pa < pb;
  if (na == nb) return a < b;
  return na < nb;
}

// kernBauen builds the same edges by position, so a change to the rules here must be made there
// too, or taschenBloecke and istRettbar disagree.
std::vector<taschenZustand> taschenKarte::kanten(const std::string& block, int64_t ende) const {
  std::vector<taschenZustand> out;
  if (topo == nullptr || (ende != 0 && ende != 1)) return out;
  const follower::FollowerBlock* b = blockIn(*topo, block);
  if (b == nullptr) return out;
  if (const std::vector<follower::FollowerHop>* weiter = hopsAm(*b, 1 - ende))
    for (const follower::FollowerHop& h : *weiter)
      if ((h.ToEnd == 0 || h.ToEnd == 1) && hopPassierbar(*topo, h, req))
        out.push_back({h.Block, h.ToEnd});
  // Reversing stays in the block and turns the state round: (B, 0) becomes (B, 1), whose forward
  // links are those at end 0.
  if (wendenErlaubt(*b, ende, kern ? stationIn(kern->stByBlock, block) : nullptr, req) &&
      fahrstrasse::blockAusfahrtErlaubt(b, ende, req))
    out.push_back({block, 1 - ende});
  return out;
}

// The binary search needs `ids` in byte order. The third block at end 1 has the number 2 * 2 + 1 =
// 5, the same numbering as in kernBauen.
int64_t taschenKarte::index(const std::string& block, int64_t ende) const {
  if ((ende != 0 && ende != 1) || !kern) return -1;
  const std::vector<std::string>& ids = kern->ids;
  auto it = std::lower_bound(ids.begin(), ids.end(), block);
  if (it == ids.end() || *it != block) return -1;
  return 2 * (it - ids.begin()) + ende;
}

bool taschenKarte::istRettbar(const std::string& block, int64_t ende) const {
  const int64_t i = index(block, ende);
  // An index of 0 or more also proves that `kern` is set.
  return i >= 0 && kern->rettbar[static_cast<size_t>(i)];
}

// With a circuit on the map, the state must be able to reach one. Without any, that test would
// call every state lost, so an open next hop is enough.
bool taschenKarte::kommtRaus(const std::string& block, int64_t ende) const {
  if (rundlauf) return istRettbar(block, ende);
  if (topo == nullptr || !topo->contains(block)) return false;
  return ausfahrtOffen(block, ende, *topo, kern ? stationIn(kern->stByBlock, block) : nullptr,
                       req);
}

// Collects the blocks that can be reached from the state by a breadth-first search. The start
// block is in the result even when the map lacks it.
std::vector<std::string> taschenKarte::taschenBloecke(const std::string& block,
                                                      int64_t ende) const {
  std::set<std::pair<std::string, int64_t>> gesehen{{block, ende}};
  std::set<std::string> bloecke{block};
  std::deque<taschenZustand> offen{{block, ende}};
  while (!offen.empty()) {
    const taschenZustand z = std::move(offen.front());
    offen.pop_front();
    for (taschenZustand& n : kanten(z.block, z.ende)) {
      // A state is noted when first seen, which ends the search on circuits. The id is copied into
      // both sets before the move into the queue takes it away.
      if (!gesehen.insert({n.block, n.ende}).second) continue;
      bloecke.insert(n.block);
      offen.push_back(std::move(n));
    }
  }
  std::vector<std::string> out(bloecke.begin(), bloecke.end());
  std::sort(out.begin(), out.end(), blockNummerVor);
  return out;
}

namespace {

// The walk over the whole map for these inputs.
std::shared_ptr<const taschenKern> kernBauen(const follower::FahrKarte& karte,
                                             const stationMap& stationen,
                                             const fahrstrasse::routeRequest& req) {
  auto k = std::make_shared<taschenKern>();
  k->stByBlock = stationen;
  k->ids.reserve(karte.size());
  for (const auto& [id, b] : karte) k->ids.push_back(id);  // a std::map: already byte-sorted
  // A block has the same position in `ids`, `pos` and `bloecke`, because the loops run over the
  // map in the same order; position p at end e is state 2p + e.
  const size_t n = 2 * k->ids.size();
  k->rettbar.assign(n, false);

  // The edges of `kanten`, by position: the search runs this for every target search, so it
  // looks each block up once instead of copying ids per edge.
  std::unordered_map<std::string_view, size_t> pos;
  std::vector<const follower::FollowerBlock*> bloecke;
  pos.reserve(karte.size());
  bloecke.reserve(karte.size());
  for (const auto& [id, b] : karte) {
    pos.emplace(id, bloecke.size());
    bloecke.push_back(&b);
  }
  std::vector<std::vector<size_t>> adj(n);
  for (size_t p = 0; p < bloecke.size(); ++p) {
    const follower::FollowerBlock& b = *bloecke[p];
    const followerStation* st = stationIn(k->stByBlock, k->ids[p]);
    for (int64_t ende : {0, 1}) {
      std::vector<size_t>& aus = adj[2 * p + static_cast<size_t>(ende)];
      if (const std::vector<follower::FollowerHop>* weiter = hopsAm(b, 1 - ende))
        for (const follower::FollowerHop& h : *weiter) {
          if (h.ToEnd != 0 && h.ToEnd != 1) continue;
          auto z = pos.find(h.Block);
          if (z != pos.end() &&
              fahrstrasse::blockPassCode(*bloecke[z->second], h.ToEnd, req).empty())
            aus.push_back(2 * z->second + static_cast<size_t>(h.ToEnd));
        }
      if (wendenErlaubt(b, ende, st, req) && fahrstrasse::blockAusfahrtErlaubt(&b, ende, req))
        aus.push_back(2 * p + static_cast<size_t>(1 - ende));
    }
  }

  for (const std::vector<size_t>& gruppe : base::starkeKomponenten(adj)) {
    // Two states of one block joined by reversing make no circuit.
    bool zweiBloecke = false;
    // States 4 and 5 are both block 2 and make no circuit; 4 and 6 are blocks 2 and 3 and do.
    for (size_t g : gruppe)
      if (g / 2 != gruppe.front() / 2) zweiBloecke = true;
    if (zweiBloecke)
      for (size_t g : gruppe) k->rettbar[g] = true;
  }

  std::deque<int64_t> offen;
  for (size_t i = 0; i < n; ++i)
    if (k->rettbar[i]) offen.push_back(static_cast<int64_t>(i));
  // Must be read before the loop below empties the queue.
  k->rundlauf = !offen.empty();
  // The edges turned round: walking them from the circuits marks the states that can reach one. If
  // a leads to b and b is on a circuit, a is marked through b. A state is flagged as it is queued,
  // so it enters the queue only once.
  std::vector<std::vector<int64_t>> vor(n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j : adj[i]) vor[j].push_back(static_cast<int64_t>(i));
  while (!offen.empty()) {
    const int64_t s = offen.front();
    offen.pop_front();
    for (int64_t p : vor[static_cast<size_t>(s)])
      if (!k->rettbar[static_cast<size_t>(p)]) {
        k->rettbar[static_cast<size_t>(p)] = true;
        offen.push_back(p);
      }
  }
  return k;
}

// Every member of a block the walk reads: its id, power rule, one-way rule, the rule for the
// request's class, how many ends it has (up to two) and the hops of those ends.
struct blockAbdruck {
  // A block property that the walk newly reads must be added here, in eintragFuer and in
  // blockGleich, or a kept result is reused although that property changed.
  std::string id;
  std::optional<bool> elec;
  std::string oneway;
  std::optional<std::string> gatt;
  size_t enden = 0;
  std::array<std::vector<std::pair<std::string, int64_t>>, 2> hops;
};

// The inputs of one kept walk. The station table is kept as it was: its records are never
// changed once built, so equal entries (the same records) read the same.
struct taschenEintrag {
  std::vector<blockAbdruck> bloecke;
  std::string gattung;
  bool elok = false;
  bool cab = false;
  bool rangier = false;
  std::map<std::string, bool> stationClosed;
  std::map<std::string, std::string> fzg;
  std::shared_ptr<const taschenKern> kern;
  // The map object last found equal and the stand of its entries then, with its blocks in map
  // order: while both are the same, the same nodes stand in it and only their values are
  // compared.
  const follower::FahrKarte* karte = nullptr;
  uint64_t gefuege = 0;
  std::vector<const follower::FollowerBlock*> bloeckeDort;
};

// No class and a class without an entry both give nothing, while an entry with an empty text stays
// distinct. gattGleich has to follow the same cases.
std::optional<std::string> gattFuer(const follower::FollowerBlock& b,
                                    const fahrstrasse::routeRequest& req) {
  if (req.gattung.empty()) return std::nullopt;
  auto it = b.Gatt.find(req.gattung);
  if (it == b.Gatt.end()) return std::nullopt;
  return it->second;
}

size_t endenVon(const follower::FollowerBlock& b) { return std::min<size_t>(b.Ends.size(), 2); }

// Block ids are short: compared in line, without a call into the library per hop.
bool textGleich(const std::string& a, const std::string& b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* pa = a.data();
  const char* pb = b.data();
  for (size_t i = 0; i < n; ++i)
    if (pa[i] != pb[i]) return false;
  return true;
}

// Order counts: the same links in another order compare unequal, which costs a new walk but no
// wrong answer.
bool hopsGleich(const std::vector<std::pair<std::string, int64_t>>& a,
                const std::vector<follower::FollowerHop>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].second != b[i].ToEnd || !textGleich(a[i].first, b[i].Block)) return false;
  return true;
}

bool gattGleich(const std::optional<std::string>& a, const follower::FollowerBlock& b,
                const fahrstrasse::routeRequest& req) {
  if (req.gattung.empty() || b.Gatt.empty()) return !a;
  auto it = b.Gatt.find(req.gattung);
  if (it == b.Gatt.end()) return !a;
  return a && *a == it->second;
}

// The values of a block, its id aside.
bool blockGleich(const blockAbdruck& a, const follower::FollowerBlock& b,
                 const fahrstrasse::routeRequest& req) {
  // Equal `enden` is tested first, so the loop below indexes only ends that the block has.
  if (a.elec != b.Elec || a.enden != endenVon(b) || !textGleich(a.oneway, b.Oneway) ||
      !gattGleich(a.gatt, b, req))
    return false;
  for (size_t ende = 0; ende < a.enden; ++ende)
    if (!hopsGleich(a.hops[ende], b.Ends[ende])) return false;
  return true;
}

bool gleicheEingaben(taschenEintrag& e, const follower::FahrKarte& karte,
                     const stationMap& stationen, const fahrstrasse::routeRequest& req) {
  // The equal size keeps the index into `bloecke` valid in both loops below. A mismatch anywhere
  // returns without touching the entry.
  if (e.gattung != req.gattung || e.elok != req.elok || e.cab != req.cab ||
      e.rangier != req.rangier || e.bloecke.size() != karte.size() ||
      e.stationClosed != req.stationClosed || e.fzg != req.fzg || e.kern->stByBlock != stationen)
    return false;
  // The kept block pointers are followed only when the map's address and the stand of its entries
  // are unchanged. Values may have changed in place, so they are still compared.
  if (e.karte == &karte && e.gefuege == karte.gefuegeStand()) {
    for (size_t i = 0; i < e.bloecke.size(); ++i)
      if (!blockGleich(e.bloecke[i], *e.bloeckeDort[i], req)) return false;
    return true;
  }
  size_t i = 0;
  for (const auto& [id, b] : karte) {
    const blockAbdruck& a = e.bloecke[i++];
    if (!textGleich(a.id, id) || !blockGleich(a, b, req)) return false;
  }
  // The content was equal, but in another map object or after its entries had changed. The entry
  // now points there, so the next call can take the short way.
  e.karte = &karte;
  e.gefuege = karte.gefuegeStand();
  e.bloeckeDort.clear();
  for (const auto& [id, b] : karte) e.bloeckeDort.push_back(&b);
  return true;
}

taschenEintrag eintragFuer(const follower::FahrKarte& karte, const fahrstrasse::routeRequest& req,
                           std::shared_ptr<const taschenKern> kern) {
  taschenEintrag e;
  e.bloecke.reserve(karte.size());
  for (const auto& [id, b] : karte) {
    blockAbdruck& a = e.bloecke.emplace_back();
    a.id = id;
    a.elec = b.Elec;
    a.oneway = b.Oneway;
    a.gatt = gattFuer(b, req);
    a.enden = endenVon(b);
    for (size_t ende = 0; ende < a.enden; ++ende)
      for (const follower::FollowerHop& h : b.Ends[ende]) a.hops[ende].emplace_back(h.Block, h.ToEnd);
  }
  e.gattung = req.gattung;
  e.elok = req.elok;
  e.cab = req.cab;
  e.rangier = req.rangier;
  e.stationClosed = req.stationClosed;
  e.fzg = req.fzg;
  e.kern = std::move(kern);
  e.karte = &karte;
  e.gefuege = karte.gefuegeStand();
  for (const auto& [id, b] : karte) e.bloeckeDort.push_back(&b);
  return e;
}

// The kept walks of this thread, newest first.
constexpr size_t kVorrat = 8;

taschenKarte karteMit(const follower::FahrKarte& karte, const fahrstrasse::routeRequest& req,
                      std::shared_ptr<const taschenKern> kern) {
  taschenKarte k;
  k.req = req;
  k.req.tasche.reset();
  // Not owned: the map passed in must outlive the result.
  k.topo = &karte;
  // Read before the next line moves `kern` away.
  k.rundlauf = kern->rundlauf;
  k.kern = std::move(kern);
  return k;
}

}  // namespace

// Walks the map on each call and neither reads nor fills the kept results.
taschenKarte neueTaschenKarteFrisch(const follower::FahrKarte& karte, const stationMap& stationen,
                                    const fahrstrasse::routeRequest& req) {
  return karteMit(karte, req, kernBauen(karte, stationen, req));
}

taschenKarte neueTaschenKarte(const follower::FahrKarte& karte, const stationMap& stationen,
                              const fahrstrasse::routeRequest& req) {
  thread_local std::vector<taschenEintrag> vorrat;
  for (size_t i = 0; i < vorrat.size(); ++i)
    if (gleicheEingaben(vorrat[i], karte, stationen, req)) {
      // Moves the hit to the front and those before it back by one: from A, B, C a hit on C gives
      // C, A, B. The last entry is therefore the one unused for longest, and the one dropped when
      // the store is full.
      if (i > 0) std::rotate(vorrat.begin(), vorrat.begin() + static_cast<ptrdiff_t>(i),
                             vorrat.begin() + static_cast<ptrdiff_t>(i) + 1);
      return karteMit(karte, req, vorrat.front().kern);
    }
  std::shared_ptr<const taschenKern> kern = kernBauen(karte, stationen, req);
  if (vorrat.size() == kVorrat) vorrat.pop_back();
  vorrat.insert(vorrat.begin(), eintragFuer(karte, req, kern));
  return karteMit(karte, req, std::move(kern));
}

}  // namespace talvor::automatik
