/*
 * Makes the final choice of a target: a dead-end target wins, then the loop back into the train's
 * own block, else the choice handed in stays. autoLetzteWahl asks the cheap conditions first, then
 * searches and measures a route, and reports only when both agree. Nothing is booked here; the
 * code itself writes only LastLogTarget.
 */
#include "fahrstrasse/rueckkehr.h"

#include "base/format.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/einspur.h"
#include "fahrstrasse/route.h"

namespace talvor::fahrstrasse {

namespace {

constexpr const char* kSchleifeGrund =
    "über die Kehrschleife zurück in denselben Block — sonst ist kein Ziel frei";

}  // namespace

letzteWahl autoLetzteWahl(const dispatcher* d, const std::string& target, const std::string& reason,
                          bool found, const std::string& train,
                          const follower::followerTrainState* st, autoKontext& k) {
  letzteWahl w{target, reason, found, false};
  if (k.autoStumpfZiel) {
    // An answer with a target ends the choice. With an empty target its reason and found flag
    // still replace those handed in, and the loop is tried next.
    auto [t, r, f] = k.autoStumpfZiel(target, reason, found);
    if (!t.empty()) return {t, r, f, false};
    w = {t, r, f, false};
  }
  if (st && k.st && k.karte && k.w && schleifeZurueckErlaubt(d, train, st, k.st, k.depot, &k) &&
      schleifeZurueckWeg(d, train, st, *k.karte, *k.w, k.req)) {
    schleifeZurueckMelden(train, *k.st, st->BlockID, k);
    return {st->BlockID, "", true, true};
  }
  return w;
}

bool schleifeZurueckErlaubt(const dispatcher* d, const std::string& train,
                            const follower::followerTrainState* st, const follower::autoState* a,
                            bool depot, const autoKontext* k) {
  if (!st || !a || !d) return false;
  if (st->ForwardEnd != 0 && st->ForwardEnd != 1) return false;
  if (a->Mode == "stellwerk") return false;
  if (a->Pfeil || !a->Plan.empty() || a->HomeRun || depot || a->LetzteFahrt || a->Messfahrt)
    return false;
  if (k && k->eichTourWants && k->eichTourWants(train)) return false;
  auto it = d->schleifeZurueck.find(train);
  // The note holds one block per train: with B1 noted the loop is refused in B1 but allowed again
  // from B2.
  return it == d->schleifeZurueck.end() || it->second != st->BlockID;
}

bool schleifeZurueckWeg(const dispatcher* d, const std::string& train,
                        const follower::followerTrainState* st, const follower::FahrKarte& karte,
                        const dispatchWorld& w, const routeRequest& req) {
  if (!d || !st) return false;
  routeRequest r = req;
  r.trainID = train;
  r.from = st->BlockID;
  r.to = st->BlockID;
  r.forwardEnd = st->ForwardEnd;
  r.runde = true;
  r.noReverseStart = true;
  r.zielMussRaus = true;
  const std::vector<follower::routeHop> hops = findRoute(*d, karte, w, r);
  // An empty route, meaning none was found, fails here too.
  if (!kehrschleifeZurueck(karte, hops, st->BlockID, st->ForwardEnd)) return false;
  double summe = 0;
  // The first and last hop do not count; the hops between must hold the train plus the safety
  // distance. For a 100 cm train without a set distance, 60 + 5 and 50 + 5 cm just reach the 120
  // needed. One unknown length refuses the loop, as the sum would prove nothing.
  for (size_t i = 1; i + 1 < hops.size(); ++i) {
    auto it = karte.find(hops[i].Block);
    if (it == karte.end() || it->second.CmLen <= 0) return false;
    summe += hops[i].ConnCm + it->second.CmLen;
  }
  return r.lenCm > 0 && summe >= r.lenCm + (w.safeDistCm > 0 ? w.safeDistCm : 20);
}

bool kehrschleifeZurueck(const follower::FahrKarte& karte,
                         const std::vector<follower::routeHop>& hops, const std::string& block,
                         int64_t end) {
  if (hops.size() < 2 || hops.back().Block != block || hops.back().ToEnd != end) return false;
  // The last hop, back into the block itself, is left out: for it only block and end are checked.
  for (size_t i = 0; i + 1 < hops.size(); ++i)
    if (!kettenHop(karte, hops[i])) return false;
  return true;
}

void schleifeZurueckMelden(const std::string& train, follower::autoState& a,
                           const std::string& block, autoKontext& k) {
  // The prefix keeps this mark apart from a plain block id in the same field. While it stands,
  // neither log nor logbook gets a second line.
  const std::string merke = "↻" + block;
  if (a.LastLogTarget == merke) return;
  a.LastLogTarget = merke;
  if (k.log)
    k.log(base::sprintf("AUTO: %s — Ziel %s gewählt: %s.", k.zugImLog ? k.zugImLog(train) : train,
                        k.blockImLog ? k.blockImLog(block) : block, kSchleifeGrund));
  if (k.zielInsLogbuch) k.zielInsLogbuch(train, block, kSchleifeGrund);
}

}  // namespace talvor::fahrstrasse
