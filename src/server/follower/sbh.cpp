// The shadow-station rotation: each working shadow station keeps its wanted number of free
// storage tracks by sending out one stored automatic train with a reachable target at a time,
// at most one per departure gap, and says once per ten minutes why it stands.
//
// Engine task only; the central lock only while the stations, the trains and the working set
// are read.
#include "server/follower/sbh.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "automatik/platz.h"
#include "automatik/zielsuche.h"
#include "base/format.h"
#include "fahrstrasse/ketten.h"
#include "fahrstrasse/route.h"
#include "follower/auskunft.h"
#include "project/zug.h"
#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/automatik/ziel.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/modus.h"
#include "server/fahrstrasse/welt.h"
#include "server/follower/follower.h"
#include "server/follower/sbh_platz.h"
#include "server/logbuch/logbuch.h"

namespace talvor::server {

namespace {

using namespace std::chrono_literals;

// Longest time a woken train is noted as leaving. After that its track goes back to the normal
// count, so a train that fails to get away does not keep a track looking free.
constexpr base::Duration kSbhAusfahrtHoechstens = 90s;
constexpr base::Duration kSbhMeldungWieder = 600s;
// Wait after a search that found no train to send, in place of the station's full departure gap.
constexpr base::Duration kSbhNeuVersuch = 5s;
// Ranks behind every position in the project's list: a category missing from the list comes after
// the listed ones, and a train without a category comes last.
constexpr int64_t kRangFremd = 1073741823;
constexpr int64_t kRangOhne = 1073741824;

// The cast cuts off whatever is finer than base::Duration can hold; it does not round.
base::Duration sekunden(double s) {
  return std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(s));
}

// One active station of this tick and its departure candidates; its tracks and their
// pictures are kept by station id for room making.
struct sbhStation {
  // Points into the station map, so it is valid only as long as the tick holds that map.
  const automatik::followerStation* station = nullptr;
  std::vector<sbhKand> kandidaten;
};

// A storage track belongs to the station and is not one of its through tracks.
bool abgestellt(const automatik::followerStation& st, const std::string& block) {
  return st.Blocks.contains(block) && !st.Through.contains(block);
}

}  // namespace

// Limits the wish to what the station can give: at least 1, and otherwise at most all tracks but
// one. A wish of 3 with 5 tracks stays 3, a wish of 5 with 3 tracks becomes 2, and a single track
// gives 1 because the lower limit wins over 1 - 1 = 0.
int64_t sbhSoll(int64_t sbhFrei, int64_t gleise) {
  return std::max<int64_t>(1, std::min(sbhFrei, gleise - 1));
}

// Counts the tracks that are not free for the rotation. Take a sleeping train on the first track,
// an awake train with a drive order on the second, and a third that is empty but reserved: "steht"
// counts 1, any other SbhAbfahrt counts 3. A train noted as leaving this station is not counted in
// either case.
int64_t sbhBelegt(const automatik::followerStation& st, const std::vector<std::string>& gleise,
                  const std::map<std::string, sbhGleisBild>& bilder,
                  const std::map<std::string, std::string>& ausfahrt,
                  const std::map<std::string, follower::goOrder>& orders,
                  const std::function<bool(const std::string&)>& reserviert) {
  const bool steht = st.SbhAbfahrt == "steht";
  int64_t belegt = 0;
  for (const std::string& g : gleise) {
    auto b = bilder.find(g);
    if (b == bilder.end()) {
      // An empty track reserved for an arrival counts as taken, except under "steht". Without a
      // reserviert function no track is taken as reserved.
      if (!steht && reserviert && reserviert(g)) ++belegt;
      continue;
    }
    // The note must name this very station; a train noted as leaving another one still occupies
    // its track here.
    if (auto a = ausfahrt.find(b->second.zug); a != ausfahrt.end() && a->second == st.ID) continue;
    // Under "steht" a track is released as soon as its awake train has a drive order. Otherwise it
    // stays taken until the train is gone or noted as leaving.
    if (b->second.schlaeft || !orders.contains(b->second.zug) || !steht) ++belegt;
  }
  return belegt;
}

