#include "verfolgung/heck.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/knoten.h"

namespace talvor::verfolgung {

using follower::FollowerBlock;
using follower::FollowerHop;

namespace {

double klemmeCm(double cm, double len) { return std::clamp(cm, 0.0, std::max(len, 0.0)); }

// The marks are keyed by turnout key; the display names every turnout of the map with that key.
template <class Setzen>
void weichenNennen(const follower::FahrKarte& topo, const follower::KoerperMarken& weichenMarken,
                   Setzen setzen) {
  if (weichenMarken.empty()) return;
  for (const auto& [id, block] : topo)
    for (const auto& ende : block.Ends)
      for (const FollowerHop& hop : ende)
        for (const follower::FollowerVia& v : hop.Via) {
          if (v.ID.empty() || v.FbAddr.empty()) continue;
          if (auto m = weichenMarken.find(follower::turnoutKey(v)); m != weichenMarken.end())
            setzen(v.ID, m->second);
        }
}

}  // namespace

heckOrtErgebnis heckOrt(const follower::FahrKarte& topo, const follower::followerTrainState* st,
                        const follower::WeichenLagen& lagen, double zugLenCm) {
  if (!st || st->BlockID.empty()) return {};
  auto b = topo.find(st->BlockID);
  return heckOrt(topo, st, b == topo.end() ? nullptr : &*b, lagen, zugLenCm);
}

heckOrtErgebnis heckOrt(const follower::FahrKarte& topo, const follower::followerTrainState* st,
                        const follower::FahrKarte::value_type* b,
                        const follower::WeichenLagen& lagen, double zugLenCm) {
  heckOrtErgebnis r;
  if (!st || st->BlockID.empty() || (st->ForwardEnd != 0 && st->ForwardEnd != 1) ||
      zugLenCm <= 0)
    return r;
  assert(b == (topo.find(st->BlockID) == topo.end() ? nullptr : &*topo.find(st->BlockID)));
  if (!b || b->second.CmLen <= 0) return r;
  const FollowerBlock& block = b->second;
  const double drin = std::max(0.0, st->ForwardEnd == 1 ? st->PosCm : block.CmLen - st->PosCm);
  const double rest = zugLenCm - drin;
  r.gefunden = true;
  r.block = block.ID.empty() ? st->BlockID : block.ID;
  if (rest <= 0) {
    r.cm = klemmeCm(st->ForwardEnd == 1 ? st->PosCm - zugLenCm : st->PosCm + zugLenCm,
                    block.CmLen);
    return r;
  }
  const int64_t hinten = 1 - st->ForwardEnd;
  r.cm = hinten == 1 ? block.CmLen : 0;
  if (static_cast<size_t>(hinten) >= block.Ends.size()) return r;
  const FollowerHop* hop = nullptr;
  for (const FollowerHop& h : block.Ends[static_cast<size_t>(hinten)])
    if (follower::hopLiegtSchon(h, lagen)) {
      hop = &h;
      break;
    }
  if (!hop) return r;
  r.carryCm = rest;
  if (hop->ConnCm >= rest) return r;
  auto nb = hop->Block.empty() ? topo.end() : topo.find(hop->Block);
  if (nb == topo.end() || nb->second.CmLen <= 0) return r;
  const double len = nb->second.CmLen;
  const double d = std::min(rest - hop->ConnCm, len);
  r.block = hop->Block;
  r.cm = klemmeCm(hop->ToEnd == 1 ? len - d : d, len);
  r.carryCm = 0;
  r.anEnde = hop->ToEnd;
  return r;
}

kopfNachWende kopfNachWendeAus(const follower::FahrKarte& topo,
                               const follower::followerTrainState& st,
                               const follower::WeichenLagen& lagen, double zugLenCm) {
  const heckOrtErgebnis h = heckOrt(topo, &st, lagen, zugLenCm);
  if (!h.gefunden) return {};
  if (h.anEnde == 0 || h.anEnde == 1) return {true, h.block, h.cm, 1 - h.anEnde};
  return {true, h.block, h.cm, 1 - st.ForwardEnd};
}

void heckStempeln(follower::FollowerEvent& ev, const heckOrtErgebnis& heck) {
  if (!heck.gefunden) return;
  ev.TailBlock = heck.block;
  ev.TailCm = heck.cm;
  ev.TailCarryCm = heck.carryCm;
}

json::Value zugkoerperJSON(const zugkoerperAnzeige& a) {
  // Both maps are sorted as the objects are: each entry goes in at the end, without a search.
  json::Value::Object bloecke;
  for (const auto& [k, v] : a.bloecke) bloecke.emplace_hint(bloecke.end(), k, v);
  json::Value::Object weichen;
  for (const auto& [k, v] : a.weichen) weichen.emplace_hint(weichen.end(), k, v);
  json::Value::Object o{{"bloecke", std::move(bloecke)}, {"weichen", std::move(weichen)}};
  if (!a.heckWeichen.isNull()) o["heckWeichen"] = a.heckWeichen;
  if (!a.heckBloecke.isNull()) o["heckBloecke"] = a.heckBloecke;
  if (!a.hinweise.isNull()) o["hinweise"] = a.hinweise;
  return o;
}

zugkoerperAnzeige zugkoerperAnzeigeAus(const follower::FahrKarte& topo,
                                       const follower::ZugStaende& trainSt,
                                       const follower::ZugLaengen& laengen,
                                       const follower::WeichenLagen& lagen) {
  zugkoerperAnzeige a;
  follower::KoerperMarken weichenMarken;
  follower::KoerperMarken& blockMarken = a.bloecke;
  // Only the names of the marks: the display reads no occupation, and it is made in every tick.
  const auto markieren = [](follower::KoerperMarken& marken, const std::string& schluessel,
                            const std::string& train) {
    auto [it, neu] = marken.try_emplace(schluessel, train);
    if (!neu && it->second != train) it->second = "*";
  };
  follower::zugkoerperMarken(
      topo, trainSt, laengen, lagen,
      [&](std::string key, const std::string& train) { markieren(weichenMarken, key, train); },
      [&](const std::string& block, const std::string& train) {
        markieren(blockMarken, block, train);
      });
  weichenNennen(topo, weichenMarken,
                [&a](const std::string& id, const std::string& train) { a.weichen[id] = train; });
  return a;
}

bool zugkoerperAnzeigeIn(const follower::FahrKarte& topo, const follower::ZugStaende& trainSt,
                         const follower::ZugLaengen& laengen, const follower::WeichenLagen& lagen,
                         zugkoerperAnzeige& a) {
  // Kept by the thread: the block marks as the walk makes them, the nodes of the turnout maps
  // written over, and the turnout marks. The marks name the map's hops and the states' ids.
  thread_local std::vector<follower::KoerperBlockPaar> blockMarken;
  thread_local base::Knotenlager<follower::KoerperMarken> lager;
  thread_local follower::KoerperMarken weichenMarken;
  blockMarken.clear();
  // The turnouts' display is made anew: it is known to stay only while it is empty.
  const bool ohneWeichen = a.weichen.empty();
  lager.einlagern(a.weichen);
  lager.einlagern(weichenMarken);
  a.heckWeichen = json::Value();
  a.heckBloecke = json::Value();
  a.hinweise = json::Value();
  follower::zugkoerperMarken(
      topo, trainSt, laengen, lagen,
      [](std::string key, const std::string& train) {
        // The first train's mark stays; a second train makes it "*".
        auto [it, neu] = lager.anlegen(weichenMarken, key, train);
        if (!neu && it->second != train) it->second = "*";
      },
      [](const std::string& block, const std::string& train) {
        blockMarken.emplace_back(&block, &train);
      });
  // The same rule for the blocks, by block: a block keeps its one train's id, and "*" once two
  // differ, in whichever order they come. The display's entries are then written over in
  // place, so a display that stays keeps every node.
  follower::blockMarkenFalten(blockMarken);
  const bool bloeckeNeu = base::angleichenDurchGemeldet(
      a.bloecke, blockMarken, [](const auto& e) -> const std::string& { return *e.first; },
      [](const auto&) { return true; },
      [](const auto& e) -> const std::string& { return *e.second; });
  weichenNennen(topo, weichenMarken, [&a](const std::string& id, const std::string& train) {
    lager.setzen(a.weichen, id, train);
  });
  return !bloeckeNeu && ohneWeichen && a.weichen.empty();
}

}  // namespace talvor::verfolgung
