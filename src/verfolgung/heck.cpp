#include "verfolgung/heck.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

namespace talvor::verfolgung {

using follower::FollowerBlock;
using follower::FollowerHop;

namespace {

double klemmeCm(double cm, double len) { return std::clamp(cm, 0.0, std::max(len, 0.0)); }

}  // namespace

heckOrtErgebnis heckOrt(const follower::FahrKarte& topo, const follower::followerTrainState* st,
                        const follower::WeichenLagen& lagen, double zugLenCm) {
  heckOrtErgebnis r;
  if (!st || st->BlockID.empty() || (st->ForwardEnd != 0 && st->ForwardEnd != 1) ||
      zugLenCm <= 0)
    return r;
  auto b = topo.find(st->BlockID);
  if (b == topo.end() || b->second.CmLen <= 0) return r;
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
  return r;
}

void heckStempeln(follower::FollowerEvent& ev, const heckOrtErgebnis& heck) {
  if (!heck.gefunden) return;
  ev.TailBlock = heck.block;
  ev.TailCm = heck.cm;
  ev.TailCarryCm = heck.carryCm;
}

json::Value zugkoerperJSON(const zugkoerperAnzeige& a) {
  json::Value::Object bloecke;
  for (const auto& [k, v] : a.bloecke) bloecke[k] = v;
  json::Value::Object weichen;
  for (const auto& [k, v] : a.weichen) weichen[k] = v;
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
  // The marks of the occupation walk, without the occupation maps it fills beside them: the
  // display reads only the names, and the walk runs in every tick.
  const auto markieren = [](follower::KoerperMarken& marken, const std::string& schluessel,
                            const std::string& train) {
    auto [it, neu] = marken.try_emplace(schluessel, train);
    if (!neu && it->second != train) it->second = "*";
  };
  const auto besuch = [&](const std::string& train, double rest, const FollowerHop& hop) {
    // Only turnouts with their own contact are marked: a hop without one needs no reach.
    const bool mitKontakt =
        std::any_of(hop.Via.begin(), hop.Via.end(),
                    [](const follower::FollowerVia& v) { return !v.FbAddr.empty(); });
    const std::optional<std::set<std::string>> erreicht =
        mitKontakt ? follower::zugkoerperWeichenErreicht(rest, hop) : std::nullopt;
    for (const follower::FollowerVia& v : hop.Via) {
      if (v.FbAddr.empty()) continue;
      std::string key = follower::turnoutKey(v);
      if (erreicht && !erreicht->contains(key)) continue;
      markieren(weichenMarken, key, train);
    }
    if (!hop.Block.empty() && rest > hop.ConnCm) markieren(blockMarken, hop.Block, train);
  };
  // Handed over by one reference, so the function needs no heap block.
  follower::zugkoerperHops(topo, trainSt, laengen, lagen,
                           [&besuch](const std::string& train, double rest,
                                     const FollowerHop& hop) { besuch(train, rest, hop); });
  if (weichenMarken.empty()) return a;
  // The marks are keyed by turnout key; the display names every turnout of the map with that key.
  for (const auto& [id, block] : topo)
    for (const auto& ende : block.Ends)
      for (const FollowerHop& hop : ende)
        for (const follower::FollowerVia& v : hop.Via) {
          if (v.ID.empty() || v.FbAddr.empty()) continue;
          if (auto m = weichenMarken.find(follower::turnoutKey(v)); m != weichenMarken.end())
            a.weichen[v.ID] = m->second;
        }
  return a;
}

}  // namespace talvor::verfolgung