// Picks the next train by the station's order and returns it with the reason for the log. Trains
// that already have a drive order are passed over; if none remain, the result has no train and an
// empty reason.
std::pair<std::optional<sbhKand>, std::string> sbhNaechster(
    const automatik::followerStation& st, const std::vector<sbhKand>& kandidaten,
    const std::map<std::string, follower::goOrder>& orders,
    const std::map<std::string, int64_t>& gattRang, base::Rand& zufall) {
  std::vector<const sbhKand*> frei;
  for (const sbhKand& k : kandidaten)
    if (!orders.contains(k.id)) frei.push_back(&k);
  // Must come before the choice below: the random index and both front() calls need at least one
  // element.
  if (frei.empty()) return {std::nullopt, ""};
  if (st.SbhOrder == "zufall")
    return {*frei[static_cast<size_t>(zufall.uniform(frei.size()))], "zufällig gewählt"};
  if (st.SbhOrder == "gattung") {
    // A lower rank leaves first. With two listed categories the ranks are 0 and 1, followed by
    // unlisted ones and then trains without a category.
    auto rang = [&](const sbhKand& k) {
      if (k.gattung.empty()) return kRangOhne;
      auto it = gattRang.find(k.gattung);
      return it == gattRang.end() ? kRangFremd : it->second;
    };
    const sbhKand* best = frei.front();
    for (const sbhKand* k : frei) {
      const int64_t a = rang(*k), b = rang(*best);
      // Within one rank the smaller parkedAt wins, which is the longer wait. On a full tie the
      // earlier candidate stays.
      if (a < b || (a == b && k->parkedAt < best->parkedAt)) best = k;
    }
    return {*best, "Gattung „" +
                       (best->gattung.empty() ? std::string("ohne Gattung") : best->gattung) +
                       "“ zuerst"};
  }
  // Any other SbhOrder value ends up here, so the longest wait is also the default.
  const sbhKand* best = frei.front();
  for (const sbhKand* k : frei)
    if (k->parkedAt < best->parkedAt) best = k;
  return {*best, "wartete am längsten"};
}

// Asks sbhNaechster again and again until a train has a target. If A has none and B has one, B is
// returned and versucht holds A. An empty result with names in versucht means trains without a
// target; with versucht empty there was no train to ask, and sbhTick words its message by that
// difference.
sbhWahl sbhErsterMitZiel(const automatik::followerStation& st, std::vector<sbhKand> kandidaten,
                         const std::map<std::string, follower::goOrder>& orders,
                         const std::map<std::string, int64_t>& gattRang, base::Rand& zufall,
                         const std::function<bool(const std::string&)>& hatZiel) {
  sbhWahl w;
  for (;;) {
    auto [k, grund] = sbhNaechster(st, kandidaten, orders, gattRang, zufall);
    if (!k) return w;
    if (hatZiel(k->id)) {
      w.kandidat = k;
      w.grund = grund;
      return w;
    }
    w.versucht.push_back(k->name);
    // Removing the refused train is what ends the loop: each round shortens the list by at least
    // one. kandidaten is taken by value, so the caller's list stays whole.
    std::erase_if(kandidaten, [&](const sbhKand& x) { return x.id == k->id; });
  }
}

// Tells whether a target search from the train's position finds anything. Without a dispatcher or
// a known block it answers true, so missing knowledge does not hold a train back.
bool sbhHatZiel(Server& s, const std::string& train, follower::followerLauf& lauf,
                const follower::BlockBelegung& bloecke, const follower::MelderBelegung& melder) {
  if (!s.dispatcher) return true;
  auto st = lauf.trainSt.find(train);
  if (st == lauf.trainSt.end() || st->second.BlockID.empty()) return true;
  const fahrstrasse::weltErgebnis w =
      followerWorldFor(s, train, lauf.topo, lauf.trainSt, bloecke, melder, nullptr, {});
  // A known block is not enough: a train the world cannot place has no start for a search.
  if (!w.placed) return false;
  const automatik::zielKontext k =
      s.automatik().zielwahl().kontext(w.welt, w.req, s.bahnhoefe().stationsByBlock(), nullptr);
  const int64_t ende = st->second.ForwardEnd;
  if (ende >= 0 &&
      !automatik::zielSuche(train, st->second.BlockID, ende, "", lauf.topo, k).kandidaten.empty())
    return true;
  // Leaving over the other end is considered only when req.cab is set. 1 - ende swaps 0 and 1;
  // with an unknown forward end the first search was skipped and this one starts at end 0.
  if (!w.req.cab) return false;
  return !automatik::zielSuche(train, st->second.BlockID, ende >= 0 ? 1 - ende : 0, "", lauf.topo,
                               k)
              .kandidaten.empty();
}

