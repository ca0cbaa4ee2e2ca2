// The last choices of automatic dispatch the stop rules supply: the dead-end target when no
// target was found, with its logbook line, and the target pulled forward to a station on the
// way.
#include "automatik/absage.h"
#include "automatik/platz.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/route.h"
#include "server/automatik/automatik.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahrstrasse/welt.h"
#include "server/follower/follower.h"
#include "server/kurven/kurven.h"

namespace talvor::server {

namespace {

// The returned pointer belongs to the map's shared record, so the caller has to keep its map
// snapshot alive while using it. A block without a station gives nullptr.
const automatik::followerStation* stationVon(const automatik::stationMap& m,
                                             const std::string& block) {
  auto it = m.find(block);
  return it == m.end() ? nullptr : it->second.get();
}

}  // namespace

// Steps in only when no target was found and nothing else decides for the train: no plan, no home
// run, no tour end, no measuring or calibration run. It searches ahead first, then behind. The
// bool goes in as `found`, but a target found here sets it to false when it lies ahead and to true
// when the train has to reverse for it. In every other case the three inputs come back as they
// were.
std::tuple<std::string, std::string, bool> Automatik::autoStumpfZiel(
    const std::string& target, const std::string& reason, bool found, const std::string& train,
    const follower::followerTrainState* st, fahrstrasse::autoKontext& k, bool tourEnde) {
  const std::tuple<std::string, std::string, bool> unveraendert{target, reason, found};
  const follower::autoState* a = k.st;
  // 1.
  if (!target.empty() || st == nullptr || a == nullptr || !a->Plan.empty() || a->HomeRun ||
      tourEnde || a->Messfahrt || (k.eichTourWants && k.eichTourWants(train)))
    return unveraendert;
  // The forward end must be 0 or 1 because step 4 computes the opposite end as 1 - ForwardEnd.
  if (st->BlockID.empty() || (st->ForwardEnd != 0 && st->ForwardEnd != 1) || !k.karte || !k.w ||
      !zielSucheRoam)
    return unveraendert;
  // 2.
  k.req.stumpfZiel = true;
  // The snapshot is held until the function returns, since stumpfGrund is handed a record out of
  // it.
  const std::shared_ptr<const automatik::stationMap> m = s_.bahnhoefe().stationsByBlock();
  // The last target is avoided only while the train still stands in it. With LastTarget B7 and the
  // train in B7 the search avoids B7; with the train in B3 it avoids nothing.
  const std::string meiden = a->LastTarget == st->BlockID ? a->LastTarget : "";
  // 3.
  std::string b = zielSucheRoam(train, st->BlockID, st->ForwardEnd, meiden, *k.karte, *k.w, k.req);
  if (!b.empty()) return {b, automatik::stumpfGrund(false, stationVon(*m, b)), false};
  // 4.
  if (!a->Pfeil && trainMayReverse(train)) {
    // The same search from the other end, for example end 1 for a train that faces end 0. A set
    // direction arrow or a train that may not reverse rules it out.
    b = zielSucheRoam(train, st->BlockID, 1 - st->ForwardEnd, meiden, *k.karte, *k.w, k.req);
    if (!b.empty()) return {b, automatik::stumpfGrund(true, stationVon(*m, b)), true};
  }
  // 5.
  return unveraendert;
}

// The first callback is stored in `k` and also refers to `k`, and it keeps the bare pointer `st`.
// Both must outlive each call of it, and a copy of `k` would still work on the original. The train
// id is captured by value.
void Automatik::letzteWahlAnschliessen(fahrstrasse::autoKontext& k, const std::string& train,
                                       const follower::followerTrainState* st, bool tourEnde) {
  k.autoStumpfZiel = [this, &k, train, st, tourEnde](const std::string& target,
                                                     const std::string& reason, bool found) {
    return autoStumpfZiel(target, reason, found, train, st, k, tourEnde);
  };
  k.zielInsLogbuch = [this](const std::string& t, const std::string& block,
                            const std::string& grund) { zielInsLogbuch(t, block, grund); };
}

// Routes the train to `target` and walks that route from its start. The first block on the way
// where the train would stop, at another station and with enough room, is returned as the new
// target. An empty result means that the target stays as it is.
std::string Automatik::autoPullTargetToStation(const std::string& train, const std::string& target,
                                               const follower::FahrKarte& karte,
                                               const follower::ZugStaende& trainSt,
                                               const follower::BlockBelegung& blockOcc,
                                               const follower::MelderBelegung& melderOcc) {
  // 1.
  const std::shared_ptr<const automatik::stationMap> m = s_.bahnhoefe().stationsByBlock();
  if (!m || target.empty() || !s_.dispatcher) return "";
  auto it = trainSt.find(train);
  if (it == trainSt.end()) return "";
  // 2.
  const automatik::followerStation* hier = stationVon(*m, it->second.BlockID);
  // 3.
  fahrstrasse::weltErgebnis we =
      followerWorldFor(s_, train, karte, trainSt, blockOcc, melderOcc, nullptr, {});
  if (!we.placed || (we.req.forwardEnd < 0 && !we.req.cab)) return "";
  we.req.to = target;
  const std::vector<follower::routeHop> hops =
      fahrstrasse::findRoute(*s_.dispatcher, karte, we.welt, we.req);
  // The last hop is the target itself and is no candidate, so a route needs at least two hops.
  // With three hops the loop below looks at hops 0 and 1.
  if (hops.size() < 2) return "";
  // 4.
  automatik::zugHalt z;
  z.gattung = s_.bahnhoefe().trainGattung(train);
  z.wurf = wurfFuer(train);
  for (size_t i = 0; i + 1 < hops.size(); ++i) {
    const std::string& block = hops[i].Block;
    const automatik::followerStation* halt = automatik::zugHaltBlock(m.get(), block, z);
    if (halt == nullptr) continue;
    // Blocks marked MustChain or Einspur are passed over as stopping places, even when the station
    // would suit the train.
    if (auto b = karte.find(block); b != karte.end() && (b->second.MustChain || b->second.Einspur))
      continue;
    // Without this a train leaving a station with several blocks in a row could be pulled to a
    // stop in the station it already stands in.
    if (hier != nullptr && halt->ID == hier->ID) continue;
    // The partial route includes the candidate block itself: for i = 1 it holds hops 0 and 1.
    const std::vector<follower::routeHop> bisHier(hops.begin(),
                                                  hops.begin() + static_cast<ptrdiff_t>(i) + 1);
    if (automatik::zielbahnhofPlatz(karte, halt, *m, block, bisHier, we.req)) return block;
  }
  // 5.
  return "";
}

}  // namespace talvor::server
