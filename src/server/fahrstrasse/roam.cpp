// The roaming extension of automatic operation: the next leg appended before the route ends,
// or the route deepened to the front of a multi-block platform.
#include <memory>

#include "automatik/halt.h"
#include "automatik/verlaengerung.h"
#include "automatik/zielsuche.h"
#include "base/format.h"
#include "fahrstrasse/ketten.h"
#include "fahrstrasse/route.h"
#include "server/automatik/automatik.h"
#include "server/automatik/ziel.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahrstrasse/geaendert.h"
#include "server/fahrstrasse/namen.h"
#include "server/fahrstrasse/umweg.h"
#include "server/follower/follower.h"
#include "server/server.h"

namespace talvor::server {

using follower::routeHop;

namespace {

// A station track: the block belongs to a station and is not a through track without
// emergency halt.
bool bahnhofsGleis(const automatik::stationMap& m, const std::string& block) {
  auto it = m.find(block);
  if (it == m.end() || !it->second) return false;
  const automatik::followerStation& st = *it->second;
  // A through track counts only if it is also listed for emergency halts; a station block that is
  // not a through track always counts.
  return !(st.Through.contains(block) && !st.HaltNotfalls.contains(block));
}

}  // namespace

// Changes the route in place, so the caller must hold the central lock. It first checks that the
// route is nearly used up, then builds a request starting at the route's end, and finally appends
// either a roaming leg or the way to the platform's front. Where no way is found, the hops stay as
// they are.
void maybeExtendRoamLocked(Server& s, const zugZug& z, follower::autoState& a,
                           follower::heldRoute& route, const follower::FahrKarte& karte,
                           const follower::BlockBelegung& occ,
                           const fahrstrasse::dispatchWorld& w) {
  s.mu.assertHeld();
  fahrstrasse::dispatcher* d = s.dispatcher.get();
  // 1.
  if (z.train == nullptr || z.st == nullptr || d == nullptr || !a.On || !a.Departed ||
      route.angekommen || route.hops.empty() || route.rangier)
    return;
  const project::Train& train = *z.train;
  const bool messfahrt = a.Messfahrt != nullptr;
  // Hops still ahead of the head: with 5 hops and headHop 3 it is 1, so any train may extend; with
  // headHop 2 it is 2, which is early enough only for a measuring run.
  const auto vorn = static_cast<int64_t>(route.hops.size()) - route.headHop - 1;
  if (vorn > (messfahrt ? 2 : 1)) return;
  // 2.
  const std::string e = route.endBlock();
  const int64_t t = route.hops.back().ToEnd;
  // Only 0 and 1 have an opposite end; the search below continues at 1 - t, so entering towards
  // end 1 means leaving by end 1 - 1 = 0.
  if (t != 0 && t != 1) return;
  // 3.
  fahrstrasse::routeRequest req = zugAnfrageLocked(s, train);
  // The search starts where the held route ends, not where the train stands now.
  req.from = e;
  req.forwardEnd = 1 - t;
  req.cab = train.Wendezug;
  if (d->regeln && d->regeln->eichWendenAllowed && d->regeln->eichWendenAllowed(train.ID))
    req.cab = true;
  req.noReverseStart = true;
  // 4.
  const std::shared_ptr<const automatik::stationMap> stationen =
      s.bahnhoefe().stationsByBlockLocked();
  if (!stationen) return;
  automatik::zugHalt halt = s.automatik().zugHaltAuto(&train, &a);
  // Must come before the halt decision below, which reads this record.
  if (route.zielBenannt) halt.wurf = {};
  const verfolgung::messUmgebung& mess = s.follower().messHaken;
  const bool eich = mess.eichActiveFor && mess.eichActiveFor(train.ID);
  const bool haelt =
      !eich && automatik::roamHaeltAmEnde(karte, *stationen, halt, &train, &a, e, a.LastTarget);
  // The order matters: the gh value is computed over the whole lengthened route, and LastTarget
  // takes the new end block, so both follow the insertion.
  const auto anhaengen = [&](std::vector<routeHop> hops) {
    route.hops.insert(route.hops.end(), std::make_move_iterator(hops.begin()),
                      std::make_move_iterator(hops.end()));
    route.gh = automatik::gattungHaltNeu(karte, route.hops, train.Gattung);
    a.LastTarget = route.endBlock();
  };
  // 5. The roaming leg.
  if (!haelt || messfahrt) {
    // A train with a plan gets no roaming leg, but the platform step further down still applies to
    // it.
    if (!a.Plan.empty()) return;
    if (route.zielBenannt && bahnhofsGleis(*stationen, e)) return;
    if (!eich) {
      req.zielMussRaus = true;
      req.stationOf = bahnhofKarteAus(stationen);
    }
    const automatik::zielKontext k = s.automatik().zielwahl().kontext(w, req, stationen, nullptr);
    std::vector<routeHop> hops = automatik::roamZielWeg(train, &a, route, e, 1 - t, karte, occ, k);
    if (hops.empty()) return;
    // Counted before the hops are moved away in the next statement.
    const auto n = static_cast<int64_t>(hops.size());
    anhaengen(std::move(hops));
    // The new end was picked by roaming, so the next call must not treat it as a named
    // destination.
    route.zielBenannt = false;
    automatik::verlaengerungMelden(
        nameMitId(train.Name, train.ID), route, n,
        [&s](const std::string& z) { s.logf("%s", z); },
        [&s](const std::string& b) {
          s.mu.assertHeld();
          return nameMitId(blockLabelLocked(s, b), b);
        });
    followerRoutesGeaendert(s);
    return;
  }
  // 6. A multi-block platform: one halt, at its front.
  const std::string f =
      route.hops.size() >= 2 ? route.hops[route.hops.size() - 2].Block : route.from;
  const std::string tiefer = fahrstrasse::chainDeepenFor(d, karte, train.ID, f, e, occ, w, req,
                                                         fahrstrasse::sameStationWith(stationen));
  if (tiefer.empty() || tiefer == e) return;
  // Same start and direction as before, now with a fixed destination.
  fahrstrasse::routeRequest q = req;
  q.to = tiefer;
  std::vector<routeHop> hops = fahrstrasse::findRoute(*d, karte, w, q);
  // Without a way to the front, the route keeps its present end.
  if (hops.empty()) return;
  anhaengen(std::move(hops));
  // Here e is a copy of the old end block; route.endBlock() already names the new one.
  s.logf("AUTO: %s — Bahnsteig %s ist ein Mehrblock-Gleis, ziehe bis %s vor (EIN Halt, ganz vorn).",
         nameMitId(train.Name, train.ID), nameMitId(blockLabelLocked(s, e), e),
         nameMitId(blockLabelLocked(s, tiefer), tiefer));
  followerRoutesGeaendert(s);
}

}  // namespace talvor::server