// Turns a stored train into a departing one. It starts the station's departure gap, notes the
// train as leaving and makes its automatic mode due at once. Dropping the last message lets the
// next standstill be reported without waiting.
void sbhWecken(Server& s, const std::string& station, const std::string& train,
               std::map<std::string, follower::autoState>& autoSt, follower::sbhGedaechtnis& g,
               base::Time now) {
  g.gemeldet.erase(station);
  g.gemeldetAm.erase(station);
  g.letzteAbfahrt[station] = now;
  // This note and its start time belong together: the tick drops a note that has no time.
  g.ausfahrt[train] = station;
  g.ausfahrtSeit[train] = now;
  // Creates the automatic state if the train has none yet.
  follower::autoState& a = autoSt[train];
  Fahrmodi& modi = s.fahrmodi();
  // If the neighbour function is set, it decides on the departure from the present flag; otherwise
  // the train counts as departed.
  a.Departed =
      modi.nachbarn.abfahrtMitTraktion ? modi.nachbarn.abfahrtMitTraktion(train, a.Departed) : true;
  a.On = true;
  a.HomeRun = false;
  a.NextAt = now;
  a.WaitWhy.clear();
  a.Pfeil.reset();
  a.TourDone = 0;
  s.bahnhoefe().wakeTrain(train);
  modi.followerBroadcastAutoMode(train, a.Mode, a.On, a.Departed, "", {});
}

// Checks whether the train fits at its target and reports a refusal. With platzPruefen off every
// block passes, and a non-empty ignorieren marks a search that is only tried out.
bool platzPasst(Server& s, bool platzPruefen, const std::string& ignorieren,
                const std::string& train, const std::string& block,
                const std::vector<follower::routeHop>& route, const fahrstrasse::routeRequest& req,
                const follower::FahrKarte& karte) {
  if (!platzPruefen) return true;
  // st points into this map, so the shared pointer has to stay alive until the end of the
  // function.
  const std::shared_ptr<const automatik::stationMap> stationen = s.bahnhoefe().stationsByBlock();
  const automatik::followerStation* st = stationAmBlock(*stationen, block);
  if (automatik::zielbahnhofPlatz(karte, st, *stationen, block, route, req)) return true;
  // A hypothetical search (a train taken off the picture) reports nothing.
  if (ignorieren.empty() && !route.empty())
    if (auto b = karte.find(block); b != karte.end()) {
      // The room is measured again for the report, with the block as it applies to this category
      // and at the end where the route's last hop arrives.
      const follower::FollowerBlock sicht = follower::blkFuer(b->second, req.gattung);
      const double platz = automatik::haltPlatzCm(karte, &sicht, route.back().ToEnd,
                                                  fahrstrasse::sameStationWith(stationen));
      s.automatik().platzAbgelehnt(train, block, platz, req.lenCm);
    }
  return false;
}

