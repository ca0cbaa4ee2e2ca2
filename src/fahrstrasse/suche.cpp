/*
 * Finds the cheapest route by expanding block ends in order of cost, and offers helpers that feed
 * the search or trim its result. sucheRoute seeds the queue with the hops out of the start block,
 * pushes neighbours through the gate callbacks and rebuilds the path from the predecessor indexes
 * once the target is taken. routeStepCost prices each entry and uses the set that fremdPlanBloecke
 * collects from the other trains' routes. fensterBisVerkehr later walks a found route and turns
 * its hops back into map hops with kartenHopAus.
 */
#include "fahrstrasse/suche.h"

#include <algorithm>
#include <queue>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace talvor::fahrstrasse {

namespace {

// `hop` and `block` point into the driving map, which must stay unchanged during the search.
// `vorher` is the predecessor's index, -1 for a first hop, and `cm` is the distance at the far
// side of the block, not at its entry.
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

// Walks the predecessor chain twice, first to count and then to fill from the back, so the hops
// come out in travel order without a reversal.
std::vector<routeHop> hopsAus(const std::vector<suchKnoten>& knoten, int32_t i) {
  size_t n = 0;
  for (int32_t j = i; j >= 0; j = knoten[static_cast<size_t>(j)].vorher) ++n;
  std::vector<routeHop> hops(n);
  for (int32_t j = i; j >= 0; j = knoten[static_cast<size_t>(j)].vorher) {
    const suchKnoten& k = knoten[static_cast<size_t>(j)];
    routeHop& h = hops[--n];
    h.Block = k.hop->Block;
    h.ToEnd = k.hop->ToEnd;
    h.ConnCm = k.hop->ConnCm;
    h.Via.assign(k.hop->Via.begin(), k.hop->Via.end());
    h.Pieces.assign(k.hop->Pieces.begin(), k.hop->Pieces.end());
    h.Kreuzungen = k.hop->Kreuzungen;
    h.Kopf = k.kopf;
    h.AuswegPasst = k.auswegPasst;
  }
  return hops;
}

}  // namespace

int64_t routeStepCost(const FollowerBlock& b, int64_t entryEnd, const planBloecke* fremd,
                      const routeRequest& req) {
  // A block with a direction rule is the cheaper step. Entering a block without one at end 1
  // against a preference of "ab" costs 2 + 15 = 17, and 57 if another train has planned it too.
  int64_t kosten = richtungsRegel(b, req).empty() ? kKostenSchritt : kKostenEinbahn;
  if (!b.PrefDir.empty() && b.PrefDir != "none" && b.PrefDir != "both" &&
      b.PrefDir != (entryEnd == 0 ? "ab" : "ba"))
    kosten += kKostenGegenVorzug;
  if (fremd && *fremd && (*fremd)->count(b.ID)) kosten += kKostenFremdPlan;
  return kosten;
}

