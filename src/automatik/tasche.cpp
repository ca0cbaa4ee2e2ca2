#include "automatik/tasche.h"

#include <algorithm>
#include <deque>
#include <set>

#include "base/komponenten.h"
#include "fahrstrasse/tor.h"

namespace talvor::automatik {

namespace {

const follower::FollowerBlock* blockIn(const follower::FahrKarte& karte, const std::string& id) {
  auto it = karte.find(id);
  return it == karte.end() ? nullptr : &it->second;
}

const std::vector<follower::FollowerHop>* hopsAm(const follower::FollowerBlock& b, int64_t ende) {
  if (ende < 0 || ende >= static_cast<int64_t>(b.Ends.size())) return nullptr;
  return &b.Ends[static_cast<size_t>(ende)];
}

bool hopPassierbar(const follower::FahrKarte& karte, const follower::FollowerHop& hop,
                   const fahrstrasse::routeRequest& req) {
  const follower::FollowerBlock* z = blockIn(karte, hop.Block);
  return z != nullptr && fahrstrasse::blockPassWhy(*z, hop.ToEnd, req).first;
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
  const size_t p = id.find_first_of("0123456789");
  if (p == std::string_view::npos) return {id, -1};
  int64_t n = 0;
  for (size_t i = p; i < id.size() && id[i] >= '0' && id[i] <= '9'; ++i)
    n = std::min<int64_t>(n * 10 + (id[i] - '0'), int64_t{1} << 60);
  return {id.substr(0, p), n};
}

}  // namespace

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

bool blockNummerVor(const std::string& a, const std::string& b) {
  const auto [pa, na] = nummerTeile(a);
  const auto [pb, nb] = nummerTeile(b);
  if (pa != pb) return pa < pb;
  if (na == nb) return a < b;
  return na < nb;
}

std::vector<taschenZustand> taschenKarte::kanten(const std::string& block, int64_t ende) const {
  std::vector<taschenZustand> out;
  if (topo == nullptr || (ende != 0 && ende != 1)) return out;
  const follower::FollowerBlock* b = blockIn(*topo, block);
  if (b == nullptr) return out;
  if (const std::vector<follower::FollowerHop>* weiter = hopsAm(*b, 1 - ende))
    for (const follower::FollowerHop& h : *weiter)
      if ((h.ToEnd == 0 || h.ToEnd == 1) && hopPassierbar(*topo, h, req))
        out.push_back({h.Block, h.ToEnd});
  if (wendenErlaubt(*b, ende, stationIn(stByBlock, block), req) &&
      fahrstrasse::blockAusfahrtErlaubt(b, ende, req))
    out.push_back({block, 1 - ende});
  return out;
}

int64_t taschenKarte::index(const std::string& block, int64_t ende) const {
  if (ende != 0 && ende != 1) return -1;
  auto it = std::lower_bound(ids.begin(), ids.end(), block);
  if (it == ids.end() || *it != block) return -1;
  return 2 * (it - ids.begin()) + ende;
}

bool taschenKarte::istRettbar(const std::string& block, int64_t ende) const {
  const int64_t i = index(block, ende);
  return i >= 0 && rettbar[static_cast<size_t>(i)];
}

bool taschenKarte::kommtRaus(const std::string& block, int64_t ende) const {
  if (rundlauf) return istRettbar(block, ende);
  if (topo == nullptr || !topo->contains(block)) return false;
  return ausfahrtOffen(block, ende, *topo, stationIn(stByBlock, block), req);
}

std::vector<std::string> taschenKarte::taschenBloecke(const std::string& block,
                                                      int64_t ende) const {
  std::set<std::pair<std::string, int64_t>> gesehen{{block, ende}};
  std::set<std::string> bloecke{block};
  std::deque<taschenZustand> offen{{block, ende}};
  while (!offen.empty()) {
    const taschenZustand z = std::move(offen.front());
    offen.pop_front();
    for (taschenZustand& n : kanten(z.block, z.ende)) {
      if (!gesehen.insert({n.block, n.ende}).second) continue;
      bloecke.insert(n.block);
      offen.push_back(std::move(n));
    }
  }
  std::vector<std::string> out(bloecke.begin(), bloecke.end());
  std::sort(out.begin(), out.end(), blockNummerVor);
  return out;
}

taschenKarte neueTaschenKarte(const follower::FahrKarte& karte, const stationMap& stationen,
                              const fahrstrasse::routeRequest& req) {
  taschenKarte k;
  k.req = req;
  k.req.tasche.reset();
  k.topo = &karte;
  k.stByBlock = stationen;
  k.ids.reserve(karte.size());
  for (const auto& [id, b] : karte) k.ids.push_back(id);  // a std::map: already byte-sorted
  const size_t n = 2 * k.ids.size();
  k.rettbar.assign(n, false);

  std::vector<std::vector<size_t>> adj(n);
  for (size_t i = 0; i < n; ++i)
    for (const taschenZustand& z : k.kanten(k.ids[i / 2], static_cast<int64_t>(i % 2)))
      if (int64_t j = k.index(z.block, z.ende); j >= 0) adj[i].push_back(static_cast<size_t>(j));

  for (const std::vector<size_t>& gruppe : base::starkeKomponenten(adj)) {
    // Two states of one block joined by reversing make no circuit.
    bool zweiBloecke = false;
    for (size_t g : gruppe)
      if (g / 2 != gruppe.front() / 2) zweiBloecke = true;
    if (zweiBloecke)
      for (size_t g : gruppe) k.rettbar[g] = true;
  }

  std::deque<int64_t> offen;
  for (size_t i = 0; i < n; ++i)
    if (k.rettbar[i]) offen.push_back(static_cast<int64_t>(i));
  k.rundlauf = !offen.empty();
  std::vector<std::vector<int64_t>> vor(n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j : adj[i]) vor[j].push_back(static_cast<int64_t>(i));
  while (!offen.empty()) {
    const int64_t s = offen.front();
    offen.pop_front();
    for (int64_t p : vor[static_cast<size_t>(s)])
      if (!k.rettbar[static_cast<size_t>(p)]) {
        k.rettbar[static_cast<size_t>(p)] = true;
        offen.push_back(p);
      }
  }
  return k;
}

}  // namespace talvor::automatik