// Returns the first usable candidate in block id order that has a route and enough room, together
// with its hop count. It is not the nearest one: with b3 at 6 hops and b7 at 2, b3 is returned. A
// caller that wants the shortest way must compare the hops itself.
std::optional<sbhPlatz> freierPlatz(Server& s, const std::string& train,
                                    std::vector<std::string> kandidaten,
                                    const follower::FahrKarte& karte,
                                    const follower::ZugStaende& trainSt,
                                    const follower::BlockBelegung& bloecke,
                                    const follower::MelderBelegung& melder, bool nurVorwaerts,
                                    bool platzPruefen, const std::string& ignorieren) {
  // 1.
  const fahrstrasse::dispatcher* d = s.dispatcher.get();
  if (d == nullptr || kandidaten.empty()) return std::nullopt;
  // 2.
  fahrstrasse::weltErgebnis w =
      followerWorldFor(s, train, karte, trainSt, bloecke, melder, nullptr, {});
  // With neither a forward end nor req.cab there is no direction in which the search could start.
  if (!w.placed || (w.req.forwardEnd < 0 && !w.req.cab)) return std::nullopt;
  // Takes the train out of this search's world only. A block still marked in bloecke stays
  // unusable, even if the ignored train is the one standing there.
  if (!ignorieren.empty()) w.welt.trainBlock.erase(ignorieren);
  w.req.noReverseStart = nurVorwaerts;
  // 3.
  const auto brauchbar = [&](const std::string& block) {
    // A target must be known, unlocked and have a sensor, and it must be free in three ways: not
    // reported occupied, not held by another train, and not the position of another train. The
    // last test catches a train whose block reports nothing.
    auto b = karte.find(block);
    if (b == karte.end() || b->second.Locked || !follower::blockHatMelder(b->second)) return false;
    if (auto o = bloecke.find(block); o != bloecke.end() && o->second) return false;
    if (d->blockForeign(block, train)) return false;
    for (const auto& [zug, steht] : w.welt.trainBlock)
      if (zug != train && steht == block) return false;
    return true;
  };
  std::erase_if(kandidaten, [&](const std::string& b) { return !brauchbar(b); });
  // 4.
  std::sort(kandidaten.begin(), kandidaten.end());
  kandidaten.erase(std::unique(kandidaten.begin(), kandidaten.end()), kandidaten.end());
  for (const std::string& block : kandidaten) {
    // World and request are built once; from one candidate to the next only the target changes.
    w.req.to = block;
    const std::vector<follower::routeHop> route = fahrstrasse::findRoute(*d, karte, w.welt, w.req);
    if (!route.empty() &&
        platzPasst(s, platzPruefen, ignorieren, train, block, route, w.req, karte))
      return sbhPlatz{block, static_cast<int64_t>(route.size())};
  }
  // 5.
  return std::nullopt;
}

// Finds a free storage track for the train in the given station, with the room check on and no
// train ignored. The result follows freierPlatz, so it is the first fitting track by id.
std::optional<sbhPlatz> sbhReturnTarget(Server& s, const std::string& train,
                                        const std::string& station,
                                        const follower::FahrKarte& karte,
                                        const follower::ZugStaende& trainSt,
                                        const follower::BlockBelegung& bloecke,
                                        const follower::MelderBelegung& melder, bool nurVorwaerts) {
  if (station.empty() || !s.dispatcher) return std::nullopt;
  const std::shared_ptr<const automatik::stationMap> stationen = s.bahnhoefe().stationsByBlock();
  std::vector<std::string> gleise;
  for (const auto& [block, st] : *stationen) {
    if (!st || st->ID != station || !abgestellt(*st, block)) continue;
    auto b = karte.find(block);
    // Tracks marked MustChain or Einspur are not offered as a return target, although the rotation
    // still counts them among the station's tracks.
    if (b != karte.end() && !b->second.MustChain && !b->second.Einspur) gleise.push_back(block);
  }
  return freierPlatz(s, train, std::move(gleise), karte, trainSt, bloecke, melder, nurVorwaerts,
                     true, "");
}

