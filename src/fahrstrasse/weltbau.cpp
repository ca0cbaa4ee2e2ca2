#include "fahrstrasse/weltbau.h"

#include <utility>

#include "fahrstrasse/namen.h"
#include "fahrstrasse/regeln.h"

namespace talvor::fahrstrasse {

weltErgebnis dispatchWeltBauen(const dispatcher* d, const std::string& train,
                               const follower::FahrKarte& karte,
                               const follower::ZugStaende& trainSt,
                               const follower::BlockBelegung& blockOcc,
                               const follower::MelderBelegung& melderOcc,
                               std::shared_ptr<const std::map<std::string, bool>> raeumtBald,
                               std::map<std::string, bool> geduldAus, weltQuellen q) {
  const regelSlots* r = d ? d->regeln : nullptr;
  weltErgebnis out;
  // 1. The start from the train's tracking state.
  std::string start;
  int64_t fwd = -1;
  if (auto it = trainSt.find(train); it != trainSt.end() && !it->second.BlockID.empty()) {
    start = it->second.BlockID;
    fwd = it->second.ForwardEnd;
  }
  // 2. The placed trains; the asking one fills in what the state lacks.
  dispatchWorld& w = out.welt;
  follower::ZugLaengen laengen;
  const follower::followerCandidate* platz = nullptr;
  for (const follower::followerCandidate& c : q.platziert) {
    w.wendezug[c.trainID] = c.cab;
    if (!c.block.empty()) w.trainBlock[c.trainID] = c.block;
    if (c.lenCm > 0) laengen[c.trainID] = c.lenCm;
    if (c.trainID != train) continue;
    platz = &c;
    if (start.empty()) start = c.block;
    if (fwd < 0 && c.fwd >= 0) fwd = c.fwd;
  }
  // 3.
  if (start.empty()) {
    out = {};
    out.code = "train-not-placed";
    return out;
  }
  // 4. The snapshot proper.
  w.safeDistCm = q.safeDistCm;
  for (const auto& [b, occ] : blockOcc)
    if (occ) w.blockOccupied.emplace(b, true);
  w.weichenPvTab = std::move(q.weichenPvTab);
  w.turnoutOccupied = turnoutOccFromTopo(karte, melderOcc, q.kontakte);
  w.pieceOccupied = pieceOccFromTopo(karte, melderOcc, q.kontakte);
  w.melderKontakte = melderKontakteAusTopo(karte, melderOcc, q.kontakte);
  if (r && r->turnoutRcSelfFromTopo) w.turnoutRcSelf = r->turnoutRcSelfFromTopo(karte);
  w.raeumtBald = std::move(raeumtBald);
  w.geduldAus = std::move(geduldAus);
  w.turnoutPos = std::move(q.turnoutPos);
  w.weichenTab = std::move(q.weichenTab);
  w.drahtPartner = std::move(q.drahtPartner);
  if (r && r->stromlosFuerWelt) w.stromlos = r->stromlosFuerWelt(karte, q.zentraleGehalten);
  w.karte = &karte;
  for (const auto& [id, st] : trainSt)
    if (!st.BlockID.empty() && st.ForwardEnd >= 0)
      w.nasen[id] = nasenStand{st.BlockID, st.ForwardEnd};
  w.jetzt = q.jetzt;
  // 5. Train bodies over blocks and turnouts.
  follower::zugkoerperHalten(karte, trainSt, laengen, w.turnoutPos, w.blockOccupied,
                             w.turnoutOccupied, &w.blockKoerper, &w.turnoutKoerper);
  // 6. Manual signal locks, sensor information and turnouts without a picture yet.
  if (r && r->signalHandSperren) w.signalHalt = r->signalHandSperren();
  if (d) w.auskunft = d->auskunft.get();
  if (r && r->turnoutOhneBildKarte)
    w.turnoutOhneBild = r->turnoutOhneBildKarte(karte, melderOcc, d->melderFrisch, q.jetzt,
                                                q.zentraleGehalten);
  // 7. The asking train's own tail.
  if (r && r->eigenesHeckEintragen) {
    auto st = trainSt.find(train);
    r->eigenesHeckEintragen(*d, train, platz ? platz->lenCm : 0,
                            st == trainSt.end() ? nullptr : &st->second, w);
  }
  // 8. The request.
  routeRequest& req = out.req;
  req.from = start;
  req.forwardEnd = fwd;
  req.trainID = train;
  if (platz) {
    req.gattung = platz->gattung;
    req.elok = platz->elok;
    req.cab = platz->cab;
    req.lenCm = platz->lenCm;
  }
  if (r && r->stationClosedFor) req.stationClosed = r->stationClosedFor(req.gattung);
  if (r && r->fzgRegelnFor) {
    fzgRegeln f = r->fzgRegelnFor(train);
    req.fzg = std::move(f.fzg);
    req.fzgWer = std::move(f.fzgWer);
  }
  if (r && r->eichWendenAllowed && r->eichWendenAllowed(train)) req.cab = true;
  out.placed = true;
  return out;
}

}  // namespace talvor::fahrstrasse
