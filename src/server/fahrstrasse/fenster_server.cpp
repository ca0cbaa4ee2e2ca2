// The booking window's server side: neighbours from the server's areas and the slots.
#include "server/fahrstrasse/fenster_server.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "base/vorladen.h"
#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/tempo.h"
#include "server/fahrstrasse/fahrzeug.h"
#include "server/fahrstrasse/geaendert.h"
#include "server/fahrstrasse/namen.h"
#include "server/fahrstrasse/umweg.h"
#include "server/fahrstrasse/welt.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"
#include "server/projekt/lauf.h"
#include "server/server.h"
#include "server/signale/halt.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace {

int64_t lookaheadLocked(const project::File& f, const project::Train* zug) {
  if (!zug || zug->Gattung.empty()) return 1;
  for (const project::Gattung& g : f.Gattungen)
    if (g.Key == zug->Gattung && g.Lookahead > 0) return g.Lookahead;
  return 1;
}

// The tick's dispatch snapshot, made before the central lock (its sources take it). Its
// storage is kept from tick to tick, as are the window steps' neighbours.
struct fensterTaktWelt {
  fahrstrasse::weltFuerAlle welten;
  fahrstrasse::dispatchWorld* welt = nullptr;
  std::string fuer;
  // Made at the first window step; the station lookup with the station map it reads.
  std::optional<fensterNachbarn> nachbarn;
  std::shared_ptr<const void> stationen;
  // The asking train's record, written over per step so its names keep their room.
  fensterZug zug;
  fahrstrasse::hopBloecke bloecke;
  // The vehicle rules the growths ask, one train at a time: the model's blocks with rules are
  // looked for once per tick, at the first growth that asks, under the lock the steps share.
  fzgRegelnVorrat regeln;
};

// Every member anew, so nothing of the last step's train stays: the binding names them all and
// no longer compiles when the record gains one.
void zugSetzen(fensterZug& zug, const zugZug& z) {
  auto& [id, name, zuglast, lenCm, anfahrCmS2, kurve, rampeMs] = zug;
  id = z.train->ID;
  name = z.train->Name;
  zuglast = z.train->Zuglast;
  lenCm = z.train->LenCm;
  anfahrCmS2 = zugAnfahrCmS2(z.train, nullptr);
  kurve = z.kurve;
  rampeMs = z.rampeMs;
}

// Starts loading the route's hops from the head to the one after the window into the
// second-level cache.
void hopsVorladen(const follower::heldRoute& route) {
  const auto anzahl = static_cast<int64_t>(route.hops.size());
  for (int64_t i = std::max<int64_t>(route.headHop, 0); i <= route.bookedTo + 1 && i < anzahl; ++i)
    base::bereichInL2Vorladen(&route.hops[static_cast<size_t>(i)], sizeof(follower::routeHop));
}

// The same, and the route's record before: a window step reads them spread out, each cold since
// the last tick.
void routeVorladen(const follower::heldRoute& route) {
  base::bereichInL2Vorladen(&route, sizeof route);
  hopsVorladen(route);
}

}  // namespace

int64_t gattungLookahead(Server& s, const std::string& trainID) {
  base::MutexLock lock(s.mu);
  return lookaheadLocked(s.project, project::zugMit(std::as_const(s.project), trainID));
}

fahrstrasse::gleicheStation sameStationFn(Server& s) {
  return fahrstrasse::sameStationWith(s.bahnhoefe().stationsByBlock());
}

void fensterNachbarnJetzt(Server& s, fensterNachbarn& n, std::shared_ptr<const void>* stationen,
                          base::Time now) {
  s.mu.assertHeld();
  n.now = now;
  n.weichenTopo = s.dispatchTab ? s.dispatchTab->weichenTopo.get() : nullptr;
  n.weichenPv = s.dispatchTab ? s.dispatchTab->weichenPv.get() : nullptr;
  std::shared_ptr<const stationMap> st = s.bahnhoefe().stationsByBlockLocked();
  if (stationen && n.sameStation && *stationen == st) return;
  n.sameStation = fahrstrasse::sameStationWith(st);
  n.stationen = st;
  if (stationen) *stationen = std::move(st);
}

void fensterNachbarnJetzt(Server& s, fensterNachbarn& n, std::shared_ptr<const void>* stationen) {
  s.mu.assertHeld();
  fensterNachbarnJetzt(s, n, stationen, s.clock().now());
}

