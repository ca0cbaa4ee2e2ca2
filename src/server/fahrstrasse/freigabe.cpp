// The operator's release works in two stages: the first click gives back the way ahead and
// keeps what lies under the train (its tail may still stand on turnouts; that part goes by
// itself as the tail leaves it), a second click while the train stands, at least 3 s later,
// gives back everything.
#include "server/fahrstrasse/freigabe.h"

#include "fahrstrasse/heck.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "base/format.h"
#include "follower/halten.h"
#include "kennlinie/vertrauen.h"
#include "server/fahrstrasse/geaendert.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"
#include "server/server.h"

namespace talvor::server {

using follower::heldRoute;
using follower::routeHop;

namespace {

// Measured from the first click's time in zurueckgenommenAm; a click exactly 3 s later already
// counts.
constexpr base::Duration kZweiterKlickAb = std::chrono::seconds(3);

// The hop after the last released one: releasedTo 2 gives 3, and -1 (none released) gives 0. The
// result may equal the hop count when everything is released.
int64_t ersterOffener(const heldRoute& r) { return std::max<int64_t>(0, r.releasedTo + 1); }

// Needs a set zurueckgenommenAm, as the waiting time is measured from it. Each refusal logs its
// own reason, and the caller then goes on with the first stage.
bool zweiterKlickZaehlt(Server& s, const std::string& train, const heldRoute& r,
                        const follower::followerLauf* lauf) {
  if (stehtFuerFreigabe(s, train, lauf)) {
    const double sek =
        std::chrono::duration<double>(s.clock().now().sub(r.zurueckgenommenAm)).count();
    if (s.clock().now().sub(r.zurueckgenommenAm) >= kZweiterKlickAb) return true;
    s.logf(
        "Fahren V2: %s — weitere Freigabe schon %.1f s nach der ersten: nur der Weg voraus ist "
        "frei, die Weichen unter dem Zug bleiben gebucht.",
        train, sek);
    return false;
  }
  s.logf(
      "Fahren V2: %s — weitere Freigabe, aber der Zug rollt noch: nur der Weg voraus ist frei, "
      "die Weichen unter dem Zug bleiben gebucht.",
      train);
  return false;
}

// The logbook's sentence, and the log's (the same when empty) after the train's ID.
void melden(Server& s, const std::string& train, const std::string& buch, const std::string& log,
            int schwere) {
  s.logf("Fahren V2: %s — %s", train, log.empty() ? buch : log);
  s.logbuch().logbuchAppendServer("fahr", s.follower().trainNameOf(train), buch, schwere);
}

}  // namespace

// Gives as many hops as it gets, in the same order, but with only Block and Via filled and without
// what `behalten` also uses. A route can pass a block or turnout twice, and releasing the later
// pass must not take it from the kept one. Example: A over w1 and B over w2, keeping B over w1,
// leave A without turnouts and an empty block over w2.
std::vector<routeHop> ohneBehaltene(const std::vector<routeHop>& hops,
                                    const std::vector<routeHop>& behalten) {
  std::set<std::string> bloecke;
  std::set<std::string> weichen;
  for (const routeHop& h : behalten) {
    bloecke.insert(h.Block);
    for (const follower::FollowerVia& v : h.Via) weichen.insert(follower::turnoutKey(v));
  }
  std::vector<routeHop> out;
  out.reserve(hops.size());
  for (const routeHop& h : hops) {
    routeHop& o = out.emplace_back();
    if (!bloecke.contains(h.Block)) o.Block = h.Block;
    for (const follower::FollowerVia& v : h.Via)
      if (!weichen.contains(follower::turnoutKey(v))) o.Via.push_back(v);
  }
  return out;
}

// Drops the whole held record; `behalten` only spares its blocks and turnouts from the release.
// False when the train holds no route.
bool releaseHeldAusser(fahrstrasse::dispatcher& d, const std::string& train,
                       const std::vector<routeHop>& behalten, base::Time now) {
  auto it = d.held.find(train);
  if (it == d.held.end() || !it->second) return false;
  // This and the release read the record, so both come before the erase that ends it.
  d.merkeBefahren(train, it->second.get(), now);
  d.releaseFahrstrasse(train, behalten.empty() ? it->second->hops
                                               : ohneBehaltene(it->second->hops, behalten));
  d.held.erase(it);
  return true;
}

bool releaseHeld(fahrstrasse::dispatcher& d, const std::string& train, base::Time now) {
  return releaseHeldAusser(d, train, {}, now);
}

// Index of the last hop counted as under the train, -1 when there is none. Example: headHop 1 and
// vorlauf 0 start at 1; if hop 2 is the train's block the result is 2, and with CarryCm above 0 it
// is 3, provided hop 3 exists.
int64_t unterDemZugBis(const heldRoute* r, const follower::followerTrainState* st) {
  if (!r || r->hops.empty()) return -1;
  const int64_t letzter = static_cast<int64_t>(r->hops.size()) - 1;
  int64_t u = std::min(letzter, std::max(r->headHop, r->vorlauf - 1));
  if (!st) return u;
  // The train's position can be one hop ahead of headHop. Only the next hop is compared, so a
  // later pass through the same block is not mistaken for the position.
  if (u + 1 <= letzter && r->hops[static_cast<size_t>(u + 1)].Block == st->BlockID) ++u;
  if (u >= 0 && r->hops[static_cast<size_t>(u)].Block == st->BlockID && st->CarryCm > 0 &&
      u + 1 <= letzter)
    return u + 1;
  return u;
}

// Keeps the first n hops and lowers every mark that points past them; with n = 3, bookedTo 5
// becomes 2 and releasedTo 0 stays. It releases nothing itself, so the caller must give back the
// cut hops.
void hintenKuerzen(heldRoute* r, int64_t n) {
  if (!r || n < 0 || n >= static_cast<int64_t>(r->hops.size())) return;
  r->hops.resize(static_cast<size_t>(n));
  const int64_t bis = n - 1;
  for (int64_t* m : {&r->bookedTo, &r->confirmedTo, &r->headHop, &r->releasedTo})
    *m = std::min(*m, bis);
  if (r->fremd) r->fremd->bis = std::min(r->fremd->bis, bis);
  // Entries are keyed by hop index; a hop appended later would otherwise find the old entry under
  // its number.
  std::erase_if(r->enteredAt, [bis](const auto& e) { return e.first > bis; });
  std::erase_if(r->einfahrtFrei, [bis](const auto& e) { return e.first > bis; });
}

// Cuts the route to its first n hops and marks it as arrived. With n at 0 or below, the whole
// route is released instead.
void heldKuerzenAuf(fahrstrasse::dispatcher& d, const std::string& train, int64_t n,
                    base::Time now) {
  auto it = d.held.find(train);
  if (it == d.held.end() || !it->second || n <= 0) {
    releaseHeld(d, train, now);
    return;
  }
  heldRoute& r = *it->second;
  const auto anzahl = static_cast<int64_t>(r.hops.size());
  if (n < anzahl) {
    // Only hops not yet released protect their blocks and turnouts. With 7 hops, releasedTo 1 and
    // n 4, hops 4 to 6 go and hops 2 and 3 protect theirs. The minimum keeps the range valid when
    // releasedTo lies beyond the cut.
    const int64_t k = std::min(ersterOffener(r), n);
    const std::vector<routeHop> weg(r.hops.begin() + n, r.hops.end());
    const std::vector<routeHop> bleibt(r.hops.begin() + k, r.hops.begin() + n);
    d.releaseFahrstrasse(train, ohneBehaltene(weg, bleibt));
    r.saegeHalt = 0;
    r.bahnsteigHalt = 0;
    r.buehneHalt = 0;
  }
  hintenKuerzen(&r, n);
  // buchungZuruecknehmen returns early on this mark, so a repeated click does not cut again.
  r.angekommen = true;
  r.waitWhy.clear();
  r.waitGrund = {};
  r.waitSince = {};
  fahrstrasse::markenPruefen(r);
}

// Returns whether the train held a route and how many hops stay booked: with releasedTo 0 and hop
// 2 the last under the train, hops 1 and 2 stay, so 2.
std::pair<bool, int64_t> buchungZuruecknehmen(fahrstrasse::dispatcher& d, const std::string& train,
                                              const follower::followerTrainState* st,
                                              base::Time now) {
  auto it = d.held.find(train);
  if (it == d.held.end() || !it->second) return {false, 0};
  heldRoute& r = *it->second;
  if (r.angekommen)
    return {true, static_cast<int64_t>(r.hops.size()) - ersterOffener(r)};
  const int64_t u = unterDemZugBis(&r, st);
  if (u < 0) return {releaseHeld(d, train, now), 0};
  // Read before the cut, which may lower releasedTo.
  const int64_t alt = std::max<int64_t>(r.releasedTo, -1);
  heldKuerzenAuf(d, train, u + 1, now);
  return {true, u - alt};
}

// Standing means no drive order, EffStep below 0.5 and the lead loco at step 0 or less. A loco
// without a recorded state counts as standing, while a missing `lauf` does not.
bool stehtFuerFreigabe(Server& s, const std::string& train, const follower::followerLauf* lauf) {
  if (!lauf) return false;
  if (lauf->orders.contains(train)) return false;
  if (auto st = lauf->trainSt.find(train); st != lauf->trainSt.end() && st->second.EffStep >= 0.5)
    return false;
  int64_t adresse = 0;
  {
    base::ReadOnlyLock lock(s.mu);
    for (const project::Train& t : s.project.Trains)
      if (t.ID == train) {
        if (const project::Loco* l = kennlinie::leitLok(s.project, t)) adresse = l->Address;
        break;
      }
  }
  const auto lok = lauf->locoSt.find(adresse);
  return lok == lauf->locoSt.end() || lok->second.Step <= 0;
}

bool zugImProjekt(Server& s, const std::string& train) {
  base::ReadOnlyLock lock(s.mu);
  return std::any_of(s.project.Trains.begin(), s.project.Trains.end(),
                     [&](const project::Train& t) { return t.ID == train; });
}

// Without `bediener` it neither counts as a second click nor records a first one. Returns whether
// a route was held.
bool buchungFreigebenVoraus(Server& s, fahrstrasse::dispatcher& d, const std::string& train,
                            const follower::followerLauf* lauf, bool bediener) {
  const base::Time now = s.clock().now();
  const follower::followerTrainState* st = nullptr;
  if (lauf)
    if (auto it = lauf->trainSt.find(train); it != lauf->trainSt.end()) st = &it->second;
  // 1. Nothing to keep for a train that is not followed or no longer exists.
  if (!st || !zugImProjekt(s, train)) return releaseHeld(d, train, now);
  auto held = d.held.find(train);
  heldRoute* r = held == d.held.end() ? nullptr : held->second.get();
  // 2. The second click.
  if (bediener && r && !r->zurueckgenommenAm.isZero() && zweiterKlickZaehlt(s, train, *r, lauf)) {
    // Collected before the release, which destroys the record `r` points to.
    std::string namen;
    for (size_t i = static_cast<size_t>(ersterOffener(*r)); i < r->hops.size(); ++i)
      namen += (namen.empty() ? "" : ", ") + blockLabel(s, r->hops[i].Block);
    releaseHeld(d, train, now);
    melden(s, train,
           base::sprintf("Fahrstraße auf Wunsch des Bedieners ganz freigegeben (der Zug stand "
                         "noch auf %s).",
                         namen),
           "", 2);
    return true;
  }
  // 3. The way ahead goes; what lies under the train stays.
  const auto [ja, n] = buchungZuruecknehmen(d, train, st, now);
  // Looked up again because the step above may have erased the entry.
  held = d.held.find(train);
  // Only the first click sets the time, so impatient clicking does not restart the wait: after
  // clicks at 0, 2 and 4 s, the third is measured as 4 s.
  if (bediener && held != d.held.end() && held->second && held->second->zurueckgenommenAm.isZero())
    held->second->zurueckgenommenAm = now;
  // Nothing is reported when no hop stays, such as after a complete release.
  if (n > 0)
    melden(s, train,
           base::sprintf("Fahrstraße freigegeben — was unter dem Zug liegt (%d Abschnitt(e) mit "
                         "ihren Weichen), bleibt gebucht, bis er es verlassen hat.",
                         n),
           base::sprintf("Fahrstraße voraus freigegeben; %d Hop(s) unter dem Zug bleiben "
                         "gebucht, bis das Heck sie verlassen hat.",
                         n),
           1);
  return ja;
}

}  // namespace talvor::server
