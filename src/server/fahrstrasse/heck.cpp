#include "server/fahrstrasse/heck.h"

#include <memory>
#include <set>

#include "base/format.h"
#include "fahrstrasse/heck.h"
#include "fahrstrasse/namen.h"
#include "server/fahrstrasse/buchen.h"
#include "server/fahrstrasse/fenster.h"
#include "server/fahrstrasse/fenster_server.h"
#include "server/fahrstrasse/freigabe.h"
#include "server/fahrstrasse/geaendert.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"
#include "server/projekt/lauf.h"
#include "server/server.h"

namespace talvor::server {

using follower::FollowerVia;
using follower::heldRoute;

namespace {

std::string zugName(const project::Train& z) { return z.Name.empty() ? z.ID : z.Name; }

// The tick's dispatch snapshot for the tail release, made once per tick on first use.
struct heckSchnappschuss {
  bool da = false;
  base::Time at;
  const follower::followerLauf* lauf = nullptr;
  fahrstrasse::dispatchWorld w;
};

const fahrstrasse::dispatchWorld& schnappschuss(Server& s, heckSchnappschuss& c,
                                                const heckTakt& h, base::Time now) {
  if (c.da && c.at == now && c.lauf == h.lauf) return c.w;
  // The last tick's copies lend their nodes to this tick's: assigned over them, they need no
  // heap blocks while the layout stays the same size.
  fahrstrasse::dispatchWorld vorrat = std::move(c.w);
  auto kopie = [](auto& ziel, auto& alt, const auto& quelle) {
    ziel = std::move(alt);
    ziel = quelle;
  };
  c = {};
  c.da = true;
  c.at = now;
  c.lauf = h.lauf;
  fahrstrasse::dispatchWorld& w = c.w;
  const follower::FahrKarte& topo = h.lauf->topo;
  w.karte = &topo;
  w.jetzt = now;
  const follower::KartenKontakte* kontakte = h.lauf->kontakte.get();
  w.turnoutOccupied = fahrstrasse::turnoutOccFromTopo(topo, *h.melder, kontakte);
  w.pieceOccupied = fahrstrasse::pieceOccFromTopo(topo, *h.melder, kontakte);
  w.melderKontakte = fahrstrasse::melderKontakteAusTopo(topo, *h.melder, kontakte);
  if (h.welt && *h.welt) {
    const pruefWelt& p = (*h.welt)();
    w.safeDistCm = p.safeDistCm;
    kopie(w.blockOccupied, vorrat.blockOccupied, p.blockOccupied);
    kopie(w.trainBlock, vorrat.trainBlock, p.trainBlock);
    kopie(w.turnoutPos, vorrat.turnoutPos, p.turnoutPos);
    kopie(w.turnoutKoerper, vorrat.turnoutKoerper, p.turnoutKoerper);
    kopie(w.blockKoerper, vorrat.blockKoerper, p.blockKoerper);
    for (const auto& [k, belegt] : p.turnoutOccupied)
      if (belegt) w.turnoutOccupied[k] = true;
  }
  const fahrstrasse::dispatcher* d = s.dispatcher.get();
  const fahrstrasse::regelSlots& r = s.follower().nachbarn.regeln;
  if (r.turnoutOhneBildKarte)
    w.turnoutOhneBild = r.turnoutOhneBildKarte(topo, *h.melder, d ? d->melderFrisch : nullptr, now,
                                               true);
  return w;
}

fahrstrasse::heckLage lageFuer(Server& s, const zugZug& z, const heckTakt& h,
                               const fahrstrasse::dispatchWorld* snap) {
  fahrstrasse::heckLage l;
  l.d = s.dispatcher.get();
  l.train = z.train->ID;
  l.lenCm = z.train->LenCm;
  l.st = z.st;
  l.bloecke = &h.lauf->topo;
  l.belegt = h.bloecke;
  l.snap = snap;
  l.safety = h.lauf->safety.value_or(follower::FollowerSafety{});
  l.now = z.now;
  l.federZurueck = [&s](const FollowerVia& v) { federSpringBack(s, v); };
  return l;
}

// The pass and the cut-off of what it released; true when hops were released.
bool freigeben(Server& s, const fahrstrasse::heckLage& l, heldRoute& route) {
  const bool los = fahrstrasse::maybeReleaseTail(l, &route);
  route.trimReleased();
  fahrstrasse::markenPruefen(route);
  if (los) followerRoutesGeaendert(s);
  return los;
}

}  // namespace

void weichenAbstaendeEintragen(follower::FollowerTopo& karte,
                               const gleisgeometrie::FahrKarte& ex) {
  if (karte.Blocks.size() != ex.Blocks.size()) return;
  for (size_t i = 0; i < karte.Blocks.size(); ++i) {
    follower::FollowerBlock& b = karte.Blocks[i];
    const gleisgeometrie::KartenBlock& e = ex.Blocks[i];
    if (b.ID != e.ID) continue;
    for (size_t j = 0; j < 2 && j < b.Ends.size() && j < e.Ends.size(); ++j)
      for (size_t k = 0; k < b.Ends[j].size() && k < e.Ends[j].size(); ++k) {
        follower::FollowerHop& hop = b.Ends[j][k];
        const gleisgeometrie::KartenHop& eh = e.Ends[j][k];
        if (hop.Block != eh.Block) continue;
        for (FollowerVia& v : hop.Via)
          if (auto it = eh.HeckAbstaende.find(v.ID); it != eh.HeckAbstaende.end() && it->second > 0)
            v.HeckAbstandCm = it->second;
      }
  }
}

void karteNachDemLesen(follower::FollowerTopo& karte, const gleisgeometrie::FahrKarte& ex) {
  // The crossings were entered just before, from the plan's crossing pieces.
  weichenAbstaendeEintragen(karte, ex);
}

void federSpringBack(Server& s, const FollowerVia& via) {
  // Called from the tick with the central lock held; the window's spring-back does the work.
  federSpringBack(s.dispatcher.get(), fensterNachbarnVon(s), via);
}

bool kopfImPlanLocked(Server& s, const std::string& train, heldRoute& route) {
  const int64_t n = static_cast<int64_t>(route.hops.size());
  if (route.headHop < n) return false;
  s.logf("Fahren V2: %s — Kopf-Zeiger %d lag hinter dem Straßen-Ende (%d Hop(s)); auf den letzten "
         "Hop gesetzt.",
         train, route.headHop, n);
  route.headHop = n - 1;
  fahrstrasse::markenPruefen(route);
  followerRoutesGeaendert(s);
  return true;
}

void heckFreigabeImStandLocked(Server& s, const zugZug& z, heldRoute& route, const heckTakt& h,
                               const fahrstrasse::dispatchWorld* snap) {
  fahrstrasse::dispatcher* d = s.dispatcher.get();
  if (!d || !z.train || !z.st || !(z.train->LenCm > 0)) return;
  if (route.headHop < 0 || route.headHop >= static_cast<int64_t>(route.hops.size())) return;
  if (z.st->BlockID != route.hops[static_cast<size_t>(route.headHop)].Block) return;
  s.mu.assertHeld();
  const auto name = [&s](const std::string& b) {
    s.mu.assertHeld();
    return blockLabelLocked(s, b);
  };
  const std::vector<fahrstrasse::heckTeil> vorher =
      fahrstrasse::heckGehalten(*d, z.train->ID, route, name);
  freigeben(s, lageFuer(s, z, h, snap), route);
  const std::vector<fahrstrasse::heckTeil> nachher =
      fahrstrasse::heckGehalten(*d, z.train->ID, route, name);
  std::set<std::string> bleibt;
  for (const fahrstrasse::heckTeil& t : nachher) bleibt.insert(t.key);
  std::string frei;
  for (const fahrstrasse::heckTeil& t : vorher)
    if (!bleibt.contains(t.key)) frei += (frei.empty() ? "" : ", ") + t.name;
  if (!frei.empty())
    s.logf("Fahren V2: %s steht in %s — das Heck hat %s geräumt, freigegeben.", zugName(*z.train),
           blockLabelLocked(s, z.st->BlockID), frei);
}

void ankunftStrasseLocked(Server& s, const zugZug& z, const follower::followerLauf& lauf) {
  fahrstrasse::dispatcher* d = s.dispatcher.get();
  if (!d || !z.train) return;
  auto it = d->held.find(z.train->ID);
  if (it == d->held.end() || !it->second) return;
  heldRoute& route = *it->second;
  const follower::FollowerSafety sicher = lauf.safety.value_or(follower::FollowerSafety{});
  if (fahrstrasse::heckStehtUeber(z.train->LenCm, z.st, &route, lauf.topo, sicher)) {
    route.angekommen = true;
    s.logf("Fahren V2: %s — Heck steht noch im Verbindungsweg, die Fahrstraße bleibt gebucht "
           "(sichert die Weichen, bis er weiterfährt).",
           zugName(*z.train));
  } else {
    releaseHeld(*d, z.train->ID, z.now);
    s.logf("Fahren V2: %s — ganz im Block, Fahrstraße freigegeben.", zugName(*z.train));
  }
  followerRoutesGeaendert(s);
}

void strassenOhneZugMelden(Server& s) {
  fahrstrasse::dispatcher* d = s.dispatcher.get();
  if (!d || (d->held.empty() && d->ohneZugGemeldet.empty())) return;
  std::set<std::string> zuege;
  {
    base::MutexLock lock(s.mu);
    for (const project::Train& z : s.project.Trains) zuege.insert(z.ID);
  }
  for (auto it = d->ohneZugGemeldet.begin(); it != d->ohneZugGemeldet.end();) {
    auto h = d->held.find(it->first);
    const bool weg = h == d->held.end() || !h->second || h->second->gen != it->second ||
                     zuege.contains(it->first);
    it = weg ? d->ohneZugGemeldet.erase(it) : std::next(it);
  }
  for (const auto& [train, route] : d->held) {
    if (!route || zuege.contains(train)) continue;
    if (auto g = d->ohneZugGemeldet.find(train);
        g != d->ohneZugGemeldet.end() && g->second == route->gen)
      continue;
    d->ohneZugGemeldet[train] = route->gen;
    std::string weg = route->from;
    for (const follower::routeHop& hop : route->hops) weg += " → " + hop.Block;
    const std::string name = route->zugName.empty() ? train : route->zugName;
    const std::string satz = base::sprintf(
        "Fahrstraße von „%s“ (%s) hat keinen Zug mehr im Projekt — vorher nachsehen, ob der Zug "
        "noch auf den Weichen steht, dann von Hand freigeben.",
        name, weg);
    s.logf("%s", satz);
    s.logbuch().logbuchAppendServer("warn", name, satz, 2);
  }
}

void heckSlotsSetzen(Server& s) {
  tickNachbarn& t = s.follower().takt;
  if (!t.heldRoute)
    t.heldRoute = [&s](const std::string& train) -> follower::heldRoute* {
      fahrstrasse::dispatcher* d = s.dispatcher.get();
      if (!d) return nullptr;
      auto it = d->held.find(train);
      return it == d->held.end() ? nullptr : it->second.get();
    };
  t.kopfImPlanLocked = [&s](const zugZug& z, heldRoute& route) {
    kopfImPlanLocked(s, z.train->ID, route);
  };
  t.heckNachBuchung = [&s, cache = std::make_shared<heckSchnappschuss>()](
                          const zugZug& z, heldRoute& route, const heckTakt& h) {
    if (!s.dispatcher) return;
    const fahrstrasse::dispatchWorld& snap = schnappschuss(s, *cache, h, z.now);
    freigeben(s, lageFuer(s, z, h, &snap), route);
  };
  t.ankunftStrasseLocked = [&s](const zugZug& z, const follower::followerLauf& lauf) {
    ankunftStrasseLocked(s, z, lauf);
  };
  t.heckImStand = [&s, cache = std::make_shared<heckSchnappschuss>()](
                      const zugZug& z, heldRoute& route, const heckTakt& h) {
    if (fahrstrasse::kopfImStandNachziehen(&route, z.st, z.rampeMs, z.now)) {
      fahrstrasse::markenPruefen(route);
      followerRoutesGeaendert(s);
    }
    // The completion and expiry of hand-set routes come here with their area.
    const fahrstrasse::dispatchWorld* snap =
        route.headHop >= 0 ? &schnappschuss(s, *cache, h, z.now) : nullptr;
    heckFreigabeImStandLocked(s, z, route, h, snap);
  };
  FollowerNachbarn& n = s.follower().nachbarn;
  n.strassenOhneZugMelden = [&s](follower::followerLauf&, base::Time) { strassenOhneZugMelden(s); };
  n.heckAbstaendeAuffrischen = [&s](const follower::FahrKarte& karte) {
    fahrstrasse::heckAbstaendeAuffrischen(s.dispatcher.get(), karte);
  };
}

}  // namespace talvor::server