std::vector<routeHop> sucheRoute(const FahrKarte& topo, const routeRequest& req,
                                 const suchTor& tor, suchZaehler* zaehler) {
  suchZaehler z;
  // The destructor hands the counters to the caller on every return path, the early ones included.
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

  std::unordered_set<std::pair<const FollowerBlock*, int64_t>, blockEndeHash> zu;
  const auto geschlossen = [&](const FollowerBlock* b, int64_t e) { return zu.count({b, e}) > 0; };
  // Closes the start block so that a route does not lead back through it; a round trip must leave
  // it open, being its own target. With a fixed forward end 0 only entry end 1 is closed, which is
  // the direction the train already travels in, so it may still cross the block the other way.
  if (!(req.runde && req.from == req.to)) {
    if ((req.forwardEnd == 0 || req.forwardEnd == 1) && (!req.cab || req.noReverseStart)) {
      zu.insert({&start, req.forwardEnd == 0 ? 1 : 0});
    } else {
      zu.insert({&start, 0});
      zu.insert({&start, 1});
    }
  }
  const double puffer = req.kopfPufferCm > 0 ? req.kopfPufferCm : kKopfPufferStandardCm;
  // Three answers are possible: no lock lets the move pass, a lock for train moves only lets
  // shunting pass, and any other lock stops both.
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
    // The keys are views, not copies. They stay valid because they refer to the map's own key or,
    // for an unknown block, to the block name inside a hop of that map.
    gesehen.emplace(b ? std::string_view(it->first) : std::string_view(id), b);
    return b;
  };

  // Closed ends and gate refusals are dropped before a node is made. The same block end can still
  // be queued several times, since it is closed only when taken. `cm` is the distance before the
  // block, which is what the gate expects.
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
    // The siding must be open at the exit side and hold the train plus 20 cm: a train of 180 cm
    // needs a track of at least 200. An unknown length never fits.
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
    // This has to be a copy: schieben appends to `knoten`, and a reallocation would leave a
    // reference dangling.
    const suchKnoten k = knoten[static_cast<size_t>(i)];
    // The target is tested when taken, not when pushed, because a cheaper way to it may still be
    // waiting in the queue.
    if (k.block->ID == req.to) return hopsAus(knoten, i);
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
    // Reversing leaves through the entry end, so the block must hold the whole train plus the
    // buffer: with a buffer of 30 and a length of 100, at least 130 cm. Without a known length
    // there is no reversal.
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

int64_t fensterBisVerkehr(
    const std::vector<routeHop>& hops, const FahrKarte& topo, int64_t fenster,
    const routeRequest& req,
    const std::function<bool(const FollowerHop&, double, const routeRequest&)>& frei) {
  const int64_t n = std::min<int64_t>(fenster, static_cast<int64_t>(hops.size()));
  bool pruefen = req.folge;
  for (int64_t i = 0; i < n && !pruefen; ++i) {
    const auto it = topo.find(hops[static_cast<size_t>(i)].Block);
    if (it != topo.end() && it->second.Einspur && !it->second.MustChain) pruefen = true;
  }
  if (!pruefen) return fenster;
  routeRequest kopie = req;
  // Both settings switch off the allowances that hopFreeOnRouteGrund makes for traffic about to
  // clear, so the window stops at trains standing there now.
  kopie.folge = false;
  kopie.ohneKettenFolge = true;
  double cm = 0;
  for (int64_t i = 0; i < n; ++i) {
    const routeHop& h = hops[static_cast<size_t>(i)];
    // The index equals the number of free hops before it. If blocks of 100 and 80 cm are free and
    // the third hop is refused at 180 cm, the result is 2; a refused first hop gives 0.
    if (!frei(kartenHopAus(h), cm, kopie)) return i;
    if (const auto it = topo.find(h.Block); it != topo.end()) cm += it->second.CmLen;
  }
  // Returns the window as given, which may be larger than the number of hops.
  return fenster;
}


planBloecke fremdPlanBloecke(const std::map<std::string, std::shared_ptr<heldRoute>>& held,
                             const std::string& train) {
  std::set<std::string> bloecke;
  for (const auto& [wer, zeiger] : held) {
    if (wer == train || !zeiger) continue;
    const heldRoute& r = *zeiger;
    // `bookedTo` -1 starts at hop 0; with 4 the hops 5, 6 and 7 are taken, as far as the route
    // reaches.
    const size_t ab = static_cast<size_t>(std::max<int64_t>(r.bookedTo + 1, 0));
    for (size_t i = ab; i < r.hops.size() && i < ab + kFremdPlanHops; ++i)
      bloecke.insert(r.hops[i].Block);
  }
  if (bloecke.empty()) return std::nullopt;
  return bloecke;
}

// `Pieces` stays empty, so torKern skips the test for occupied track pieces on a hop built here.
FollowerHop kartenHopAus(const routeHop& h) {
  FollowerHop k;
  k.Block = h.Block;
  k.ToEnd = h.ToEnd;
  k.Via.assign(h.Via.begin(), h.Via.end());
  return k;
}

}  // namespace talvor::fahrstrasse
