/*
 * Answers whether missing sensor information stands in the way of a train, and packs the reason
 * into a refusal. The gates for a hop's block and turnouts honour the pass-through carried by the
 * world, while the check of the train's own block and the signal text look at the map alone. The
 * operator's search reuses the ordinary route search with a pass-through that covers every block.
 */
#include "fahrstrasse/auskunft.h"

#include <cassert>

#include "fahrstrasse/route.h"

namespace talvor::fahrstrasse {

using follower::auskunftArt;
using follower::auskunftGrund;
using follower::torGrund;

namespace {

// Only the start-up kind gets its own code; every other kind, including the default reason used
// when the map holds none, is reported as "ohne-auskunft".
torGrund grundAus(const std::string& block, const auskunftGrund& g) {
  torGrund t;
  t.Code = g.art == auskunftArt::anlauf ? "melder-anlauf" : "ohne-auskunft";
  t.Block = block;
  t.Zentrale = g.itf;
  t.Auskunft = follower::String(g.art);
  t.Fehler = g.fehler;
  return t;
}

template <class K>
auskunftGrund grundIn(const std::map<std::string, auskunftGrund>& m, const K& key) {
  auto it = m.find(key);
  return it == m.end() ? auskunftGrund{} : it->second;
}

// `b` is the block's entry in `karte`.
bool blockOhne(const follower::auskunftKarte* k, const follower::FahrKarte* karte,
               const follower::FollowerBlock* b, const std::string& block) {
  // A block without sensors never counts as a gap, and neither does a missing map or block.
  return k && b && follower::blockHatMelder(*b) && !follower::auskunftMitBlock(*k, karte, b, block);
}

}  // namespace

std::optional<torGrund> auskunftTor(const std::string& block, const follower::FollowerBlock* b,
                                    const dispatchWorld& w) {
  if (!blockOhne(w.auskunft, w.karte, b, block)) return std::nullopt;
  // The pass-through is asked only after a gap is found, and it is keyed by the block.
  if (w.auskunftDurchlass && w.auskunftDurchlass->laesst(block)) return std::nullopt;
  return grundAus(block, grundIn(w.auskunft->grund, block));
}

std::optional<torGrund> auskunftWeicheTor(const std::string& block,
                                          const follower::FollowerVia& via,
                                          const dispatchWorld& w) {
  // A turnout without a contact address has nothing to report, so it passes.
  if (!w.auskunft || via.FbAddr.empty()) return std::nullopt;
  // The pass-through knows blocks, not turnouts: letting the hop's target block pass also lets the
  // turnouts on the way into it pass.
  if (w.auskunftDurchlass && w.auskunftDurchlass->laesst(block)) return std::nullopt;
  const std::string key = follower::weicheAuskunftSchluessel(via);
  if (w.auskunft->weicheMit.contains(key)) return std::nullopt;
  torGrund t = grundAus(block, grundIn(w.auskunft->weicheGrund, key));
  // The display name falls back to the id, while WeicheID carries the id in either case.
  t.Weiche = via.Name.empty() ? via.ID : via.Name;
  t.WeicheID = via.ID;
  t.AspektDoppelt = via.AspektDoppelt;
  return t;
}

std::optional<torGrund> auskunftKopf(const follower::auskunftKarte* karte,
                                     const follower::FahrKarte& topo, const std::string& block) {
  if (block.empty() || !karte) return std::nullopt;
  auto it = topo.find(block);
  // A block that is not in the driving map yields no refusal.
  if (it == topo.end() || !blockOhne(karte, &topo, &it->second, block)) return std::nullopt;
  return grundAus(block, grundIn(karte->grund, block));
}

std::string auskunftSignalHalt(const follower::auskunftKarte* karte,
                               const follower::FahrKarte& topo, const std::string& block,
                               const std::vector<follower::FollowerVia>& via,
                               const std::function<std::string(const std::string&)>& blockName) {
  if (!karte) return "";
  const auto ohne = [&] {
    auto it = topo.find(block);
    return it != topo.end() && blockOhne(karte, &topo, &it->second, block);
  };
  // A map built over this driving map names every block without information in `grund`: with
  // none there, no lookup of the block is needed, which every cab record asks each tick.
  const bool keineLuecke = karte->grund.empty() && karte->gebautUeber(&topo);
  // Debug builds verify the shortcut by doing the full lookup; a map that has a gap but an empty
  // grund would stop here.
  assert(!keineLuecke || !ohne());
  if (!keineLuecke && ohne())
    return (blockName ? blockName(block) : block) + " hat keine Melder-Auskunft";
  // The block is named before any turnout, and of several silent turnouts only the first in travel
  // order of via appears in the text.
  for (const follower::FollowerVia& v : via) {
    if (v.FbAddr.empty()) continue;
    if (karte->weicheMit.contains(follower::weicheAuskunftSchluessel(v))) continue;
    return "Weiche " + (v.Name.empty() ? v.ID : v.Name) + " hat keine Melder-Auskunft";
  }
  return "";
}

std::pair<std::vector<follower::routeHop>, dispatchWorld> bedienerDurchlassSuche(
    const dispatcher& d, const follower::FahrKarte& topo, const dispatchWorld& w,
    const routeRequest& req) {
  // One for every caller: it never changes, so the worlds that point at it never dangle.
  static const follower::auskunftDurchlass alle{.alle = true, .bloecke = {}};
  // The search runs on a copy, so the caller's world keeps its own pass-through.
  dispatchWorld mit = w;
  mit.auskunftDurchlass = &alle;
  std::vector<follower::routeHop> hops = findRoute(d, topo, mit, req);
  // Without a route the original world is returned, so the wide pass-through does not leak into
  // later checks. With one, the changed world goes along, because gates asked again for these hops
  // would otherwise refuse them.
  if (hops.empty()) return {std::move(hops), w};
  return {std::move(hops), std::move(mit)};
}

}  // namespace talvor::fahrstrasse
