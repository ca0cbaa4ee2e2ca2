// The booking window: its growth, its confirmation and withdrawal, and the spring turnouts.
#include "server/fahrstrasse/fenster.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "automatik/verlaengerung.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "base/vorladen.h"
#include "fahrstrasse/distanz.h"
#include "fahrstrasse/einspur.h"
#include "fahrstrasse/fahrzeug.h"
#include "fahrstrasse/heck.h"
#include "fahrstrasse/suche.h"
#include "fahrstrasse/vorrang.h"
#include "server/fahrstrasse/mitbuchen.h"
#include "server/fahrstrasse/schleife.h"
#include "server/fahrstrasse/weichenbefehle.h"
#include "server/fahrstrasse/welt.h"
#include "server/weichen/draht.h"
#include "server/weichen/stellbuch.h"
#include "signale/hand.h"

namespace talvor::server {

using follower::FollowerVia;
using follower::heldRoute;
using follower::routeHop;

namespace {

int64_t anzahl(const heldRoute& r) { return static_cast<int64_t>(r.hops.size()); }

void melden(const fensterNachbarn& n, const std::string& zeile) {
  if (n.log) n.log(zeile);
}

void geaendert(const fensterNachbarn& n, const heldRoute& r) {
  fahrstrasse::markenPruefen(r);
  if (n.routesGeaendert) n.routesGeaendert();
}

bool stellbar(const FollowerVia& v) { return !v.Hand && !v.Spring && !v.Fest.has_value(); }

// Gives back one hop's block and turnouts held by the owner.
void hopFreigeben(fahrstrasse::dispatcher& d, const std::string& owner, const routeHop& hop) {
  if (auto it = d.resBlock.find(hop.Block); it != d.resBlock.end() && it->second.owner == owner)
    d.resBlock.erase(it);
  for (const FollowerVia& v : hop.Via)
    if (auto it = d.resTurnout.find(follower::turnoutKey(v));
        it != d.resTurnout.end() && it->second.owner == owner)
      d.resTurnout.erase(it);
}

// Releases hops confirmedTo+1 … bookedTo and moves bookedTo back to confirmedTo.
void unbestaetigteFreigeben(fahrstrasse::dispatcher& d, heldRoute& r, const std::string& owner) {
  for (int64_t j = std::max<int64_t>(r.confirmedTo + 1, 0); j <= r.bookedTo && j < anzahl(r); ++j)
    hopFreigeben(d, owner, r.hops[static_cast<size_t>(j)]);
  r.bookedTo = r.confirmedTo;
}

// The glide question: the rest is within the final approach of the window's end and no turnout
// of the next hop is held otherwise by the window (`weicheAnders()`, which walks the window's
// turnouts: asked only when the rest is that short). `topo` is the map or the route's blocks
// looked up in it.
template <class K, class W>
bool glideMit(const K& topo, const heldRoute& r, const W& weicheAnders, double restCm) {
  if (r.bookedTo >= anzahl(r) - 1 || r.bookedTo < -1) return false;
  return restCm < fahrstrasse::finalApproachBisCm(topo, r, r.bookedTo) + 20 && !weicheAnders();
}

// Whether the wait reason reads "code:block", without writing it out.
bool warteGleich(const std::string& why, std::string_view code, const std::string& block) {
  return why.size() == code.size() + 1 + block.size() && why.starts_with(code) &&
         why[code.size()] == ':' && why.ends_with(block);
}

double sekundenSeit(base::Time jetzt, base::Time seit) {
  return std::chrono::duration<double>(jetzt.sub(seit)).count();
}

// The rest covers the braking distance and the lead before a pass-through hop next to book.
// The lead is nothing or the hold distance, so only a rest between the two looks the next hop's
// block up.
bool restReicht(double rest, double need, const follower::FahrKarte& topo, const heldRoute* route,
                const follower::FollowerSafety* safety) {
  const bool reicht =
      rest >= need && (rest >= mitbuchenHaltAbstandCm(safety ? safety->DistCm : 0) + need ||
                       rest >= mitbuchenVorlaufCm(topo, route, safety) + need);
  assert(reicht == (rest >= mitbuchenVorlaufCm(topo, route, safety) + need));
  return reicht;
}

}  // namespace

bool fensterKetteGleich(const fensterNachbarn& n, const follower::FahrKarte& topo,
                        const std::string& a, const std::string& b) {
  // The walk grows the chain only by links the station test accepts, and it accepts none from
  // a block without a station.
  if (a != b && n.stationen) {
    const automatik::stationMap* m = n.stationen->get();
    const auto it = m ? m->find(a) : automatik::stationMap::const_iterator{};
    if (!m || it == m->end() || !it->second) {
      assert(!fahrstrasse::followerChainSame(topo, a, b, n.sameStation));
      return false;
    }
  }
  return fahrstrasse::followerChainSame(topo, a, b, n.sameStation);
}

fahrstrasse::torAntwort fensterHopFrei(const fahrstrasse::dispatcher& d, const std::string& train,
                                       const heldRoute& route, int64_t i,
                                       const follower::FahrKarte& topo,
                                       const follower::FollowerHop& hop,
                                       const fahrstrasse::dispatchWorld& world,
                                       const fahrstrasse::hopBloecke* bloecke) {
  // No signal stands at halt by hand mostly: then none stands before the hop, and no reason is
  // made for it.
  if (world.signalHalt.empty()) {
    assert(!signale::signalVorHop(topo, route.from, route.hops, i, route.rangier, world.signalHalt)
                .first);
  } else if (auto [zu, grund] = signale::signalVorHop(topo, route.from, route.hops, i,
                                                      route.rangier, world.signalHalt);
             zu) {
    return {false, std::move(grund)};
  }
  // The gate reads the world's map, which the blocks were looked up in when it is `topo`.
  if (bloecke && world.karte == &topo && i >= 0 && i < anzahl(route) &&
      bloecke->fuer(topo, route) && route.hops[static_cast<size_t>(i)].Block == hop.Block)
    return d.hopFreeAbGrund(train, bloecke->hop(i), hop.Block, 0, 0, hop, world);
  return d.hopFreeAbGrund(train, hop.Block, 0, 0, hop, world);
}

double brakeDecelCmS2(const std::string& zuglast) {
  const std::string_view l = base::trimSpace(zuglast);
  double last = 0;
  if (l == "schwer") last = 150;
  else if (l == "sehrschwer") last = 375;
  return 18 / (1 + std::max(0.0, last) / 300);
}

double needAheadCm(double vCmS, const std::string& zuglast, const follower::FollowerSafety* safety) {
  const double a = brakeDecelCmS2(zuglast);
  double need = 20 + vCmS * vCmS / (2 * a) * 1.25;
  if (safety && safety->DistCm > 0) need += safety->DistCm;
  return need;
}

std::pair<std::string, bool> weicheImFensterAnders(const heldRoute* route, const WeichenTopo* tab,
                                                   const WeichenPvTopo* pv, const routeHop& hop) {
  // Asked for every hop the window may take next, most of which have no turnout.
  if (!route || hop.Via.empty()) return {"", false};
  std::vector<drahtStelle> braucht;
  for (const FollowerVia& v : hop.Via)
    for (drahtStelle& st : weichenDraht(tab, pv, viaEintragAus(v)))
      braucht.push_back(std::move(st));
  if (braucht.empty()) return {"", false};
  // What the window holds on the wires the hop needs; a later hop overwrites an earlier one.
  std::vector<std::optional<int64_t>> soll(braucht.size());
  for (int64_t j = std::max<int64_t>(route->releasedTo + 1, 0);
       j <= route->bookedTo && j < anzahl(*route); ++j) {
    if (auto it = route->einfahrtFrei.find(j); it != route->einfahrtFrei.end() && it->second)
      continue;
    for (const FollowerVia& v : route->hops[static_cast<size_t>(j)].Via)
      for (const drahtStelle& st : weichenDraht(tab, pv, viaEintragAus(v)))
        for (size_t k = 0; k < braucht.size(); ++k)
          if (braucht[k].Key == st.Key) soll[k] = st.Wert;
  }
  for (size_t k = 0; k < braucht.size(); ++k)
    if (soll[k] && *soll[k] != braucht[k].Wert) return {braucht[k].Key, true};
  return {"", false};
}

int64_t fensterOhneWeichenkonflikt(const std::vector<routeHop>& hops, int64_t n,
                                   const WeichenTopo* tab, const WeichenPvTopo* pv) {
  const int64_t bis = std::min<int64_t>(static_cast<int64_t>(hops.size()), n);
  drahtBelegung belegt;
  for (int64_t i = 0; i < bis; ++i)
    for (const FollowerVia& v : hops[static_cast<size_t>(i)].Via)
      if (belegt.nimm(tab, pv, viaEintragAus(v))) return std::max<int64_t>(i, 1);
  return bis;
}

bool fensterGlideBuchen(const follower::FahrKarte& topo, const heldRoute* route,
                        const WeichenTopo* tab, const WeichenPvTopo* pv, double restCm) {
  if (!route) return false;
  if (route->bookedTo >= anzahl(*route) - 1 || route->bookedTo < -1) return false;
  const routeHop& naechster = route->hops[static_cast<size_t>(route->bookedTo + 1)];
  return glideMit(
      topo, *route, [&] { return weicheImFensterAnders(route, tab, pv, naechster).second; },
      restCm);
}

void maybeExtendBooking(fahrstrasse::dispatcher* d, const fensterNachbarn& n, const fensterZug& train,
                        const follower::followerTrainState& state, heldRoute* route,
                        const follower::FahrKarte& topo, const follower::FollowerSafety* safety,
                        int64_t lookahead, double vCmS, const fahrstrasse::dispatchWorld& world) {
  // 1.–2.
  if (!route || !d) return;
  heldRoute& r = *route;
  // No step below changes the route's hops or the map: their blocks are looked up once. Room
  // kept by the caller keeps the blocks it holds while route and map are the same.
  std::optional<fahrstrasse::hopBloecke> eigene;
  fahrstrasse::hopBloecke& bloecke = n.bloecke ? *n.bloecke : eigene.emplace();
  bloecke.fuellenGemerkt(topo, r);
  // The walks below read the blocks from the head to the hop after the window, cold since the
  // last tick: loads started together overlap instead of each walk waiting for its own.
  bloecke.vorladen(r.headHop, r.bookedTo + 1);
  wacheUnbestaetigtesFenster(d, n, train.Name, route, n.now);
  // 3. The operator pass-through comes with its area.
  // 4.
  fahrstrasse::kettenAuswegPflegen(d, train.ID, route, bloecke, world);
  mitbuchenRiegelPflegen(d, n, train, route, topo, world, &bloecke);
  // 5.(c) on every way out from here on.
  const auto auswegPflegen = [&] {
    fahrstrasse::kettenAuswegPflegen(d, train.ID, route, bloecke, world);
    mitbuchenRiegelPflegen(d, n, train, route, topo, world, &bloecke);
    auswegBisPflegen(train, state, route, topo, safety, n.now, vCmS);
  };
  // 6.
  if (r.angekommen || r.bookedTo >= anzahl(r) - 1) return auswegPflegen();
  // A hop whose turnout just failed is not booked again before its pause ran out.
  if (!r.neuBuchenAb.isZero() && n.now.before(r.neuBuchenAb)) return auswegPflegen();
  // 7.
  const int64_t h0 = r.headHop;
  const int64_t gebuchtVorher = r.bookedTo;
  const double need = needAheadCm(vCmS, train.zuglast, safety);
  // The gate of the next hop reads its block's sensor list, cold since the window last grew;
  // the block's own record came in with the look-ahead above, so the list's load can start now
  // and run while the rest is measured.
  if (const follower::FollowerBlock* kb = bloecke.hop(r.bookedTo + 1))
    base::bereichVorladen(kb->Melders.data(), sizeof(follower::FollowerMelder));
  // 5.(a) A roaming extension past the target: the logbook line once a stop would be possible.
  const auto ende = [&] {
    automatik::verlaengerungGebucht(train.Name, route, topo, n.logbuch.funktion(),
                                    n.blockLabel.funktion());
    if (r.bookedTo != gebuchtVorher) geaendert(n, r);
    auswegPflegen();
  };
  // 8. A run whose block behind is not free is taken back, or the train is too near for it.
  if (mitbuchenRuecknahme(d, n, train, &state, r, topo, safety, world, &bloecke)) return ende();
  bool warteEnde = false;
  std::optional<fahrstrasse::fzgRegeln> regeln;
  // 9.
  while (r.bookedTo < anzahl(r) - 1) {
    const double rest = fahrstrasse::restImFensterBisCm(bloecke, &r, r.bookedTo, state).cm;
    const routeHop& kand = r.hops[static_cast<size_t>(r.bookedTo + 1)];
    const std::string& letzter = r.bookedTo >= 0 ? r.hops[static_cast<size_t>(r.bookedTo)].Block : r.from;
    // Whether a turnout of the candidate is held otherwise by the window: asked by the glide
    // question and the turnout wait on the same route, once.
    std::optional<std::pair<std::string, bool>> weiche;
    const auto weicheAnders = [&]() -> const std::pair<std::string, bool>& {
      if (!weiche) weiche = weicheImFensterAnders(route, n.weichenTopo, n.weichenPv, kand);
      return *weiche;
    };
    // The chain and glide questions only read the route and the map: asked only when the
    // answer counts.
    if (restReicht(rest, need, topo, route, safety) &&
        !fensterKetteGleich(n, topo, letzter, kand.Block) &&
        !glideMit(bloecke, r, [&] { return weicheAnders().second; }, rest)) {
      // An open pass-through end books on; a further look-ahead hop waits while a standing
      // train has priority for it.
      const bool offen = mitbuchenOffen(d, n, train.ID, route, topo, world, &bloecke);
      if (r.bookedTo - h0 >= std::max<int64_t>(lookahead, 1) && !offen) break;
      if (fahrstrasse::vorausblickWartet(d, train.ID, route, h0, offen, topo, world, n.sameStation,
                                         n.now))
        break;
    }
    // 9.6
    if (const auto& [key, anders] = weicheAnders(); anders) {
      if (!warteGleich(r.waitWhy, "weiche-noch-im-fenster", kand.Block)) {
        r.waitWhy = "weiche-noch-im-fenster:" + kand.Block;
        r.waitGrund = follower::torGrund{};
        r.waitGrund.Code = "weiche-noch-im-fenster";
        r.waitGrund.Block = kand.Block;
        melden(n, base::sprintf("B2: %s wartet — %s braucht Weiche %s in der anderen Lage, die "
                                "eigene Straße hält sie noch; Fenster endet davor, bis das Stück "
                                "abgefahren ist.",
                                train.Name, kand.Block, key));
      }
      warteEnde = true;
      break;
    }
    // 9.7 The gate hop: block, entry end and turnouts only.
    follower::FollowerHop tor;
    tor.Block = kand.Block;
    tor.ToEnd = kand.ToEnd;
    for (const FollowerVia& v : kand.Via) tor.Via.push_back(v);
    fahrstrasse::torAntwort a =
        fensterHopFrei(*d, train.ID, r, r.bookedTo + 1, topo, tor, world, &bloecke);
    // The core gate asks no vehicle rule: a hop the rules forbid waits like any refusal, so a
    // booking the rules cut back is not booked again.
    if (a.frei && n.fzgRegeln) {
      if (!regeln) regeln = n.fzgRegeln(train.ID).value_or(fahrstrasse::fzgRegeln{});
      if (const follower::FollowerBlock* kb = bloecke.hop(r.bookedTo + 1))
        if (auto g = fahrstrasse::fahrzeugRegelSperrt(*regeln, *kb, kand.ToEnd, r.rangier))
          a = {false, std::move(*g)};
    }
    if (!a.frei) {
      const bool neu = !warteGleich(r.waitWhy, a.grund.Code, kand.Block);
      r.waitGrund = std::move(a.grund);
      if (neu) {
        r.waitWhy = r.waitGrund.Code + ":" + kand.Block;
        melden(n, base::sprintf("B2: %s wartet — %s ist nicht frei (%s); Fenster endet davor, Zug "
                                "bremst/steht bis der Weg frei wird.",
                                train.Name, kand.Block, r.waitGrund.Code));
      }
      warteEnde = true;
      break;
    }
    // 9.8 A train in a reversing loop needs the entrance turnout before this one is past it; a
    // pass-through block waits for the block behind its run.
    if (schleifeEinfahrtWartet(d, n, train, state, r, topo, n.now, vCmS)) break;
    if (mitbuchenWartet(d, n, train, r, topo, world)) break;
    // 9.9
    r.waitWhy.clear();
    r.waitSince = base::Time{};
    d->resBlock[kand.Block] = fahrstrasse::resEntry{train.ID, -1};
    std::vector<FollowerVia> stellen;
    for (const FollowerVia& v : kand.Via) {
      d->resTurnout[follower::turnoutKey(v)] = fahrstrasse::resEntry{train.ID, v.Pos};
      if (stellbar(v)) stellen.push_back(v);
    }
    const int64_t alt = r.bookedTo++;
    // 9.10
    if (stellen.empty()) {
      if (alt == r.confirmedTo) r.confirmedTo = r.bookedTo;
      continue;
    }
    // 9.11
    if (n.enqueueSwitchJob && n.enqueueSwitchJob(train.ID, r.trimmed + r.bookedTo, r.gen, stellen))
      continue;
    // 9.12 Queue full: undo the hop.
    hopFreigeben(*d, train.ID, kand);
    --r.bookedTo;
    break;
  }
  // 10.
  if (warteEnde && r.waitSince.isZero()) r.waitSince = n.now;
  ende();
}

void roamUndBuchenLocked(fahrstrasse::dispatcher* d, const fensterNachbarn& n, const fensterZug& train,
                         const follower::followerTrainState& state, heldRoute* route,
                         const follower::FahrKarte& topo, const follower::FollowerSafety* safety,
                         int64_t lookahead, double vCmS, const fahrstrasse::dispatchWorld& world,
                         const roamVerlaengerung& maybeExtendRoam) {
  if (!route || !maybeExtendRoam) return;
  const size_t vorher = route->hops.size();
  maybeExtendRoam(*route, world);
  if (route->hops.size() > vorher)
    maybeExtendBooking(d, n, train, state, route, topo, safety, lookahead, vCmS, world);
}

void applySwitched(fahrstrasse::dispatcher* d, const fensterNachbarn& n,
                   const follower::switchedMsg& msg) {
  if (!d) return;
  auto it = d->held.find(msg.Train);
  if (it == d->held.end() || !it->second) return;
  heldRoute& r = *it->second;
  if (msg.Gen != r.gen) {
    melden(n, base::sprintf("B2: veraltete Weichen-Bestätigung für %s verworfen (Plan-Generation "
                            "%d ≠ %d — Straße wurde inzwischen umgeplant).",
                            msg.Train, msg.Gen, r.gen));
    return;
  }
  const int64_t i = msg.HopIdx - r.trimmed;
  if (i < 0) return;
  if (msg.OK) {
    const int64_t vorher = r.confirmedTo;
    if (r.confirmedTo < i && i <= r.bookedTo) r.confirmedTo = i;
    const int64_t nachSchalten = r.confirmedTo;
    r.cascadeConfirmed();
    if (r.confirmedTo > nachSchalten)
      melden(n, base::sprintf("B2: %s — Fenster über Hand-/Feder-Hop(s) nachbestätigt bis Hop %d "
                              "(kein Stranden mehr).",
                              msg.Train, r.confirmedTo));
    if (r.confirmedTo != vorher) {
      r.neuBuchenAb = base::Time{};
      geaendert(n, r);
    }
    return;
  }
  unbestaetigteFreigeben(*d, r, r.trainID.empty() ? msg.Train : r.trainID);
  // Booking the hop again at once would command the failing turnout every tick.
  r.neuBuchenAb = n.now.add(kFehlHopPause);
  geaendert(n, r);
  melden(n, base::sprintf("B2: Verlängerung für %s zurückgenommen (Weiche scheiterte: %s) — Zug "
                          "bremst am bestätigten Fenster-Ende.",
                          msg.Train, msg.Err));
}

void wacheUnbestaetigtesFenster(fahrstrasse::dispatcher* d, const fensterNachbarn& n,
                                const std::string& trainName, heldRoute* route, base::Time now) {
  if (!route || !d) return;
  heldRoute& r = *route;
  if (r.confirmedTo >= r.bookedTo || r.fremd) {
    r.unbestaetigtSeit = base::Time{};
    return;
  }
  std::vector<FollowerVia> offen;
  for (int64_t j = r.confirmedTo + 1; j <= r.bookedTo && j < anzahl(r); ++j)
    for (const FollowerVia& v : r.hops[static_cast<size_t>(j)].Via) offen.push_back(v);
  r.stelltBis = n.weichenLiegenAb ? n.weichenLiegenAb(stellIDs(offen), now) : base::Time{};
  if (!r.stelltBis.isZero()) {
    r.unbestaetigtSeit = now;
    return;
  }
  if (r.unbestaetigtSeit.isZero()) {
    r.unbestaetigtSeit = now;
    return;
  }
  if (now.sub(r.unbestaetigtSeit) < kUnbestaetigtFrist) return;
  std::vector<std::string> teile;
  for (int64_t j = r.confirmedTo + 1; j <= r.bookedTo && j < anzahl(r); ++j) {
    const routeHop& h = r.hops[static_cast<size_t>(j)];
    std::string e = base::sprintf("Hop %d = %s", j, n.blockLabel ? n.blockLabel(h.Block) : h.Block);
    if (!h.Via.empty()) {
      std::vector<std::string> w;
      for (const FollowerVia& v : h.Via) w.push_back(base::sprintf("%s auf Lage %d", turnoutLabel(v), v.Pos));
      e += " über " + base::join(w, ", ");
    }
    teile.push_back(std::move(e));
  }
  const std::string beschreibung = base::join(teile, " · ");
  const double s = sekundenSeit(now, r.unbestaetigtSeit);
  const int64_t gebucht = r.bookedTo;
  unbestaetigteFreigeben(*d, r, r.trainID);
  r.unbestaetigtSeit = base::Time{};
  r.gen = ++d->genSeq;
  geaendert(n, r);
  const std::string name = base::trimSpace(trainName).empty() ? r.trainID : trainName;
  melden(n, base::sprintf("B2-WACHE: %s hielt %.0f s eine GEBUCHTE, aber nie bestätigte "
                          "Verlängerung (bookedTo=%d, confirmedTo=%d): %s. Fenster zurückgenommen — "
                          "die Verlängerung bucht und stellt im nächsten Tick neu.",
                          name, s, gebucht, r.confirmedTo, beschreibung));
  if (n.logbuch)
    n.logbuch("warn", name,
              base::sprintf("%s stand %.0f s mit gebuchter, aber nie freigegebener Strecke (%s). "
                            "Der Sirdal hat die Buchung zurückgenommen und versucht es neu.",
                            name, s, beschreibung),
              2);
}

void trimHeldForLock(fahrstrasse::dispatcher* d, const fensterNachbarn& n, const std::string& block,
                     const std::map<std::string, follower::followerTrainState>& trainSt) {
  if (!d) return;
  const heldRoute* erster = nullptr;
  for (auto& [train, rp] : d->held) {
    if (!rp) continue;
    heldRoute& r = *rp;
    const int64_t k = r.hopIndex(block);
    if (k < 0 || k > r.bookedTo) continue;
    auto st = trainSt.find(train);
    const int64_t h = st == trainSt.end() ? -1 : r.hopIndex(st->second.BlockID);
    if (h >= k) continue;
    for (int64_t j = k; j <= r.bookedTo && j < anzahl(r); ++j)
      hopFreigeben(*d, train, r.hops[static_cast<size_t>(j)]);
    r.bookedTo = k - 1;
    r.confirmedTo = std::min(r.confirmedTo, k - 1);
    fahrstrasse::markenPruefen(r);
    melden(n, base::sprintf("Block-Sperre %s: Vorlauf-Buchung von %s zurückgezogen (G8) — der Zug "
                            "bremst am neuen Fenster-Ende.",
                            block, train));
    if (!erster) erster = &r;
  }
  if (erster && n.routesGeaendert) n.routesGeaendert();
}

void federPushOnAuffahren(fahrstrasse::dispatcher* d, const fensterNachbarn& n,
                          const std::vector<FollowerVia>& vias) {
  if (!d || !n.turnoutPos) return;
  for (const FollowerVia& v : vias) {
    if (v.ID.empty() || !v.Spring || v.Facing) continue;
    auto p = n.turnoutPos->find(v.ID);
    if (p != n.turnoutPos->end() && p->second == v.Pos) continue;
    d->federRest.try_emplace(v.ID, p != n.turnoutPos->end() ? p->second : v.Pos);
    (*n.turnoutPos)[v.ID] = v.Pos;
    if (n.broadcastTurnout) n.broadcastTurnout(v.ID, v.Pos);
  }
}

void federSpringBack(fahrstrasse::dispatcher* d, const fensterNachbarn& n, const FollowerVia& via) {
  if (via.ID.empty() || !d || !n.turnoutPos) return;
  auto it = d->federRest.find(via.ID);
  if (it == d->federRest.end()) return;
  const int64_t rest = it->second;
  (*n.turnoutPos)[via.ID] = rest;
  d->federRest.erase(it);
  if (n.save) n.save();
  if (n.broadcastTurnout) n.broadcastTurnout(via.ID, rest);
}

void federFensterAndruecken(fahrstrasse::dispatcher* d, const fensterNachbarn& n,
                            const heldRoute* route) {
  if (!route) return;
  for (int64_t j = std::max<int64_t>(route->releasedTo + 1, 0);
       j <= route->bookedTo && j < anzahl(*route); ++j) {
    if (auto it = route->einfahrtFrei.find(j); it != route->einfahrtFrei.end() && it->second)
      continue;
    federPushOnAuffahren(d, n, route->hops[static_cast<size_t>(j)].Via);
  }
}

}  // namespace talvor::server