// Chooses where a train goes to rest and returns the block with a phrase for the message. A home
// track settles the matter: if the train is already there or cannot get there, the result is
// nullopt and no shadow station is tried.
std::optional<std::pair<std::string, std::string>> sbhDepotFor(
    Server& s, const std::string& train, const follower::FahrKarte& karte,
    const follower::ZugStaende& trainSt, const follower::BlockBelegung& bloecke,
    const follower::MelderBelegung& melder, bool nurVorwaerts) {
  // 1.
  const autoBetriebNachbarn& n = s.automatik().betrieb().nachbarn;
  if (const std::string heim = n.trainHomeBlock ? n.trainHomeBlock(train) : ""; !heim.empty()) {
    if (auto st = trainSt.find(train); st != trainSt.end() && st->second.BlockID == heim)
      return std::nullopt;
    // The home track is taken without the room check, since platzPruefen is false here.
    if (freierPlatz(s, train, {heim}, karte, trainSt, bloecke, melder, nurVorwaerts, false, ""))
      return std::pair<std::string, std::string>{heim, "aufs Heimatgleis"};
    return std::nullopt;
  }
  // 2. Stations in id order; a later one only with strictly fewer hops.
  const std::shared_ptr<const automatik::stationMap> stationen = s.bahnhoefe().stationsByBlock();
  std::map<std::string, const automatik::followerStation*> schatten;
  // The map has one entry per block, so a station turns up several times and emplace keeps the
  // first. A station in "durchfahrt" takes no trains here, while sbhStationArbeitetLocked still
  // lets it send trains out.
  for (const auto& [block, st] : *stationen)
    if (st && st->Schatten && st->SbhOn && st->Mode != "durchfahrt" && st->Mode != "stop" &&
        st->Mode != "sperren")
      schatten.emplace(st->ID, st.get());
  std::optional<std::pair<std::string, std::string>> best;
  int64_t bestHops = 0;
  for (const auto& [id, st] : schatten) {
    const std::optional<sbhPlatz> p =
        sbhReturnTarget(s, train, id, karte, trainSt, bloecke, melder, nurVorwaerts);
    // Stations with 4, 4 and 3 hops in id order give the first and then the third; the second is
    // no improvement.
    if (!p || (best && p->hops >= bestHops)) continue;
    best = std::pair<std::string, std::string>{p->block, "in " + st->Name};
    bestHops = p->hops;
  }
  return best;
}

namespace {

// Needs the central lock already held, which is asserted because the thread analysis is switched
// off here.
bool sbhStationArbeitetLocked(Server& s, const automatik::followerStation* st)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s.mu.assertHeld();
  return st && st->Schatten && st->SbhOn && st->Mode != "stop" && st->Mode != "sperren" &&
         s.automatik().betrieb().sbhArbeitetLocked(st->ID);
}

}  // namespace

// Answers whether the rotation has anything to do, with the same two pauses as sbhTick: a home run
// of any train, or an active halt for all. A change to the pauses in one place belongs in the
// other too.
bool sbhAmWerk(Server& s, const follower::followerLauf& lauf) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  for (const auto& [id, a] : lauf.autoSt)
    if (a.HomeRun) return false;
  base::ReadOnlyLock lock(s.mu);
  if (s.follower().nachbarn.allHaltModeLocked && !s.follower().nachbarn.allHaltModeLocked().empty())
    return false;
  for (const auto& [block, st] : *s.bahnhoefe().stationsByBlockLocked())
    if (sbhStationArbeitetLocked(s, st.get())) return true;
  return false;
}

