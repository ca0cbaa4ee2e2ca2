// The cheapest route for one train from its block to a target block over the driving map.
//
// Nodes are block ends; every step is a hop from a block end into a neighbour block and must
// pass the hop gate for that train. The open list is taken lowest cost first and, among equal
// costs, in the order the nodes were pushed; every taken node counts against the limit, also
// one that is then skipped as already closed. Shunting moves may reverse inside blocks long
// enough for the train plus a head buffer.
//
// The request type is the caller's route request; the search reads its members from, to,
// forwardEnd, cab, noReverseStart, runde, rangier, lenCm, kopfPufferCm, gattung and fzg. The
// dispatcher's world is seen only through the gate (`suchTor`).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "follower/halten.h"
#include "follower/strasse.h"
#include "follower/topo.h"

namespace talvor::fahrstrasse {

using follower::FahrKarte;
using follower::FollowerBlock;
using follower::FollowerHop;
using follower::heldRoute;
using follower::routeHop;

inline constexpr int64_t kMaxExpansionen = 8000;
inline constexpr int64_t kMaxWenden = 4;
inline constexpr int64_t kKostenEinbahn = 1;
inline constexpr int64_t kKostenSchritt = 2;
inline constexpr int64_t kKostenGegenVorzug = 15;
inline constexpr int64_t kKostenFremdPlan = 40;
inline constexpr int64_t kKostenFolge = 3;
inline constexpr int64_t kKostenWende = 3;
inline constexpr int64_t kKostenWendeEinbahn = 7;
inline constexpr size_t kFremdPlanHops = 3;
// 350 divided by the H0 scale denominator.
inline constexpr double kKopfPufferStandardCm = 350.0 / 87.0;

// The set of blocks other trains have planned next (absent when empty).
using planBloecke = std::optional<std::set<std::string>>;

// What the search asks of the dispatcher for one request.
struct suchTor {
  // The hop gate for entering `block` over `hop` after `cm` driven on the candidate route.
  std::function<bool(const FollowerBlock& block, const FollowerHop& hop, double cm)> passierbar;
  // The follow-up cost of that hop; none: 0.
  std::function<int64_t(const FollowerBlock& block, const FollowerHop& hop, double cm)> folge;
  // The manual signal lock at that block end: absent, or whether it holds only train moves
  // (`NurZug`).
  std::function<std::optional<bool>(const std::string& block, int64_t end)> signalSperre;
  const planBloecke* fremdPlan = nullptr;
};

// How much one search took: taken nodes and, of them, the ones skipped as closed.
struct suchZaehler {
  int64_t expansionen = 0;
  int64_t uebersprungen = 0;
};

// The direction word ("ab" or "ba") that binds the request in the block; empty: none. A
// shunting move has none; a per-vehicle rule, then a category rule, overrides the block's
// own, also when it says something else than a direction.
template <class Req>
std::string richtungsRegel(const FollowerBlock& b, const Req& req) {
  if (req.rangier) return {};
  const auto nurRichtung = [](const std::string& w) {
    return w == "ab" || w == "ba" ? w : std::string();
  };
  if (auto it = req.fzg.find(b.ID); it != req.fzg.end()) return nurRichtung(it->second);
  if (!req.gattung.empty()) {
    if (auto it = b.Gatt.find(req.gattung); it != b.Gatt.end()) return nurRichtung(it->second);
  }
  return b.Oneway == "both" ? std::string() : b.Oneway;
}

// May the train leave the block through `end`: a missing block or no direction rule allows
// every end, "ab" allows end 1, "ba" end 0, any other rule none.
template <class Req>
bool blockAusfahrtErlaubt(const FollowerBlock* b, int64_t end, const Req& req) {
  if (b == nullptr) return true;
  const std::string regel = richtungsRegel(*b, req);
  if (regel.empty()) return true;
  if (regel.size() != 2) return false;
  return (regel == "ab" && end == 1) || (regel == "ba" && end == 0);
}

// The start-end rule: the known forward end always; the other only for a train that may start
// either way and is not told to go forward, where the block's rules allow it.
template <class Req>
bool abfahrtEndeErlaubt(const FollowerBlock* start, int64_t end, const Req& req) {
  if (req.forwardEnd == 0 || req.forwardEnd == 1) {
    if (end == req.forwardEnd) return true;
    return req.cab && !req.noReverseStart && blockAusfahrtErlaubt(start, end, req);
  }
  return blockAusfahrtErlaubt(start, end, req);
}

// The cost of entering the block through `entryEnd`.
template <class Req>
int64_t routeStepCost(const FollowerBlock& b, int64_t entryEnd, const planBloecke* fremd,
                      const Req& req) {
  int64_t kosten = richtungsRegel(b, req).empty() ? kKostenSchritt : kKostenEinbahn;
  if (!b.PrefDir.empty() && b.PrefDir != "none" && b.PrefDir != "both" &&
      b.PrefDir != (entryEnd == 0 ? "ab" : "ba"))
    kosten += kKostenGegenVorzug;
  if (fremd && *fremd && (*fremd)->count(b.ID)) kosten += kKostenFremdPlan;
  return kosten;
}

// Up to three hops after the booked window of every other train's route.
planBloecke fremdPlanBloecke(const std::map<std::string, heldRoute>& held,
                             const std::string& train);

// A driving-map hop made of a route hop's block, entry end and turnouts only.
FollowerHop kartenHopAus(const routeHop& h);

namespace detail {

struct suchKnoten {
  const FollowerHop* hop = nullptr;
  const FollowerBlock* block = nullptr;
  int32_t vorher = -1;
  bool kopf = false;
  bool auswegPasst = false;
  int64_t cost = 0;
  double cm = 0;
  int64_t wenden = 0;
};

struct blockEndeHash {
  size_t operator()(const std::pair<const FollowerBlock*, int64_t>& k) const {
    return std::hash<const void*>()(k.first) * 31 + static_cast<size_t>(k.second);
  }
};

std::vector<routeHop> hopsAus(const std::vector<suchKnoten>& knoten, int32_t i);

}  // namespace detail

template <class Req>
std::vector<routeHop> sucheRoute(const FahrKarte& topo, const Req& req, const suchTor& tor,
                                 suchZaehler* zaehler = nullptr) {
  using detail::suchKnoten;
  suchZaehler z;
  struct fertig {
    suchZaehler& z;
    suchZaehler* aus;
    ~fertig() {
      if (aus) *aus = z;
    }
  } f{z, zaehler};

  const auto startIt = topo.find(req.from);
  if (startIt == topo.end()) return {};
  if (req.from == req.to && !req.runde) return {};
  const FollowerBlock& start = startIt->second;

  std::unordered_set<std::pair<const FollowerBlock*, int64_t>, detail::blockEndeHash> zu;
  const auto geschlossen = [&](const FollowerBlock* b, int64_t e) { return zu.count({b, e}) > 0; };
  if (!(req.runde && req.from == req.to)) {
    if ((req.forwardEnd == 0 || req.forwardEnd == 1) && (!req.cab || req.noReverseStart)) {
      zu.insert({&start, req.forwardEnd == 0 ? 1 : 0});
    } else {
      zu.insert({&start, 0});
      zu.insert({&start, 1});
    }
  }
  const double puffer = req.kopfPufferCm > 0 ? req.kopfPufferCm : kKopfPufferStandardCm;
  const auto sperrt = [&](const std::string& block, int64_t end) {
    if (!tor.signalSperre) return false;
    const std::optional<bool> nurZug = tor.signalSperre(block, end);
    return nurZug && !(*nurZug && req.rangier);
  };

  std::vector<suchKnoten> knoten;
  knoten.reserve(256);
  // Lowest cost, then the earlier push: the push number is the node's index.
  using eintrag = std::pair<int64_t, int32_t>;
  std::priority_queue<eintrag, std::vector<eintrag>, std::greater<eintrag>> offen;

  // Hashed look-ups of the blocks met so far: a dense map asks for each block many times.
  std::unordered_map<std::string_view, const FollowerBlock*> gesehen;
  gesehen.reserve(256);
  const auto finden = [&](const std::string& id) -> const FollowerBlock* {
    if (auto g = gesehen.find(id); g != gesehen.end()) return g->second;
    const auto it = topo.find(id);
    const FollowerBlock* b = it == topo.end() ? nullptr : &it->second;
    gesehen.emplace(b ? std::string_view(it->first) : std::string_view(id), b);
    return b;
  };

  const auto schieben = [&](const FollowerHop& hop, int32_t vorher, int64_t cost, int64_t wenden,
                            int64_t wendeKosten, double cm) {
    const FollowerBlock* gefunden = finden(hop.Block);
    if (gefunden == nullptr) return;
    const FollowerBlock& b = *gefunden;
    if (geschlossen(&b, hop.ToEnd)) return;
    if (tor.passierbar && !tor.passierbar(b, hop, cm)) return;
    suchKnoten k;
    k.hop = &hop;
    k.block = &b;
    k.vorher = vorher;
    k.kopf = wendeKosten > 0;
    k.auswegPasst = b.Ausweich && (hop.ToEnd == 0 || hop.ToEnd == 1) &&
                    b.StrangAussen[static_cast<size_t>(1 - hop.ToEnd)] && req.lenCm > 0 &&
                    b.StrangCm >= 20 + req.lenCm;
    int64_t neu = cost + routeStepCost(b, hop.ToEnd, tor.fremdPlan, req);
    for (const auto& v : hop.Via)
      if (v.Diverging) ++neu;
    if (tor.folge) neu += tor.folge(b, hop, cm);
    if (wendeKosten > 0) neu += wendeKosten;
    k.cost = neu;
    k.cm = cm + b.CmLen;
    k.wenden = wenden + (wendeKosten > 0 ? 1 : 0);
    knoten.push_back(k);
    offen.push({k.cost, static_cast<int32_t>(knoten.size() - 1)});
  };
  const auto endeHops = [](const FollowerBlock& b, int64_t e) -> const json::List<FollowerHop>* {
    if (e < 0 || e >= static_cast<int64_t>(b.Ends.size())) return nullptr;
    return &b.Ends[static_cast<size_t>(e)];
  };

  for (int64_t e = 0; e < 2; ++e) {
    if (!abfahrtEndeErlaubt(&start, e, req)) continue;
    if (sperrt(start.ID, e)) continue;
    if (const auto* hops = endeHops(start, e))
      for (const FollowerHop& h : *hops) schieben(h, -1, 0, 0, 0, 0);
  }

  while (!offen.empty() && z.expansionen < kMaxExpansionen) {
    ++z.expansionen;
    const int32_t i = offen.top().second;
    offen.pop();
    const suchKnoten k = knoten[static_cast<size_t>(i)];
    if (k.block->ID == req.to) return detail::hopsAus(knoten, i);
    const int64_t entry = k.hop->ToEnd;
    if (!zu.insert({k.block, entry}).second) {
      ++z.uebersprungen;
      continue;
    }
    const FollowerBlock& b = *k.block;
    const int64_t exit = 1 - entry;
    if (!sperrt(b.ID, exit))
      if (const auto* hops = endeHops(b, exit))
        for (const FollowerHop& h : *hops) schieben(h, i, k.cost, k.wenden, 0, k.cm);
    if (req.rangier && k.wenden < kMaxWenden && req.lenCm > 0 && !b.MustChain && !b.Einspur &&
        b.CmLen >= puffer + req.lenCm && !sperrt(b.ID, entry)) {
      const int64_t preis =
          b.Oneway == "ab" || b.Oneway == "ba" ? kKostenWendeEinbahn : kKostenWende;
      if (const auto* hops = endeHops(b, entry))
        for (const FollowerHop& h : *hops) schieben(h, i, k.cost, k.wenden, preis, k.cm);
    }
  }
  return {};
}

// The start window cut before traffic: with `folge`, or when a window hop enters a
// single-track block that is not a chain block, the window ends before its first hop that is
// not free on the route (`frei` is asked with the hop, the cm before it and a copy of the
// request with `folge` cleared and `ohneKettenFolge` set).
template <class Req>
int64_t fensterBisVerkehr(const std::vector<routeHop>& hops, const FahrKarte& topo,
                          int64_t fenster, const Req& req,
                          const std::function<bool(const FollowerHop&, double, const Req&)>& frei) {
  const int64_t n = std::min<int64_t>(fenster, static_cast<int64_t>(hops.size()));
  bool pruefen = req.folge;
  for (int64_t i = 0; i < n && !pruefen; ++i) {
    const auto it = topo.find(hops[static_cast<size_t>(i)].Block);
    if (it != topo.end() && it->second.Einspur && !it->second.MustChain) pruefen = true;
  }
  if (!pruefen) return fenster;
  Req kopie = req;
  kopie.folge = false;
  kopie.ohneKettenFolge = true;
  double cm = 0;
  for (int64_t i = 0; i < n; ++i) {
    const routeHop& h = hops[static_cast<size_t>(i)];
    if (!frei(kartenHopAus(h), cm, kopie)) return i;
    if (const auto it = topo.find(h.Block); it != topo.end()) cm += it->second.CmLen;
  }
  return fenster;
}

}  // namespace talvor::fahrstrasse
