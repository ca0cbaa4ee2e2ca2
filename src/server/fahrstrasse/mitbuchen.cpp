// Pass-through blocks: first window, waiting, latches, take-back, soft halt and sentences.
#include "server/fahrstrasse/mitbuchen.h"

#include <algorithm>
#include <cassert>

#include "base/format.h"
#include "fahrstrasse/kehrschleife.h"
#include "fahrstrasse/route.h"
#include "fahrstrasse/suche.h"
#include "fahrstrasse/ursache.h"
#include "server/fahren/entscheid.h"
#include "server/fahrstrasse/ruecknahme.h"
#include "server/weichen/umstellen.h"
#include "signale/hand.h"

namespace talvor::server {

using follower::FahrKarte;
using follower::heldRoute;
using follower::routeHop;
using follower::torGrund;

namespace {

// Signed on purpose: hop indices go down to -1, and `anzahl(r) - 1` on a route without hops must
// give -1 instead of wrapping round.
int64_t anzahl(const heldRoute& r) { return static_cast<int64_t>(r.hops.size()); }

// Does no range check, so the caller must have proved 0 <= i < anzahl(r).
const routeHop& hopAt(const heldRoute& r, int64_t i) { return r.hops[static_cast<size_t>(i)]; }

void melden(const fensterNachbarn& n, const std::string& zeile) {
  if (n.log) n.log(zeile);
}

// The first hop of the run hop k lies in, not before `ab`.
int64_t laufAnfang(const FahrKarte& karte, const heldRoute& r, int64_t k, int64_t ab) {
  while (k - 1 >= ab && mitbuchenHop(karte, r.hops, k - 1)) --k;
  // Hop k itself is not tested, the caller knows it lies in a run. With pass-through hops 3, 4 and
  // 5 and k = 5 the result is 3, or 4 when `ab` is 4.
  return k;
}

// The block the head is in: the head hop's, else the start block.
const std::string& kopfBlock(const heldRoute& r) {
  // The reference points into the route, so it must not be kept across a change of the route's
  // hops.
  return r.headHop >= 0 && r.headHop < anzahl(r) ? hopAt(r, r.headHop).Block : r.from;
}

}  // namespace

namespace {

// mitbuchenHop with `blockBei(i)` the map's block of hop i, asked only for a hop below the last.
template <class B>
bool mitbuchenHopBei(B blockBei, const std::vector<routeHop>& hops, int64_t i) {
  // The range test comes first, so `blockBei` is not asked for an index outside the route. With
  // four hops, i = 3 is the target and gives false without a lookup.
  return i >= 0 && i < static_cast<int64_t>(hops.size()) - 1 &&
         fahrstrasse::kettenHop(blockBei(i), hops[static_cast<size_t>(i)]);
}

// Asks about the hop after a, so a = -1 means hop 0 and needs a head still at -1. A permission
// behind the head never counts.
template <class B>
bool vorDurchfahrblockBei(B blockBei, const heldRoute* route, int64_t a) {
  return route && a >= route->headHop && mitbuchenHopBei(blockBei, route->hops, a + 1);
}

// mitbuchenGefahrenSchutz: the stop applies when the run after `a` is booked too.
template <class B>
std::pair<bool, double> gefahrenSchutzBei(B blockBei, const heldRoute* route, int64_t a,
                                          double s) {
  if (!vorDurchfahrblockBei(blockBei, route, a)) return {false, s};
  // The margin is raised even while the run is not booked yet; only the flag waits for the
  // booking.
  return {route->bookedTo >= a + 1, std::max(s, mitbuchenHaltAbstandCm(s))};
}

}  // namespace

bool mitbuchenHop(const FahrKarte& karte, const std::vector<routeHop>& hops, int64_t i) {
  return mitbuchenHopBei(fahrstrasse::hopBlockIn{karte, hops}, hops, i);
}

bool mitbuchenHop(const FahrKarte& karte, const fahrstrasse::hopBloecke* bloecke,
                  const heldRoute& route, int64_t i) {
  // Without looked-up blocks each question goes to the map.
  if (!bloecke) return mitbuchenHop(karte, route.hops, i);
  const bool ja = mitbuchenHopBei([bloecke](int64_t j) { return bloecke->hop(j); }, route.hops, i);
  // Debug builds compare the answer with a fresh map lookup, so blocks that were filled for
  // another route or have gone stale show up here.
  assert(ja == mitbuchenHop(karte, route.hops, i));
  return ja;
}

// As long as `trimmed` grows by one for each hop dropped at the front, a stored position keeps
// naming the same hop: index 4 with trimmed 0 is 5, and so is index 2 with trimmed 2. The added 1
// keeps 0 free to mean "no latch", since the first hop gives 1.
int64_t mitbuchenPos(const heldRoute& r, int64_t i) { return i + r.trimmed + 1; }

// A safety distance of 0 or 15 gives 30 cm, one of 50 gives 60 cm.
double mitbuchenHaltAbstandCm(double s) { return 10 + std::max(20.0, s); }

fahrstrasse::schwanzFolge mitbuchenSchwanz(const fahrstrasse::dispatcher* d,
                                           const std::string& train, const heldRoute* route,
                                           int64_t i, const FahrKarte& karte,
                                           const fahrstrasse::dispatchWorld& w) {
  // Lets the tail check ask about the signal in front of a hop. It reads the halt signals from the
  // world it is handed, not from the outer `w`, and holds the map by reference, so it is only good
  // while `karte` lives.
  const fahrstrasse::signalVorHopZuFn signalZu = [&karte](const heldRoute& r, int64_t j,
                                                          const fahrstrasse::dispatchWorld& welt) {
    return signale::signalVorHop(karte, r.from, r.hops, j, r.rangier, welt.signalHalt);
  };
  return fahrstrasse::mitbuchenSchwanzFolge(d, train, route, i, karte, w, signalZu);
}

// --- First window and extension ---

bool folgehopFremdBelegt(const fahrstrasse::dispatcher* d, const std::string& train,
                         const std::vector<routeHop>& hops, int64_t n,
                         const fahrstrasse::dispatchWorld& w) {
  // The destination station's window joins here with its area.
  if (n < 0 || n >= static_cast<int64_t>(hops.size())) return false;
  const routeHop& h = hops[static_cast<size_t>(n)];
  // Obstacles on the hop are asked before its turnouts; the first one found settles the answer.
  if (fahrstrasse::mitbuchenHindernis(d, train, {}, fahrstrasse::kartenHopAus(h), w).first)
    return true;
  const std::optional<torGrund> sperre = umstellSperreHop(d, train, h, w);
  // A turnout lock that comes from the train itself does not keep the hop out, only one held by
  // something else.
  return sperre && fahrstrasse::mitbuchenWer(h.Via, *sperre, w) != train;
}

// n is a length, not an index: hop n - 1 is the last one in the window and hop n the one that
// would join. Each round either adds hop n or ends the loop, and a window of 0 or of the whole
// route is returned unchanged.
int64_t fensterMitbuchen(const fahrstrasse::dispatcher* d, const std::string& train,
                         const std::vector<routeHop>& hops, int64_t n, const FahrKarte& karte,
                         const fahrstrasse::dispatchWorld& w, const WeichenTopo* tab,
                         const WeichenPvTopo* pv) {
  const auto gesamt = static_cast<int64_t>(hops.size());
  while (n > 0 && n < gesamt) {
    if (!mitbuchenHop(karte, hops, n - 1)) break;
    if (folgehopFremdBelegt(d, train, hops, n, w)) {
      // The run cannot be completed, so all of it goes. With hop 0 ordinary, hops 1 and 2
      // pass-through, hop 3 blocked and n = 3, n drops to 2 and then to 1. If hop 0 belonged to
      // the run too, the window would shrink to 0.
      --n;
      while (n > 0 && mitbuchenHop(karte, hops, n - 1)) --n;
      break;
    }
    // This exit and the one below leave n as it stands, so the window may end on a pass-through
    // hop; only a foreign obstacle cuts the run.
    if (fahrstrasse::auswegSpaeterHops(d, train, hops, n, karte, w)) break;
    const int64_t c = fensterOhneWeichenkonflikt(hops, n + 1, tab, pv);
    // Both helpers start from a window of n + 1 hops. If what they leave is not longer than n, hop
    // n did not fit because of a turnout.
    if (n >= fensterOhneUmstellen(d, train, hops, c, w)) break;
    ++n;
  }
  return n;
}

bool mitbuchenGrund(heldRoute& r, const std::string& block, const std::string& dahinter,
                    bool einspur, const torGrund& hinten, base::Time now) {
  const std::string why = "durchfahrblock:" + block;
  // Must be worked out before the old reason is overwritten. Only the block, the code and the
  // block behind are compared, so a new cause at the same block behind does not count as new. This
  // needs `hinten.Block` to be `dahinter`; otherwise each call would count as new and callers
  // would log each time.
  const bool neu = !(r.waitWhy == why && r.waitGrund.Code == "durchfahrblock" &&
                     r.waitGrund.Dahinter && r.waitGrund.Dahinter->Block == dahinter);
  torGrund g;
  g.Code = "durchfahrblock";
  g.Block = block;
  g.Wer = hinten.Wer;
  // A copy of its own, because callers pass a reason out of a local check result that is gone
  // after their return.
  g.Dahinter = std::make_shared<torGrund>(hinten);
  g.Einspur = einspur;
  r.waitGrund = std::move(g);
  r.waitWhy = why;
  // Set only when no wait is running, so the waiting time goes on through a change of reason.
  if (r.waitSince.isZero()) r.waitSince = now;
  return neu;
}

bool mitbuchenWartet(const fahrstrasse::dispatcher* d, const fensterNachbarn& n,
                     const fensterZug& train, heldRoute& route, const FahrKarte& karte,
                     const fahrstrasse::dispatchWorld& w) {
  const int64_t i = route.bookedTo + 1;
  const fahrstrasse::schwanzFolge f = mitbuchenSchwanz(d, train.ID, &route, i, karte, w);
  // A next hop that is no pass-through hop counts as free too, so ordinary hops leave here with
  // the waiting reason untouched.
  if (f.frei) return false;
  const std::string& block = hopAt(route, i).Block;
  const std::string& dahinter = hopAt(route, f.idx).Block;
  // The extension is held back on each call, but the line is logged only when the reason is new;
  // otherwise a waiting train would fill the log.
  if (mitbuchenGrund(route, block, dahinter, fahrstrasse::eingleisig(karte, block), f.grund, n.now))
    melden(n, base::sprintf("B2: %s wartet — %s ist Durchfahrblock, %s dahinter ist nicht frei "
                            "(%s); Fenster endet davor.",
                            train.Name, block, dahinter, f.grund.Code));
  return true;
}

bool mitbuchenOffen(const fahrstrasse::dispatcher* d, const fensterNachbarn& n,
                    const std::string& train, const heldRoute* route, const FahrKarte& karte,
                    const fahrstrasse::dispatchWorld& w, const fahrstrasse::hopBloecke* bloecke) {
  // The bound on `bookedTo` guarantees that a next hop exists before it is read below.
  if (!route || !d || route->bookedTo < 0 || route->bookedTo >= anzahl(*route) - 1 ||
      !mitbuchenHop(karte, bloecke, *route, route->bookedTo))
    return false;
  const int64_t i = route->bookedTo + 1;
  const routeHop& naechster = hopAt(*route, i);
  // A turnout conflict between the window and the next hop means that hop cannot be booked now,
  // however free its block is.
  if (weicheImFensterAnders(route, n.weichenTopo, n.weichenPv, naechster).second) return false;
  if (fahrstrasse::auswegSpaeter(d, train, route, i, karte, w)) return false;
  // The gate check takes the map's form of a hop, so block, end and turnouts are carried over from
  // the route's hop.
  follower::FollowerHop tor;
  tor.Block = naechster.Block;
  tor.ToEnd = naechster.ToEnd;
  for (const follower::FollowerVia& v : naechster.Via) tor.Via.push_back(v);
  return fensterHopFrei(*d, train, *route, i, karte, tor, w).frei;
}

bool mitbuchenFrei(const fahrstrasse::dispatcher* d, const std::string& train,
                   const heldRoute* route, int64_t i, const FahrKarte& karte,
                   const fahrstrasse::dispatchWorld& w) {
  return mitbuchenSchwanz(d, train, route, i, karte, w).frei;
}

double mitbuchenVorlaufCm(const FahrKarte& karte, const heldRoute* route,
                          const follower::FollowerSafety* safety) {
  if (!route || !mitbuchenHop(karte, route->hops, route->bookedTo + 1)) return 0;
  // Without safety settings the distance counts as 0, which still gives a lead of 30 cm.
  return mitbuchenHaltAbstandCm(safety ? safety->DistCm : 0);
}

// --- Driving permission ---

bool mitbuchenFolgt(const heldRoute* route, const FahrKarte& karte, int64_t a) {
  // Both position and generation must match, so a latch set before the route's generation changed
  // no longer counts, even at the same position.
  if (!route || route->riegel.folgt != mitbuchenPos(*route, a) ||
      route->riegel.folgtGen != route->gen)
    return false;
  const int64_t ausweg = fahrstrasse::auswegIdx(*route);
  // A negative index stands for no planned passing track and must not match anything.
  return ausweg >= 0 && fahrstrasse::mitbuchenFolgehop(karte, *route, a) == ausweg;
}

namespace {

// The own latch counts only while p is the end of both the booking and the confirmation. As soon
// as the window grows past p, it stops applying without having to be cleared.
bool nurEigen(const heldRoute& r, int64_t p) {
  return r.riegel.eigen == mitbuchenPos(r, p) && r.riegel.gen == r.gen && r.bookedTo == p &&
         r.confirmedTo == p;
}

}  // namespace

int64_t mitbuchenRiegel(const FahrKarte& karte, const heldRoute* route, int64_t h, int64_t p,
                        const fahrstrasse::hopBloecke* bloecke) {
  // With nothing ahead of the head, or with p on an ordinary hop, the permission stands as it is.
  if (!route || h >= p || !mitbuchenHop(karte, bloecke, *route, p)) return p;
  // Three cases let the permission end inside a run: the own latch, the follows latch, and the
  // loop check of the route module.
  if (nurEigen(*route, p) || mitbuchenFolgt(route, karte, p) ||
      fahrstrasse::mitbuchenSchleifeStellt(karte, route, p, p))
    return p;
  // Goes back over the whole run but never behind the head. With h = 1 and pass-through hops 3 and
  // 4, p = 4 becomes 2; if hop 2 belonged to the run as well, p would become 1, the head's own
  // hop.
  --p;
  while (p > h && mitbuchenHop(karte, bloecke, *route, p)) --p;
  return p;
}

void mitbuchenNahPflegen(heldRoute& r, const FahrKarte& karte) {
  if (r.riegel.nah == 0) return;
  // Undoes mitbuchenPos: a mark of 5 with trimmed 2 is hop 2. The result is negative once the hop
  // has been trimmed off the route.
  const int64_t i = r.riegel.nah - r.trimmed - 1;
  // The mark lives only while its hop is still booked under the same generation and the block
  // behind the run is not. Once that block is booked, there is nothing left to take back. The
  // range tests must stand before the call that uses i.
  const bool halten = r.riegel.nahGen == r.gen && i >= 0 && i < anzahl(r) && i <= r.bookedTo &&
                      fahrstrasse::mitbuchenFolgehop(karte, r, i) > r.bookedTo;
  if (halten) return;
  r.riegel.nah = 0;
  r.riegel.nahGen = 0;
}

void mitbuchenRiegelPflegen(const fahrstrasse::dispatcher* d, const fensterNachbarn& n,
                            const fensterZug& train, heldRoute* route, const FahrKarte& karte,
                            const fahrstrasse::dispatchWorld& w,
                            const fahrstrasse::hopBloecke* bloecke) {
  if (!route) return;
  heldRoute& r = *route;
  follower::riegelStand& rs = r.riegel;
  mitbuchenNahPflegen(r, karte);
  const int64_t c = r.confirmedTo;
  // Read before the latches are cleared below, otherwise it would always be false.
  const bool eigenVorher = nurEigen(r, c);
  // The latches are cleared and then set anew only where their conditions still hold, so each
  // early return below leaves the permission without them.
  rs.eigen = 0;
  rs.folgt = 0;
  rs.folgtGen = 0;
  if (r.headHop < c && mitbuchenHop(karte, bloecke, r, c)) {
    const int64_t hinter = fahrstrasse::mitbuchenFolgehop(karte, r, c);
    // The window already reaches the block behind the run, so no latch is needed.
    if (r.bookedTo >= hinter) return;
    const fahrstrasse::schwanzFolge f = mitbuchenSchwanz(d, train.ID, &r, c, karte, w);
    if (!f.frei) return;
    // The tail check passed by following, and the run leads to the planned passing track: both are
    // needed for this latch, and mitbuchenFolgt tests the second one again when it is used.
    if (f.folgt && hinter == fahrstrasse::auswegIdx(r)) {
      rs.folgt = mitbuchenPos(r, c);
      rs.folgtGen = r.gen;
      // Forgetting the last report lets a later cut at the same place be reported again.
      rs.gemeldet.clear();
      return;
    }
    // The way behind is free, but the next hop cannot be booked now. The own latch then lets the
    // permission stand at c, provided the booking ends there too.
    if (!mitbuchenOffen(d, n, train.ID, &r, karte, w, bloecke)) {
      rs.eigen = mitbuchenPos(r, c);
      rs.gen = r.gen;
      rs.gemeldet.clear();
      return;
    }
    // In the call in which the own latch has just dropped out, nothing is reported. The latch was
    // cleared above, so a next call in the same state does report.
    if (eigenVorher) return;
    const std::string& erster = hopAt(r, laufAnfang(karte, r, c, r.headHop + 1)).Block;
    const std::string& danach = hopAt(r, c + 1).Block;
    // The run's first block and the block after c identify the cut; the same pair on later calls
    // stays silent. Hop c + 1 exists, because a pass-through hop is never the last one.
    const std::string key = erster + "|" + danach;
    if (key == rs.gemeldet) return;
    rs.gemeldet = key;
    melden(n, base::sprintf("B2: %s — Fahrerlaubnis endet vor Durchfahrblock %s: %s dahinter ist "
                            "nicht bestätigt.",
                            train.Name, erster, danach));
    return;
  }
  rs.gemeldet.clear();
}

bool mitbuchenVorDurchfahrblock(const FahrKarte& karte, const heldRoute* route, int64_t a) {
  return route && vorDurchfahrblockBei(fahrstrasse::hopBlockIn{karte, route->hops}, route, a);
}

bool mitbuchenHaltVorDurchfahrblock(const FahrKarte& karte, const heldRoute* route, int64_t a) {
  return mitbuchenVorDurchfahrblock(karte, route, a) && route->bookedTo >= a + 1;
}

std::pair<bool, double> mitbuchenGefahrenSchutz(const FahrKarte& karte, const heldRoute* route,
                                                int64_t a, double s) {
  // Needed here because the route's hops are read before the shared check can test for null.
  if (!route) return {false, s};
  return gefahrenSchutzBei(fahrstrasse::hopBlockIn{karte, route->hops}, route, a, s);
}

std::pair<bool, double> mitbuchenGefahrenSchutz(const fahrstrasse::hopBloecke& bloecke,
                                                const heldRoute* route, int64_t a, double s) {
  return gefahrenSchutzBei([&](int64_t i) { return bloecke.hop(i); }, route, a, s);
}

std::optional<std::map<std::string, std::string>> signalStromlos(
    const heldRoute& route, const std::optional<std::map<std::string, std::string>>& stromlos) {
  if (!stromlos || stromlos->empty()) return std::nullopt;
  std::map<std::string, std::string> m;
  // Starts after the head, so the head's own block is left out: head 2 and confirmed 5 give hops 3
  // to 5. The lower bound of 0 covers a head index below -1.
  for (int64_t i = std::max<int64_t>(route.headHop + 1, 0);
       i <= route.confirmedTo && i < anzahl(route); ++i)
    if (auto it = stromlos->find(hopAt(route, i).Block); it != stromlos->end()) m.insert(*it);
  // An empty result is turned into none, so that the signal check passes a null pointer rather
  // than an empty map.
  if (m.empty()) return std::nullopt;
  return m;
}

bool signalVorDurchfahrblockHalt(const FahrKarte& karte, const heldRoute* route, int64_t a,
                                 const follower::BlockBelegung& belegt,
                                 const std::optional<std::map<std::string, std::string>>& stromlos,
                                 const follower::auskunftKarte* auskunft) {
  // Asks `kettenHop` directly, because mitbuchenHop would leave out the route's last hop.
  if (!route || a < 0 || a >= anzahl(*route) || !fahrstrasse::kettenHop(karte, hopAt(*route, a)))
    return false;
  // Kept in a local, since the window check below receives a pointer into it.
  const std::optional<std::map<std::string, std::string>> voraus = signalStromlos(*route, stromlos);
  // Without the loop-clock record the check only reads the route.
  const fensterSicher fs =
      confirmedWindowSafeToH(karte, const_cast<heldRoute*>(route), kopfBlock(*route), belegt,
                             voraus ? &*voraus : nullptr, auskunft);
  // A safe permission up to hop 2 holds the signal before hop 3; one that reaches hop 3 does not.
  return fs.safe < a;
}

// --- Take-back and soft halt ---

bool mitbuchenZuNah(const fensterZug& train, const follower::followerTrainState& st,
                    heldRoute& route, const FahrKarte& karte, int64_t k,
                    const follower::FollowerSafety* safety) {
  const double reserve = mitbuchenReserveCm(safety);
  follower::riegelStand& rs = route.riegel;
  // Evaluated anew at each use, so the second question below sees a mark that was just cleared.
  const auto nahGilt = [&] { return rs.nah == mitbuchenPos(route, k) && rs.nahGen == route.gen; };
  // Once latched, "too near" ends only when the train is found standing securely with the reserve.
  // Otherwise the answer could flip from tick to tick as speed and distance change.
  if (nahGilt() && mitbuchenSichererStand(train.kurve, st, route, karte, k, reserve)) {
    rs.nah = 0;
    rs.nahGen = 0;
  }
  if (nahGilt()) return true;
  const fahrstrasse::strecke raum = mitbuchenAusfahrtCm(karte, route, st, k);
  // An unknown distance counts as too near: taking the run back needs proof that there is room.
  if (!raum.ok || raum.cm < reserve) return true;
  // The permission does not reach hop k yet, so there is room enough without asking for the
  // braking distance.
  if (route.confirmedTo < k) return false;
  return !mitbuchenKannHalten(train.zuglast, train.kurve, st, route, karte, k, safety,
                              train.rampeMs);
}

bool mitbuchenRuecknahme(fahrstrasse::dispatcher* d, const fensterNachbarn& n,
                         const fensterZug& train, const follower::followerTrainState* st,
                         heldRoute& route, const FahrKarte& karte,
                         const follower::FollowerSafety* safety,
                         const fahrstrasse::dispatchWorld& w,
                         const fahrstrasse::hopBloecke* bloecke) {
  // Only a window that ends on a pass-through hop ahead of the head and short of the target can be
  // taken back; a route marked `fremd` is left alone.
  if (!st || !d || !(route.headHop < route.bookedTo && route.bookedTo < anzahl(route) - 1) ||
      !mitbuchenHop(karte, bloecke, route, route.bookedTo) || route.fremd)
    return false;
  const fahrstrasse::schwanzFolge f =
      mitbuchenSchwanz(d, train.ID, &route, route.bookedTo, karte, w);
  if (f.frei) return false;
  // The search stops at the hop after the head, so the hop the head is in is never given back.
  const int64_t k = laufAnfang(karte, route, route.bookedTo, route.headHop + 1);
  // Copies, not references, because the route is handed over for changing before the last message
  // uses the names.
  const std::string block = hopAt(route, k).Block;
  const std::string dahinter = hopAt(route, f.idx).Block;
  const bool neu =
      mitbuchenGrund(route, block, dahinter, fahrstrasse::eingleisig(karte, block), f.grund, n.now);
  if (mitbuchenZuNah(train, *st, route, karte, k, safety)) {
    // Remembered, so that the next call answers from the mark instead of working out the stopping
    // distance again.
    route.riegel.nah = mitbuchenPos(route, k);
    route.riegel.nahGen = route.gen;
    if (neu)
      melden(n, base::sprintf("B2: %s — %s dahinter ist nicht frei (%s), zum Zurücknehmen von "
                              "Durchfahrblock %s ist der Zug zu nah; %s bleibt gebucht, die "
                              "Fahrerlaubnis endet davor.",
                              train.Name, dahinter, f.grund.Code, block, block));
    return true;
  }
  // Hops from k on leave the window while the train can still stop in front of them.
  fensterZuruecknehmen(*d, n, route, k);
  melden(n, base::sprintf("B2: %s — Durchfahrblock %s zurückgenommen, %s dahinter ist nicht frei "
                          "(%s); Fenster endet davor.",
                          train.Name, block, dahinter, f.grund.Code));
  return false;
}

bool sanftKannHalten(const std::string& zuglast, const project::TrainLearnedCurve* curve,
                     const follower::followerTrainState& st, heldRoute& route,
                     const FahrKarte& karte, int64_t m, int64_t rampMs, double s) {
  const double v = zugTempoCmS(curve, st);
  follower::sanftHalt& mark = route.sanft;
  // A "no" for this hop is kept whatever the speed, while a "yes" holds only up to the speed it
  // was found at: found at 30 cm/s, it is reused at 25 and worked out again at 35.
  if (mark.d == mitbuchenPos(route, m) && (!mark.kann || v <= mark.v)) return mark.kann;
  const follower::FollowerSafety safety{.DistCm = s};
  const bool kann = mitbuchenKannHalten(zuglast, curve, st, route, karte, m, &safety, rampMs);
  // There is one mark per route, so asking about another hop replaces it.
  mark = {mitbuchenPos(route, m), route.gen, kann, v};
  return kann;
}

std::pair<int64_t, bool> sanftOhneDurchfahrblock(const std::string& zuglast,
                                                 const project::TrainLearnedCurve* curve,
                                                 const follower::followerTrainState& st,
                                                 const FahrKarte& karte, heldRoute* route,
                                                 int64_t k, int64_t rampMs, double s) {
  // Past this point hop k + 1 exists; a stop on the target or outside the route is not moved.
  if (!route || k < 0 || k > anzahl(*route) - 2) return {k, false};
  heldRoute& r = *route;
  int64_t m = 0;
  bool zurueck = false;
  if (mitbuchenHop(karte, r.hops, k)) {
    // Before the first hop is entered, the start block decides whether the head stands in a
    // pass-through block.
    const bool kopfImLauf = (r.headHop >= 0 && r.headHop < anzahl(r))
                                ? mitbuchenHop(karte, r.hops, r.headHop)
                                : fahrstrasse::durchfahrblock(karte, r.from);
    m = laufAnfang(karte, r, k, r.headHop + 1);
    // The run begins right after the head and the head is in a pass-through block too, so the
    // train is already inside. Stopping before the run is no longer possible, and the stop moves
    // to the block behind it.
    if (m <= r.headHop + 1 && kopfImLauf)
      return {fahrstrasse::mitbuchenFolgehop(karte, r, k), false};
    zurueck = true;
  } else {
    // An ordinary stop hop is a concern only when a booked run follows it, because a train that
    // overshoots would come to rest inside that run.
    if (!mitbuchenHaltVorDurchfahrblock(karte, route, k)) return {k, false};
    m = k + 1;
  }
  // With a run of hops 3 and 4 and k = 4, the stop moves back to hop 2 and counts as moved back;
  // with k = 2 it stays at 2 and does not. If the train cannot stop before hop 3, both cases go on
  // to hop 5.
  if (sanftKannHalten(zuglast, curve, st, r, karte, m, rampMs, s)) return {m - 1, zurueck};
  return {fahrstrasse::mitbuchenFolgehop(karte, r, m), false};
}

double sanftWartestellungCm(const FahrKarte& karte, const heldRoute& route,
                            const follower::followerTrainState& st, int64_t k, double s) {
  const fahrstrasse::strecke raum = mitbuchenAusfahrtCm(karte, route, st, k + 1);
  if (!raum.ok) return 0;
  // With 100 cm of room and a safety distance of 20 the train may go 70 cm; with less than 30 cm
  // of room the result is 0, never negative.
  return std::max(0.0, raum.cm - mitbuchenHaltAbstandCm(s));
}

// --- Sentences ---

satz::Satz durchfahrblockSatz(const fahrstrasse::namenSicht& namen, const torGrund& g) {
  const std::string block = namen.block ? namen.block(g.Block) : g.Block;
  // With a reason behind the run, the sentence explains why booking waits and embeds that reason's
  // own sentence; without one it only states the rule for the block.
  if (g.Dahinter) {
    const json::Map<std::string, satz::Satz> teile{
        {"grund", fahrstrasse::torSatz(namen, *g.Dahinter)}};
    if (g.Einspur)
      return satz::SMit(
          "{block} liegt auf eingleisiger Strecke und wird nur bis zu ihrem Ende "
          "gebucht: {grund}",
          teile, "block", block);
    return satz::SMit(
        "{block} ist ein Durchfahrblock und wird nur mit dem Block dahinter "
        "gebucht: {grund}",
        teile, "block", block);
  }
  if (g.Einspur)
    return satz::S("{block} liegt auf eingleisiger Strecke — dort hält kein Zug von selbst",
                   "block", block);
  return satz::S(
      "{block} ist ein Durchfahrblock (nächsten Block mitbuchen) — dort hält kein Zug "
      "von selbst",
      "block", block);
}

std::string saegeDurchfahrblockGrund(const fahrstrasse::dispatcher* d, const FahrKarte& karte,
                                     const std::function<std::string(const std::string&)>& name,
                                     const fahrstrasse::dispatchWorld& w,
                                     const fahrstrasse::routeRequest& req) {
  if (!req.rangier || !d) return "";
  // A copy of the map in which no block carries the two marks, so the search can show whether a
  // route exists that only they rule out.
  FahrKarte ohne = karte;
  bool geaendert = false;
  for (auto& [id, b] : ohne) {
    if (!b.MustChain && !b.Einspur) continue;
    b.MustChain = false;
    b.Einspur = false;
    geaendert = true;
  }
  // With no marked block the marks cannot be the cause, and the search is spared.
  if (!geaendert) return "";
  fahrstrasse::dispatchWorld welt = w;
  // The world copy must point to the changed map as well, or the search would see two different
  // maps. It points to a local, so it must not outlive this call.
  welt.karte = &ohne;
  const std::vector<routeHop> hops = fahrstrasse::findRoute(*d, ohne, welt, req);
  const auto label = [&](const std::string& b) { return name ? name(b) : b; };
  for (size_t i = 1; i < hops.size(); ++i) {
    // A reversal at hop i happens in the block of hop i - 1. The loop starts at 1, so a reversal
    // at the very start, in the start block, is not looked at.
    if (!hops[i].Kopf) continue;
    const std::string& block = hops[i - 1].Block;
    const std::string anfang = "der Weg nach " + label(req.to) + " ginge nur mit einer Wende in " +
                               label(block) + " — dort wendet kein Zug, " + label(block);
    // Judged by the original map, as the marks are cleared in the copy. The single-track reason is
    // tested first and wins when both apply.
    if (fahrstrasse::eingleisig(karte, block)) return anfang + " liegt auf eingleisiger Strecke";
    if (mitbuchenHop(karte, hops, static_cast<int64_t>(i) - 1))
      return anfang + " ist ein Durchfahrblock (nächsten Block mitbuchen)";
  }
  // Also reached when the search finds no route at all: then the pass-through blocks are not the
  // reason.
  return "";
}

}  // namespace talvor::server