void sbhTick(Server& s, follower::followerLauf& lauf, const follower::BlockBelegung& bloecke,
             const follower::MelderBelegung& melder,
             base::Time now) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  // 1.
  for (const auto& [id, a] : lauf.autoSt)
    if (a.HomeRun) return;
  // The memory that lasts from tick to tick; the containers below are built anew each time.
  follower::sbhGedaechtnis& g = lauf.sbh;
  std::vector<sbhStation> aktiv;
  std::map<std::string, std::vector<std::string>> gleise;
  std::map<std::string, std::map<std::string, sbhGleisBild>> bilder;
  std::map<std::string, std::string> zugBahnhof;
  std::map<std::string, int64_t> gattRang;
  std::vector<sbhHinten> hinten;
  // Holds the station map beyond the lock. aktiv keeps raw pointers into it, so it must outlive
  // the whole station loop.
  std::shared_ptr<const automatik::stationMap> tafel;
  {
    // 2.
    base::MutexLock lock(s.mu);
    if (s.follower().nachbarn.allHaltModeLocked &&
        !s.follower().nachbarn.allHaltModeLocked().empty())
      return;
    // 3.
    tafel = s.bahnhoefe().stationsByBlockLocked();
    std::map<std::string, size_t> index;
    for (const auto& [block, st] : *tafel) {
      // A station appears once per block; the index lets its first block register it and skips the
      // others.
      if (!sbhStationArbeitetLocked(s, st.get()) || index.contains(st->ID)) continue;
      index[st->ID] = aktiv.size();
      aktiv.push_back({st.get(), {}});
      // 5.
      std::vector<std::string>& gl = gleise[st->ID];
      // Through tracks, locked tracks and blocks missing from the topology are neither free nor
      // part of the total, so locking a track can also lower the station's target.
      for (const std::string& b : st->Blocks) {
        if (st->Through.contains(b)) continue;
        auto t = lauf.topo.find(b);
        if (t != lauf.topo.end() && !t->second.Locked) gl.push_back(b);
      }
      std::sort(gl.begin(), gl.end());
    }
    if (aktiv.empty()) return;
    // 4.
    for (size_t i = 0; i < s.project.Gattungen.size(); ++i)
      gattRang[s.project.Gattungen[i].Key] = static_cast<int64_t>(i);
    // 6.
    for (const project::Train& t : s.project.Trains) {
      if (!t.Placement || t.Placement->BlockID.empty()) continue;
      // The stored placement is the fallback. A live position replaces block and end together, so
      // an end is not combined with the block of another position.
      std::string block = t.Placement->BlockID;
      int64_t ende = t.Placement->ForwardEnd.value_or(-1);
      if (auto st = lauf.trainSt.find(t.ID);
          st != lauf.trainSt.end() && !st->second.BlockID.empty()) {
        block = st->second.BlockID;
        ende = st->second.ForwardEnd;
      }
      auto at = tafel->find(block);
      if (at == tafel->end() || !at->second) continue;
      auto i = index.find(at->second->ID);
      // Trains on through tracks or outside the working stations are left out, so zugBahnhof holds
      // trains on storage tracks alone. Step 8 relies on this to see that a train has left.
      if (i == index.end() || !abgestellt(*at->second, block)) continue;
      sbhStation& a = aktiv[i->second];
      const bool schlaeft = t.Placement->ParkedAt != 0;
      zugBahnhof[t.ID] = a.station->ID;
      // Entered before the checks for candidates, because a train without a loco or automatic mode
      // takes up its track just the same.
      bilder[a.station->ID][block] = sbhGleisBild{t.ID, schlaeft};
      auto as = lauf.autoSt.find(t.ID);
      const bool automatisch = as != lauf.autoSt.end() && as->second.Mode == "auto";
      // A train with another member ahead of it is no candidate for departure. If it has a loco,
      // automatic mode and no drive order, it is collected for moving up instead.
      if (!AutoBetrieb::sbhVornGlied(lauf.topo, *tafel, block, ende).empty()) {
        if (!t.Locos.empty() && automatisch && !lauf.orders.contains(t.ID))
          hinten.push_back({t.ID, t.Name, block, schlaeft});
        continue;
      }
      auto tb = lauf.topo.find(block);
      if (schlaeft && !t.Locos.empty() && tb != lauf.topo.end() && !tb->second.Locked &&
          automatisch)
        a.kandidaten.push_back({t.ID, t.Name, t.Gattung, t.Placement->ParkedAt});
    }
  }
  // 7.
  if (!hinten.empty()) s.automatik().betrieb().sbhNachrueckerAnstossen(hinten, lauf.autoSt, now);
  // 8.
  for (auto it = g.ausfahrt.begin(); it != g.ausfahrt.end();) {
    auto zb = zugBahnhof.find(it->first);
    // A note ends when the train has left its storage track, sleeps again, has no start time or
    // has been leaving for more than 90 seconds. This happens before the counting, so an expired
    // note no longer makes a track look free.
    bool weg = zb == zugBahnhof.end() || zb->second != it->second;
    if (!weg)
      if (auto bs = bilder.find(it->second); bs != bilder.end())
        for (const auto& [b, bild] : bs->second)
          if (bild.zug == it->first && bild.schlaeft) weg = true;
    auto seit = g.ausfahrtSeit.find(it->first);
    if (!weg && (seit == g.ausfahrtSeit.end() || now.sub(seit->second) > kSbhAusfahrtHoechstens))
      weg = true;
    if (weg) {
      g.ausfahrtSeit.erase(it->first);
      // erase returns the next element; advancing the loop as well would skip one.
      it = g.ausfahrt.erase(it);
    } else {
      ++it;
    }
  }
  // 9.
  const auto besitzer = [&s](const std::string& block) -> std::string {
    // An empty owner stands for "not reserved", also when there is no dispatcher.
    if (!s.dispatcher) return "";
    auto it = s.dispatcher->resBlock.find(block);
    return it == s.dispatcher->resBlock.end() ? "" : it->second.owner;
  };
  const auto reserviert = [&](const std::string& block) { return !besitzer(block).empty(); };
  static const std::map<std::string, sbhGleisBild> leer;
  for (sbhStation& a : aktiv) {
    const automatik::followerStation& st = *a.station;
    const std::vector<std::string>& gl = gleise[st.ID];
    const auto gesamt = static_cast<int64_t>(gl.size());
    // Without this exit a station with no usable track would have a target of 1 against 0 free and
    // report a standstill.
    if (gesamt == 0) continue;
    auto bs = bilder.find(st.ID);
    const int64_t frei = gesamt - sbhBelegt(st, gl, bs == bilder.end() ? leer : bs->second,
                                            g.ausfahrt, lauf.orders, reserviert);
    const int64_t soll = sbhSoll(st.SbhFrei, gesamt);
    // Enough tracks are free, so nobody is sent out and the tick turns to making room. The
    // candidates can be moved away because this station is finished after the call.
    if (frei >= soll) {
      sbhPlatzMachen(s, lauf, bloecke, melder,
                     sbhPlatzLage{&st, &gleise, &bilder, std::move(a.kandidaten), &zugBahnhof,
                                  &gattRang, besitzer, now});
      continue;
    }
    // The gap is tested before the search for a target, so waiting stations cost no route search.
    const base::Duration luecke = sekunden(st.SbhGapS);
    if (auto l = g.letzteAbfahrt.find(st.ID);
        l != g.letzteAbfahrt.end() && now.sub(l->second) < luecke)
      continue;
    const sbhWahl w = sbhErsterMitZiel(
        st, a.kandidaten, lauf.orders, gattRang, s.zufall(),
        [&](const std::string& train) { return sbhHatZiel(s, train, lauf, bloecke, melder); });
    // One train per station and tick: waking it also restarts the gap that holds back the next
    // one.
    if (w.kandidat) {
      sbhWecken(s, st.ID, w.kandidat->id, lauf.autoSt, g, now);
      s.logf("🌑 %s: %s fährt aus (%d von %d Gleisen frei, Soll %d; %s).", st.Name, w.kandidat->name,
             frei, gesamt, soll, w.grund);
      continue;
    }
    std::string text;
    // Names in versucht mean that trains were there but had nowhere to go; an empty list means
    // there was no train to ask.
    if (!w.versucht.empty()) {
      text = "kein erreichbares Ziel für ";
      for (size_t i = 0; i < w.versucht.size(); ++i) text += (i ? ", " : "") + w.versucht[i];
      text += " — Ausfahrt gesperrt oder alles belegt?";
    } else {
      text = "kein eingelagerter Zug mit Automatik im Bahnhof";
    }
    auto alt = g.gemeldet.find(st.ID);
    auto am = g.gemeldetAm.find(st.ID);
    // Reported when it is the first message, when the text has changed, or when ten minutes have
    // passed. A train more or less in the list changes the text and is reported at once.
    if (alt == g.gemeldet.end() || alt->second != text || am == g.gemeldetAm.end() ||
        now.sub(am->second) >= kSbhMeldungWieder) {
      g.gemeldet[st.ID] = text;
      g.gemeldetAm[st.ID] = now;
      s.logf("🌑 %s: %d von %d Gleisen frei, Soll %d — es fährt niemand aus: %s", st.Name, frei,
             gesamt, soll, text);
      // Only a missing target goes into the logbook; a station without a suitable train stays in
      // the log.
      if (!w.versucht.empty())
        s.logbuch().logbuchAppendServer(
            "bahnhof", st.Name,
            base::sprintf("Rotation steht: %d von %d Gleisen frei (Soll %d) — %s", frei, gesamt,
                          soll, text),
            2);
    }
    // Sets the last departure back so that the gap ends in 5 seconds. With a gap of 60 s the mark
    // is now - 55 s, and at now + 5 s the difference is 60. With a gap of 2 s the mark lies 3 s
    // ahead, which again gives 5 seconds. Without it the target search would run on every tick.
    const base::Time naechst = now.add(kSbhNeuVersuch - luecke);
    if (auto l = g.letzteAbfahrt.find(st.ID);
        l == g.letzteAbfahrt.end() || l->second.before(naechst))
      g.letzteAbfahrt[st.ID] = naechst;
  }
}

}  // namespace talvor::server
