#include "server/follower/engine.h"

#include <utility>

namespace talvor::server {

using follower::followerInput;
using follower::followerTrainState;

FollowerEngine::FollowerEngine(base::Clock& clock, const FollowerNachbarn& nachbarn)
    : clock_(clock), n_(nachbarn), lauf_(follower::neuerFollowerLauf()) {}

void FollowerEngine::schrittLaufen(const followerSchritt& s) {
  if (s) s(lauf_, clock_.now());
}

void FollowerEngine::nachricht(followerInput m) {
  schrittLaufen(n_.melderListeHolen);
  // 1 topo: with the map adoption.
  if (m.locks) return locksAnwenden(*m.locks);
  // 3 fzg, 4 switched, 5 auto, 6 messfahrt: with their areas.
  if (m.einlern) {
    const bool ja = n_.einlernSetzen && n_.einlernSetzen(m.einlern->Train, m.einlern->On);
    m.einlern->Reply.offer(ja, base::Offer::reportFull);
    return;
  }
  // 8 plan, 9 loco, 10 feedback,
  // 11 fahrModusSaat, 12 rcFresh, 13 melderEnde, 14 worldReset: with their areas.
  if (!m.reset.empty()) return lernenZuruecksetzen(m.reset, m.einmessBis, m.einmessAck);
  if (!m.remeasure.empty()) return lernenZuruecksetzen(m.remeasure, m.einmessBis, m.einmessAck);
  // 17 place ... 35 zugStand: with their areas.
  if (m.belegt) {
    auto it = lauf_.blockOcc.find(m.belegt->Block);
    m.belegt->Reply.offer(it != lauf_.blockOcc.end() && it->second, base::Offer::reportFull);
    return;
  }
  if (m.debug) m.debug->offer(debugDump(), base::Offer::reportFull);
}

void FollowerEngine::locksAnwenden(const std::map<std::string, bool>& locks) {
  for (const auto& [block, gesperrt] : locks) {
    lauf_.lockOv[block] = gesperrt;
    if (auto it = lauf_.topo.find(block); it != lauf_.topo.end()) it->second.Locked = gesperrt;
    if (gesperrt && n_.trimHeldForLock) n_.trimHeldForLock(block, lauf_.trainSt);
  }
}

void FollowerEngine::lernenZuruecksetzen(const std::string& train, base::Time bis,
                                         const std::optional<base::Chan<base::Unit>>& ack) {
  if (bis.isZero() || !clock_.now().after(bis)) {
    if (auto it = lauf_.trainSt.find(train); it != lauf_.trainSt.end()) {
      followerTrainState& st = it->second;
      st.ArmDirty = true;
      st.SegDirty = true;
      st.Distrust = false;
      st.TrustBad = 0;
      st.CurveMature = false;
      st.MessBlock.clear();
      st.MessStufe = 0;
      st.MessAnnCmS = 0;
      st.MessNotbremse.clear();
      st.MessMonotonie = 0;
      st.EinmessMerk = {};
    }
    if (auto it = lauf_.orders.find(train); it != lauf_.orders.end()) {
      follower::goOrder& o = it->second;
      o.Mess.reset();
      o.MessAbbruchBlock.clear();
      o.MessMitschrieb.clear();
      o.MessBrauchbar = false;
      o.MessFertig = false;
      o.StufenLeiter = 0;
      o.MessAnzeige = {};
      o.MessAnzeigeKand = {};
      o.MessAnzeigeSeit = {};
      o.MessAnzeigeLauf = false;
    }
  }
  if (ack) ack->offer(base::Unit{}, base::Offer::reportFull);
}

json::Value FollowerEngine::debugDump() const {
  using Object = json::Value::Object;
  using Array = json::Value::Array;
  Array belegt;
  for (const auto& [id, occ] : lauf_.blockOcc)
    if (occ) belegt.emplace_back(id);
  Array melders;
  for (const auto& [key, bloecke] : lauf_.melderTo) melders.emplace_back(key);
  Object locos;
  for (const auto& [adr, l] : lauf_.locoSt)
    locos[std::to_string(adr)] = Array{json::Value(l.Step), json::Value(l.Dir)};
  Object zuege;
  for (const auto& [id, st] : lauf_.trainSt) {
    // "cmS" comes with the modelled speed of the driving area.
    zuege[id] =
        Object{{"block", st.BlockID},   {"forwardEnd", st.ForwardEnd}, {"armBlock", st.ArmBlock},
               {"armStep", st.ArmStep}, {"armDirty", st.ArmDirty},     {"posCm", st.PosCm},
               {"cmSaved", st.CmSaved}, {"carryCm", st.CarryCm},       {"carryCap", st.CarryCap},
               {"effStep", st.EffStep}};
  }
  Array gesperrt;
  for (const auto& [id, b] : lauf_.topo)
    if (b.Locked) gesperrt.emplace_back(id);
  // "auskunft", "simWeichen", "gleisketten", "fremdplan" and "placed" come with their areas;
  // without a dispatcher the reservation and route keys stay empty.
  return Object{{"topoBlocks", static_cast<int64_t>(lauf_.topo.size())},
                {"occSeeded", lauf_.occSeeded},
                {"blocksOccupied", std::move(belegt)},
                {"topoMelders", std::move(melders)},
                {"locoSt", std::move(locos)},
                {"trainSt", std::move(zuege)},
                {"reservedBlocks", Object{}},
                {"reservedTurnouts", Object{}},
                {"lockedBlocks", std::move(gesperrt)},
                {"held", Object{}}};
}

void FollowerEngine::schritt(base::Time takt) {
  const base::Time start = clock_.now();
  schrittLaufen(n_.taktStempeln);
  schrittLaufen(n_.auskunftTakt);
  const base::Time kernAb = clock_.now();
  // 3 the held block and sensor views, 4 followerTick: with tracking and driving.
  schrittLaufen(n_.haltWurfTakt);
  const base::Duration kern = clock_.now().sub(kernAb);
  schrittLaufen(n_.strassenOhneZugMelden);
  schrittLaufen(n_.rueckfallTakt);
  schrittLaufen(n_.stellLaufVerfallen);
  schrittLaufen(n_.messfahrtOhneFahrtBeenden);
  schrittLaufen(n_.eichPersistIfDirty);
  schrittLaufen(n_.goPendingTick);
  schrittLaufen(n_.maybeAutoDispatch);
  schrittLaufen(n_.sbhTick);
  schrittLaufen(n_.updateSirdalDrivingSet);
  schrittLaufen(n_.kurvenPruefen);
  schrittLaufen(n_.zentraleTempoMelden);
  schrittLaufen(n_.geraetePruefen);
  if (n_.automatikTakt) n_.automatikTakt(takt, start, kern);
}

}  // namespace talvor::server
