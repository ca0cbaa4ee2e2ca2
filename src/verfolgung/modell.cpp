/*
 * Moves a train's head along its block by elapsed time and modelled speed, and works out how far
 * it may run past the block end. followerVorschub changes the tracking state and posEreignis reads
 * it, so the event has to be built after the advance. The carry caps come from topology, route and
 * turnout positions without touching that state; the caller has to put one into st.CarryCap first,
 * because the advance limits the overrun with it.
 */
#include "verfolgung/modell.h"

#include <algorithm>
#include <cmath>

#include "kennlinie/fahrkurve.h"
#include "kennlinie/fenster.h"
#include "kennlinie/modell.h"

namespace talvor::verfolgung {

using follower::FollowerHop;
using follower::FollowerVia;

// A falling step loses 1000 * dt / rampMs per call and stops at the commanded one: from 10 towards
// 4 at 500 ms per step, one second gives 8.
double followerEffStepRamp(double effStep, int64_t commanded, int64_t rampMs, double dt) {
  const auto soll = static_cast<double>(commanded);
  if (soll >= effStep) return soll;
  if (rampMs > 0 && dt > 0)
    return std::max(soll, effStep - 1000.0 * dt / static_cast<double>(rampMs));
  return soll;
}

namespace {

// The last hop's connection plus the approach into its block with the route's category; the
// connection alone when that block is unusable.
double mitAnfahrt(const FollowerBlock* b, const heldRoute& route, const follower::routeHop& hop,
                  double c) {
  if (!b || b->CmLen <= 0) return c;
  return c + approachInBlockCm(follower::haltFuer(*b, route.gh.gattung), hop.ToEnd);
}

const FollowerBlock* blockVon(const FahrKarte& topo, const std::string& id) {
  auto b = topo.find(id);
  return b == topo.end() ? nullptr : &b->second;
}

}  // namespace

double carryCapCm(const FahrKarte& topo, const heldRoute* route, const std::string& block) {
  const int64_t i = follower::nextConfirmedHopIdx(route, block);
  if (i < 0) return 0;
  const follower::routeHop& hop = route->hops[static_cast<size_t>(i)];
  const double c = std::max(0.0, hop.ConnCm);
  if (static_cast<size_t>(i) + 1 != route->hops.size()) return c;
  return mitAnfahrt(blockVon(topo, hop.Block), *route, hop, c);
}

double carryCapFreeCm(const FahrKarte& topo, const std::string& block, int64_t end,
                      const WeichenLagen& lagen, const follower::LageGleich* gleich) {
  if (end != 0 && end != 1) return 0;
  auto b = topo.find(block);
  return b == topo.end() ? 0 : carryCapFreeCm(b->second, end, lagen, gleich);
}

double carryCapFreeCm(const FollowerBlock& block, int64_t end, const WeichenLagen& lagen,
                      const follower::LageGleich* gleich) {
  if ((end != 0 && end != 1) || static_cast<size_t>(end) >= block.Ends.size()) return 0;
  auto liegt = [&](const FollowerVia& v) {
    if (v.ID.empty()) return false;
    auto it = lagen.find(v.ID);
    if (it == lagen.end()) return false;
    return it->second == v.Pos || (gleich && *gleich && (*gleich)(v.ID, it->second, v.Pos));
  };
  double r = 0;
  bool gefunden = false;
  for (const FollowerHop& hop : block.Ends[static_cast<size_t>(end)]) {
    if (!std::all_of(hop.Via.begin(), hop.Via.end(), liegt)) continue;
    // A second way on makes the way not unique.
    if (gefunden) return 0;
    gefunden = true;
    if (hop.ConnCm <= 0) return 0;
    r = hop.ConnCm;
  }
  return r;
}

// Entries without an ID are skipped because carryCapFreeCm refuses their hop before looking at a
// position. An invalid end also answers true: its cap is 0 whatever the turnouts do.
bool carryCapOhneWeichen(const FollowerBlock& block, int64_t end) {
  if ((end != 0 && end != 1) || static_cast<size_t>(end) >= block.Ends.size()) return true;
  for (const FollowerHop& hop : block.Ends[static_cast<size_t>(end)])
    for (const FollowerVia& v : hop.Via)
      if (!v.ID.empty()) return false;
  return true;
}

double finalApproachBeiCm(const FahrKarte& topo, const heldRoute& route,
                          const follower::routeHop& letzter) {
  return finalApproachBeiCm(blockVon(topo, letzter.Block), route, letzter);
}

double finalApproachBeiCm(const FollowerBlock* block, const heldRoute& route,
                          const follower::routeHop& letzter) {
  // Unlike carryCapCm, which keeps the bare connection when the block is unusable, this gives 0
  // altogether.
  if (!block || block->CmLen <= 0) return 0;
  return mitAnfahrt(block, route, letzter, std::max(0.0, letzter.ConnCm));
}

double finalApproachCm(const FahrKarte& topo, const heldRoute* route) {
  if (!route || route->hops.empty()) return 0;
  return finalApproachBeiCm(topo, *route, route->hops.back());
}

vorschubErgebnis followerVorschub(followerTrainState& st, const std::string& block,
                                  const vorschubEingang& e) {
  vorschubErgebnis r;
  const bool halt = e.lok.Emergency || !e.strom;
  st.EffStep = followerEffStepRamp(st.EffStep, e.lok.Step, halt ? 0 : e.rampeMs, e.dt);
  if (halt) {
    st.EffStep = 0;
    kennlinie::messFensterStoeren(&st, "kein Fahrstrom oder Nothalt — die Lok steht", e.now);
  }
  // The 0.5 matches the rounding below: an effective step of 0.5 still rounds to 1 and rolls on
  // after the command fell to 0, while 0.4 would round to 0 and counts as standing.
  const bool faehrt = (e.lok.Step > 0 || st.EffStep >= 0.5) && e.strom;
  if (!faehrt) {
    st.EffStep = 0;
    st.CarryCm = 0;
    // CmSaved lets a stop be reported once; further standing ticks end here until a moving tick
    // clears it.
    if (st.CmSaved) return r;
    st.PosCm = std::clamp(st.PosCm, 0.0, e.blockCm);
    st.CmSaved = true;
    r.art = vorschubArt::steht;
    return r;
  }
  st.CmSaved = false;
  if (st.ForwardEnd < 0) return r;
  const auto stufe = static_cast<int64_t>(std::floor(st.EffStep + 0.5));
  const kennlinie::modellTempo tempo = kennlinie::followerModellCmS(e.kurve, stufe);
  const double v = tempo.cmS;
  // Two speeds run side by side: vAll feeds the locomotive counters, vModel moves the head. An
  // announced measuring speed changes only the second.
  double vAll = tempo.ohneMessung;
  // Without an announced measuring speed the state changes nothing: the same figure.
  double vModel =
      st.MessAnnCmS > 0 && st.MessStufe > 0 ? kennlinie::einmessModellCmS(e.kurve, &st, v) : vAll;
  bool hopKurve = false;
  // At the exit end the head is already on the connection, so a learned speed for this pair of
  // blocks replaces both figures. It is looked up at the commanded step, not the ramped one.
  const bool amEnde = (st.ForwardEnd == 1 && st.PosCm >= e.blockCm) ||
                      (st.ForwardEnd == 0 && st.PosCm <= 0);
  if (amEnde && !e.hopZiel.empty()) {
    const double h =
        kennlinie::followerHopCmSForStep(e.kurve, block + ">" + e.hopZiel, e.lok.Step);
    if (h > 0) {
      vModel = vAll = h;
      hopKurve = true;
    }
  }
  if (vModel <= 0 || e.dt <= 0) return r;
  r.zaehlCm = vAll * e.dt;
  r.zaehlS = e.dt;
  st.ModellCmS = vModel;
  st.ModellHopKurve = hopKurve;
  // Position counts from end 0 to end 1. From 98 cm in a 100 cm block, 20 cm/s over 0.5 s gives
  // 108, so the head is held at 100 and 8 cm become overrun.
  double pos = st.PosCm + (st.ForwardEnd == 1 ? 1 : -1) * e.dt * vModel;
  double ueber = 0;
  if (pos < 0) {
    ueber = -pos;
    pos = 0;
  } else if (pos > e.blockCm) {
    ueber = pos - e.blockCm;
    pos = e.blockCm;
  }
  st.PosCm = pos;
  if (ueber <= 0) {
    st.CarryCm = 0;
  } else if (st.CarryCap > 0) {
    // Overruns add up over the ticks until the limit: 8 cm carried plus 10 new with a cap of 15
    // gives 15; a blind length of 5 raises the limit to 20 and leaves 18.
    double grenze = st.CarryCap;
    if (e.blindVornCm && *e.blindVornCm > 0) grenze += *e.blindVornCm;
    st.CarryCm = std::min(st.CarryCm + ueber, grenze);
  } else {
    st.CarryCm = 0;
  }
  r.art = vorschubArt::faehrt;
  return r;
}

follower::FollowerEvent posEreignis(const std::string& train, const followerTrainState& st,
                                    double cmLen, int64_t tsMs, const follower::followerLoco& lok,
                                    bool faehrt) {
  follower::FollowerEvent ev;
  ev.Train = train;
  ev.Block = st.BlockID;
  ev.EntryEnd = 1 - st.ForwardEnd;
  ev.Ts = tsMs;
  ev.Dir = lok.Dir;
  ev.Cm = st.PosCm;
  ev.CmLen = cmLen;
  if (faehrt) {
    ev.Step = lok.Step;
    ev.CarryCm = st.CarryCm;
    ev.CarryCap = st.CarryCap;
    ev.ConnCm = st.CarryConnCm;
    ev.CmS = st.ModellCmS;
  } else {
    // After a stop ModellCmS still holds the last moving speed, so the event gets an explicit 0.
    ev.CmS = 0.0;
  }
  return ev;
}

}  // namespace talvor::verfolgung