fensterNachbarn fensterNachbarnVon(Server& s) {
  s.mu.assertHeld();
  fensterNachbarn n;
  n.log = [&s](const std::string& z) { s.logf("%s", z); };
  n.enqueueSwitchJob = [&s](const std::string& train, int64_t hop, int64_t gen,
                            const std::vector<follower::FollowerVia>& vias) {
    return s.weichen().enqueueSwitchJob(train, hop, gen, vias);
  };
  n.weichenLiegenAb = [&s](const std::vector<std::string>& ids, base::Time now) {
    return s.weichen().stellzeit.weichenLiegenAb(ids, now);
  };
  n.routesGeaendert = [&s] { followerRoutesGeaendert(s); };
  n.logbuch = [&s](const std::string& kind, const std::string& name, const std::string& msg, int sev) {
    s.logbuch().logbuchAnhaengenLocked(kind, name, msg, sev, {});
  };
  n.blockLabel = [&s](const std::string& b) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    return blockLabelLocked(s, b);
  };
  n.turnoutPos = &s.project.TurnoutPos;
  n.broadcastTurnout = [&s](const std::string& id, int64_t pos) {
    s.follower().followerBroadcastTurnout(id, pos);
  };
  n.save = [&s] {
    if (s.projektLauf().scheduleFollowerSave) s.projektLauf().scheduleFollowerSave();
  };
  fensterNachbarnJetzt(s, n, nullptr);
  n.zugName = [&s](const std::string& id) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s.mu.assertHeld();
    const project::Train* t = project::zugMit(std::as_const(s.project), id);
    return t && !t->Name.empty() ? t->Name : id;
  };
  n.fzgRegeln = [&s](const std::string& id)
                    TALVOR_NO_THREAD_SAFETY_ANALYSIS { return fzgRegelnForLocked(s, id); };
  return n;
}

