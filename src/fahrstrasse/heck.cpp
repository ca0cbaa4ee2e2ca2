/*
 * Gives back the blocks and turnouts of a held route once the rear of the train has cleared them.
 * maybeReleaseTail releases whole hops in order behind the head, then lets heckEinfahrtRaeumen
 * examine the entries of the hops left over and, when none is left, that of the head's hop.
 * Releases need distance, measured against train length plus margin, and a hold time since entry.
 * They share the route's releasedTo, enteredAt and einfahrtFrei and the dispatcher's reservations.
 * Further functions follow the body backwards over the track, refresh turnout distances and list
 * or mark what the tail still covers.
 */
#include "fahrstrasse/heck.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iterator>

#include "base/zahl.h"
#include "fahrstrasse/distanz.h"

namespace talvor::fahrstrasse {

using follower::FollowerVia;
using follower::heldRoute;
using follower::routeHop;
using follower::turnoutKey;

namespace {

bool gueltig(const heldRoute& r, int64_t i) {
  return i >= 0 && i < static_cast<int64_t>(r.hops.size());
}

// Hops beyond bookedTo do not count as a further use of a block or turnout when the tail gives it
// back.
int64_t horizont(const heldRoute& r) {
  return std::min<int64_t>(static_cast<int64_t>(r.hops.size()) - 1, r.bookedTo);
}

const follower::FollowerBlock* blockIn(const follower::FahrKarte* k, const std::string& id) {
  if (!k) return nullptr;
  auto it = k->find(id);
  return it == k->end() ? nullptr : &it->second;
}

// Hop `i`'s block for the pass: from the lookups kept for the route when it has them.
const follower::FollowerBlock* lageBlock(const heckLage& l, const heldRoute& r, int64_t i) {
  if (!l.hopB) return blockIn(l.bloecke, r.hops[static_cast<size_t>(i)].Block);
  const follower::FollowerBlock* b = l.hopB->hop(i);
  // Debug builds: the kept lookup is what the pass's map gives now.
  assert(b == blockIn(l.bloecke, r.hops[static_cast<size_t>(i)].Block));
  return b;
}

// From the leaving end of hop `frueher`'s block to the head in hop `kopf`'s block.
strecke lageAbstand(const heckLage& l, const heldRoute* r, int64_t frueher, int64_t kopf) {
  if (!l.hopB)
    return distHeadToBlockEndCm(*l.bloecke, r, frueher, kopf, l.st->ForwardEnd, l.st->PosCm);
  const strecke s = distHeadToBlockEndCm(*l.hopB, r, frueher, kopf, l.st->ForwardEnd, l.st->PosCm);
#ifndef NDEBUG
  // Debug builds: the same as the walk with the map's own lookups.
  const strecke frisch =
      distHeadToBlockEndCm(*l.bloecke, r, frueher, kopf, l.st->ForwardEnd, l.st->PosCm);
  assert(s.ok == frisch.ok && (!s.ok || s.cm == frisch.cm));
#endif
  return s;
}

bool belegtIn(const follower::BlockBelegung* b, const std::string& id) {
  if (!b) return false;
  auto it = b->find(id);
  return it != b->end() && it->second;
}

std::string weichenName(const FollowerVia& v) {
  return v.Name.empty() ? "Weiche " + v.ID : v.Name;
}

template <class M, class K>
bool gesetzt(const M& m, const K& k) {
  auto it = m.find(k);
  return it != m.end() && it->second;
}

// A distance that is zero, negative or not a number falls back to 20 cm, so some margin behind the
// train remains.
double sicherheit(const follower::FollowerSafety& s) { return s.DistCm > 0 ? s.DistCm : 20; }

// The entry time of hop `k`. The hop asked is mostly the head's, entered last and so the map's
// largest key: its node hangs off the map's header, read without the walk down from the root
// through nodes cold since the last tick.
std::map<int64_t, base::Time>::const_iterator eintrittBei(
    const std::map<int64_t, base::Time>& eingetreten, int64_t k) {
  if (!eingetreten.empty())
    if (auto letzter = std::prev(eingetreten.end()); letzter->first == k) return letzter;
  return eingetreten.find(k);
}

}  // namespace

double freigabeAbstandCm(double lenCm, const follower::FollowerSafety& s) {
  return lenCm + sicherheit(s);
}

base::Duration releaseHoldSeconds(const follower::FollowerSafety& s) {
  // Two seconds is the floor: 1.5 becomes 2, while 5 stays 5.
  const double sek = s.TimeS > 2 ? s.TimeS : 2;
  // The map's time is bounded below only: a huge one stays a long, defined hold.
  return base::Duration{base::ganzBegrenzt(sek * 1e9)};
}

bool viaGebuchtAb(const heldRoute& route, const std::string& key, int64_t von, int64_t bis) {
  const int64_t ende = std::min<int64_t>(bis, static_cast<int64_t>(route.hops.size()) - 1);
  for (int64_t i = std::max<int64_t>(0, von); i <= ende; ++i)
    for (const FollowerVia& v : route.hops[static_cast<size_t>(i)].Via)
      if (turnoutKey(v) == key) return true;
  return false;
}

// With `frei` false the reservation stays, because the route needs the turnout again, yet the
// spring callback still runs. A turnout reserved by another train is left alone entirely; one
// without a reservation gets just the callback.
void heckWeicheLoslassen(const heckLage& l, bool frei, const FollowerVia& via) {
  if (!l.d) return;
  const std::string key = turnoutKey(via);
  if (auto it = l.d->resTurnout.find(key); it != l.d->resTurnout.end()) {
    if (it->second.owner != l.train) return;
    if (frei) l.d->resTurnout.erase(it);
  }
  if (l.federZurueck) l.federZurueck(via);
}

bool maybeReleaseTail(const heckLage& l, heldRoute* route) {
  if (!route || !l.d || !l.st || !gueltig(*route, route->headHop)) return false;
  const routeHop& kopf = route->hops[static_cast<size_t>(route->headHop)];
  // Position and route must agree: the head stands in the head hop's block and points away from
  // the end it came in by. Otherwise the distance to the blocks behind would not tell where the
  // tail is.
  if (l.st->BlockID != kopf.Block) return false;
  if (l.st->ForwardEnd != 1 - kopf.ToEnd) return false;
  const int64_t vorher = route->releasedTo;
  const double abstand = freigabeAbstandCm(l.lenCm, l.safety);
  const base::Duration haltZeit = releaseHoldSeconds(l.safety);
  const int64_t kopfHop = route->headHop;
  int64_t i = route->releasedTo + 1;
  // The first hop that fails a test ends the loop, so hops are released without gaps and the
  // single number releasedTo can describe them.
  for (; i < kopfHop; ++i) {
    const routeHop& hop = route->hops[static_cast<size_t>(i)];
    // Cheapest first: the distance reads the blocks the tick read already and keeps the hop
    // the longest, the hold reads the route's entry times, and the occupancy, a walk through
    // the whole occupancy map, is asked last.
    if (!l.bloecke) break;
    const strecke s = lageAbstand(l, route, i, kopfHop);
    // A 120 cm train with a 20 cm margin needs its head at least 140 cm past this block's leaving
    // end.
    if (!s.ok || s.cm < abstand) break;
    // The clock starts with the entry into the following hop, i + 1. Without a recorded entry
    // nothing is released.
    const auto ein = eintrittBei(route->enteredAt, i + 1);
    if (ein == route->enteredAt.end() || l.now.sub(ein->second) < haltZeit) break;
    if (belegtIn(l.belegt, hop.Block)) break;
    const int64_t bis = horizont(*route);
    bool wieder = false;
    // A route can lead through the same block again between the head and the end of the booking.
    // Its reservation then stays for the second pass, though this hop still counts as released.
    for (int64_t j = kopfHop; j <= bis && !wieder; ++j)
      wieder = route->hops[static_cast<size_t>(j)].Block == hop.Block;
    if (!wieder)
      if (auto b = l.d->resBlock.find(hop.Block);
          b != l.d->resBlock.end() && b->second.owner == l.train)
        l.d->resBlock.erase(b);
    for (const FollowerVia& v : hop.Via)
      heckWeicheLoslassen(l, !viaGebuchtAb(*route, turnoutKey(v), kopfHop, bis), v);
    route->releasedTo = i;
  }
  heckEinfahrtenHinterDemKopf(l, *route, kopfHop, abstand, haltZeit);
  // The index reaches the head only when each hop behind it has been released; until then the
  // head's own entry is not examined.
  if (i >= kopfHop) maybeReleaseEinfahrtWeichen(l, *route, kopfHop, abstand, haltZeit);
  return route->releasedTo != vorher;
}

// Zero places the turnout right at the block entry, where it is held longest, so an unusable map
// value delays the release instead of hastening it.
double heckAbstand(const FollowerVia& v) {
  return std::isfinite(v.HeckAbstandCm) && v.HeckAbstandCm > 0 ? v.HeckAbstandCm : 0;
}

einfahrtLage heckEinfahrtLage(const std::vector<FollowerVia>& via, bool kreuzungen,
                              double hinterEinfahrtCm, double abstandCm) {
  einfahrtLage e;
  // With 140 cm needed and the head 100 cm past the entry, 40 cm are missing. A turnout 50 cm
  // before the entry is clear; one 10 cm before it is held and sets restCm to 30.
  const double fehlt = abstandCm - hinterEinfahrtCm;
  if (!(fehlt > 0)) return e;
  // Crossings have no distance of their own here, so they hold the entry until the full distance
  // is reached. Turnouts beside them are still judged one by one.
  if (via.empty() || kreuzungen) {
    e.haelt = true;
    e.restCm = fehlt;
  }
  for (const FollowerVia& v : via) {
    const double d = heckAbstand(v);
    if (abstandCm > hinterEinfahrtCm + d) {
      e.unter.insert(turnoutKey(v));
      e.restCm = std::max(e.restCm, fehlt - d);
      e.haelt = true;
    }
  }
  return e;
}

bool einfahrtTeilFrei(const std::vector<FollowerVia>& via, const std::set<std::string>& behalten) {
  for (const FollowerVia& v : via)
    if (!behalten.contains(turnoutKey(v))) return true;
  return false;
}

bool heckMelderHaelt(const dispatchWorld* snap, bool blockBelegt, const std::string& train,
                     const FollowerVia& via) {
  // A turnout without its own detector address follows the occupancy of the block. One with an
  // address but no snapshot to read it from counts as held.
  if (via.FbAddr.empty()) return blockBelegt;
  if (!snap) return true;
  const std::string key = turnoutKey(via);
  auto koerper = snap->turnoutKoerper.find(key);
  const bool ohneBild = gesetzt(snap->turnoutOhneBild, key);
  if (!train.empty() && koerper != snap->turnoutKoerper.end() && koerper->second == train &&
      !ohneBild) {
    auto k = snap->melderKontakte.find(key);
    // The own modelled body gives way to a readable sensor that reports free.
    if (k == snap->melderKontakte.end() || k->second.empty()) return false;
  }
  // Past the own-body case one sign is enough to hold: an occupied report, a body of whichever
  // train, or the ohneBild mark.
  return gesetzt(snap->turnoutOccupied, key) ||
         (koerper != snap->turnoutKoerper.end() && !koerper->second.empty()) || ohneBild;
}

std::vector<FollowerVia> saegeVia(const heldRoute* route, const std::vector<FollowerVia>& via) {
  // While saegeHalt is positive, the turnouts in saegeWeiter, or all of them if that set is empty,
  // lose their head start and are held as if they lay at the block entry. The change is made in a
  // copy; the route keeps its distances.
  if (!route || !(route->saegeHalt > 0)) return via;
  std::vector<FollowerVia> out = via;
  for (FollowerVia& v : out)
    if (route->saegeWeiter.empty() || route->saegeWeiter.contains(turnoutKey(v)))
      v.HeckAbstandCm = 0;
  return out;
}

std::map<std::string, bool> saegeEtappeWeichen(const std::vector<routeHop>& hops, int64_t start) {
  std::map<std::string, bool> out;
  for (int64_t i = std::max<int64_t>(0, start); i < static_cast<int64_t>(hops.size()); ++i) {
    const routeHop& h = hops[static_cast<size_t>(i)];
    // The start hop's own Kopf does not end the stretch. The next hop with Kopf does, and its
    // turnouts are not included.
    if (i > start && h.Kopf) break;
    for (const FollowerVia& v : h.Via) out[turnoutKey(v)] = true;
  }
  return out;
}

// Frees the entry of hop `i` as a whole or turnout by turnout. All checks come before the first
// change, so an early return leaves the reservations and einfahrtFrei as they were.
void heckEinfahrtRaeumen(const heckLage& l, heldRoute& route, int64_t i, bool blockBelegt,
                         double hinterEinfahrtCm, double abstandCm, base::Duration haltZeit) {
  if (!l.d || !gueltig(route, i)) return;
  const routeHop& hop = route.hops[static_cast<size_t>(i)];
  if (hop.Via.empty() && hop.Kreuzungen.empty()) return;
  std::vector<FollowerVia> via = saegeVia(&route, hop.Via);
  // Without a known train length the separate distances cannot place the tail, so the turnouts
  // count as lying at the block entry.
  if (!(l.lenCm > 0))
    for (FollowerVia& v : via) v.HeckAbstandCm = 0;
  const einfahrtLage lage =
      heckEinfahrtLage(via, !hop.Kreuzungen.empty(), hinterEinfahrtCm, abstandCm);
  std::set<std::string> behalten = lage.unter;
  // Spring turnouts are not given up early: while some part of the entry holds, they stay, since
  // letting go also runs the spring callback.
  if (lage.haelt)
    for (const FollowerVia& v : hop.Via)
      if (v.Spring) behalten.insert(turnoutKey(v));
  if (lage.haelt && !einfahrtTeilFrei(via, behalten)) return;
  // Here the clock starts with the entry into hop `i` itself, not into the following one as for a
  // whole hop.
  auto ein = route.enteredAt.find(i);
  if (ein == route.enteredAt.end() || l.now.sub(ein->second) < haltZeit) return;
  // One turnout that is far enough back but still held by its detector stops the release for the
  // whole entry.
  for (const FollowerVia& v : via)
    if (!lage.unter.contains(turnoutKey(v)) && heckMelderHaelt(l.snap, blockBelegt, l.train, v))
      return;
  // With crossings alone, a crossing that has a detector needs a free report from it; one without
  // goes by the block's occupancy.
  if (hop.Via.empty())
    for (const std::string& k : hop.Kreuzungen) {
      bool mitMelder = false;
      bool freiGemeldet = false;
      for (const follower::FollowerPiece& p : hop.Pieces) {
        if (p.ID != k || p.FbAddr.empty()) continue;
        mitMelder = true;
        if (l.snap && !gesetzt(l.snap->pieceOccupied, p.ID)) freiGemeldet = true;
      }
      if (mitMelder ? !freiGemeldet : blockBelegt) return;
    }
  // Marked once the whole entry is clear; heckStehtUeber then no longer reports the tail as
  // standing over it.
  if (!lage.haelt) route.einfahrtFrei[i] = true;
  const int64_t bis = horizont(route);
  for (const FollowerVia& v : via) {
    const std::string key = turnoutKey(v);
    // A turnout that a later booked hop uses again stays reserved and, unlike in maybeReleaseTail,
    // gets no spring callback.
    if (behalten.contains(key) || viaGebuchtAb(route, key, i + 1, bis)) continue;
    heckWeicheLoslassen(l, true, v);
  }
}

void heckEinfahrtenHinterDemKopf(const heckLage& l, heldRoute& route, int64_t kopf,
                                 double abstandCm, base::Duration haltZeit) {
  if (!l.st || !(l.lenCm > 0) || !l.bloecke) return;
  for (int64_t i = route.releasedTo + 1; i < kopf && gueltig(route, i); ++i) {
    const routeHop& hop = route.hops[static_cast<size_t>(i)];
    // An entry with nothing to give back is left by heckEinfahrtRaeumen at once: most hops
    // have none, and the distance walk and the occupancy search are spared for them.
    if (hop.Via.empty() && hop.Kreuzungen.empty()) continue;
    const follower::FollowerBlock* b = lageBlock(l, route, i);
    if (!b) continue;
    const strecke s = lageAbstand(l, &route, i, kopf);
    if (!s.ok) continue;
    // The walk measures from the leaving end, so the block's length is added: 30 cm past an 80 cm
    // block is 110 cm past its entry.
    heckEinfahrtRaeumen(l, route, i, belegtIn(l.belegt, hop.Block), s.cm + b->CmLen, abstandCm,
                        haltZeit);
  }
}

void maybeReleaseEinfahrtWeichen(const heckLage& l, heldRoute& route, int64_t kopf,
                                 double abstandCm, base::Duration haltZeit) {
  if (!l.st || !gueltig(route, kopf)) return;
  const routeHop& hop = route.hops[static_cast<size_t>(kopf)];
  if (hop.Via.empty() && hop.Kreuzungen.empty()) return;
  const follower::FollowerBlock* b = l.bloecke ? lageBlock(l, route, kopf) : nullptr;
  if (!b || l.st->ForwardEnd < 0) return;
  // PosCm counts from end 0. Towards end 1 it is the distance run already; towards end 0, at PosCm
  // 150 in a 200 cm block, the head is 50 cm in.
  const double drin = l.st->ForwardEnd == 1 ? l.st->PosCm : b->CmLen - l.st->PosCm;
  // This train itself occupies the head's block, so occupancy is passed as false; otherwise
  // turnouts without a detector would wait until it had left.
  heckEinfahrtRaeumen(l, route, kopf, false, drin, abstandCm, haltZeit);
}

// --- Tail distances ---

wegAbstand wegAbstaende(const follower::FahrKarte& bloecke, const std::string& start,
                        const routeHop& hop) {
  wegAbstand out;
  auto sb = bloecke.find(start);
  if (sb == bloecke.end() || hop.VonEnde || hop.Via.empty()) return out;
  bool erster = true;
  for (const auto& ende : sb->second.Ends)
    for (const follower::FollowerHop& k : ende) {
      if (k.Block != hop.Block || k.ToEnd != hop.ToEnd || k.Via.size() != hop.Via.size()) continue;
      // Turnouts are matched by ID and position, whatever their order. One without an ID matches
      // nothing, so its hop gets no distances.
      const bool gleicheLagen = std::all_of(hop.Via.begin(), hop.Via.end(), [&](const FollowerVia& r) {
        return !r.ID.empty() && std::any_of(k.Via.begin(), k.Via.end(), [&](const FollowerVia& c) {
                 return c.ID == r.ID && c.Pos == r.Pos;
               });
      });
      if (!gleicheLagen) continue;
      std::map<std::string, double> m;
      for (const FollowerVia& c : k.Via) m[c.ID] = heckAbstand(c);
      if (erster) {
        out.cm = std::move(m);
        out.gefunden = true;
        erster = false;
      } else if (m != out.cm) {
        // Two connections alike in all but their distances: which one the train took is unknown.
        return {};
      }
    }
  return out;
}

void heckAbstaendeAuffrischen(dispatcher* d, const follower::FahrKarte& bloecke) {
  if (!d) return;
  for (auto& [train, route] : d->held) {
    if (!route) continue;
    for (size_t i = 0; i < route->hops.size(); ++i) {
      routeHop& hop = route->hops[i];
      const std::string& start = i == 0 ? route->from : route->hops[i - 1].Block;
      const wegAbstand a = wegAbstaende(bloecke, start, hop);
      std::vector<FollowerVia> neu = hop.Via;
      for (FollowerVia& v : neu) {
        // Zero remains when the connection is not found or is ambiguous, so a distance from an
        // earlier map cannot free a turnout too soon.
        v.HeckAbstandCm = 0;
        if (a.gefunden)
          if (auto it = a.cm.find(v.ID); it != a.cm.end()) v.HeckAbstandCm = it->second;
      }
      hop.Via = std::move(neu);
    }
  }
}

// --- The train body ---

bool koerperZurueck(const follower::FahrKarte& bloecke, const std::string& block, int64_t ende,
                    const std::set<std::string>& gesucht, int depth, double restCm,
                    const follower::WeichenLagen& lagen) {
  // The walk ends when the remaining body length is used up or the depth runs out; both shrink
  // with each connection followed.
  if (!(restCm > 0) || depth <= 0) return false;
  auto b = bloecke.find(block);
  if (b == bloecke.end() || ende < 0 || ende >= static_cast<int64_t>(b->second.Ends.size()))
    return false;
  for (const follower::FollowerHop& hop : b->second.Ends[static_cast<size_t>(ende)]) {
    if (!follower::hopLiegtSchon(hop, lagen)) continue;
    const std::optional<std::set<std::string>> erreicht =
        follower::zugkoerperWeichenErreicht(restCm, hop);
    // If no set of reached turnouts could be determined, each turnout of the connection counts as
    // reached.
    for (const FollowerVia& v : hop.Via) {
      const std::string key = turnoutKey(v);
      if ((!erreicht || erreicht->contains(key)) && gesucht.contains("w:" + key)) return true;
    }
    // The block is touched only if some body is left beyond the connection. With 100 cm left, a 20
    // cm connection and a 50 cm block, the next call gets 30 cm.
    if (restCm > hop.ConnCm && gesucht.contains("b:" + hop.Block)) return true;
    auto nb = bloecke.find(hop.Block);
    if (nb != bloecke.end() && nb->second.CmLen > 0 &&
        koerperZurueck(bloecke, hop.Block, 1 - hop.ToEnd, gesucht, depth - 1,
                       restCm - hop.ConnCm - nb->second.CmLen, lagen))
      return true;
  }
  return false;
}

bool koerperAufStrasse(const follower::FahrKarte& bloecke, const follower::followerTrainState& st,
                       const follower::WeichenLagen& lagen, const std::set<std::string>& gesucht,
                       int depth, double koerperCm) {
  auto b = bloecke.find(st.BlockID);
  // An unknown block or length cannot prove that the route was left, so the body counts as still
  // on it.
  if (b == bloecke.end() || !(b->second.CmLen > 0)) return true;
  // This is the part of the body that fits between the head and the rear end of its block; only
  // the rest is followed backwards.
  const double kopf = st.ForwardEnd != 0 ? st.PosCm : b->second.CmLen - st.PosCm;
  return koerperZurueck(bloecke, st.BlockID, 1 - st.ForwardEnd, gesucht, depth,
                        koerperCm - std::max(0.0, kopf), lagen);
}

bool zugHatStrasseVerlassen(const follower::FahrKarte& bloecke, double lenCm,
                            const follower::followerTrainState* st, const heldRoute* route,
                            const follower::WeichenLagen& lagen,
                            const follower::FollowerSafety& safety) {
  if (!st || !route || !(lenCm > 0) || st->ForwardEnd < 0) return false;
  if (route->hopIndex(st->BlockID) > route->releasedTo) return false;
  // The targets are the blocks and turnouts of the unreleased hops. The prefixes keep a block and
  // a turnout with the same id apart.
  std::set<std::string> gesucht;
  for (size_t i = static_cast<size_t>(std::max<int64_t>(0, route->releasedTo + 1));
       i < route->hops.size(); ++i) {
    gesucht.insert("b:" + route->hops[i].Block);
    for (const FollowerVia& v : route->hops[i].Via) gesucht.insert("w:" + turnoutKey(v));
  }
  return !koerperAufStrasse(bloecke, *st, lagen, gesucht, 16, lenCm + sicherheit(safety));
}

// --- Standstill and arrival ---

bool kopfImStandNachziehen(heldRoute* route, const follower::followerTrainState* st,
                           int64_t rampeMs, base::Time now) {
  if (!route || !st || route->headHop < 0) return false;
  const size_t naechster = static_cast<size_t>(route->headHop + 1);
  if (naechster >= route->hops.size() || route->hops[naechster].Block != st->BlockID) return false;
  if (st->StepTs.isZero() || st->AnchorTs.isZero()) return false;
  // The anchor may follow the step by the ramp time plus three seconds, so 5 s for a rampeMs of
  // 2000. An anchor before the step is refused.
  const base::Duration grenze = std::chrono::milliseconds(rampeMs) + std::chrono::seconds(3);
  if (st->AnchorTs < st->StepTs || st->AnchorTs.sub(st->StepTs) > grenze) return false;
  const int64_t alt = route->headHop;
  route->advanceHead(st->BlockID);
  if (route->headHop == alt || route->headHop < 0) return false;
  // The tail release asks for this entry time; without it the hop behind would fail the hold test.
  route->enteredAt[route->headHop] = now;
  return true;
}

std::vector<heckTeil> heckGehalten(const dispatcher& d, const std::string& train,
                                   const heldRoute& route,
                                   const std::function<std::string(const std::string&)>& blockName) {
  std::vector<heckTeil> out;
  std::set<std::string> gesehen;
  const auto dazu = [&](std::string key, std::string name) {
    if (gesehen.insert(key).second) out.push_back({std::move(key), std::move(name)});
  };
  for (int64_t i = std::max<int64_t>(0, route.releasedTo + 1);
       i <= route.headHop && gueltig(route, i); ++i) {
    const routeHop& hop = route.hops[static_cast<size_t>(i)];
    for (const FollowerVia& v : hop.Via) {
      const std::string key = turnoutKey(v);
      if (auto it = d.resTurnout.find(key); it != d.resTurnout.end() && it->second.owner == train)
        dazu("w:" + key, weichenName(v));
    }
    // The head hop's block is left out, since the train's head is in it and the tail does not have
    // to clear it yet.
    if (i < route.headHop)
      if (auto it = d.resBlock.find(hop.Block); it != d.resBlock.end() && it->second.owner == train)
        dazu("b:" + hop.Block, blockName ? blockName(hop.Block) : hop.Block);
  }
  return out;
}

bool heckStehtUeber(double lenCm, const follower::followerTrainState* st, const heldRoute* route,
                    const follower::FahrKarte& bloecke, const follower::FollowerSafety& safety) {
  if (!st || st->ForwardEnd < 0) return false;
  const double reicht = sicherheit(safety) + lenCm;
  auto b = bloecke.find(st->BlockID);
  const double cm = b == bloecke.end() ? 0 : b->second.CmLen;
  if (route && gueltig(*route, route->headHop) &&
      route->hops[static_cast<size_t>(route->headHop)].Block == st->BlockID) {
    const int64_t ein = route->hops[static_cast<size_t>(route->headHop)].ToEnd;
    if (!(cm > 0) || !(lenCm > 0) || (ein != 0 && ein != 1)) return false;
    // Measured from the end the route entered by, whichever way the train points now. With 120 cm
    // length and a 20 cm margin, a head 90 cm in is short of 140, so the tail still stands over
    // the entry.
    const double drin = ein == 0 ? st->PosCm : cm - st->PosCm;
    return drin < reicht && !gesetzt(route->einfahrtFrei, route->headHop);
  }
  if (!(cm > 0) || !(lenCm > 0) || st->ForwardEnd > 1) return false;
  // Away from the head hop no entry end is known from the route, so the end opposite ForwardEnd
  // takes its place.
  const double vomHeck = st->ForwardEnd == 1 ? st->PosCm : cm - st->PosCm;
  return vomHeck < reicht;
}

void eigenesHeckEintragen([[maybe_unused]] const dispatcher& d, const std::string& train,
                          const heldRoute* route, double lenCm,
                          const follower::followerTrainState* st, dispatchWorld& w) {
  assert(route == d.heldOf(train));
  if (!route || !st || !gueltig(*route, route->headHop)) return;
  const routeHop& kopf = route->hops[static_cast<size_t>(route->headHop)];
  // Only the head hop's turnouts are marked: most hops have none, and need no block lookup.
  if (kopf.Via.empty() || st->BlockID != kopf.Block) return;
  const follower::FollowerBlock* b = w.block(st->BlockID);
  if (!b || !(lenCm > 0) || !(b->CmLen > 0) || (kopf.ToEnd != 0 && kopf.ToEnd != 1)) return;
  const double drin = kopf.ToEnd == 1 ? b->CmLen - st->PosCm : st->PosCm;
  // Two positions touch the entry: driving on with a train longer than the stretch behind its
  // head, or pointing back at the entry with the head within 0.5 cm of it.
  const bool aufEinfahrt = (st->ForwardEnd == 1 - kopf.ToEnd && lenCm > drin) ||
                           (st->ForwardEnd == kopf.ToEnd && drin <= 0.5);
  if (!aufEinfahrt) return;
  for (const FollowerVia& v : kopf.Via) {
    const std::string key = turnoutKey(v);
    auto k = w.turnoutKoerper.find(key);
    // An occupancy or body already entered is kept, so another train's mark is not overwritten,
    // and eigenesHeck gains only turnouts marked by this loop.
    if (gesetzt(w.turnoutOccupied, key) || (k != w.turnoutKoerper.end() && !k->second.empty()))
      continue;
    w.turnoutOccupied[key] = true;
    w.turnoutKoerper[key] = train;
    w.eigenesHeck[key] = weichenName(v);
  }
}

void markenPruefen([[maybe_unused]] const heldRoute& r) {
#ifndef NDEBUG
  const int64_t letzter = static_cast<int64_t>(r.hops.size()) - 1;
  // Both marks at -1 is the one state in which releasedTo may equal headHop; otherwise the
  // released part has to end behind the head.
  const bool imStart = r.releasedTo == -1 && r.headHop == -1;
  assert(r.releasedTo >= -1);
  assert(imStart || r.releasedTo < r.headHop);
  assert(r.confirmedTo <= r.bookedTo);
  assert(r.bookedTo <= letzter);
  assert(r.vorlauf >= 0 && r.vorlauf <= letzter + 1);
#endif
}

}  // namespace talvor::fahrstrasse