void fensterSlotsSetzen(Server& s) {
  FollowerNachbarn& nb = s.follower().nachbarn;
  nb.applySwitched = [&s](follower::followerLauf&, const follower::switchedMsg& m) {
    base::MutexLock lock(s.mu);
    applySwitched(s.dispatcher.get(), fensterNachbarnVon(s), m);
  };
  nb.trimHeldForLock = [&s](const std::string& block,
                            std::map<std::string, follower::followerTrainState>& trainSt) {
    base::MutexLock lock(s.mu);
    trimHeldForLock(s.dispatcher.get(), fensterNachbarnVon(s), block, trainSt);
  };
  // The debug view's station track chains, from the engine's task.
  nb.gleisketten = [&s](const follower::FahrKarte& karte) {
    json::Value::Array ketten;
    for (const std::vector<std::string>& k : fahrstrasse::followerChainDump(karte, sameStationFn(s))) {
      json::Value::Array bloecke;
      for (const std::string& b : k) bloecke.emplace_back(b);
      ketten.emplace_back(std::move(bloecke));
    }
    return json::Value(std::move(ketten));
  };
  tickNachbarn& t = s.follower().takt;
  if (!t.heldRoute)
    t.heldRoute = [&s](const std::string& train) -> follower::heldRoute* {
      if (!s.dispatcher) return nullptr;
      auto it = s.dispatcher->held.find(train);
      return it == s.dispatcher->held.end() ? nullptr : it->second.get();
    };
  auto tw = std::make_shared<fensterTaktWelt>();
  t.fensterVorbereiten = [&s, tw](follower::followerLauf& lauf) {
    tw->welt = nullptr;
    // Before the lock the steps run under: the model may change until it is taken.
    tw->regeln.vergessen();
    if (!s.dispatcher || s.dispatcher->held.empty()) return;
    // Every held route's record is cold since the last tick, and each train's step reads its own
    // and, for the look-ahead priority, the wait of every other: their loads start here and run
    // while the world is built, instead of each step waiting for them.
    for (const auto& [id, r] : s.dispatcher->held)
      if (r) base::bereichInL2Vorladen(r.get(), sizeof *r);
    // The steps read the world only, never a request, and change nothing in it but the asking
    // train's own tail.
    weltenJetzt(s, tw->welten, lauf.topo, lauf.trainSt, lauf.blockOcc, lauf.melderOcc,
                lauf.kontakte.get(), lauf.blockOcc.stand(), true, true, &lauf.blockOcc);
    for (const auto& [train, order] : lauf.orders) {
      if (!s.dispatcher->held.count(train)) continue;
      fahrstrasse::dispatchWorld* w = tw->welten.weltFuer(train);
      if (!w) continue;
      tw->welt = w;
      tw->fuer = train;
      break;
    }
    // The records are in by now: the hops the steps read start loading too.
    for (const auto& [id, r] : s.dispatcher->held)
      if (r) hopsVorladen(*r);
  };
  t.fensterSchritte = [&s, tw](follower::followerLauf& lauf, const zugZug& z, follower::heldRoute& route,
                               follower::goOrder& order) {
    s.mu.assertHeld();
    fahrstrasse::dispatcher* d = s.dispatcher.get();
    if (!d || !z.train || !z.st) return;
    // The measuring drive is read for the look-ahead only after the steps below have begun; its
    // record is cold since the measuring step, so its load starts here.
    if (order.Mess) {
      base::bereichVorladen(&order.Mess->Gegriffen, sizeof(bool));
      base::bereichVorladen(&order.Mess->LookWunsch, sizeof(int64_t));
    }
    // So is the route's record, whose fields the steps below read all over it, the priority
    // fields far back first thing; and the hops the window reads, and the record of the blocks
    // the train's decision keeps, whose entries load once it is in (below).
    routeVorladen(route);
    base::bereichVorladen(z.routeBloecke, sizeof(fahrstrasse::hopBloecke));
    // Every other member calls into the server only: made once, the rest refreshed per step.
    if (!tw->nachbarn) {
      tw->nachbarn.emplace(fensterNachbarnVon(s));
      tw->stationen.reset();
      // The record lives as long as its neighbours, which are part of it.
      tw->nachbarn->fzgRegeln = [&s, w = tw.get()](const std::string& id)
                                    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
                                      return w->regeln.fuerLocked(s, id);
                                    };
    }
    // The blocks the train's decision keeps for its route serve the window's growth too.
    tw->nachbarn->bloecke = z.routeBloecke ? z.routeBloecke : &tw->bloecke;
    // The tick's moment, which the train's other steps of this tick are given too.
    fensterNachbarnJetzt(s, *tw->nachbarn, &tw->stationen, z.now);
    const fensterNachbarn& n = *tw->nachbarn;
    if (tw->welt) {
      fahrstrasse::dispatchWorld& w = *tw->welt;
      if (z.routeBloecke) z.routeBloecke->eintraegeVorladen(route.headHop, route.bookedTo + 1);
      // The snapshot is shared; only the asking train's own tail differs, and the previous
      // train's goes first: to this train those turnouts are not occupied.
      if (tw->fuer != z.train->ID && d->regeln && d->regeln->eigenesHeckEintragen) {
        fahrstrasse::eigenesHeckRaus(w);
        d->regeln->eigenesHeckEintragen(*d, z.train->ID, &route, z.train->LenCm, z.st, w);
        tw->fuer = z.train->ID;
      }
      zugSetzen(tw->zug, z);
      const fensterZug& zug = tw->zug;
      const follower::FollowerSafety* safety = lauf.safety ? &*lauf.safety : nullptr;
      int64_t lookahead = lookaheadLocked(s.project, z.train);
      // A measuring drive books far enough for its run-out; a measuring run always 3 hops.
      if (order.Mess) lookahead = std::max({lookahead, int64_t{2}, order.Mess->LookWunsch});
      if (order.Messfahrt) lookahead = std::max<int64_t>(lookahead, 3);
      // 7.2 A signal set to halt by hand takes the permission beyond it back first.
      signalRuecknahmeLocked(s, n, {z.train, z.st, z.kurve, z.rampeMs}, route, lauf.topo, safety,
                             w);
      // 7.3 Look-ahead bookings a standing train waits for are given back before the window
      // grows. Only a measuring run or a drive pinned to its step keeps them: a drive that is
      // merely wanted loses nothing by waiting.
      const bool misst = order.Messfahrt != nullptr ||
                         (order.Mess && order.Mess->Gegriffen && !order.Mess->Abgebrochen);
      vorrangNachgebenLocked(d, n, zug, *z.st, route, lauf.topo, safety, lauf.trainSt, misst,
                             order.MaxCmS, n.now);
      maybeExtendBooking(d, n, zug, *z.st, &route, lauf.topo, safety, lookahead, order.MaxCmS, w);
      const tickNachbarn& t = s.follower().takt;
      auto a = lauf.autoSt.find(z.train->ID);
      s.automatik().betrieb().rerouteUndSchildLocked(
          z, a != lauf.autoSt.end() ? &a->second : nullptr, route, order, lauf, &w);
      zielbahnhofTickLocked(s, n, *z.train, *z.st, route, order, lauf.topo, n.now, w);
      if (a != lauf.autoSt.end() && t.maybeExtendRoam)
        roamUndBuchenLocked(d, n, zug, *z.st, &route, lauf.topo, safety, lookahead, order.MaxCmS, w,
                            [&](follower::heldRoute& r, const fahrstrasse::dispatchWorld& welt) {
                              t.maybeExtendRoam(z, a->second, r, welt);
                            });
    }
    federFensterAndruecken(d, n, &route);
  };
}

}  // namespace talvor::server
